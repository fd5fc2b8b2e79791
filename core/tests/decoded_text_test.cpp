// The text decoder, the marked text writer, temporary paths, bounded reads and the log.
#include <gtest/gtest.h>

#include <string>

#include "core/files.h"
#include "core/tests/support/test_support.h"

using testing_support::code_page_bytes;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

namespace {

// The pointer views the string's own bytes, so it is valid only while s lives. At the decode call
// with a temporary string, the temporary lasts to the end of that full expression.
const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

TEST(DecodedText, EncodingsByMarkAndDetection) {
    struct Case {
        const char* what;
        std::string bytes;
        int encoding;
        bool suspect;
    } cases[] = {
        {"utf-8 mark", std::string("\xEF\xBB\xBF" "Caf\xC3\xA9", 8), DecodedText::kUtf8, false},
        {"utf-8 plain", std::string("Caf\xC3\xA9", 5), DecodedText::kUtf8, false},
        {"utf-16le", std::string("\xFF\xFE" "C\0a\0f\0\xE9\0", 10), DecodedText::kUtf16Le, false},
        {"utf-16be", std::string("\xFE\xFF" "\0C\0a\0f\0\xE9", 10), DecodedText::kUtf16Be, false},
    };
    // Each case is the same four-unit text "Café" in a different form. input_bytes counts every
    // input byte, marks included, while length counts UTF-16 units.
    for (const Case& c : cases) {
        DecodedText d;
        ASSERT_TRUE(d.decode(u8(c.bytes), int(c.bytes.size()))) << c.what;
        EXPECT_STREQ(d.text, L"Caf\u00E9") << c.what;
        EXPECT_EQ(d.length, 4) << c.what;
        EXPECT_EQ(d.encoding, c.encoding) << c.what;
        EXPECT_EQ(d.suspect, c.suspect) << c.what;
        EXPECT_EQ(d.input_bytes, int(c.bytes.size())) << c.what;
    }
}

TEST(DecodedText, AnsiFallbackAndSuspectInput) {
    // One decoder is reused for several inputs, so each decode must replace the result of the one
    // before.
    DecodedText d;
    // The ANSI check is skipped when the ANSI code page is 65001, the UTF-8 code page, because
    // those bytes would then read as UTF-8.
    if (GetACP() != 65001) {
        std::string ansi = code_page_bytes(CP_ACP, L"Caf\u00E9 ok");
        ASSERT_TRUE(d.decode(u8(ansi), int(ansi.size())));
        EXPECT_STREQ(d.text, L"Caf\u00E9 ok");
        EXPECT_EQ(d.encoding, DecodedText::kAnsi);
        EXPECT_FALSE(d.suspect);
    }
    // Odd-sized UTF-16: read, but flagged.
    std::string odd("\xFF\xFE" "a\0b\0c", 7);
    // The 7 bytes are a 2-byte mark, two whole units and one left-over byte. The left-over byte is
    // dropped, and the result is "ab" marked suspect.
    ASSERT_TRUE(d.decode(u8(odd), int(odd.size())));
    EXPECT_STREQ(d.text, L"ab");
    EXPECT_TRUE(d.suspect);
    // A UTF-8 mark over bytes that are not UTF-8: the text up to the fault, flagged.
    std::string bad("\xEF\xBB\xBF" "ab\xE9z", 7);
    // 0xE9 opens a three-byte form but is followed by 'z', so decoding ends before it.
    ASSERT_TRUE(d.decode(u8(bad), int(bad.size())));
    EXPECT_STREQ(d.text, L"ab");
    EXPECT_TRUE(d.suspect);
}

TEST(DecodedText, EmptyNullAndLimits) {
    DecodedText d;
    // Null input fails and leaves text null. Zero bytes succeed with a non-null empty text, so
    // callers can tell empty input from failure.
    EXPECT_FALSE(d.decode(nullptr, 3));
    EXPECT_EQ(d.text, nullptr);
    const uint8_t none = 0;
    ASSERT_TRUE(d.decode(&none, 0));
    ASSERT_NE(d.text, nullptr);
    EXPECT_EQ(d.length, 0);
    std::string mark_only("\xFF\xFE", 2);
    ASSERT_TRUE(d.decode(u8(mark_only), 2));
    EXPECT_STREQ(d.text, L"");
    std::string utf16("\xFF\xFE" "a\0b\0c\0d\0", 10);
    // The third argument caps the output in units: 2 of the 4 units that follow the mark.
    ASSERT_TRUE(d.decode(u8(utf16), 10, 2));
    EXPECT_STREQ(d.text, L"ab");
    EXPECT_EQ(d.length, 2);
    ASSERT_TRUE(d.decode(u8(std::string("abcdef")), 6, 3));
    EXPECT_STREQ(d.text, L"abc");
}

// The path constructor decodes a file. A missing file gives null text, while an empty file gives
// an empty, non-null text.
TEST(DecodedText, FromFile) {
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file(L"t.txt"), "\xEF\xBB\xBF" "line one\r\nline two"));
    DecodedText d(dir.file(L"t.txt").c_str());
    ASSERT_NE(d.text, nullptr);
    EXPECT_STREQ(d.text, L"line one\r\nline two");
    EXPECT_EQ(d.encoding, DecodedText::kUtf8);
    ASSERT_TRUE(write_file(dir.file(L"empty.txt"), ""));
    DecodedText e(dir.file(L"empty.txt").c_str());
    ASSERT_NE(e.text, nullptr);
    EXPECT_EQ(e.length, 0);
    DecodedText missing(dir.file(L"missing.txt").c_str());
    EXPECT_EQ(missing.text, nullptr);
}

// Only 2 units of "aéxyz" are written, so "xyz" never reaches the file, and an empty write
// succeeds and adds nothing. The expected bytes carry a mark for UTF-16LE and UTF-8 but none for
// ANSI.
TEST(TextFileWriter, MarksAndEncodings) {
    ScratchDir dir;
    struct Case {
        int encoding;
        std::string expected;
    } cases[] = {
        {TextFileWriter::kUtf16Le, std::string("\xFF\xFE" "a\0\xE9\0", 6)},
        {TextFileWriter::kUtf8, std::string("\xEF\xBB\xBF" "a\xC3\xA9", 6)},
        {TextFileWriter::kAnsi, code_page_bytes(CP_ACP, L"a\u00E9")},
    };
    for (const Case& c : cases) {
        std::wstring path = dir.file(L"w" + std::to_wstring(c.encoding) + L".txt");
        TextFileWriter w;
        ASSERT_TRUE(w.open(nullptr, path.c_str(), c.encoding));
        EXPECT_TRUE(w.write(L"a\u00E9xyz", 2));
        EXPECT_TRUE(w.write(L""));
        EXPECT_TRUE(w.close());
        EXPECT_EQ(read_file(path), c.expected) << c.encoding;
        // Every form reads back through the decoder.
        DecodedText d(path.c_str());
        EXPECT_STREQ(d.text, L"a\u00E9") << c.encoding;
    }
    TextFileWriter w;
    // Opening into a folder that does not exist fails, and a writer that never opened refuses
    // writes.
    EXPECT_FALSE(w.open(nullptr, dir.file(L"no\\such\\folder.txt").c_str(), TextFileWriter::kUtf8));
    EXPECT_FALSE(w.write(L"x"));
}

// set deletes the file at the path already held before taking the new one. Leaving the scope
// deletes the current file too.
TEST(TempFilePath, DeletesTheOldFile) {
    ScratchDir dir;
    std::wstring a = dir.file(L"a.tmp"), b = dir.file(L"b.tmp");
    ASSERT_TRUE(write_file(a, "a"));
    ASSERT_TRUE(write_file(b, "b"));
    {
        TempFilePath t(a.c_str());
        ASSERT_TRUE(t.set(b.c_str()));
        EXPECT_FALSE(testing_support::file_exists(a));
        EXPECT_TRUE(testing_support::file_exists(b));
        EXPECT_STREQ(t.path, b.c_str());
    }
    EXPECT_FALSE(testing_support::file_exists(b));
}

// read_text_file returns the unit count and also stores it through length. It returns -1 for a
// missing file.
TEST(ReadTextFile, OutputContract) {
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file(L"r.txt"), "abcdef"));
    wchar_t out[8];
    int length = -1;
    EXPECT_EQ(read_text_file(dir.file(L"r.txt").c_str(), out, 8, &length), 6);
    EXPECT_EQ(length, 6);
    EXPECT_STREQ(out, L"abcdef");
    // Exactly full: no terminator is written.
    wmemset(out, L'#', 8);
    // A room of 4 is filled exactly, so out[4] still holds the '#' that was there before.
    EXPECT_EQ(read_text_file(dir.file(L"r.txt").c_str(), out, 4, &length), 4);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::wstring(out, 5), L"abcd#");
    EXPECT_EQ(read_text_file(dir.file(L"none.txt").c_str(), out, 8, &length), -1);
}

// The first call, with false, writes the UTF-8 mark and then the raw line. The second call, with
// true, puts the local time and " > " before its line.
TEST(AppendLogLine, MarkOnceThenLines) {
    ScratchDir dir;
    std::wstring path = dir.file(L"log.txt");
    ASSERT_TRUE(append_log_line(path.c_str(), L"first \u00E9\r\n", false));
    ASSERT_TRUE(append_log_line(path.c_str(), L"second\r\n", true));
    std::string text = read_file(path);
    ASSERT_EQ(text.rfind("\xEF\xBB\xBF" "first \xC3\xA9\r\n", 0), 0u);
    // This skips the 3 mark bytes and the 10 bytes of "first é\r\n": 6 bytes for "first ", 2 for
    // é, and 2 for CRLF.
    std::string second = text.substr(3 + 10);
    // "2024-5-6 7:08:09.123 > second"
    size_t arrow = second.find(" > second\r\n");
    ASSERT_NE(arrow, std::string::npos) << second;
    SYSTEMTIME now;
    GetLocalTime(&now);
    EXPECT_EQ(second.rfind(std::to_string(now.wYear) + "-", 0), 0u) << second;
    EXPECT_EQ(second.find("\xEF\xBB\xBF"), std::string::npos);  // no second mark
}

// Whatever way a file is decoded (straight into the caller's buffer for strict UTF-8
// without a mark, through DecodedText otherwise), the text is the decoder's, cut to
// the room.
TEST(ReadTextFile, AgreesWithTheDecoderOnEveryEncoding) {
    // The decoder's full result for each file is the reference. Every room size must yield its
    // prefix, and a terminator must follow only when room is left over.
    ScratchDir dir;
    const std::string cases[] = {
        "plain ascii text",
        "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",   // UTF-8, two- and three-byte forms
        "caf\xE9 au lait",                        // not UTF-8: the ANSI code page
        "\xEF\xBB\xBFmarked UTF-8",
        std::string("\xFF\xFEw\0i\0d\0e\0", 10),
        "cut \xE6\x97",                           // a UTF-8 form cut by the end
        // Three bytes a unit: a bounded read's first bytes do not fill the room.
        "\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5 tail",
        "abcdefg\xE6\x97\xA5hij and more text",   // a form across the first read's end
        "abcdefghijklm caf\xE9",                 // not UTF-8 beyond the first read
        std::string("zero\0after", 10),
        "",
    };
    for (const std::string& bytes : cases) {
        ASSERT_TRUE(write_file(dir.file(L"t.txt"), bytes));
        DecodedText decoded;
        ASSERT_TRUE(decoded.decode(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size())));
        std::wstring expected(decoded.text, size_t(decoded.length));
        for (int room : {64, 5, 8, 14}) {
            wchar_t out[64];
            int length = -1;
            int n = read_text_file(dir.file(L"t.txt").c_str(), out, room, &length);
            std::wstring want = expected.substr(0, size_t(room));
            ASSERT_EQ(n, int(want.size())) << bytes << " in " << room;
            EXPECT_EQ(length, n);
            EXPECT_EQ(std::wstring(out, size_t(n)), want) << bytes << " in " << room;
            if (n < room) {
                EXPECT_EQ(out[n], 0);
            }
        }
    }
}
