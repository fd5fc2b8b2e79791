// The pieces of TextorCv.dll that every package format relies on, tested directly.
#include <gtest/gtest.h>

#include <string>

#include "extract/textorcv/package_parts.h"
#include "extract/textorcv/text_sink.h"

namespace {

// Each case resolves a target against the folder of its base part: ".." climbs one folder, "." and
// a leading "/" drop out, "%20" decodes to a space and the "#part" fragment is cut off. Climbing
// above the root, or an empty target, is refused.
TEST(TextorCvParts, TargetsResolveAgainstTheNamingPart) {
    struct Case {
        const char* base;
        const char* target;
        const char* part;   // null: refused
    } cases[] = {
        {"word/document.xml", "footnotes.xml", "word/footnotes.xml"},
        {"ppt/slides/slide1.xml", "../notesSlides/notesSlide1.xml", "ppt/notesSlides/notesSlide1.xml"},
        {"", "word/document.xml", "word/document.xml"},
        {"xl/workbook.xml", "/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"OEBPS/content.opf", "text/chapter%201.xhtml#part", "OEBPS/text/chapter 1.xhtml"},
        {"OEBPS/content.opf", "./a/./b.xhtml", "OEBPS/a/b.xhtml"},
        {"OEBPS/content.opf", "../../escape.xhtml", nullptr},
        {"a.xml", "", nullptr},
    };
    for (const Case& c : cases) {
        char out[kPartNameBytes];
        const bool ok = resolve_part_name(c.base, c.target, out, sizeof out);
        EXPECT_EQ(ok, c.part != nullptr) << c.base << " + " << c.target;
        // Checking c.part as well keeps EXPECT_STREQ from reading a null when a refused case
        // wrongly succeeds.
        if (ok && c.part) {
            EXPECT_STREQ(out, c.part) << c.base << " + " << c.target;
        }
    }
    // "word/document.xml" needs 18 units with its terminator, so an 8-unit buffer must be refused
    // rather than filled with a cut name.
    char tiny[8];
    EXPECT_FALSE(resolve_part_name("", "word/document.xml", tiny, sizeof tiny));
}

// Bad input is marked per case as traced: the overlong pair gives one U+FFFD per byte, the encoded
// surrogate one for all three bytes, and a broken sequence one before the plain byte that ends it.
TEST(TextorCvSink, Utf8DecodesAndMarksBadBytes) {
    struct Case {
        const char* bytes;
        const wchar_t* text;
    } cases[] = {
        {"plain", L"plain"},
        {"caf\xC3\xA9", L"caf\u00E9"},
        {"\xE6\x97\xA5", L"\u65E5"},
        {"\xF0\x9F\x98\x80!", L"\U0001F600!"},
        {"a\xC3", L"a\uFFFD"},                 // cut sequence
        {"\xC0\xAF", L"\uFFFD\uFFFD"},         // overlong form
        {"\xED\xA0\x80x", L"\uFFFDx"},         // an encoded surrogate
        {"\xE6\x97x", L"\uFFFDx"},             // a sequence broken by a plain byte
        {"\xFF", L"\uFFFD"},
    };
    for (const Case& c : cases) {
        wchar_t out[32];
        TextSink sink(out, 32);
        sink.put_utf8(c.bytes, int(std::string(c.bytes).size()));
        EXPECT_EQ(std::wstring(out, size_t(sink.count())), c.text) << c.bytes;
    }
}

// With capacity 3, "ab" leaves one unit, but U+1F600 needs a surrogate pair, so the sink writes
// neither half and counts as full.
TEST(TextorCvSink, StopsAtCapacityWithoutSplittingAPair) {
    wchar_t out[4] = {};
    TextSink sink(out, 3);
    sink.put(L"ab", 2);
    EXPECT_FALSE(sink.full());
    sink.put_utf8("\xF0\x9F\x98\x80", 4);   // needs two units, one is left
    EXPECT_TRUE(sink.full());
    EXPECT_EQ(sink.count(), 2);
    sink.put(L'c');   // nothing more after the cut, even what would fit
    EXPECT_EQ(sink.count(), 2);
    sink.end_line();
    EXPECT_EQ(std::wstring(out, 2), L"ab");
}

}  // namespace
