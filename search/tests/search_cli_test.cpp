// KorvexCmd search and tabs from the outside, over an index of drive C: (the test
// prefix's small system drive) built here with its name segments.
#include <gtest/gtest.h>

#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include "core/tests/support/test_support.h"
#include "index/drives/data_root.h"
#include "index/drives/drive_index.h"
#include "index/names/name_build.h"
#include "index/words/pending.h"
#include "index/words/segment_build.h"

using testing_support::ScratchDir;

namespace {

std::wstring korvex_cmd() {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    path = path.substr(0, path.find_last_of(L'\\'));   // ...\search
    path = path.substr(0, path.find_last_of(L'\\'));   // the build folder
    return path + L"\\cli\\KorvexCmd.exe";
}

struct CommandRun {
    DWORD code = 0xFFFFFFFF;
    std::string out;
    std::vector<std::string> lines;
};

CommandRun run(const std::wstring& arguments) {
    CommandRun r;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return r;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start{};
    start.cb = sizeof(start);
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = write_end;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring command = L"\"" + korvex_cmd() + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process)) {
        CloseHandle(read_end);
        CloseHandle(write_end);
        return r;
    }
    CloseHandle(write_end);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) r.out.append(buffer, got);
    CloseHandle(read_end);
    WaitForSingleObject(process.hProcess, 60000);
    GetExitCodeProcess(process.hProcess, &r.code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        std::string line = r.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) r.lines.push_back(line);
        at = end == std::string::npos ? r.out.size() : end + 1;
    }
    return r;
}

std::string lower(std::string s) {
    for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The index of C: with its name segments, in a data root of its own.
class SearchCliTest : public ::testing::Test {
protected:
    static ScratchDir* dir;
    static std::wstring root;
    static bool ready;

    static void SetUpTestSuite() {
        dir = new ScratchDir;
        root = dir->file(L"root");
        DataRoot data;
        data.places.root_folder.assign(root.c_str());
        if (!data.open_data_root(L"C")) return;
        int d = data.find_drive(L'C');
        if (d < 0) return;
        DriveIndex* drive = data.drives[d];
        if (!drive->index_names) {
            drive->index_names = true;
            if (!data.reset_drive_index(drive, false)) return;
        }
        close_drive_files(drive);
        NameBuildOptions options;
        options.letter = L'C';
        if (!build_name_index(options, drive->folder_path.c_str())) return;
        if (!open_drive_files(drive) || !load_pending(drive, true)) return;
        SegmentBuildOptions build;
        build.background_pacing = false;
        build.index_lock = &data.index_lock;
        for (bool nothing = false; !nothing;)
            if (!build_segment(build, true, drive, &nothing)) return;
        data.close_data_root();
        ready = true;
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (GetFileAttributesW(korvex_cmd().c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no KorvexCmd.exe";
        ASSERT_TRUE(ready);
    }
    CommandRun search(const std::wstring& arguments) { return run(L"search --data-root \"" + root + L"\" " + arguments); }
};

ScratchDir* SearchCliTest::dir = nullptr;
std::wstring SearchCliTest::root;
bool SearchCliTest::ready = false;

TEST_F(SearchCliTest, FindsNamesInRowOrder) {
    CommandRun r = search(L"notepad");
    ASSERT_EQ(r.code, 0u) << r.out;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(lower(r.lines[0]), "c:\\windows\\notepad.exe");

    CommandRun scores = search(L"--scores --limit 3 notepad");
    ASSERT_EQ(scores.code, 0u);
    ASSERT_LE(scores.lines.size(), 3u);
    ASSERT_FALSE(scores.lines.empty());
    std::regex line("[0-9.e+-]+\t[0-9.e+-]+\tC:[0-9]+\tC:\\\\.*");
    for (const std::string& l : scores.lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
    // Re-scored values come out highest first.
    double previous = 1e300;
    for (const std::string& l : scores.lines) {
        double rescored = std::stod(l.substr(l.find('\t') + 1));
        EXPECT_LE(rescored, previous);
        previous = rescored;
    }
}

TEST_F(SearchCliTest, FiltersScopesAndFolders) {
    CommandRun exe = search(L"--ext .exe --in C:\\windows\\system32");
    ASSERT_EQ(exe.code, 0u);
    for (const std::string& l : exe.lines) {
        EXPECT_EQ(lower(l).rfind("c:\\windows\\system32\\", 0), 0u) << l;
        EXPECT_EQ(lower(l.substr(l.size() - 4)), ".exe") << l;
    }
    // Scoped to C:\windows: other tests make and remove scratch folders on C: meanwhile.
    CommandRun folders = search(L"--folders --in C:\\windows system32");
    ASSERT_EQ(folders.code, 0u);
    ASSERT_FALSE(folders.lines.empty());
    EXPECT_EQ(lower(folders.lines[0]), "c:\\windows\\system32");
    for (const std::string& l : folders.lines) {
        DWORD attributes = GetFileAttributesA(l.c_str());
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << l;
    }
    // A drive path browses the folder.
    CommandRun browse = search(L"C:\\windows\\system32");
    ASSERT_EQ(browse.code, 0u);
    EXPECT_GT(browse.lines.size(), 10u);
    for (const std::string& l : browse.lines) EXPECT_EQ(lower(l).rfind("c:\\windows\\system32\\", 0), 0u) << l;
}

TEST_F(SearchCliTest, ExitCodesAndTabs) {
    EXPECT_EQ(search(L"qqqzzzxxxjjj").code, 1u);
    EXPECT_EQ(search(L"\"   \"").code, 1u);
    EXPECT_EQ(search(L"").code, 2u);
    EXPECT_EQ(search(L"--limit x notepad").code, 2u);
    EXPECT_EQ(search(L"--unknown notepad").code, 2u);
    CommandRun tabs = run(L"tabs report .doc");
    ASSERT_EQ(tabs.code, 0u);
    ASSERT_EQ(tabs.lines.size(), 3u);
    EXPECT_EQ(tabs.lines[0], " \t-\t\treport .doc\tNames: report .doc");
    EXPECT_EQ(tabs.lines[2], "*\te\t.docx .doc\treport\tRelated types: .docx .doc");
    EXPECT_EQ(run(L"tabs \"\"").code, 1u);
}

}  // namespace
