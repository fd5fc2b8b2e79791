/*
 * Tests the stored form of interface texts. encode_ui_text turns a wide text into a heap string of
 * four lowercase hex digits per unit, to be freed with std::free. UiText decodes such strings
 * through its constructor, append and reset, keeping text and length. The cases check round trips,
 * that a unit's group depends on its position, and that malformed input leaves the object
 * unchanged. They also check that at one position exactly one group decodes to the refused zero
 * unit.
 */
#include "core/ui_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string encode(const wchar_t* text) {
    char* e = encode_ui_text(text);
    // A failed encode shows as "<null>", so it fails the comparison instead of building a string
    // from a null pointer.
    std::string s = e ? e : "<null>";
    std::free(e);
    return s;
}

TEST(UiText, RoundTripsThroughTheStoredForm) {
    const wchar_t* texts[] = {L"x", L"Open folder", L"Caf\u00e9 \u20ac \u4e2d\u6587",
                              L"Line one\r\nLine two\t\"quoted\"", L"\xFFFF\x0001\x8000"};
    for (const wchar_t* t : texts) {
        std::string stored = encode(t);
        // Four characters per unit: "Open folder" stores as 44 characters.
        EXPECT_EQ(stored.size(), wcslen(t) * 4);
        EXPECT_EQ(stored.find_first_not_of("0123456789abcdef"), std::string::npos);
        UiText ui(stored.c_str());
        EXPECT_STREQ(ui.get(), t);
        EXPECT_EQ(ui.length, static_cast<int>(wcslen(t)));
    }
}

TEST(UiText, StoredFormHidesThePlainText) {
    // The same unit at different positions gives different groups, and the ASCII
    // code of a letter does not appear as such.
    std::string stored = encode(L"aaaa");
    EXPECT_NE(stored.substr(0, 4), stored.substr(4, 4));
    EXPECT_NE(stored.substr(4, 4), stored.substr(8, 4));
    EXPECT_EQ(encode(L"Open").find("4f00"), std::string::npos);
    EXPECT_EQ(encode(L"Open").find("004f"), std::string::npos);
}

TEST(UiText, AppendConcatenatesAndResetStartsOver) {
    std::string a = encode(L"Search ");
    std::string b = encode(L"results");
    UiText ui(a.c_str());
    ASSERT_TRUE(ui.append(b.c_str()));
    EXPECT_STREQ(ui.get(), L"Search results");
    EXPECT_EQ(ui.length, 14);
    EXPECT_TRUE(ui.append(nullptr));
    EXPECT_TRUE(ui.append(""));
    EXPECT_EQ(ui.length, 14);
    ASSERT_TRUE(ui.reset(b.c_str()));
    EXPECT_STREQ(ui.get(), L"results");
    ASSERT_TRUE(ui.reset(nullptr));
    EXPECT_EQ(ui.text, nullptr);
    EXPECT_EQ(ui.length, 0);
    EXPECT_STREQ(ui.get(), L"");
}

TEST(UiText, BadConstantsFailAndLeaveTheTextAlone) {
    std::string good = encode(L"Keep");
    // Bad because the length is not a multiple of four, or because of upper-case hex, non-hex
    // letters, blanks or a prefix.
    const char* bad[] = {"abc", "ABCD", "12345", "zzzz", "12 4", "0x12", "abcdabc"};
    for (const char* b : bad) {
        UiText ui(good.c_str());
        EXPECT_FALSE(ui.append(b)) << b;
        EXPECT_STREQ(ui.get(), L"Keep") << b;
        EXPECT_EQ(ui.length, 4);
        UiText fresh(b);
        // A bad constant in the constructor gives an empty object whose get() returns an empty
        // text, not null.
        EXPECT_EQ(fresh.length, 0);
        EXPECT_STREQ(fresh.get(), L"");
    }
    EXPECT_EQ(encode_ui_text(nullptr), nullptr);
    EXPECT_EQ(encode(L""), "");
}

TEST(UiText, ExactlyOneGroupPerPositionDecodesToTheRefusedZeroUnit) {
    // Every 16-bit unit has one stored group, so of the 65536 groups at the second
    // position exactly one decodes to 0, which would cut the text and is refused.
    std::string head = encode(L"K");
    int refused = 0;
    // Appends each of the 65536 possible groups after the encoded 'K'. A refused append leaves the
    // empty object empty, 'K' included, and any other ends with two units beginning with 'K'.
    for (unsigned v = 0; v < 0x10000; ++v) {
        char group[8];
        std::snprintf(group, sizeof group, "%04x", v);
        UiText ui;
        if (!ui.append((head + group).c_str())) {
            ++refused;
            EXPECT_EQ(ui.length, 0);
        } else {
            ASSERT_EQ(ui.length, 2);
            EXPECT_EQ(ui.text[0], L'K');
        }
    }
    EXPECT_EQ(refused, 1);
}

}  // namespace
