// rtf_to_text through the rich-edit control: Unicode and ANSI escapes, lists and
// tables, the capacity, and files that are not RTF or not there.
#include "extract/rtf_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/support/test_support.h"

namespace {

using testing_support::ScratchDir;
using testing_support::write_file;

// ok holds rtf_to_text's answer; length starts at -1, so a call that never sets it leaves text
// empty.
struct Converted {
    bool ok = false;
    int length = -1;
    std::wstring text;
};

class RtfTextTest : public ::testing::Test {
protected:
    Converted convert(const std::string& rtf, int capacity = 1000) {
        const std::wstring path = scratch.file(L"doc.rtf");
        EXPECT_TRUE(write_file(path, rtf));
        // The buffer has one unit past the capacity, and every unit starts as '#', so a unit the
        // call does not write is easy to see.
        std::vector<wchar_t> out(size_t(capacity) + 1, L'#');
        Converted c;
        c.ok = rtf_to_text(path.c_str(), out.data(), capacity, &c.length);
        // Text is copied only on success and only when length lies in 0..capacity, so an
        // out-of-range length gives empty text instead of a read past the buffer.
        if (c.ok && c.length >= 0 && c.length <= capacity) c.text.assign(out.data(), size_t(c.length));
        return c;
    }
    ScratchDir scratch;
};

TEST_F(RtfTextTest, UnicodeAndAnsiEscapes) {
    const Converted c = convert(
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\uc1 "
        "Caf\\'e9 \\u8364? \\u1046? na\\'efve\\par Second\\par}");
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.text, L"Caf\xE9 \x20AC \x0416 na\xEFve\r\nSecond");
}

TEST_F(RtfTextTest, ListsAndTables) {
    const Converted list = convert(
        "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1 Symbol;}}"
        "{\\pntext\\f1\\'b7\\tab}{\\*\\pn\\pnlvlblt{\\pntxtb\\'b7}}first item\\par"
        "{\\pntext\\f1\\'b7\\tab}second item\\par}");
    ASSERT_TRUE(list.ok);
    // The message narrows each unit to a char, so that the failure shows the text.
    EXPECT_NE(list.text.find(L"first item"), std::wstring::npos) << std::string(list.text.begin(), list.text.end());
    EXPECT_NE(list.text.find(L"second item"), std::wstring::npos);
    // Only order is checked here; the bullet marker and the line breaks are not pinned.
    EXPECT_LT(list.text.find(L"first item"), list.text.find(L"second item"));

    const Converted table = convert(
        "{\\rtf1\\ansi\\trowd\\cellx1000\\cellx2000 alpha\\cell beta\\cell\\row"
        "\\trowd\\cellx1000\\cellx2000 gamma\\cell delta\\cell\\row}");
    ASSERT_TRUE(table.ok);
    for (const wchar_t* word : {L"alpha", L"beta", L"gamma", L"delta"})
        EXPECT_NE(table.text.find(word), std::wstring::npos) << word;
    EXPECT_LT(table.text.find(L"beta"), table.text.find(L"gamma"));
}

TEST_F(RtfTextTest, CapacityAndBadFiles) {
    // A capacity of 4 cuts "abcdefghij" to "abcd", and the call still counts as a success.
    const Converted cut = convert("{\\rtf1\\ansi abcdefghij\\par}", 4);
    ASSERT_TRUE(cut.ok);
    EXPECT_EQ(cut.text, L"abcd");
    wchar_t out[8];
    int length = 0;
    // A missing file, an empty path and a null output buffer each make the call fail.
    EXPECT_FALSE(rtf_to_text(scratch.file(L"missing.rtf").c_str(), out, 8, &length));
    EXPECT_FALSE(rtf_to_text(L"", out, 8, &length));
    EXPECT_FALSE(rtf_to_text(scratch.file(L"x.rtf").c_str(), nullptr, 8, &length));
}

}  // namespace
