// Every entry point of the extraction over truncated and randomly mutated real pages,
// web archives and mails (fixed seeds). Inputs and outputs live in blocks that end at
// an inaccessible page, so a read or write one unit past a buffer faults; each result
// is checked against the output contract.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/tests/support/guarded_block.h"
#include "core/tests/support/test_support.h"
#include "extract/charset.h"
#include "extract/extract_text.h"
#include "extract/html_elements.h"
#include "extract/html_text.h"
#include "extract/mime.h"
#include "extract/tests/fixtures.h"
#include "extract/xml_text.h"
#include "core/markup.h"

using testing_support::GuardedBlock;

namespace {

// Output fills every unit with this value before a call, so any unit still holding it afterwards
// was not written by the routine under test.
constexpr wchar_t kFill = 0xFDD0;  // a noncharacter: never produced from these inputs

// Fragments that mutate splices in: markup, entity, charset, MIME header, boundary, encoded-word,
// byte order mark and cut multibyte pieces. The two entries built with an explicit length keep
// zero bytes that a plain literal would end at.
const std::string kPieces[] = {
    "<", ">", "/", "!", "-", "?", "&", "#", ";", "=", "\r", "\n", " ", "\"", "'", std::string("\0", 1),
    "<!--", "-->", "<?", "?>", "<script", "</script>", "<style>", "</STYLE>", "<head>", "</head>",
    "<meta charset=", "gb2312", "\"utf-8\"", "&#", "&#65536;", "&amp", "&eacute;", "<td", "<p>", "<br/>",
    "=\r\n", "=4", "\r\n\r\n--", "\r\n----", "\r\n\r\n", "Content-Type: text/html", "charset=\"",
    "Content-Transfer-Encoding: base64", "quoted-printable", "\xEF\xBB\xBF", "\xFF\xFE", "\xC3", "\xE2\x82",
    "\x80", "\xFF", "\n", "\n\n", "--", "boundary=", "; boundary=\"b\"", "\r\n--b\r\n", "\n--b--\n",
    "Content-Type: multipart/alternative; boundary=b\r\n", "Content-Type: message/rfc822\r\n",
    "multipart/mixed", "=?utf-8?B?", "=?koi8-r?Q?=F0", "?=", "=?", "\r\n\t", "Subject: ", "charset=utf-16",
    "<![CDATA[", "]]>", "&#x", "&#x1F600", "&copy", "<?xml version=\"1.0\" encoding=\"", "<DIV>", "</LI>",
    std::string("\0<\0p\0>", 6),
};

// Applies one of four edits chosen by rng. Every draw advances the shared generator, so the same
// seed and the same order of calls reproduce the same inputs.
std::string mutate(const std::string& source, std::mt19937& rng) {
    std::string s = source;
    switch (rng() % 4) {
    case 0:  // truncated
        // The new size is drawn from 0 to size, so both an empty string and the unchanged string
        // are possible.
        s.resize(rng() % (s.size() + 1));
        break;
    case 1:  // bytes overwritten
        // Makes between 1 and 12 writes at random positions, which may repeat. char(rng()) keeps
        // only the low byte, so any byte value can appear.
        for (int k = 1 + int(rng() % 12); k > 0 && !s.empty(); --k) s[rng() % s.size()] = char(rng());
        break;
    case 2:  // markup pieces inserted
        for (int k = 1 + int(rng() % 6); k > 0; --k) {
            // The position ranges over 0 to size, so a piece can also be appended at the end. The
            // size grows with each insert, and later positions are drawn over the longer string.
            s.insert(rng() % (s.size() + 1), kPieces[rng() % (sizeof(kPieces) / sizeof(kPieces[0]))]);
        }
        break;
    default:  // a run deleted, then cut
        if (!s.empty()) {
            const size_t at = rng() % s.size();
            // The run length ranges from 0 to size - at, so the erase can reach the end of the
            // string.
            s.erase(at, rng() % (s.size() - at + 1));
        }
        // Cuts up to a quarter of what remains from the end: 100 bytes lose 0 to 25. For an empty
        // string size/4+1 is 1, so this is resize(0).
        s.resize(s.size() - rng() % (s.size() / 4 + 1));
        break;
    }
    return s;
}

// An output block of exactly capacity units filled with kFill.
struct Output {
    // The block holds exactly capacity units, so the unit after the last lies on the inaccessible
    // page. The size_t cast keeps the multiplication out of int.
    explicit Output(int capacity) : block(size_t(capacity) * sizeof(wchar_t)), capacity(capacity) {
        for (int i = 0; i < capacity; ++i) block.as<wchar_t>()[i] = kFill;
    }
    wchar_t* data() const { return block.as<wchar_t>(); }
    // At most capacity units, a terminator only when there is room, nothing after it.
    void check(bool ok, int length) const {
        const wchar_t* out = data();
        // A failed call is not checked, because the contract says nothing about what it leaves in
        // out.
        if (!ok) return;
        ASSERT_GE(length, 0);
        ASSERT_LE(length, capacity);
        // Each unit up to length must have been written, so none may still hold kFill.
        for (int i = 0; i < length; ++i) ASSERT_NE(out[i], kFill) << i;
        // When length equals capacity there is no terminator, and out[length] would lie on the
        // inaccessible page. So that unit is read only when room remains, and then every unit
        // after the terminator must be untouched.
        if (length < capacity) {
            ASSERT_EQ(out[length], 0);
            for (int i = length + 1; i < capacity; ++i) ASSERT_EQ(out[i], kFill) << i;
        }
    }
    GuardedBlock block;
    int capacity;
};

// Chooses among the smallest sizes, one below, at and one above the expected size, and a large
// one. A natural of 1 or less is clamped so that no choice is zero. For example, a natural of 10
// gives 1, 2, 7, 9, 10, 11 or 4096.
int pick_capacity(std::mt19937& rng, int natural) {
    const int choices[] = {1, 2, 7, natural > 1 ? natural - 1 : 1, natural > 0 ? natural : 1, natural + 1, 4096};
    return choices[rng() % (sizeof(choices) / sizeof(choices[0]))];
}

void run_html(const std::string& bytes, std::mt19937& rng) {
    const int n = int(bytes.size());
    // The input is copied without a terminator, so a scan that reads raw[n] faults.
    GuardedBlock input(bytes.data(), bytes.size());
    const uint8_t* raw = input.as<uint8_t>();

    // Charset search over bytes that are not terminated.
    html_meta_code_page(raw, n);

    // These sentinels show whether the call set its outputs.
    wchar_t* text = nullptr;
    int length = -1;
    if (html_bytes_to_text(raw, n, &text, &length)) {
        ASSERT_NE(text, nullptr);
        ASSERT_GE(length, 0);
        ASSERT_EQ(text[length], 0);
        // The heap result, terminator included, moves into a guarded block before it is freed, so
        // html_to_text faults on any read past that terminator.
        GuardedBlock work(text, (size_t(length) + 1) * sizeof(wchar_t));
        std::free(text);
        // The output capacity is near half the text length. stored starts at -1, so an unset
        // length fails check.
        Output out(pick_capacity(rng, length / 2 + 1));
        int stored = -1;
        const bool ok = html_to_text(work.as<wchar_t>(), length, out.data(), out.capacity, &stored);
        ASSERT_TRUE(ok);
        out.check(ok, stored);
    } else {
        // Conversion may fail only on empty input.
        ASSERT_EQ(n, 0);
    }

    // The wide passes on the bytes taken as units, so that every mutation reaches them.
    GuardedBlock wide((size_t(n) + 1) * sizeof(wchar_t));
    wchar_t* w = wide.as<wchar_t>();
    // Each byte is widened through uint8_t, giving 0 to 255 rather than a negative value for high
    // bytes. Zero bytes become spaces, so the wide pass sees all n units before the terminator.
    for (int i = 0; i < n; ++i) w[i] = bytes[i] ? wchar_t(uint8_t(bytes[i])) : L' ';
    w[n] = 0;
    Output out(pick_capacity(rng, n / 3 + 1));
    int stored = -1;
    const bool ok = html_to_text(w, n, out.data(), out.capacity, &stored);
    ASSERT_TRUE(ok);
    out.check(ok, stored);

    // 8-bit element passes on a terminated copy.
    GuardedBlock eight(n + 1);
    char* e = eight.as<char>();
    std::memcpy(e, bytes.data(), size_t(n));
    e[n] = 0;
    int s = 0, l = 0;
    if (find_html_element(e, "head", &s, &l)) {
        // A found span must end inside the string.
        ASSERT_LE(s + l, int(std::strlen(e)));
    }
    if (find_html_start_tag(e, "meta", &s, &l)) {
        ASSERT_LE(s + l, int(std::strlen(e)));
    }
    // remove_spans returns the length left after cutting comments, and remove_elements_n takes
    // that as its input length. The final count must agree with strlen, so the in-place edits must
    // leave the terminator where the count says.
    int left = remove_spans(e, "<!--", "-->");
    left = remove_elements_n(e, left, "script");
    ASSERT_EQ(left, int(std::strlen(e)));
}

// The XML reader and the charset probes over the same bytes.
void run_xml(const std::string& bytes, std::mt19937& rng) {
    const int n = int(bytes.size());
    GuardedBlock input(bytes.data(), bytes.size());
    const uint8_t* raw = input.as<uint8_t>();
    // The probes' results are dropped; only their memory accesses are exercised here.
    xml_declared_code_page(raw, n);
    wide_text_by_zero_bytes(raw, n);
    wchar_t* text = nullptr;
    int length = -1;
    // XML conversion is allowed to fail; only a success is checked.
    if (!xml_bytes_to_text(raw, n, &text, &length)) return;
    ASSERT_GE(length, 0);
    GuardedBlock work(text, (size_t(length) + 1) * sizeof(wchar_t));
    std::free(text);
    // markup_text_nodes rewrites the text in place and returns its new length. That length must
    // not exceed the old one and must sit on a terminator.
    const int left = markup_text_nodes(work.as<wchar_t>(), length);
    ASSERT_GE(left, 0);
    ASSERT_LE(left, length);
    ASSERT_EQ(work.as<wchar_t>()[left], 0);
    (void)rng;
}

// The same parts object goes through all three parsers in turn. The checks further down cover
// whatever entries it holds at the end.
void run_mime(const std::string& bytes, bool web_archive) {
    const int n = int(bytes.size());
    GuardedBlock input(bytes.data(), bytes.size());
    const uint8_t* raw = input.as<uint8_t>();
    MimeParts parts;
    split_mime_parts(raw, n, &parts, web_archive);
    parse_mime_part(raw, n, &parts);
    read_mime_message(raw, n, &parts);
    // Header fields over the unterminated bytes, then their values decoded.
    const char* chars = input.as<char>();
    // If find_header_end leaves headers_end unchanged, the header lookups span the whole input.
    const char* headers_end = chars + n;
    const char* body = nullptr;
    find_header_end(chars, chars + n, &headers_end, &body);
    for (const char* name : {"Subject", "From", "Content-Type", "To"}) {
        char* value = mime_header_value(chars, headers_end, name);
        if (!value) continue;
        // Each heap value is copied with its terminator into a guarded block and then freed, so
        // the parameter lookup and the decoder fault on any read past the end.
        GuardedBlock guarded(value, std::strlen(value) + 1);
        std::free(value);
        char* boundary = mime_header_parameter(guarded.as<char>(), "boundary");
        std::free(boundary);
        int units = -1;
        wchar_t* decoded = decode_header_text(guarded.as<char>(), &units);
        ASSERT_NE(decoded, nullptr);
        // Decoding must not yield more units than the header value had chars, and the result must
        // be terminated at units.
        ASSERT_LE(units, int(std::strlen(guarded.as<char>())));
        ASSERT_EQ(decoded[units], 0);
        std::free(decoded);
    }
    for (int i = 0; i < parts.count; ++i) {
        // Every part must have a non-empty body with a zero right after it.
        ASSERT_GE(parts[i].body_length, 1);
        ASSERT_EQ(parts[i].body[parts[i].body_length], 0);
        charset_code_page(parts[i].charset);
    }
    const char* text = input.as<char>();
    // With a null output, decode_base64 only counts. The second call must write the same count
    // into a block of exactly that size. Four characters decode to at most three bytes, so 8 input
    // bytes give at most 6.
    const int b64 = decode_base64(text, n, nullptr);
    GuardedBlock b64_out{size_t(b64)};
    ASSERT_EQ(decode_base64(text, n, b64_out.as<uint8_t>()), b64);
    ASSERT_LE(b64, n * 3 / 4);
    const int qp = decode_quoted_printable(text, n, nullptr);
    // Quoted-printable must not yield more bytes than it reads.
    GuardedBlock qp_out{size_t(qp) + 1};
    ASSERT_EQ(decode_quoted_printable(text, n, qp_out.as<uint8_t>()), qp);
    ASSERT_LE(qp, n);
}

// Pairs a fixture with the file name its bytes are written under; the extension follows the
// fixture's kind.
struct Source {
    const char* fixture;
    const wchar_t* name;  // the file name used for the file-level entry points
};

const Source kSources[] = {
    {"article.html", L"page.html"},       {"legacy-gb2312.html", L"page.htm"}, {"archive.mht", L"saved.mht"},
    {"archive-blink.mht", L"saved.mht"},  {"mail.eml", L"mail.eml"},           {"mail-nested.eml", L"mail.eml"},
    {"mail-single.eml", L"mail.eml"},     {"feed.xml", L"feed.xml"},
};

}  // namespace

TEST(ExtractRobustness, InMemoryEntryPointsOverMutatedDocuments) {
    for (const Source& source : kSources) {
        const std::string original = extract_fixtures::read_fixture(source.fixture);
        ASSERT_FALSE(original.empty()) << source.fixture;
        // The seed depends on the fixture's size, so each fixture has its own fixed sequence of
        // mutations.
        std::mt19937 rng(7919u + unsigned(original.size()));
        for (int round = 0; round < 400; ++round) {
            // Round 0 runs the unmutated fixture.
            const std::string bytes = round == 0 ? original : mutate(original, rng);
            // run_html and run_xml also draw from rng, so reordering these calls changes every
            // later input. ASSERT_NO_FATAL_FAILURE stops at the first failure inside a helper and
            // names the fixture and round.
            ASSERT_NO_FATAL_FAILURE(run_html(bytes, rng)) << source.fixture << " round " << round;
            ASSERT_NO_FATAL_FAILURE(run_mime(bytes, true)) << source.fixture << " round " << round;
            ASSERT_NO_FATAL_FAILURE(run_mime(bytes, false)) << source.fixture << " round " << round;
            ASSERT_NO_FATAL_FAILURE(run_xml(bytes, rng)) << source.fixture << " round " << round;
        }
    }
}

TEST(ExtractRobustness, FileEntryPointsOverMutatedDocuments) {
    testing_support::ScratchDir dir;
    for (const Source& source : kSources) {
        const std::string original = extract_fixtures::read_fixture(source.fixture);
        std::mt19937 rng(104729u + unsigned(original.size()));
        const std::wstring path = dir.file(source.name);
        // The same bytes also go under .txt and .xml names, so extract_text sees identical content
        // under three file names.
        const std::wstring as_text = dir.file(L"same.txt");
        const std::wstring as_xml = dir.file(L"same.xml");
        for (int round = 0; round < 40; ++round) {
            const std::string bytes = round == 0 ? original : mutate(original, rng);
            ASSERT_TRUE(testing_support::write_file(path, bytes));
            ASSERT_TRUE(testing_support::write_file(as_text, bytes));
            ASSERT_TRUE(testing_support::write_file(as_xml, bytes));
            for (const std::wstring& file : {path, as_text, as_xml}) {
                Output out(pick_capacity(rng, int(bytes.size()) / 2 + 1));
                int length = -1;
                // Failure is allowed here, since check only constrains a success.
                const bool ok = extract_text(file.c_str(), true, out.data(), out.capacity, &length);
                ASSERT_NO_FATAL_FAILURE(out.check(ok, length)) << source.fixture << " round " << round;
            }
            Output html(pick_capacity(rng, 64));
            int length = -1;
            bool ok = html_file_to_text(path.c_str(), html.data(), html.capacity, &length);
            ASSERT_NO_FATAL_FAILURE(html.check(ok, length));
            for (bool web_archive : {true, false}) {
                Output mime(pick_capacity(rng, 64));
                ok = mime_file_to_text(path.c_str(), web_archive, mime.data(), mime.capacity, &length);
                // The MIME reader must succeed on any content, in both modes.
                ASSERT_TRUE(ok);
                ASSERT_NO_FATAL_FAILURE(mime.check(ok, length));
            }
        }
    }
}
