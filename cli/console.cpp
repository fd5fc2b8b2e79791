// Console output of KorvexCmd. stdout is collected in a buffer and written in whole
// blocks: one system call per line is what makes a console slow (each call is a
// round trip to the console host). A console gets the wide text itself
// (WriteConsoleW), so every character shows whatever the console code page; a pipe
// or a file gets UTF-8 bytes, so that scripts read paths with any character
// unchanged. stderr is written at once, after whatever stdout holds, so that the two
// keep their order on a shared console.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "cli/output_sink.h"
#include "cli/verbs.h"
#include "core/text.h"

namespace {

constexpr int kBufferUnits = 32768;
constexpr ULONGLONG kFlushAfterMs = 200;

struct Stream {
    DWORD which;                // STD_OUTPUT_HANDLE or STD_ERROR_HANDLE
    bool known = false;
    HANDLE handle = nullptr;
    bool console = false;
    bool failed = false;        // a write failed (a closed pipe): later output is dropped

    void find() {
        if (known) return;
        known = true;
        handle = GetStdHandle(which);
        DWORD mode = 0;
        console = handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
    }
};

Stream g_out{STD_OUTPUT_HANDLE};
Stream g_err{STD_ERROR_HANDLE};
wchar_t g_buffer[kBufferUnits];
int g_buffered = 0;
ULONGLONG g_flushed_at = 0;   // when the buffer was last written
bool g_flush_at_exit = false;
int g_progress_width = 0;   // columns of the open progress line, 0 when none

void write_bytes(Stream* s, const char* bytes, DWORD count) {
    while (count > 0 && !s->failed) {
        DWORD wrote = 0;
        if (!WriteFile(s->handle, bytes, count, &wrote, nullptr) || wrote == 0) {
            s->failed = true;
            return;
        }
        bytes += wrote;
        count -= wrote;
    }
}

void write_wide(Stream* s, const wchar_t* text, int length) {
    s->find();
    if (length <= 0 || s->failed || !s->handle || s->handle == INVALID_HANDLE_VALUE) return;
    if (s->console) {
        while (length > 0) {
            // The console host takes large blocks, but not unbounded ones; a block never
            // ends between the two halves of a surrogate pair.
            DWORD chunk = DWORD(text_whole_prefix(text, length, 8192)), wrote = 0;
            if (!WriteConsoleW(s->handle, text, chunk, &wrote, nullptr) || wrote == 0) {
                s->failed = true;
                return;
            }
            text += wrote;
            length -= int(wrote);
        }
        return;
    }
    // Line ends as Windows programs write them into files and pipes: "\r\n".
    int breaks = 0;
    for (int i = 0; i < length; ++i)
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) ++breaks;
    wchar_t* lines = nullptr;
    if (breaks > 0) {
        lines = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * size_t(length + breaks)));
        if (!lines) return;
        int n = 0;
        for (int i = 0; i < length; ++i) {
            if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) lines[n++] = L'\r';
            lines[n++] = text[i];
        }
        text = lines;
        length = n;
    }
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    char small[4096];
    char* buf = bytes <= int(sizeof small) ? small : static_cast<char*>(std::malloc(size_t(bytes)));
    if (bytes > 0 && buf) {
        WideCharToMultiByte(CP_UTF8, 0, text, length, buf, bytes, nullptr, nullptr);
        write_bytes(s, buf, DWORD(bytes));
    }
    if (buf != small) std::free(buf);
    std::free(lines);
}

void flush_at_exit() { flush_output(); }

void buffer_out(const wchar_t* text, int length) {
    if (!g_flush_at_exit) {
        g_flush_at_exit = true;
        std::atexit(flush_at_exit);
    }
    if (length > kBufferUnits - g_buffered) flush_output();
    if (length >= kBufferUnits) {
        write_wide(&g_out, text, length);
        return;
    }
    wmemcpy(g_buffer + g_buffered, text, size_t(length));
    g_buffered += length;
    // A slow producer (a drive being indexed) shows each line soon after it is made.
    if (GetTickCount64() - g_flushed_at >= kFlushAfterMs) flush_output();
}

// Formats into a stack buffer, or a heap one for long lines (deep paths, extracted
// text), and hands the text to emit.
template <class Emit>
void format(const wchar_t* fmt, va_list args, Emit emit) {
    wchar_t small[2048];
    va_list copy;
    va_copy(copy, args);
    int n = _vsnwprintf(small, 2048, fmt, copy);
    va_end(copy);
    if (n >= 0 && n < 2048) {
        emit(small, n);
        return;
    }
    for (size_t cap = 8192; cap <= (size_t(1) << 26); cap *= 4) {
        auto* buf = static_cast<wchar_t*>(std::malloc(cap * sizeof(wchar_t)));
        if (!buf) return;
        va_copy(copy, args);
        n = _vsnwprintf(buf, cap, fmt, copy);
        va_end(copy);
        if (n >= 0 && size_t(n) < cap) {
            emit(buf, n);
            std::free(buf);
            return;
        }
        std::free(buf);
    }
}

// The process's console as a sink: stdout through the buffer, stderr at once.
class ConsoleOutput : public OutputSink {
public:
    void out(const wchar_t* text, int length) override { buffer_out(text, length); }
    void out_marked(const wchar_t* text, int length, const uint8_t* marks) override;
    void err(const wchar_t* text, int length) override;
    bool out_is_console() override {
        g_out.find();
        return g_out.console;
    }
    bool err_is_console() override {
        g_err.find();
        return g_err.console;
    }
    int console_width() override {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!out_is_console() || !GetConsoleScreenBufferInfo(g_out.handle, &info)) return 0;
        return info.srWindow.Right - info.srWindow.Left + 1;
    }
};

ConsoleOutput g_console;
thread_local OutputSink* t_current = nullptr;

}  // namespace

OutputSink* console_output() { return &g_console; }
OutputSink* current_output() { return t_current ? t_current : &g_console; }

OutputScope::OutputScope(OutputSink* sink) : previous_(t_current) { t_current = sink; }
OutputScope::~OutputScope() { t_current = previous_; }

void flush_output() {
    g_flushed_at = GetTickCount64();
    int n = g_buffered;
    g_buffered = 0;
    write_wide(&g_out, g_buffer, n);
}

bool stderr_is_console() { return current_output()->err_is_console(); }
bool stdout_is_console() { return current_output()->out_is_console(); }

void out_printf(const wchar_t* fmt, ...) {
    OutputSink* sink = current_output();
    va_list args;
    va_start(args, fmt);
    format(fmt, args, [sink](const wchar_t* text, int length) { sink->out(text, length); });
    va_end(args);
}

void out_text(const wchar_t* text, int length) {
    if (!text) return;
    current_output()->out(text, length < 0 ? int(wcslen(text)) : length);
}

void err_printf(const wchar_t* fmt, ...) {
    OutputSink* sink = current_output();
    va_list args;
    va_start(args, fmt);
    format(fmt, args, [sink](const wchar_t* text, int length) { sink->err(text, length); });
    va_end(args);
}

void ConsoleOutput::err(const wchar_t* text, int length) {
    end_progress();
    flush_output();
    write_wide(&g_err, text, length);
}

void progress_line(const wchar_t* fmt, ...) {
    // A progress line is for a person watching: a log file, a pipe or another
    // process's answer gets none.
    if (current_output() != &g_console || !stderr_is_console()) return;
    flush_output();
    va_list args;
    va_start(args, fmt);
    format(fmt, args, [](const wchar_t* text, int length) {
        // Back to the line's start, the new text, and blanks over what is left of a
        // longer earlier line.
        wchar_t line[512];
        int n = 0;
        line[n++] = L'\r';
        for (int i = 0; i < length && n < 500; ++i) line[n++] = text[i];
        for (int i = length; i < g_progress_width && n < 511; ++i) line[n++] = L' ';
        write_wide(&g_err, line, n);
        g_progress_width = length;
    });
    va_end(args);
}

void end_progress() {
    if (g_progress_width == 0) return;
    g_progress_width = 0;
    write_wide(&g_err, L"\r\n", 2);
}

void out_marked(const wchar_t* text, int length, const uint8_t* marks) {
    if (!text) return;
    if (length < 0) length = int(wcslen(text));
    OutputSink* sink = current_output();
    if (!marks || !sink->out_is_console())
        sink->out(text, length);
    else
        sink->out_marked(text, length, marks);
}

void ConsoleOutput::out_marked(const wchar_t* text, int length, const uint8_t* marks) {
    flush_output();
    CONSOLE_SCREEN_BUFFER_INFO info{};
    bool colours = GetConsoleScreenBufferInfo(g_out.handle, &info) != 0;
    WORD plain = info.wAttributes;
    // Bright yellow on the console's own background.
    WORD marked = WORD((plain & 0xF0) | FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY);
    for (int i = 0; i < length;) {
        int k = i;
        while (k < length && (marks[k] != 0) == (marks[i] != 0)) ++k;
        if (colours) SetConsoleTextAttribute(g_out.handle, marks[i] ? marked : plain);
        write_wide(&g_out, text + i, k - i);
        i = k;
    }
    if (colours) SetConsoleTextAttribute(g_out.handle, plain);
}
