// Path text functions.
#include <gtest/gtest.h>

#include "core/files.h"

// path_file_name returns the text after the last backslash, empty text when the path ends in one,
// and passes null through. path_folder_length counts the folder with its trailing backslash
// ("C:\a\" is 4 units), yet gives 0 both for a bare name and for "\b".
TEST(PathText, FileNameAndFolderLength) {
    EXPECT_STREQ(path_file_name(L"C:\\a\\b.txt"), L"b.txt");
    EXPECT_STREQ(path_file_name(L"b.txt"), L"b.txt");
    EXPECT_STREQ(path_file_name(L"C:\\a\\"), L"");
    EXPECT_EQ(path_file_name(nullptr), nullptr);
    EXPECT_EQ(path_folder_length(L"C:\\a\\b.txt"), 4);
    EXPECT_EQ(path_folder_length(L"b.txt"), 0);
    EXPECT_EQ(path_folder_length(L"\\b"), 0);
}

// A null new name keeps only the folder with its backslash, and a path without a folder is
// replaced whole.
TEST(PathText, ReplaceFileName) {
    wchar_t out[kPathUnits];
    ASSERT_TRUE(path_replace_file_name(out, kPathUnits, L"C:\\a\\b.txt", L"c.doc"));
    EXPECT_STREQ(out, L"C:\\a\\c.doc");
    ASSERT_TRUE(path_replace_file_name(out, kPathUnits, L"C:\\a\\b.txt", nullptr));
    EXPECT_STREQ(out, L"C:\\a\\");
    ASSERT_TRUE(path_replace_file_name(out, kPathUnits, L"b.txt", L"c"));
    EXPECT_STREQ(out, L"c");
    // In place, and refused when the result does not fit.
    wchar_t same[kPathUnits] = L"C:\\x\\old.txt";
    ASSERT_TRUE(path_replace_file_name(same, kPathUnits, same, L"new.bin"));
    EXPECT_STREQ(same, L"C:\\x\\new.bin");
    wchar_t small[8];
    // "C:\a\" plus "long-name" needs 5 + 9 + 1 = 15 units against the 8 given, so false is
    // expected.
    EXPECT_FALSE(path_replace_file_name(small, 8, L"C:\\a\\b", L"long-name"));
}

// Only the last part of the path counts, so the dot in folder "a.b" gives no extension. A name
// with no dot yields null, and a trailing dot yields empty text. Each comparison ignores case.
TEST(PathText, Extensions) {
    EXPECT_STREQ(path_extension(L"C:\\a.b\\c.TXT"), L"TXT");
    EXPECT_EQ(path_extension(L"C:\\a.b\\c"), nullptr);
    EXPECT_STREQ(path_extension(L"c."), L"");
    EXPECT_TRUE(has_extension(L"x\\y.Txt", L"tXT"));
    EXPECT_FALSE(has_extension(L"x\\y.txt2", L"txt"));
    EXPECT_FALSE(has_extension(L"x.txt\\y", L"txt"));
    // The list is names each ended by a null, closed by an empty name; the literal's own
    // terminator supplies that last null.
    EXPECT_TRUE(extension_in_list(L"a.JPG", L"png\0jpg\0"));
    EXPECT_FALSE(extension_in_list(L"a.jpeg", L"png\0jpg\0"));
    EXPECT_FALSE(extension_in_list(L"a", L"png\0jpg\0"));
    EXPECT_TRUE(same_extension(L"a.HTM", L"b.htm"));
    // Two names that both lack an extension count as the same extension, even when a folder holds
    // a dot.
    EXPECT_TRUE(same_extension(L"a", L"c:\\x.y\\b"));
    EXPECT_FALSE(same_extension(L"a", L"b.txt"));
    EXPECT_FALSE(same_extension(L"a.htm", L"b.html"));
}

// The folder may end with or without a backslash, case is ignored, and a path equal to the folder
// counts as within. The match must end at a backslash, so "Database" is not inside "Data". An
// empty or null folder never contains anything.
TEST(PathText, PathIsWithin) {
    struct Case {
        const wchar_t* path;
        const wchar_t* folder;
        bool within;
    } cases[] = {
        {L"C:\\Data\\x.txt", L"C:\\Data", true},
        {L"C:\\data\\X\\y", L"c:\\DATA\\", true},
        {L"C:\\Data", L"C:\\Data", true},
        {L"C:\\Data", L"C:\\Data\\", true},
        {L"C:\\Database\\x", L"C:\\Data", false},
        {L"C:\\Dat", L"C:\\Data", false},
        {L"D:\\Data\\x", L"C:\\Data", false},
        {L"C:\\x", L"C:\\", true},
        {L"C:", L"C:\\", true},
        {L"C:\\\u00C4rger\\x", L"C:\\\u00E4RGER", true},  // case of every letter, not only A-Z
        {L"\\x", L"\\", false},                           // a one-character folder fails
        {L"C:\\x", L"", false},
        {L"C:\\x", nullptr, false},
    };
    for (const Case& c : cases) {
        // The streamed text names the failing pair, showing a null folder as "(null)".
        EXPECT_EQ(path_is_within(c.path, c.folder), c.within) << c.path << L" in " << (c.folder ? c.folder : L"(null)");
    }
}

// With a length only that many units are compared: the first 6 of both are "C:\ABC". In "C:"
// against "C:\" the third unit is the terminator against a backslash. Two nulls are equal, but
// empty and null are not.
TEST(PathText, PathEqual) {
    EXPECT_TRUE(path_equal(L"C:\\ABC", L"c:\\abc"));
    EXPECT_FALSE(path_equal(L"C:\\ABC", L"c:\\abcd"));
    EXPECT_TRUE(path_equal(L"C:\\ABCx", L"c:\\abcy", 6));
    EXPECT_FALSE(path_equal(L"C:", L"C:\\", 3));
    EXPECT_TRUE(path_equal(nullptr, nullptr));
    EXPECT_FALSE(path_equal(L"", nullptr));
}

// UNC roots count through the share and its backslash: "\\" 2 + "server\" 7 + "share\" 6 = 15.
// "\\?\" adds 4 before a drive (7); "\\?\UNC\" adds 8 before the server (21).
TEST(PathText, RootLength) {
    struct Case {
        const wchar_t* path;
        int length;
    } cases[] = {
        {L"C:\\a\\b", 3},
        {L"C:", 2},
        {L"\\\\server\\share\\a\\b", 15},
        {L"\\\\server\\share", 14},
        {L"\\\\?\\C:\\a", 7},
        {L"\\\\?\\UNC\\server\\share\\a", 21},
        {L"\\a", 1},
        {L"a\\b", 0},
        {L"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(path_root_length(c.path), c.length) << c.path;
}

// The name is matched only against the pattern after its last backslash, with * and ? and no case.
// "*.htm" must reject "page.html", and an empty tail matches any name.
TEST(PathText, PatternTailRemovesShortNameMatches) {
    struct Case {
        const wchar_t* name;
        const wchar_t* pattern;
        bool match;
    } cases[] = {
        {L"page.htm", L"C:\\x\\*.htm", true},
        {L"PAGE.HTM", L"C:\\x\\*.htm", true},
        {L"page.html", L"C:\\x\\*.htm", false},
        {L"page.html", L"C:\\x\\*", true},
        {L"a2.jpg", L"C:\\x\\a?.jpg", true},
        {L"a2.jpeg", L"C:\\x\\a?.jpg", false},
        {L"readme", L"C:\\x\\readme", true},
        {L"anything", L"C:\\x\\", true},
    };
    for (const Case& c : cases) EXPECT_EQ(name_matches_pattern_tail(c.name, c.pattern), c.match) << c.name;
}
