#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "cli/verbs.h"

namespace {

void write_utf8(FILE* to, const wchar_t* text, int length) {
    if (length < 0) length = int(wcslen(text));
    if (length == 0) return;
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return;
    char small[1024];
    char* buf = bytes <= int(sizeof small) ? small : static_cast<char*>(malloc(bytes));
    if (!buf) return;
    WideCharToMultiByte(CP_UTF8, 0, text, length, buf, bytes, nullptr, nullptr);
    fwrite(buf, 1, bytes, to);
    if (buf != small) free(buf);
}

void vprint(FILE* to, const wchar_t* format, va_list args) {
    wchar_t small[2048];
    va_list copy;
    va_copy(copy, args);
    int n = _vsnwprintf(small, 2048, format, copy);
    va_end(copy);
    if (n >= 0 && n < 2048) {
        write_utf8(to, small, n);
        return;
    }
    // Long lines (deep paths, extracted text): format into a heap buffer.
    for (size_t cap = 8192; cap <= (size_t(1) << 26); cap *= 4) {
        auto* buf = static_cast<wchar_t*>(malloc(cap * sizeof(wchar_t)));
        if (!buf) return;
        va_copy(copy, args);
        n = _vsnwprintf(buf, cap, format, copy);
        va_end(copy);
        if (n >= 0 && size_t(n) < cap) {
            write_utf8(to, buf, n);
            free(buf);
            return;
        }
        free(buf);
    }
}

bool g_progress_open = false;

}  // namespace

void out_printf(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    vprint(stdout, format, args);
    va_end(args);
}

void err_printf(const wchar_t* format, ...) {
    end_progress();
    va_list args;
    va_start(args, format);
    vprint(stderr, format, args);
    va_end(args);
    fflush(stderr);
}

void out_text(const wchar_t* text, int length) { write_utf8(stdout, text, length); }

void progress_line(const wchar_t* format, ...) {
    fputs("\r", stderr);
    va_list args;
    va_start(args, format);
    vprint(stderr, format, args);
    va_end(args);
    fputs("\x1b[K", stderr);
    fflush(stderr);
    g_progress_open = true;
}

void end_progress() {
    if (!g_progress_open) return;
    g_progress_open = false;
    fputs("\n", stderr);
    fflush(stderr);
}
