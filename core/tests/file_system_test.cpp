// Existence tests, folder creation, open access rights, temporary names and deletion.
#include <gtest/gtest.h>

#include <string>

#include "core/files.h"
#include "core/tests/support/test_support.h"

using testing_support::file_exists;
using testing_support::ScratchDir;
using testing_support::write_file;

TEST(FileSystem, ExistenceTests) {
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file(L"a.txt"), "12345"));
    ASSERT_TRUE(CreateDirectoryW(dir.file(L"sub").c_str(), nullptr));
    DWORD attributes = 0;
    // Attributes are written through the third argument, so the file and the folder can be told
    // apart.
    EXPECT_TRUE(path_exists(dir.file(L"a.txt").c_str(), true, &attributes));
    EXPECT_FALSE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(path_exists(dir.file(L"sub").c_str(), false, &attributes));
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(path_exists(dir.file(L"*.txt").c_str(), false));  // the enumeration form takes patterns
    EXPECT_FALSE(path_exists(dir.file(L"b.txt").c_str(), false));
    // A null path reports not found.
    EXPECT_FALSE(path_exists(nullptr));

    // With the third argument true, every name in the zero-separated list must exist.
    EXPECT_TRUE(names_exist(dir.path().c_str(), L"a.txt\0sub\0", true));
    EXPECT_FALSE(names_exist(dir.path().c_str(), L"a.txt\0nope\0", true));
    EXPECT_TRUE(names_exist(dir.path().c_str(), L"nope\0a.txt\0", false, false));
    // With the third argument false, a single existing name is enough.
    EXPECT_FALSE(names_exist(dir.path().c_str(), L"nope\0nada\0", false));

    EXPECT_TRUE(is_folder(dir.file(L"sub").c_str()));
    EXPECT_FALSE(is_folder(dir.file(L"a.txt").c_str()));
    EXPECT_EQ(file_size_by_path(dir.file(L"a.txt").c_str()), 5);
    // A missing file gives -1.
    EXPECT_EQ(file_size_by_path(dir.file(L"b.txt").c_str()), -1);

    EXPECT_TRUE(folder_is_empty(dir.file(L"sub").c_str()));
    // A trailing backslash is accepted.
    EXPECT_TRUE(folder_is_empty((dir.file(L"sub") + L"\\").c_str()));
    EXPECT_FALSE(folder_is_empty(dir.path().c_str()));
    // A missing folder does not count as empty.
    EXPECT_FALSE(folder_is_empty(dir.file(L"missing").c_str()));
}

TEST(FileSystem, CreateFolderTree) {
    ScratchDir dir;
    std::wstring deep = dir.file(L"one\\two\\three");
    ASSERT_TRUE(create_folder_tree(deep.c_str()));
    EXPECT_TRUE(is_folder(deep.c_str()));
    EXPECT_TRUE(create_folder_tree((deep + L"\\").c_str()));  // existing: no failure

    // With path_is_file the last part is a file name, not a folder.
    std::wstring file = dir.file(L"x\\y\\list.txt");
    // With path_is_file true, only x and x\y are created; list.txt is not.
    ASSERT_TRUE(create_folder_tree(file.c_str(), open_access_security(), true));
    EXPECT_TRUE(is_folder(dir.file(L"x\\y").c_str()));
    EXPECT_FALSE(file_exists(file));

    // A file standing where a folder should be fails.
    ASSERT_TRUE(write_file(dir.file(L"plain"), "x"));
    // The call fails both when a file sits at the folder's place and when a file sits on the way
    // to it.
    EXPECT_FALSE(create_folder_tree(dir.file(L"plain").c_str()));
    EXPECT_FALSE(create_folder_tree(dir.file(L"plain\\below").c_str()));

    // Relative paths are made absolute against the current folder.
    wchar_t old[MAX_PATH];
    // The current folder is shared by the whole process, so it is saved here and restored before
    // the checks.
    GetCurrentDirectoryW(MAX_PATH, old);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));
    EXPECT_TRUE(create_folder_tree(L"rel\\ative"));
    SetCurrentDirectoryW(old);
    EXPECT_TRUE(is_folder(dir.file(L"rel\\ative").c_str()));
}

TEST(FileSystem, OpenAccessSecurityCreatesUsableFiles) {
    SECURITY_ATTRIBUTES* sa = open_access_security();
    ASSERT_NE(sa, nullptr);
    EXPECT_EQ(sa, open_access_security());  // built once
    ASSERT_NE(sa->lpSecurityDescriptor, nullptr);
    EXPECT_TRUE(IsValidSecurityDescriptor(sa->lpSecurityDescriptor));

    ScratchDir dir;
    std::wstring folder = dir.file(L"shared");
    ASSERT_TRUE(create_folder_tree(folder.c_str(), sa));
    std::wstring path = folder + L"\\list.txt";
    TextFileWriter w;
    // The writer is opened with the shared security attributes and UTF-16 LE text.
    ASSERT_TRUE(w.open(sa, path.c_str(), TextFileWriter::kUtf16Le));
    ASSERT_TRUE(w.write(L"x"));
    ASSERT_TRUE(w.close());
    // The file can be rewritten, replaced and deleted.
    ASSERT_TRUE(write_file(folder + L"\\new.txt", "y"));
    // The source file replaces the target file.
    EXPECT_TRUE(replace_file((folder + L"\\new.txt").c_str(), path.c_str()));
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

TEST(FileSystem, TempFileNames) {
    wchar_t a[kPathUnits], b[kPathUnits];
    ASSERT_TRUE(make_temp_file_name(a, L"vortextor"));
    ASSERT_TRUE(make_temp_file_name(b, nullptr));
    EXPECT_STRNE(a, b);
    EXPECT_EQ(std::wstring(path_file_name(a)).rfind(L"vor", 0), 0u);  // the system keeps three characters
    wchar_t temp[kPathUnits];
    GetTempPathW(kPathUnits, temp);
    // The name lies within the system's temporary folder.
    EXPECT_TRUE(path_is_within(a, temp));
    EXPECT_TRUE(file_exists(a));  // the name is reserved by an empty file
    DeleteFileW(a);
    DeleteFileW(b);
}

TEST(FileSystem, DeleteTreeThroughShell) {
    ScratchDir dir;
    ASSERT_TRUE(create_folder_tree(dir.file(L"gone\\inner").c_str()));
    ASSERT_TRUE(write_file(dir.file(L"gone\\inner\\f.txt"), "x"));
    // A folder path with a trailing backslash is accepted.
    EXPECT_TRUE(delete_to_recycle_bin((dir.file(L"gone") + L"\\").c_str(), false));
    EXPECT_FALSE(file_exists(dir.file(L"gone")));
    EXPECT_FALSE(delete_to_recycle_bin(L"C:\\", false));  // never a whole drive
    EXPECT_FALSE(delete_to_recycle_bin(L"C:", false));
    // The refused calls left the drive's contents in place.
    EXPECT_TRUE(is_folder(L"C:\\windows"));
}

TEST(FileSystem, DeleteMatchingFiles) {
    ScratchDir dir;
    for (const wchar_t* name : {L"a.tmp", L"b.tmp", L"c.tmpx", L"d.txt"}) ASSERT_TRUE(write_file(dir.file(name), "x"));
    ASSERT_TRUE(CreateDirectoryW(dir.file(L"e.tmp").c_str(), nullptr));
    // Only the two files count: the folder e.tmp is skipped, and c.tmpx must survive even though a
    // system wildcard can match it through its short name.
    EXPECT_EQ(delete_matching_files(dir.path().c_str(), L"*.tmp"), 2);
    EXPECT_FALSE(file_exists(dir.file(L"a.tmp")));
    EXPECT_TRUE(file_exists(dir.file(L"c.tmpx")));
    EXPECT_TRUE(file_exists(dir.file(L"d.txt")));
    EXPECT_TRUE(is_folder(dir.file(L"e.tmp").c_str()));
}
