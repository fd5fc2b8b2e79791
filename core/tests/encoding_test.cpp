/*
 * Tests bytes_to_text, which turns bytes in a code page into a heap-allocated wide text, and
 * text_to_bytes, which converts the other way. The convert helper copies each result into a
 * wstring, frees it, and records whether the call gave null. A ConversionReport shows the code
 * page chosen, the bytes consumed, how many multi-byte characters there were, and whether decoding
 * stopped early on a bad byte. Code page 0 with a report takes the bytes as UTF-8 when they are
 * valid and as the ANSI code page otherwise. The UTF-8 decoder keeps the text it decoded before a
 * fault.
 */
#include "core/encoding.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The bytes as the system's ANSI code page reads them, for comparison.
std::wstring ansi(const char* bytes) {
    // The zero-filled 64-unit buffer and the count of -1 limit this helper to short,
    // zero-terminated inputs.
    wchar_t out[64] = {};
    MultiByteToWideChar(CP_ACP, 0, bytes, -1, out, 64);
    return out;
}

// The defaults of length -1 and null true stay in place when bytes_to_text returns null.
struct Converted {
    std::wstring text;
    int length = -1;
    bool null = true;
};

Converted convert(unsigned code_page, const char* bytes, int count, int max_units = -1,
                  ConversionReport* report = nullptr) {
    Converted c;
    wchar_t* t = bytes_to_text(code_page, reinterpret_cast<const uint8_t*>(bytes), count, &c.length, max_units, report);
    if (t) {
        c.null = false;
        c.text = t;
        std::free(t);
    }
    return c;
}

TEST(BytesToText, CodePageZeroWithReportTakesValidUtf8) {
    ConversionReport report;
    EXPECT_EQ(report.input_bytes, -1);
    const char bytes[] = "caf\xC3\xA9 \xE2\x82\xAC";  // "café €"
    // The count of 9 leaves out the terminator. It decodes to 6 units, two of which (é and €) come
    // from multi-byte forms.
    Converted c = convert(0, bytes, 9, -1, &report);
    ASSERT_FALSE(c.null);
    EXPECT_EQ(c.text, L"caf\u00e9 \u20ac");
    EXPECT_EQ(c.length, 6);
    EXPECT_EQ(report.code_page, kCodePageUtf8);
    EXPECT_FALSE(report.stopped_early);
    EXPECT_EQ(report.input_bytes, 9);
    EXPECT_EQ(report.consumed_bytes, 9);
    EXPECT_EQ(report.multibyte_chars, 2);
}

TEST(BytesToText, CodePageZeroFallsBackToAnsiOnBadUtf8) {
    // An isolated 0xE9 (é in Western code pages) followed by a letter is not UTF-8.
    ConversionReport report;
    const char bytes[] = "caf\xE9s";
    Converted c = convert(0, bytes, 5, -1, &report);
    ASSERT_FALSE(c.null);
    EXPECT_EQ(c.text, ansi(bytes));
    EXPECT_EQ(c.length, 5);
    EXPECT_NE(report.code_page, kCodePageUtf8);
    EXPECT_EQ(report.code_page, GetACP());
    EXPECT_EQ(report.consumed_bytes, 5);
    // A cut sequence at the end falls back the same way.
    Converted cut = convert(0, "ab\xC3", 3, -1, &report);
    EXPECT_EQ(cut.text, ansi("ab\xC3"));
    EXPECT_EQ(report.code_page, GetACP());
}

TEST(BytesToText, Utf8KeepsWhatItDecodedWhenItStops) {
    ConversionReport report;
    // "ok" is decoded before 0xE9, which is followed by 's' and so is no valid form. That consumes
    // 2 bytes and sets stopped_early.
    Converted c = convert(kCodePageUtf8, "ok\xE9s more", 9, -1, &report);
    ASSERT_FALSE(c.null);
    EXPECT_EQ(c.text, L"ok");
    EXPECT_EQ(c.length, 2);
    EXPECT_EQ(report.code_page, kCodePageUtf8);
    EXPECT_TRUE(report.stopped_early);
    EXPECT_EQ(report.consumed_bytes, 2);
    // A stray continuation byte cannot start a character either.
    c = convert(kCodePageUtf8, "a\x80z", 3, -1, &report);
    EXPECT_EQ(c.text, L"a");
    EXPECT_TRUE(report.stopped_early);
    // Without a report the same decoder runs.
    c = convert(kCodePageUtf8, "x\xC3", 2);
    EXPECT_EQ(c.text, L"x");
}

TEST(BytesToText, Utf8FormsZeroByteAndUnitLimit) {
    ConversionReport report;
    // U+1F600 is folded into one unit: the low 16 bits of the code point.
    Converted c = convert(kCodePageUtf8, "<\xF0\x9F\x98\x80>", 6, -1, &report);
    ASSERT_EQ(c.length, 3);
    EXPECT_EQ(c.text[1], static_cast<wchar_t>(0xF600));
    EXPECT_EQ(report.multibyte_chars, 1);
    // A zero byte ends the text like an end of input, not like a fault, so stopped_early stays
    // false.
    c = convert(kCodePageUtf8, "ab\0cd", 5, -1, &report);
    EXPECT_EQ(c.text, L"ab");
    EXPECT_EQ(report.consumed_bytes, 2);
    EXPECT_FALSE(report.stopped_early);
    // A limit of 2 units stops after two é, which is 4 bytes.
    c = convert(kCodePageUtf8, "\xC3\xA9\xC3\xA9\xC3\xA9", 6, 2, &report);
    EXPECT_EQ(c.text, L"\u00e9\u00e9");
    EXPECT_EQ(report.consumed_bytes, 4);
    c = convert(kCodePageUtf8, "whole", -1);
    EXPECT_EQ(c.text, L"whole");
    c = convert(kCodePageUtf8, "", 0);
    EXPECT_FALSE(c.null);
    EXPECT_EQ(c.length, 0);
}

// ASCII runs are decoded sixteen bytes at a time: a multi-byte form, a zero byte or
// the unit limit anywhere in or after such a run ends it where the byte-by-byte
// decoding would.
TEST(BytesToText, Utf8LongAsciiRunsDecodeLikeSingleBytes) {
    for (int at = 0; at < 40; ++at) {
        for (const char* insert : {"\xC3\xA9", "\xE6\x97\xA5", "\x00", "\xFF"}) {
            std::string bytes(40, 'a');
            for (int i = 0; i < 40; ++i) bytes[size_t(i)] = char('a' + i % 26);
            // strlen gives 0 for the zero-byte insert, so its length is forced to 1.
            bytes.insert(size_t(at), insert, insert[0] ? std::strlen(insert) : 1);
            std::wstring want;
            bool bad = false;
            // This is a hand decoder for the only forms the test inserts. It stops at a zero byte
            // and at 0xFF, which marks the input as bad.
            for (size_t i = 0; i < bytes.size(); ++i) {
                unsigned char c = static_cast<unsigned char>(bytes[i]);
                if (c == 0) break;
                if (c == 0xFF) {
                    bad = true;
                    break;
                }
                if (c == 0xC3) {
                    want += L'\u00e9';
                    i += 1;
                } else if (c == 0xE6) {
                    want += L'\u65e5';
                    i += 2;
                } else {
                    want += wchar_t(c);
                }
            }
            for (int limit : {-1, 17, at}) {
                ConversionReport report;
                Converted c = convert(kCodePageUtf8, bytes.data(), int(bytes.size()), limit, &report);
                std::wstring expect = limit >= 0 && size_t(limit) < want.size() ? want.substr(0, size_t(limit)) : want;
                EXPECT_EQ(c.text, expect) << "at " << at << " limit " << limit;
                // A stop is expected only when decoding reaches the bad byte. For example, with at
                // 0 and 0xFF, want is empty, and a limit of 0 ends decoding before the bad byte is
                // seen.
                EXPECT_EQ(report.stopped_early, bad && (limit < 0 || size_t(limit) > want.size()))
                    << "at " << at << " limit " << limit;
            }
        }
    }
}

TEST(BytesToText, AnsiPathWalksCharactersAndStopsAtZeroOrLimit) {
    ConversionReport report;
    // Code page 1252 is single-byte, so the limit of 3 units consumes exactly 3 bytes.
    Converted c = convert(1252, "na\xEFve\0tail", 10, 3, &report);
    EXPECT_EQ(c.text, L"na\u00ef");
    EXPECT_EQ(report.code_page, 1252u);
    EXPECT_EQ(report.consumed_bytes, 3);
    c = convert(1252, "na\xEFve\0tail", 10);  // one system conversion, up to the zero byte
    EXPECT_EQ(c.text, L"na\u00efve");
    EXPECT_EQ(c.length, 5);
    c = convert(0, "plain", 5);  // code page 0 without a report: ANSI
    EXPECT_EQ(c.text, L"plain");
}

TEST(BytesToText, BadArgumentsGiveNull) {
    int length = 99;
    // Null bytes fail and still set length to 0. Negative counts other than -1 are rejected.
    EXPECT_EQ(bytes_to_text(kCodePageUtf8, nullptr, 4, &length), nullptr);
    EXPECT_EQ(length, 0);
    const uint8_t bytes[] = {'a', 'b'};
    EXPECT_EQ(bytes_to_text(kCodePageUtf8, bytes, -2, &length), nullptr);
    EXPECT_EQ(bytes_to_text(1252, bytes, -5, nullptr), nullptr);
}

TEST(TextToBytes, ConvertsAndTerminates) {
    int length = -1;
    char* b = text_to_bytes(kCodePageUtf8, L"caf\u00e9\u20ac", -1, &length);
    ASSERT_NE(b, nullptr);
    // The 8 bytes are 3 for "caf", 2 for é and 3 for €.
    EXPECT_EQ(length, 8);
    EXPECT_STREQ(b, "caf\xC3\xA9\xE2\x82\xAC");
    std::free(b);
    // A count of 4 converts only the first four units, and the output is still terminated.
    b = text_to_bytes(1252, L"caf\u00e9xyz", 4, &length);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(length, 4);
    EXPECT_STREQ(b, "caf\xE9");
    std::free(b);
    b = text_to_bytes(kCodePageUtf8, L"", -1, &length);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_STREQ(b, "");
    std::free(b);
    EXPECT_EQ(text_to_bytes(kCodePageUtf8, nullptr, -1, &length), nullptr);
    EXPECT_EQ(text_to_bytes(kCodePageUtf8, L"abc", -3, &length), nullptr);
}

TEST(TextToBytes, RoundTripsThroughUtf8) {
    const wchar_t* text = L"\u00c5ngstr\u00f6m \u4e2d\u6587 \u20ac100";
    int length = 0;
    char* b = text_to_bytes(kCodePageUtf8, text, -1, &length);
    ASSERT_NE(b, nullptr);
    // The byte count from text_to_bytes is passed back, so the reverse decoding covers every byte
    // that was produced.
    Converted back = convert(kCodePageUtf8, b, length);
    EXPECT_EQ(back.text, text);
    std::free(b);
}

}  // namespace
