// KorvexCmd search and tabs from the outside, over an index of drive C: (the test
// prefix's small system drive) built here with its name segments.
#include <gtest/gtest.h>

#include <windows.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/tests/support/test_support.h"
#include "index/drives/data_root.h"
#include "index/tests/drive_c_index.h"

using testing_support::ScratchDir;

namespace {

// Walks up two levels from this test executable's path, dropping the file name and then its
// folder. For a test at B\search\t.exe the result is B\cli\KorvexCmd.exe.
std::wstring korvex_cmd() {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    path = path.substr(0, path.find_last_of(L'\\'));   // ...\search
    path = path.substr(0, path.find_last_of(L'\\'));   // the build folder
    return path + L"\\cli\\KorvexCmd.exe";
}

// code starts at 0xFFFFFFFF, so a run that never started shows as that value rather than as
// success (0). lines holds the non-empty lines of out, with CR removed.
struct CommandRun {
    DWORD code = 0xFFFFFFFF;
    std::string out;
    std::vector<std::string> lines;
};

// Starts KorvexCmd with the given stdout; the process handle, or null.
HANDLE start_cmd(const std::wstring& arguments, HANDLE out) {
    // With STARTF_USESTDHANDLES and handle inheritance on, only stdout is redirected; stderr and
    // stdin stay this process's own.
    STARTUPINFOW start{};
    start.cb = sizeof(start);
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = out;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    // The program path is quoted so a build folder with spaces stays one argument. CreateProcessW
    // may write into the command buffer, so it gets a writable string.
    std::wstring command = L"\"" + korvex_cmd() + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process))
        return nullptr;
    // Only the process handle is needed for waiting; the thread handle is closed at once.
    CloseHandle(process.hThread);
    return process.hProcess;
}

// Splits on '\n' and drops one trailing '\r' from each piece, then skips empty pieces. For
// example, "a\r\n\r\nb" gives {"a", "b"}, and a last piece without a newline is kept.
void split_lines(CommandRun* r) {
    size_t at = 0;
    while (at < r->out.size()) {
        size_t end = r->out.find('\n', at);
        std::string line = r->out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) r->lines.push_back(line);
        at = end == std::string::npos ? r->out.size() : end + 1;
    }
}

// Waits at most 60 seconds. A child still running then reports STILL_ACTIVE (259), so a hang fails
// the exit-code checks instead of blocking the suite.
DWORD finish(HANDLE process) {
    DWORD code = 0xFFFFFFFF;
    WaitForSingleObject(process, 60000);
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

CommandRun run(const std::wstring& arguments) {
    CommandRun r;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    // The pipe is made inheritable so the child can receive its write end.
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return r;
    // Only the write end should reach the child, so the read end is kept out of inheritance.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE process = start_cmd(arguments, write_end);
    // The parent's copy of the write end must be closed: ReadFile sees end of data only once every
    // write handle is closed, and otherwise the read loop would never end.
    CloseHandle(write_end);
    if (!process) {
        CloseHandle(read_end);
        return r;
    }
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) r.out.append(buffer, got);
    CloseHandle(read_end);
    r.code = finish(process);
    split_lines(&r);
    return r;
}

// A line as a console shows it: tabs stop every 8 columns.
std::string expand_tabs(const std::string& line) {
    std::string out;
    for (char c : line) {
        if (c != '\t') {
            out += c;
            continue;
        }
        do out += ' '; while (out.size() % 8 != 0);
    }
    return out;
}

// The same with stdout on a console screen buffer of this process, read back line by
// line (as UTF-8, trailing blanks cut). False when no console can be had here.
bool run_on_console(const std::wstring& arguments, CommandRun* r) {
    // CreateConsoleScreenBuffer needs an attached console. When stdout is not one, any console is
    // detached and a new one is allocated.
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
        FreeConsole();
        if (!AllocConsole()) return false;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    // The buffer is inheritable so the child can write to it as stdout.
    HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              &inherit, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (screen == INVALID_HANDLE_VALUE) return false;
    // A width of 300 keeps long result lines from wrapping onto the next row, and 3000 rows hold
    // the 400-line runs. Either overflow would make the rows differ from the piped lines.
    constexpr SHORT kWidth = 300, kHeight = 3000;
    if (!SetConsoleScreenBufferSize(screen, COORD{kWidth, kHeight})) {
        CloseHandle(screen);
        return false;
    }
    HANDLE process = start_cmd(arguments, screen);
    if (!process) {
        CloseHandle(screen);
        return false;
    }
    // The child has ended before the screen is read, so all of its output is on the buffer.
    r->code = finish(process);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(screen, &info);
    std::vector<wchar_t> row(kWidth);
    // Rows are read down to the cursor row. Console rows are padded with blanks to the full width,
    // so trailing spaces are cut, and blank rows are skipped as split_lines skips empty lines.
    for (SHORT y = 0; y <= info.dwCursorPosition.Y && y < kHeight; ++y) {
        DWORD got = 0;
        ReadConsoleOutputCharacterW(screen, row.data(), kWidth, COORD{0, y}, &got);
        int n = int(got);
        while (n > 0 && row[size_t(n - 1)] == L' ') --n;
        if (n == 0) continue;
        // The first call only sizes the UTF-8 text and the second fills it.
        int bytes = WideCharToMultiByte(CP_UTF8, 0, row.data(), n, nullptr, 0, nullptr, nullptr);
        std::string line(size_t(bytes), '\0');
        WideCharToMultiByte(CP_UTF8, 0, row.data(), n, &line[0], bytes, nullptr, nullptr);
        r->lines.push_back(line);
    }
    CloseHandle(screen);
    return true;
}

// The cast keeps bytes above 127 from reaching tolower as negative values. Paths are lowered
// because drive paths can come back in any case.
std::string lower(std::string s) {
    for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The index of C: with its name segments, in a data root of its own.
class SearchCliTest : public DriveCIndexSuite {
protected:
    void SetUp() override { require_index_and(korvex_cmd()); }
    // Every search is pointed at the suite's data root, quoted.
    CommandRun search(const std::wstring& arguments) { return run(L"search --data-root \"" + root + L"\" " + arguments); }
};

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
        // stod reads the second field and stops at the next tab. previous starts at 1e300 so the
        // first line always passes.
        double rescored = std::stod(l.substr(l.find('\t') + 1));
        EXPECT_LE(rescored, previous);
        previous = rescored;
    }
}

TEST_F(SearchCliTest, FiltersScopesAndFolders) {
    CommandRun exe = search(L"--ext .exe --in C:\\windows\\system32");
    ASSERT_EQ(exe.code, 0u);
    // A prefix's system32 holds dozens of programs (notepad.exe, cmd.exe ...).
    EXPECT_GT(exe.lines.size(), 10u);
    std::set<std::string> programs;
    for (const std::string& l : exe.lines) programs.insert(lower(l));
    EXPECT_TRUE(programs.count("c:\\windows\\system32\\notepad.exe"));
    for (const std::string& l : exe.lines) {
        // rfind with position 0 only matches at the start, so this is a prefix test.
        EXPECT_EQ(lower(l).rfind("c:\\windows\\system32\\", 0), 0u) << l;
        EXPECT_EQ(lower(l.substr(l.size() - 4)), ".exe") << l;
    }
    // Scoped to C:\windows: other tests make and remove scratch folders on C: meanwhile.
    CommandRun folders = search(L"--folders --in C:\\windows system32");
    ASSERT_EQ(folders.code, 0u);
    ASSERT_FALSE(folders.lines.empty());
    EXPECT_EQ(lower(folders.lines[0]), "c:\\windows\\system32");
    for (const std::string& l : folders.lines) {
        // Each folder result is checked on disk to be an existing directory.
        DWORD attributes = GetFileAttributesA(l.c_str());
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << l;
    }
    // A drive path browses the folder.
    CommandRun browse = search(L"C:\\windows\\system32");
    ASSERT_EQ(browse.code, 0u);
    EXPECT_GT(browse.lines.size(), 10u);
    for (const std::string& l : browse.lines) EXPECT_EQ(lower(l).rfind("c:\\windows\\system32\\", 0), 0u) << l;
}

TEST_F(SearchCliTest, TrueMatchesFirstNearMatchesMarked) {
    // Every printed name holds every word; --near adds the others after them, marked.
    CommandRun plain = search(L"note pad");
    ASSERT_EQ(plain.code, 0u);
    ASSERT_FALSE(plain.lines.empty());
    for (const std::string& l : plain.lines) {
        std::string name = lower(l.substr(l.find_last_of('\\') + 1));
        EXPECT_NE(name.find("note"), std::string::npos) << l;
        EXPECT_NE(name.find("pad"), std::string::npos) << l;
    }
    CommandRun count = search(L"--count note pad");
    ASSERT_EQ(count.code, 0u);
    ASSERT_EQ(count.lines.size(), 1u);
    // The count equals the plain line count, so --count counts only lines that hold every word.
    EXPECT_EQ(count.lines[0], std::to_string(plain.lines.size()));

    CommandRun with_near = search(L"--near note pad");
    ASSERT_EQ(with_near.code, 0u);
    ASSERT_GT(with_near.lines.size(), plain.lines.size());
    for (size_t i = 0; i < with_near.lines.size(); ++i) {
        // A near match starts with "~\t", and exactly the lines after the plain ones must carry
        // it.
        bool marked = with_near.lines[i].rfind("~\t", 0) == 0;
        EXPECT_EQ(marked, i >= plain.lines.size()) << with_near.lines[i];
    }
    // The same rows, in the same order, before the near ones.
    EXPECT_TRUE(std::equal(plain.lines.begin(), plain.lines.end(), with_near.lines.begin()));

    // No name holds it: exit 1, nothing on stdout, even with near matches around.
    CommandRun none = search(L"notepadqqqzzz");
    EXPECT_EQ(none.code, 1u);
    EXPECT_TRUE(none.lines.empty());
    CommandRun none_near = search(L"--near notepadqqqzzz");
    EXPECT_EQ(none_near.code, 1u);
    for (const std::string& l : none_near.lines) EXPECT_EQ(l.rfind("~\t", 0), 0u) << l;
}

// The same three commands go once through a pipe and once to a console. The piped lines, with
// their tabs expanded at 8 columns, must equal the screen rows. GTEST_SKIP leaves the whole test
// at the first command that finds no console.
TEST_F(SearchCliTest, ConsoleAndPipeGetTheSameLines) {
    for (const wchar_t* arguments : {L"--near --limit 400 e", L"--scores notepad", L"--count system"}) {
        std::wstring command = L"search --data-root \"" + root + L"\" " + arguments;
        CommandRun piped = run(command);
        CommandRun shown;
        // Wine gives a console only where it has a display (test.sh starts one).
        if (!run_on_console(command, &shown)) GTEST_SKIP() << "no console screen buffer can be made here";
        EXPECT_EQ(shown.code, piped.code);
        ASSERT_FALSE(piped.lines.empty());
        std::vector<std::string> expected;
        for (const std::string& l : piped.lines) expected.push_back(expand_tabs(l));
        EXPECT_EQ(shown.lines, expected);
    }
}

TEST_F(SearchCliTest, ExitCodesAndTabs) {
    // Exit code 1 means nothing matched, even for a query of blanks only. Code 2 is for unusable
    // command lines: no query, a non-numeric limit, an unknown option.
    EXPECT_EQ(search(L"qqqzzzxxxjjj").code, 1u);
    EXPECT_EQ(search(L"\"   \"").code, 1u);
    EXPECT_EQ(search(L"").code, 2u);
    EXPECT_EQ(search(L"--limit x notepad").code, 2u);
    EXPECT_EQ(search(L"--unknown notepad").code, 2u);
    // Each tab prints as current marker ("*" or blank), flags ("-" for none), extensions, words
    // and label, separated by tabs. Here the third tab is the current one.
    CommandRun tabs = run(L"tabs report .doc");
    ASSERT_EQ(tabs.code, 0u);
    ASSERT_EQ(tabs.lines.size(), 3u);
    EXPECT_EQ(tabs.lines[0], " \t-\t\treport .doc\tNames: report .doc");
    EXPECT_EQ(tabs.lines[2], "*\te\t.docx .doc\treport\tRelated types: .docx .doc");
    // An empty text makes no tabs and exits with 1.
    EXPECT_EQ(run(L"tabs \"\"").code, 1u);
}

}  // namespace
