// Benchmark of result lines reaching a console.
//
//   console_bench ROWS ROUNDS KORVEXCMD ARGUMENTS...
//
// Makes a console screen buffer (the program's own console, allocated when it has
// none) and times, in the same run:
//   (1) in process: ROWS lines of the length of a typical path written to it the way
//       KorvexCmd writes (WriteConsoleW in blocks of at most 8,192 units), beside one
//       call per line (what made a console slow);
//   (2) the program KORVEXCMD run with ARGUMENTS, its stdout the console screen
//       buffer, beside the same run with stdout a pipe, end to end (process start
//       included); the lines that reached the console are counted and must equal
//       those of the pipe.
// Prints one line per figure (medians over ROUNDS rounds, times in ms). Exits 1 with
// the reason when no console can be had, a write fails, a run fails, or the two
// outputs differ in their line count.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "bench/bench_timing.h"

namespace {

constexpr SHORT kWidth = 300;

double now_ms() { return now_seconds() * 1000.0; }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[(v.size() - 1) / 2];
}

int fail(const char* what) {
    std::fprintf(stderr, "console_bench: %s (error %lu)\n", what, GetLastError());
    return 1;
}

// A fresh screen buffer of rows + 100 lines, inheritable.
HANDLE make_screen(int rows) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              &inherit, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (screen == INVALID_HANDLE_VALUE) return nullptr;
    SHORT height = SHORT(std::min(rows + 100, 32000));
    if (!SetConsoleScreenBufferSize(screen, COORD{kWidth, height})) {
        CloseHandle(screen);
        return nullptr;
    }
    return screen;
}

// The lines the console shows (trailing blanks dropped, empty lines skipped).
int console_lines(HANDLE screen) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(screen, &info)) return -1;
    std::vector<wchar_t> row(kWidth);
    int lines = 0;
    for (SHORT y = 0; y <= info.dwCursorPosition.Y && y < info.dwSize.Y; ++y) {
        DWORD got = 0;
        if (!ReadConsoleOutputCharacterW(screen, row.data(), kWidth, COORD{0, y}, &got)) return -1;
        bool blank = true;
        for (DWORD i = 0; i < got && blank; ++i) blank = row[i] == L' ';
        lines += blank ? 0 : 1;
    }
    return lines;
}

bool write_blocks(HANDLE screen, const std::wstring& text) {
    for (size_t at = 0; at < text.size();) {
        DWORD chunk = DWORD(std::min<size_t>(8192, text.size() - at)), wrote = 0;
        if (!WriteConsoleW(screen, text.data() + at, chunk, &wrote, nullptr) || wrote == 0) return false;
        at += wrote;
    }
    return true;
}

bool write_per_line(HANDLE screen, const std::vector<std::wstring>& lines) {
    for (const std::wstring& line : lines) {
        DWORD wrote = 0;
        if (!WriteConsoleW(screen, line.data(), DWORD(line.size()), &wrote, nullptr) || wrote != line.size())
            return false;
    }
    return true;
}

// Runs the command with stdout `out`; its exit code, or -1.
long run_command(const std::wstring& command, HANDLE out, HANDLE drain_from, std::string* drained) {
    STARTUPINFOW start{};
    start.cb = sizeof(start);
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = out;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring line = command;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process)) return -1;
    CloseHandle(process.hThread);
    if (drain_from) {
        CloseHandle(out);   // the child holds the write end now
        char buffer[65536];
        DWORD got = 0;
        while (ReadFile(drain_from, buffer, sizeof buffer, &got, nullptr) && got > 0) drained->append(buffer, got);
    }
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 3);
        CloseHandle(process.hProcess);
        return -1;
    }
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return long(code);
}

int count_lines(const std::string& bytes) {
    int n = 0;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        if (end > at && !(end == at + 1 && bytes[at] == '\r')) ++n;
        at = end + 1;
    }
    return n;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: console_bench ROWS ROUNDS KORVEXCMD ARGUMENTS...\n");
        return 2;
    }
    int rows = std::max(1, _wtoi(argv[1]));
    int rounds = std::max(1, _wtoi(argv[2]));
    std::wstring command = std::wstring(L"\"") + argv[3] + L"\"";
    for (int i = 4; i < argc; ++i) command += std::wstring(L" \"") + argv[i] + L"\"";

    // Our stdout stays what it is (the figures go there); the console is only written.
    // A process started from a shell that is no console has a stand-in that cannot
    // make screen buffers: a console of its own replaces it.
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
        FreeConsole();
        if (!AllocConsole()) return fail("no console can be had (Wine gives one only where it has a display)");
    }

    // (1) In process: lines like paths, about 70 units each.
    std::vector<std::wstring> lines;
    std::wstring text;
    for (int i = 0; i < rows; ++i) {
        wchar_t line[128];
        swprintf(line, 128, L"C:\\Users\\someone\\Documents\\Projects\\folder-%03d\\report-%05d-final.docx\n", i % 97,
                 i);
        lines.emplace_back(line);
        text += line;
    }
    std::vector<double> blocks, per_line;
    for (int r = 0; r <= rounds; ++r) {
        HANDLE screen = make_screen(rows);
        if (!screen) return fail("no console screen buffer can be made");
        double start = now_ms();
        if (!write_blocks(screen, text)) return fail("WriteConsoleW failed");
        double mid = now_ms();
        int shown = console_lines(screen);
        CloseHandle(screen);
        if (shown != rows) {
            std::fprintf(stderr, "console_bench: %d of %d lines reached the console\n", shown, rows);
            return 1;
        }
        screen = make_screen(rows);
        if (!screen) return fail("no console screen buffer can be made");
        double start2 = now_ms();
        if (!write_per_line(screen, lines)) return fail("WriteConsoleW failed");
        double end2 = now_ms();
        CloseHandle(screen);
        if (r == 0) continue;   // the first round warms up
        blocks.push_back(mid - start);
        per_line.push_back(end2 - start2);
    }
    std::printf("in process: %d lines to a console: in blocks %.1f ms, one call per line %.1f ms\n", rows,
                median(blocks), median(per_line));
    std::fflush(stdout);

    // (2) The program, into the console and into a pipe.
    std::vector<double> console_ms, pipe_ms;
    int console_count = -1, pipe_count = -1;
    for (int r = 0; r <= rounds; ++r) {
        HANDLE screen = make_screen(rows);
        if (!screen) return fail("no console screen buffer can be made");
        double start = now_ms();
        long code = run_command(command, screen, nullptr, nullptr);
        double elapsed = now_ms() - start;
        console_count = console_lines(screen);
        CloseHandle(screen);
        if (code < 0 || code > 1) {
            std::fprintf(stderr, "console_bench: the program failed on the console (exit %ld)\n", code);
            return 1;
        }
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        HANDLE read_end = nullptr, write_end = nullptr;
        if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return fail("no pipe");
        SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        std::string out;
        double start2 = now_ms();
        long code2 = run_command(command, write_end, read_end, &out);
        double elapsed2 = now_ms() - start2;
        CloseHandle(read_end);
        pipe_count = count_lines(out);
        if (code2 != code) {
            std::fprintf(stderr, "console_bench: exit %ld on the console, %ld into a pipe\n", code, code2);
            return 1;
        }
        if (console_count != pipe_count) {
            std::fprintf(stderr, "console_bench: %d lines reached the console, %d the pipe\n", console_count,
                         pipe_count);
            return 1;
        }
        if (r == 0) continue;
        console_ms.push_back(elapsed);
        pipe_ms.push_back(elapsed2);
    }
    std::printf("the program (start included): %d lines to a console %.1f ms, into a pipe %.1f ms\n", console_count,
                median(console_ms), median(pipe_ms));
    return 0;
}
