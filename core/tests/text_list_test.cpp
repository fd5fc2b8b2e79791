// The text-list files: every accepted encoding, comments, unique entries, whole
// rewrites and the add/remove protocol.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files.h"
#include "core/tests/support/test_support.h"

using testing_support::code_page_bytes;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

namespace {

std::vector<std::wstring> read_list(const std::wstring& path, int mode) {
    StringList list;
    EXPECT_TRUE(read_text_list(path.c_str(), &list, mode));
    return testing_support::list_items(list);
}

std::string utf16_file(const std::wstring& text) {
    std::string bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    return bytes;
}

}  // namespace

TEST(TextList, EveryEncodingReadsTheSameEntries) {
    ScratchDir dir;
    // Mixed line breaks, an empty line and a non-ASCII letter the ANSI code page has.
    std::wstring text = L"C:\\Caf\u00E9\r\nD:\\b\n\r\nE:\\c\rF:\\d\n\rG:\\e";
    std::vector<std::wstring> expected = {L"C:\\Caf\u00E9", L"D:\\b", L"E:\\c", L"F:\\d", L"G:\\e"};
    struct Case {
        const wchar_t* name;
        std::string bytes;
    } cases[] = {
        {L"utf16.txt", utf16_file(text)},
        {L"utf8-mark.txt", "\xEF\xBB\xBF" + code_page_bytes(CP_UTF8, text)},
        {L"utf8.txt", code_page_bytes(CP_UTF8, text)},
        {L"ansi.txt", code_page_bytes(CP_ACP, text)},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(write_file(dir.file(c.name), c.bytes));
        EXPECT_EQ(read_list(dir.file(c.name), kListEveryLine), expected) << c.name;
    }
}

TEST(TextList, OddSizedUtf16IsSuspectButReads) {
    ScratchDir dir;
    std::string bytes = utf16_file(L"C:\\a\r\nC:\\b") + "x";
    ASSERT_TRUE(write_file(dir.file(L"odd.txt"), bytes));
    DecodedText d(dir.file(L"odd.txt").c_str());
    EXPECT_TRUE(d.suspect);
    EXPECT_EQ(read_list(dir.file(L"odd.txt"), kListUnique), (std::vector<std::wstring>{L"C:\\a", L"C:\\b"}));
}

TEST(TextList, ModesCommentsUniqueAndSlash) {
    ScratchDir dir;
    std::wstring path = dir.file(L"list.txt");
    ASSERT_TRUE(write_file(path, utf16_file(L";C:\\comment\r\nC:\\A\\\r\nc:\\a\r\nC:\\A\\\r\n C:\\blank\r\n;x")));
    // Forbidden-folder style: comments skipped, first of equal entries kept, blanks kept.
    EXPECT_EQ(read_list(path, kListUnique), (std::vector<std::wstring>{L"C:\\A\\", L"c:\\a", L" C:\\blank"}));
    // Often-used style: the final backslash goes before entries are compared.
    EXPECT_EQ(read_list(path, kListUniqueNoSlash), (std::vector<std::wstring>{L"C:\\A", L" C:\\blank"}));
    // Search-folder style: a semicolon line is an entry.
    EXPECT_EQ(read_list(path, kListEveryLine), (std::vector<std::wstring>{L";C:\\comment", L"C:\\A\\", L"c:\\a",
                                                                          L"C:\\A\\", L" C:\\blank", L";x"}));
    EXPECT_EQ(read_list(path, kListEveryLineComments),
              (std::vector<std::wstring>{L"C:\\A\\", L"c:\\a", L"C:\\A\\", L" C:\\blank"}));
}

TEST(TextList, MissingFileIsEmpty) {
    ScratchDir dir;
    StringList list;
    list.append(L"stale");
    EXPECT_TRUE(read_text_list(dir.file(L"none.txt").c_str(), &list, kListUnique));
    EXPECT_EQ(list.count, 0);
}

TEST(TextList, WriteWholeList) {
    ScratchDir dir;
    std::wstring path = dir.file(L"iKorvex\\search-folders.txt");  // the folder is made
    StringList list;
    list.append(L"C:\\one");
    list.append(L";kept");
    ASSERT_TRUE(write_text_list(path.c_str(), &list));
    EXPECT_EQ(read_file(path), utf16_file(L"C:\\one\r\n;kept\r\n"));
    EXPECT_FALSE(testing_support::file_exists(path + L".bak"));
    StringList empty;
    ASSERT_TRUE(write_text_list(path.c_str(), &empty));
    EXPECT_EQ(read_file(path), utf16_file(L""));
}

TEST(TextList, AddAndRemove) {
    ScratchDir dir;
    std::wstring path = dir.file(L"iKorvex\\forbidden-folders.txt");
    ASSERT_TRUE(text_list_add(path.c_str(), L"C:\\One"));  // creates folder and file
    ASSERT_TRUE(text_list_add(path.c_str(), L"C:\\Two"));
    EXPECT_EQ(read_file(path), utf16_file(L"C:\\One\r\nC:\\Two"));
    ASSERT_TRUE(text_list_remove(path.c_str(), L"c:\\one"));
    EXPECT_EQ(read_file(path), utf16_file(L"C:\\Two\r\n"));
    ASSERT_TRUE(text_list_remove(path.c_str(), L"C:\\absent"));
    EXPECT_EQ(read_list(path, kListUnique), (std::vector<std::wstring>{L"C:\\Two"}));
    EXPECT_FALSE(testing_support::file_exists(path + L".bak"));

    // A hand-edited UTF-8 list keeps its comments and empty lines, and comes back as UTF-16.
    ASSERT_TRUE(write_file(path, "; mine\r\n\r\nC:\\x\r\n"));
    ASSERT_TRUE(text_list_add(path.c_str(), L"C:\\y"));
    EXPECT_EQ(read_file(path), utf16_file(L"; mine\r\n\r\nC:\\x\r\nC:\\y"));
}

TEST(TextList, NoRewriteWhenNothingChanges) {
    ScratchDir dir;
    std::wstring path = dir.file(L"common-folders.txt");
    std::string original = "C:\\Data\r\n";  // 8-bit: any rewrite would turn it into UTF-16
    ASSERT_TRUE(write_file(path, original));
    EXPECT_TRUE(text_list_add(path.c_str(), L"c:\\DATA"));
    EXPECT_TRUE(text_list_remove(path.c_str(), L"C:\\Other"));
    EXPECT_EQ(read_file(path), original);
}

TEST(TextList, FailedRewriteKeepsTheOldList) {
    ScratchDir dir;
    std::wstring path = dir.file(L"often-used-files.txt");
    std::string original = utf16_file(L"C:\\keep\r\n");
    ASSERT_TRUE(write_file(path, original));
    // A folder where the work file should go: it cannot be created.
    ASSERT_TRUE(CreateDirectoryW((path + L".bak").c_str(), nullptr));
    EXPECT_FALSE(text_list_add(path.c_str(), L"C:\\new"));
    EXPECT_FALSE(text_list_remove(path.c_str(), L"C:\\keep"));
    StringList list;
    list.append(L"C:\\other");
    EXPECT_FALSE(write_text_list(path.c_str(), &list));
    EXPECT_EQ(read_file(path), original);

    // A list that exists but cannot be read is not taken for an empty one.
    ASSERT_TRUE(RemoveDirectoryW((path + L".bak").c_str()));
    HANDLE locked = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(text_list_add(path.c_str(), L"C:\\new"));
    StringList read_back;
    EXPECT_FALSE(read_text_list(path.c_str(), &read_back, kListUnique));
    CloseHandle(locked);
    EXPECT_EQ(read_file(path), original);
}
