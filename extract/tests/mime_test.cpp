/*
 * Tests the MIME layer used to pull text out of saved web archives and mail: the base64 and
 * quoted-printable decoders, header parsing of one part, splitting a message into parts, and
 * mime_file_to_text from file to wide text. b64_decoded and qp_decoded call each decoder twice,
 * once with a null output to count bytes, and expect both calls to agree. mime_text writes the
 * bytes into a scratch file named .mht or .eml and converts it into a '#'-filled buffer one unit
 * past the capacity, keeping the text only when the call succeeds. Most tests are tables run
 * through these helpers and compared with the expected text.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "core/tests/support/test_support.h"
#include "extract/mime.h"
#include "extract/tests/fixtures.h"

using extract_fixtures::ansi;
using extract_fixtures::fixture_path;
using extract_fixtures::read_fixture;
using testing_support::ScratchDir;
using testing_support::write_file;

namespace {

// Encodes each group of three bytes as one 24-bit value split into four 6-bit indices, padding a
// short last group with '='. For "M" the value is 0x4D0000, whose indices 19 and 16 give "TQ" and
// then "==".
std::string base64(const std::string& in) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = uint8_t(in[i]) << 16;
        if (i + 1 < in.size()) v |= uint8_t(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= uint8_t(in[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

// Wraps encoded text into lines of at most 76 characters, each ending in CR LF, the last one too.
std::string lines_of_76(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i += 76) out += text.substr(i, 76) + "\r\n";
    return out;
}

// Decoded output is never longer than the input, so text.size() + 1 bytes are enough; -1 reads up
// to the zero terminator.
std::string b64_decoded(const std::string& text, int count = -1) {
    std::vector<uint8_t> out(text.size() + 1);
    const int n = decode_base64(text.c_str(), count, out.data());
    // A null output only counts, and the count must match the bytes actually written.
    EXPECT_EQ(decode_base64(text.c_str(), count, nullptr), n);  // counting gives the same
    return std::string(out.begin(), out.begin() + n);
}

std::string qp_decoded(const std::string& text, int count = -1) {
    // The 0xEE filler makes the terminator check below meaningful: only the decoder can have put
    // the zero there.
    std::vector<uint8_t> out(text.size() + 2, 0xEE);
    const int n = decode_quoted_printable(text.c_str(), count, out.data());
    EXPECT_EQ(decode_quoted_printable(text.c_str(), count, nullptr), n);
    EXPECT_EQ(out[n], 0);  // terminated
    return std::string(out.begin(), out.begin() + n);
}

// UTF-8 never gives more UTF-16 units than it has bytes, so strlen is enough room.
std::wstring utf8(const char* text) {
    std::wstring out(strlen(text), 0);
    // With -1 as length the converted count includes the terminator, hence the extra unit of
    // capacity and the final -1.
    out.resize(MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), int(out.size()) + 1) - 1);
    return out;
}

// Result of one conversion; text is only filled when ok is true.
struct MimeText {
    bool ok = false;
    std::wstring text;
};

// The file name is chosen by web_archive, and the scratch folder is removed on return, after the
// conversion has read the file.
MimeText mime_text(const std::string& bytes, bool web_archive, int capacity = 8192) {
    ScratchDir dir;
    const std::wstring path = dir.file(web_archive ? L"page.mht" : L"mail.eml");
    EXPECT_TRUE(write_file(path, bytes));
    // One spare '#' unit past the capacity, as the capacity tests rely on.
    std::vector<wchar_t> out(capacity + 1, L'#');
    int length = -1;
    MimeText r;
    r.ok = mime_file_to_text(path.c_str(), web_archive, out.data(), capacity, &length);
    // The reported length, not a terminator, bounds the text.
    if (r.ok) r.text.assign(out.data(), length);
    return r;
}

}  // namespace

// Blanks, line breaks and bytes outside the alphabet are skipped, and a zero byte ends the input.
TEST(Base64, DecodesPaddingLinesAndSkipsForeignBytes) {
    struct Case {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"T W\r\nF\tu", "Man"},                 // blanks and line breaks skipped
        {"TW-F*u!", "Man"},                     // bytes outside the alphabet skipped
        {"\xD4\xD7\xC6\xF5", "Man"},            // looked up by the low seven bits
        {"TWFu\0TWFu", "Man"},                  // a zero byte ends the text
        {"", ""},
        {"=", ""},
        {"TWFuTW", "ManM"},                     // a cut quantum gives its whole bytes
    };
    // The base64 text is the failure message.
    for (const Case& c : cases) EXPECT_EQ(b64_decoded(c.text), c.bytes) << c.text;

    std::string all;
    for (int i = 0; i < 256; ++i) all += char(i);
    // 356 = 118 × 3 + 2 bytes, so the encoding is 119 × 4 = 476 characters with a single '=' at
    // the end, wrapped into six full lines and a last line of 20.
    all += all.substr(0, 100);  // 356 bytes: several full lines and a padded last one
    const std::string wrapped = lines_of_76(base64(all));
    // The first break must come exactly after 76 characters.
    ASSERT_EQ(wrapped.find("\r\n"), 76u);
    EXPECT_EQ(b64_decoded(wrapped), all);
    // A count of 4 lets only the first quantum be decoded.
    EXPECT_EQ(b64_decoded("TWFuTWFu", 4), "Man");  // the count limits the input
}

// Hex escapes in either case, soft breaks with CR LF or LF, and stray '=' that are dropped.
TEST(QuotedPrintable, EscapesSoftBreaksAndStrayEquals) {
    struct Case {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"=41=0D=0A", "A\r\n"},
        {"=4a=4A=c3=A9", "JJ\xC3\xA9"},
        {"soft=\r\nbreak", "softbreak"},
        {"soft=\nbreak", "softbreak"},
        {"soft=  \t\r\nbreak", "softbreak"},       // blanks before the line end belong to the break
        {"hard\r\nbreak", "hard\r\nbreak"},         // a real line break stays
        {"a=zzb", "azzb"},                          // a stray '=' is dropped
        {"a= b", "a b"},
        {"tail=", "tail"},
        {"tail=4", "tail4"},
        {"x=3D=3d", "x=="},
        {"", ""},
    };
    // The quoted-printable text is the failure message.
    for (const Case& c : cases) EXPECT_EQ(qp_decoded(c.text), c.bytes) << c.text;
    // A count of 4 covers "=41=", so the trailing '=' is a stray one and only "A" remains.
    EXPECT_EQ(qp_decoded("=41=42", 4), "A");  // the count limits the input
}

TEST(MimeParts, HeadersOfOnePart) {
    MimeParts parts;
    // The part begins with the line end left by its boundary line, the charset sits on a folded
    // line, and the header names are in mixed case.
    const std::string part =
        "\r\nContent-Type: text/html;\r\n\tcharset=\"Big5\"\r\ncontent-transfer-encoding: QUOTED-PRINTABLE\r\n"
        "Content-Location: http://example.org/a b\r\n\r\n<p>=E4=BD</p>";
    // The result says whether a part was appended; the table below checks both outcomes.
    ASSERT_TRUE(parse_mime_part(reinterpret_cast<const uint8_t*>(part.data()), int(part.size()), &parts));
    ASSERT_EQ(parts.count, 1);
    EXPECT_STREQ(parts[0].content_type, "text/html");
    EXPECT_STREQ(parts[0].charset, "Big5");
    EXPECT_STREQ(parts[0].location, "http://example.org/a b");
    // The quoted-printable body "<p>=E4=BD</p>" decodes to 3 + 2 + 4 = 9 bytes.
    EXPECT_EQ(parts[0].body_length, 9);
    // Ten bytes are compared so the zero after the body is checked as well.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(parts[0].body), 10), std::string("<p>\xE4\xBD</p>\0", 10));

    // A part is only appended when its headers end with a blank line and its body decodes to at
    // least one byte.
    struct Case {
        std::string part;
        bool appended;
        const char* content_type;
        const char* charset;
        const char* body;
    } cases[] = {
        {"\r\nContent-Type: text/plain\r\n\r\nplain", true, "text/plain", nullptr, "plain"},
        {"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nx", true, "text/plain", "utf-8", "x"},  // unquoted
        {"\r\nContent-Type: Text/Plain ;\r\n name=\"a;b\"; CHARSET = koi8-r (x)\r\n\r\nx", true, "text/plain", "koi8-r", "x"},
        {"\r\nContent-Type: text/plain; charset=\"utf-8\r\n\r\nx", true, "text/plain", "utf-8", "x"},
        {"\r\nContent-Type: ;x\r\n\r\nx", true, nullptr, nullptr, "x"},                     // empty value
        {"\r\nX-Other: 1\r\n\r\nbody\0hidden", true, nullptr, nullptr, "body"},            // up to a zero byte
        {"\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n=41", true, nullptr, nullptr, "=41"},
        {"\r\nContent-Transfer-Encoding: base64\r\n\r\n====", false, nullptr, nullptr, nullptr},
        {"\r\nContent-Type: text/plain\r\n\r\n", false, nullptr, nullptr, nullptr},          // empty body
        {"\r\nContent-Type: text/plain\r\nno header end", false, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh MimeParts for each row, so its count is 0 or 1.
        MimeParts one;
        const std::string bytes = c.part;
        const bool appended = parse_mime_part(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()), &one);
        ASSERT_EQ(appended, c.appended) << c.part;
        // A rejected part must not leave an entry behind.
        ASSERT_EQ(one.count, appended ? 1 : 0);
        if (!appended) continue;
        EXPECT_STREQ(one[0].content_type, c.content_type) << c.part;
        EXPECT_STREQ(one[0].charset, c.charset) << c.part;
        EXPECT_STREQ(reinterpret_cast<char*>(one[0].body), c.body) << c.part;
    }
}

TEST(MimeParts, SplitsAWebArchiveAndAMail) {
    // Reads a fixture file and returns the number of parts split from it.
    auto split = [](const char* fixture, bool web_archive, MimeParts* parts) {
        const std::string bytes = read_fixture(fixture);
        return split_mime_parts(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()), parts, web_archive);
    };
    MimeParts parts;
    // The archive holds an html page, a stylesheet and a picture, in that order.
    ASSERT_EQ(split("archive.mht", true, &parts), 3);
    EXPECT_STREQ(parts[0].content_type, "text/html");
    EXPECT_STREQ(parts[0].charset, "utf-8");
    EXPECT_STREQ(parts[0].location, "http://example.org/saved.html");
    EXPECT_STREQ(parts[1].content_type, "text/css");
    EXPECT_STREQ(parts[2].content_type, "image/gif");
    // The picture's base64 body decodes to 43 bytes, beginning with its signature.
    EXPECT_EQ(parts[2].body_length, 43);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(parts[2].body), 6), "GIF89a");
    // This archive's boundaries begin with four dashes, so the mail separator finds them too.
    MimeParts as_mail;
    EXPECT_EQ(split("archive.mht", false, &as_mail), 3);

    MimeParts mail;
    // The mail holds a plain part, an html part and a picture.
    ASSERT_EQ(split("mail.eml", false, &mail), 3);
    EXPECT_STREQ(mail[0].content_type, "text/plain");
    EXPECT_STREQ(mail[1].content_type, "text/html");
    EXPECT_STREQ(mail[2].content_type, "image/png");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mail[2].body), 8), "\x89PNG\r\n\x1A\n");
}

TEST(MimeFileToText, WebArchiveWithQuotedPrintableUtf8Html) {
    // Converted as a web archive, so the parts come from the archive's html page.
    const MimeText r = mime_text(read_fixture("archive.mht"), true);
    ASSERT_TRUE(r.ok);
    // Soft breaks are gone; the source's CR LF beside the line feeds of the tags make
    // mixed breaks (LF CR counts as one).
    EXPECT_EQ(r.text, utf8("Saved page\n\r\n\r"
                           "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln\n\r\n"
                           "This archived page has a very long line that the saving program had to wrap with soft "
                           "line breaks because quoted-printable lines may not exceed seventy-six characters.\n\r\n"
                           "Price: 12\xC2\xA0\xE2\x82\xAC \xE2\x80\x94 caf\xC3\xA9 cr\xC3\xA8me\n\r"));
}

TEST(MimeFileToText, UnquotedCharsetCounts) {
    const std::string body = "<p>K\xC3\xB6ln</p>";
    // No boundary is declared in any header; the part is still found after the dash line and its
    // unquoted charset is used.
    const std::string mht =
        "MIME-Version: 1.0\r\n\r\n------=_Part\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + body + "\r\n";
    const MimeText r = mime_text(mht, true);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, L"K\u00F6ln\n\r");
    // A UTF-8 mark at the start of the body means UTF-8 whatever the charset says.
    const MimeText marked = mime_text(
        "x\r\n\r\n------=_Part\r\nContent-Type: text/plain; charset=\"big5\"\r\n\r\n\xEF\xBB\xBFK\xC3\xB6ln", true);
    // The mark itself does not appear in the text.
    EXPECT_EQ(marked.text, L"K\u00F6ln");
}

TEST(MimeFileToText, MailGivesHeaderLinesTextAndHtmlPartsAndSkipsThePicture) {
    // The plain part keeps its CR LF line ends as written.
    const std::wstring plain = utf8("Hello Ana,\r\n\r\nthe minutes of Tuesday's meeting are attached. The budget line "
                                    "for the\r\nsurvey boat is approved; the new motor costs 1\xE2\x80\xAF" "240 "
                                    "\xE2\x82\xAC.\r\n\r\nRegards,\r\nJ\xC3\xBCrgen\r\n");
    // The html part gets its breaks from the block elements, together with the part's own line
    // ends.
    const std::wstring html = utf8("Hello Ana,\n\nthe minutes of Tuesday\xE2\x80\x99s meeting are attached.\n\r\n"
                                   "Regards,\nJ\xC3\xBCrgen\n\r");
    // The Subject, From and To lines, each ending in CR LF, with a blank line after them.
    const std::wstring lines = utf8("Subject: Minutes\r\nFrom: J\xC3\xBCrgen <juergen@example.org>\r\n"
                                    "To: Ana <ana@example.org>\r\n\r\n");
    const std::wstring all = lines + plain + html;  // the plain part ends its own line
    const MimeText r = mime_text(read_fixture("mail.eml"), false);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, all);

    // Output exactly at the capacity, one past it, and cut inside the second part.
    const int total = int(all.size());
    // Capacities one below, at and one above the whole text, three units into the html part, and
    // 5, which cuts inside the header lines.
    for (int capacity : {total - 1, total, total + 1, int((lines + plain).size()) + 3, 5}) {
        const MimeText cut = mime_text(read_fixture("mail.eml"), false, capacity);
        ASSERT_TRUE(cut.ok);
        // Every cut must be a prefix of the full text.
        EXPECT_EQ(cut.text, all.substr(0, capacity)) << capacity;
    }
}

TEST(MimeFileToText, OutputContractAndFailures) {
    ScratchDir dir;
    const std::wstring path = dir.file(L"a.eml");
    // A single plain part whose text is the 6 units "abcdef".
    ASSERT_TRUE(write_file(path, "x\r\n------b\r\nContent-Type: text/plain\r\n\r\nabcdef"));
    for (int capacity : {5, 6, 7}) {
        std::vector<wchar_t> out(capacity + 1, L'#');
        int length = -1;
        ASSERT_TRUE(mime_file_to_text(path.c_str(), false, out.data(), capacity, &length));
        // Capacity 5 is cut to 5 units, 6 fits exactly with no terminator, and 7 stores 6 units
        // and a terminator.
        const int stored = capacity < 6 ? capacity : 6;
        EXPECT_EQ(length, stored);
        EXPECT_EQ(std::wstring(out.data(), stored), std::wstring(L"abcdef", stored));
        if (stored < capacity) {
            EXPECT_EQ(out[stored], 0) << capacity;  // terminator only with room
        }
        // The unit just past the capacity must never be written.
        EXPECT_EQ(out[capacity], L'#') << capacity;
    }
    // No text part: true and empty.
    ASSERT_TRUE(write_file(path, "x\r\n------b\r\nContent-Type: image/png\r\n\r\nabc"));
    wchar_t out[4] = {L'#', L'#', L'#', L'#'};
    int length = -1;
    EXPECT_TRUE(mime_file_to_text(path.c_str(), false, out, 4, &length));
    EXPECT_EQ(length, 0);
    // The empty result is terminated since there is room for it.
    EXPECT_EQ(out[0], 0);
    // A missing file, a null output and a zero capacity each fail.
    EXPECT_FALSE(mime_file_to_text(dir.file(L"missing.eml").c_str(), false, out, 4, &length));
    EXPECT_FALSE(mime_file_to_text(path.c_str(), false, nullptr, 4, &length));
    EXPECT_FALSE(mime_file_to_text(path.c_str(), false, out, 0, &length));
}

namespace {

// Converts a fixture file and returns its text, which is empty when the conversion fails.
std::wstring fixture_text(const char* fixture, bool web_archive) {
    const MimeText r = mime_text(read_fixture(fixture), web_archive);
    EXPECT_TRUE(r.ok) << fixture;
    return r.text;
}

}  // namespace

// The boundary styles of several mail programs: quoted or not, with and without
// leading dashes, CR LF or LF line ends, a preamble or none. Of each alternative the
// plain text comes once, after the Subject, From and To lines.
TEST(MimeFileToText, BoundaryStylesOfMailPrograms) {
    // One mail program's boundary parameter as written, the boundary it stands for, and its line
    // end.
    struct Style {
        const char* name;
        const char* parameter;  // as written in Content-Type
        const char* boundary;
        const char* line_end;
    } styles[] = {
        {"outlook", "\"----=_NextPart_000_0012_01DA3B4C.5D6E7F80\"", "----=_NextPart_000_0012_01DA3B4C.5D6E7F80", "\r\n"},
        {"thunderbird", "\"------------0A1B2C3D4E5F6A7B8C9D0E1F\"", "------------0A1B2C3D4E5F6A7B8C9D0E1F", "\r\n"},
        {"gmail", "\"000000000000a1b2c3d4e5f60718\"", "000000000000a1b2c3d4e5f60718", "\r\n"},
        {"apple", "Apple-Mail=_9F8E7D6C-5B4A", "Apple-Mail=_9F8E7D6C-5B4A", "\n"},
        {"folded", "\r\n  \"b1_7f3a\"", "b1_7f3a", "\n"},
    };
    for (const Style& st : styles) {
        const std::string n = st.line_end;
        const std::string b = st.boundary;
        // The plain part has a soft break, written with the style's line end, which must
        // disappear; the html alternative must not add its text.
        const std::string mail = "Subject: Budget\xC2\xA0Q3" + n + "From: Ana <ana@example.org>" + n +
                                 "To: Bo <bo@example.org>" + n + "MIME-Version: 1.0" + n +
                                 "Content-Type: multipart/alternative; boundary=" + st.parameter + n + n +
                                 "This is a multi-part message in MIME format." + n + "--" + b + n +
                                 "Content-Type: text/plain; charset=UTF-8" + n +
                                 "Content-Transfer-Encoding: quoted-printable" + n + n +
                                 "The budget for Q3 is appro=" + n + "ved." + n + "--" + b + n +
                                 "Content-Type: text/html; charset=UTF-8" + n + n +
                                 "<div>The budget for Q3 is approved.</div>" + n + "--" + b + "--" + n;
        const MimeText r = mime_text(mail, false);
        ASSERT_TRUE(r.ok) << st.name;
        // Header lines are joined with CR LF whatever the source's line end, and the plain text
        // follows a blank line.
        EXPECT_EQ(r.text, L"Subject: Budget\u00A0Q3\r\nFrom: Ana <ana@example.org>\r\nTo: Bo <bo@example.org>\r\n\r\n"
                          L"The budget for Q3 is approved.")
            << st.name;
    }
}

TEST(MimeFileToText, SinglePartNestedAndEncodedWords) {
    // One part, 8-bit windows-1251, encoded words in KOI8-R and windows-1251.
    EXPECT_EQ(fixture_text("mail-single.eml", false),
              L"Subject: \u041E\u0442\u0447\u0451\u0442\r\nFrom: \u0418\u0432\u0430\u043D <ivan@example.org>\r\n"
              L"To: <olga@example.org>\r\n\r\n\u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440\r\n"
              L"\u041E\u0442\u0447\u0451\u0442 \u0433\u043E\u0442\u043E\u0432.\r\n");
    // mixed > alternative (plain, related > html + picture) and a text attachment;
    // folded headers, adjacent encoded words, LF line ends.
    EXPECT_EQ(fixture_text("mail-nested.eml", false),
              L"Subject: Wochenplan f\u00FCr M\u00E4rz (draft)\r\nFrom: Ren\u00E9e Dupr\u00E9 <renee@example.org>\r\n"
              L"To: team@example.org, J\u00FCrgen <j@example.org>\r\n\r\n"
              L"Dear team,\nthe new schedule is below.\n- Monday\n- Tuesday\nRen\u00E9e\r\n"
              L"\u041F\u043E\u0432\u0435\u0441\u0442\u043A\u0430 \u0434\u043D\u044F");

    // A raw mail and the exact text expected from it.
    struct Case {
        const char* mail;
        const wchar_t* text;
    } cases[] = {
        // No Content-Type at all: one text part.
        {"Subject: plain\r\n\r\nJust text.\r\n-----\r\nsigned", L"Subject: plain\r\n\r\nJust text.\r\n-----\r\nsigned"},
        // Encoded words: B and Q, charset with a language, a bad one kept as written.
        {"Subject: =?utf-8*de?q?Gr=C3=BC=C3=9Fe?= aus =?x-unknown?B?!!?= =?iso-8859-1?B?S/Zsbg==?=\r\n\r\n",
         L"Subject: Gr\u00FC\u00DFe aus =?x-unknown?B?!!?= K\u00F6ln\r\n\r\n"},
        // A forwarded message inside.
        {"Subject: Fwd\r\nContent-Type: multipart/mixed; boundary=X\r\n\r\n--X\r\nContent-Type: text/plain\r\n\r\n"
         "See below.\r\n--X\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\nInner text.\r\n--X--\r\n",
         L"Subject: Fwd\r\n\r\nSee below.\r\nInner text."},
        // An alternative without a plain part takes its html; a boundary that never closes runs to the end.
        {"Content-Type: multipart/alternative; boundary=Q\r\n\r\n--Q\r\nContent-Type: image/gif\r\n\r\nGIF\r\n--Q\r\n"
         "Content-Type: text/html\r\n\r\n<p>only html",
         L"only html"},
        // UTF-16 text in a base64 part.
        {"Content-Type: text/plain; charset=utf-16le\r\nContent-Transfer-Encoding: base64\r\n\r\nSwDWAGwAbgA=\r\n", L"K\u00D6ln"},
    };
    // The raw mail is the failure message.
    for (const Case& c : cases) {
        const MimeText r = mime_text(c.mail, false);
        ASSERT_TRUE(r.ok) << c.mail;
        EXPECT_EQ(r.text, c.text) << c.mail;
    }
}

// The two ways web archives are saved: a blank line before each boundary, or none (and
// the html part's charset only in its own meta element).
TEST(MimeFileToText, WebArchiveStyles) {
    // Every part of this archive yields text through the html page only.
    EXPECT_EQ(fixture_text("archive-blink.mht", true), L"Caf\u00E9 menu\n\nCaf\u00E9 du Parc\n\nCr\u00E8me br\u00FBl\u00E9e\n");
    const std::wstring ie = fixture_text("archive.mht", true);
    // The stylesheet's contents must not reach the text, while the page's own words do.
    EXPECT_EQ(ie.find(L"color"), std::wstring::npos);
    EXPECT_NE(ie.find(L"Gr\u00FC\u00DF"), std::wstring::npos);
}
