/*
 * Tests how the folder list files are loaded, merged with built-in entries, queried and edited.
 * The fixture points `folder_list_places()` at two fresh scratch folders, one for the user and one
 * for all users, before each test and clears them afterwards. Each test writes UTF-8 list files,
 * calls a loader (`load_folder_classes`, `load_forbidden` or `load_often_used`) and checks the
 * entries, then asks `path_in_folder_list` about sample paths. The add and remove test goes
 * through `folder_list_add` and `folder_list_remove` and reloads to see the result.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "core/files.h"
#include "core/tests/support/test_support.h"
#include "search/folder_lists.h"

using testing_support::ScratchDir;

namespace {

// Points the list files at two scratch folders for the test's lifetime.
class FolderListsTest : public ::testing::Test {
protected:
    ScratchDir user, all_users;
    void SetUp() override {
        // The places are set before any list function runs. `write_list` writes into the subfolder
        // made below, so that subfolder must exist first.
        folder_list_places()->user_folder.assign(user.path().c_str());
        folder_list_places()->all_users_folder.assign(all_users.path().c_str());
        CreateDirectoryW(user.file(L"iKorvex").c_str(), nullptr);
        CreateDirectoryW(all_users.file(L"iKorvex").c_str(), nullptr);
    }
    void TearDown() override {
        // Clears both places so that the paths of this test's scratch folders do not outlast it.
        folder_list_places()->user_folder.clear();
        folder_list_places()->all_users_folder.clear();
    }
    // A UTF-8 list file (as a hand-edited one may be).
    void write_list(const ScratchDir& dir, const wchar_t* name, const std::string& text) {
        ASSERT_TRUE(testing_support::write_file(dir.file(std::wstring(L"iKorvex\\") + name), text));
    }
};

// `GetWindowsDirectoryW` returns the length without the terminator. A backslash is added when
// missing so the path compares like the list entries, which end in one.
std::wstring windows_folder() {
    wchar_t path[MAX_PATH];
    UINT n = GetWindowsDirectoryW(path, MAX_PATH);
    std::wstring w(path, n);
    if (w.empty() || w.back() != L'\\') w += L'\\';
    return w;
}

TEST_F(FolderListsTest, CommonAndNotCommonLists) {
    // Mixes CRLF and LF line ends. The ';' line, the blank line and "c:\\work\\" (a case-only
    // duplicate of the first entry) are all left out, which leaves two entries.
    write_list(user, L"common-folders.txt", "C:\\Work\\\r\n;C:\\Comment\\\r\n\r\nc:\\work\\\nD:\\Music\\\n");
    write_list(user, L"not-common-folders.txt", "E:\\Old\\\r\n");
    StringList common(10), not_common(10);
    // With the flags false, true the lists hold exactly the files' entries. With true, false
    // (below) `common` is empty and `not_common` holds built-in entries but not the file's
    // "E:\\Old\\".
    ASSERT_TRUE(load_folder_classes(&common, &not_common, false, true));
    ASSERT_EQ(common.count, 2);
    EXPECT_STREQ(common.at(0), L"C:\\Work\\");
    EXPECT_STREQ(common.at(1), L"D:\\Music\\");
    ASSERT_EQ(not_common.count, 1);
    EXPECT_STREQ(not_common.at(0), L"E:\\Old\\");

    ASSERT_TRUE(load_folder_classes(&common, &not_common, true, false));
    EXPECT_EQ(common.count, 0);
    // Entries that begin with ':' carry no drive letter, so they match that tail after any letter.
    for (const wchar_t* entry : {L":\\$RECYCLE.BIN\\S-", L":\\RECYCLER\\S-", L":\\Program Files\\", L":\\ProgramFiles\\"})
        EXPECT_GE(not_common.find(entry, false), 0);
    EXPECT_GE(not_common.find(windows_folder().c_str(), false), 0);
    EXPECT_LT(not_common.find(L"E:\\Old\\", false), 0);
    for (int i = 0; i < not_common.count; ++i) {
        std::wstring e = not_common.at(i);
        if (e[0] != L':') {
            EXPECT_EQ(e.back(), L'\\') << std::string(e.begin(), e.end());
        }
        EXPECT_EQ(not_common.find(e.c_str(), false), i);   // no duplicates
    }
    // Matching ignores case and goes by prefix: after its letter, this path starts with
    // ":\\$RECYCLE.BIN\\S-".
    EXPECT_TRUE(path_in_folder_list(L"D:\\$Recycle.Bin\\S-1-5-21\\x.txt", not_common));
    EXPECT_TRUE(path_in_folder_list((windows_folder() + L"notepad.exe").c_str(), not_common));
    EXPECT_FALSE(path_in_folder_list(L"D:\\Data\\x.txt", not_common));
}

TEST_F(FolderListsTest, ForbiddenAndOftenUsedLists) {
    // The forbidden list is read from the all-users folder, not the user's.
    write_list(all_users, L"forbidden-folders.txt", "D:\\Private\\\r\n;D:\\Not\\\r\n");
    // Expected result: "C:\\Work\\" loads as "C:\\Work" without its final backslash, and
    // "C:\\work" then drops as a case-only duplicate, leaving two entries.
    write_list(user, L"often-used-files.txt", "C:\\Work\\plan.txt\r\nC:\\Work\\\r\nC:\\work\r\n");
    StringList forbidden(10);
    ASSERT_TRUE(load_forbidden(&forbidden, true));
    ASSERT_EQ(forbidden.count, 1);
    EXPECT_STREQ(forbidden.at(0), L"D:\\Private\\");
    EXPECT_TRUE(path_in_folder_list(L"d:\\private\\letter.doc", forbidden));

    // With false, the built-in entries come first ("\\Temporary Internet Files\\" at index 0), and
    // the file's entry follows them.
    ASSERT_TRUE(load_forbidden(&forbidden, false));
    EXPECT_EQ(forbidden.find(L"\\Temporary Internet Files\\", false), 0);
    EXPECT_GE(forbidden.find(L"D:\\Private\\", false), 1);
    // `GetTempPathW` gives the path with a trailing backslash, matching the form of the list
    // entries.
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(n, 0u);
    EXPECT_GE(forbidden.find(temp, false), 0);

    StringList often(10);
    ASSERT_TRUE(load_often_used(&often));
    ASSERT_EQ(often.count, 2);
    EXPECT_STREQ(often.at(0), L"C:\\Work\\plan.txt");
    EXPECT_STREQ(often.at(1), L"C:\\Work");
}

TEST_F(FolderListsTest, AddAndRemoveEntries) {
    StringList list(10);
    ASSERT_TRUE(folder_list_add(kNotCommonFolders, L"D:\\Temp\\"));
    ASSERT_TRUE(folder_list_add(kNotCommonFolders, L"D:\\Cache\\"));
    std::wstring path = user.file(L"iKorvex\\not-common-folders.txt");
    std::string before = testing_support::read_file(path);
    // A case-only variant of an existing entry leaves the file byte for byte unchanged.
    ASSERT_TRUE(folder_list_add(kNotCommonFolders, L"d:\\temp\\"));   // present ignoring case
    EXPECT_EQ(testing_support::read_file(path), before);
    ASSERT_TRUE(load_folder_classes(nullptr, &list, false, true));
    ASSERT_EQ(list.count, 2);
    EXPECT_STREQ(list.at(0), L"D:\\Temp\\");
    // Removal also ignores case: "D:\\TEMP\\" takes out "D:\\Temp\\".
    ASSERT_TRUE(folder_list_remove(kNotCommonFolders, L"D:\\TEMP\\"));
    ASSERT_TRUE(load_folder_classes(nullptr, &list, false, true));
    ASSERT_EQ(list.count, 1);
    EXPECT_STREQ(list.at(0), L"D:\\Cache\\");

    // The forbidden list lives with all users.
    ASSERT_TRUE(folder_list_add(kForbiddenFolders, L"E:\\Secret\\"));
    EXPECT_TRUE(testing_support::file_exists(all_users.file(L"iKorvex\\forbidden-folders.txt")));
    // `folder_list_add` fails for the list number 7 and for an empty path.
    EXPECT_FALSE(folder_list_add(7, L"x"));
    EXPECT_FALSE(folder_list_add(kCommonFolders, L""));
}

}  // namespace
