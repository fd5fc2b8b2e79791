// The HTML text extraction over a set of pages, for bench/html_text.sh.
//
//   html_text_bench time LIST ROUNDS   one line per round: "round=R whole=S strip=S"
//   html_text_bench dump LIST DIR      each page's text as UTF-8 in DIR\N.txt
//                                      (N: the page's line number, from 0)
//
// LIST is a UTF-8 text file with one page path per line. "whole" is the path a user's
// file takes: each page read from disk and turned into text by html_file_to_text
// (reading, charset search, decoding, stripping). "strip" is html_to_text alone on
// text decoded beforehand (a fresh copy each time, copy included); it leaves out
// reading and decoding and is never the headline figure. A page that cannot be read,
// or that fails to convert, ends the program with exit code 2 and the reason, so that
// no figure is printed for a set that did not fully convert.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "bench/bench_timing.h"
#include "core/buffers.h"
#include "core/files.h"
#include "extract/html_text.h"

namespace {

struct Page {
    wchar_t* path = nullptr;
    wchar_t* text = nullptr;  // decoded once, for the strip measure
    int length = 0;
    int64_t bytes = 0;
};

bool fail(const wchar_t* what, const wchar_t* path) {
    std::fwprintf(stderr, L"html_text_bench: %ls %ls\n", what, path);
    return false;
}

bool load_pages(const wchar_t* list_path, GrowArray<Page>* pages, int64_t* total_bytes) {
    FileBytes list;
    if (!list.read(list_path)) return fail(L"cannot read the page list", list_path);
    char* line = reinterpret_cast<char*>(list.data);
    while (line && *line) {
        char* end = std::strchr(line, '\n');
        if (end) *end = 0;
        const size_t n = std::strlen(line);
        if (n > 0 && line[n - 1] == '\r') line[n - 1] = 0;
        if (*line) {
            Page page;
            const int units = MultiByteToWideChar(CP_UTF8, 0, line, -1, nullptr, 0);
            page.path = static_cast<wchar_t*>(std::malloc(size_t(units > 0 ? units : 1) * sizeof(wchar_t)));
            if (!page.path || units <= 0 || MultiByteToWideChar(CP_UTF8, 0, line, -1, page.path, units) != units)
                return fail(L"bad path in the list", list_path);
            FileBytes file;
            if (!file.read(page.path) || file.length <= 0 || file.length >= INT32_MAX)
                return fail(L"cannot read page", page.path);
            if (!html_bytes_to_text(file.data, int(file.length), &page.text, &page.length))
                return fail(L"cannot decode page", page.path);
            page.bytes = file.length;
            *total_bytes += file.length;
            if (!pages->add(page)) return fail(L"out of memory at", page.path);
        }
        line = end ? end + 1 : nullptr;
    }
    if (pages->count == 0) return fail(L"no pages in", list_path);
    return true;
}

int run_time(const GrowArray<Page>& pages, int64_t total_bytes, int rounds) {
    int64_t longest = 0;
    for (int i = 0; i < pages.count; ++i) {
        if (pages[i].length > longest) longest = pages[i].length;
        if (pages[i].bytes > longest) longest = pages[i].bytes;
    }
    wchar_t* work = static_cast<wchar_t*>(std::malloc((size_t(longest) + 1) * sizeof(wchar_t)));
    wchar_t* out = static_cast<wchar_t*>(std::malloc((size_t(longest) + 1) * sizeof(wchar_t)));
    if (!work || !out) return 2;
    int64_t units = 0;
    for (int round = 0; round < rounds; ++round) {
        units = 0;
        double start = now_seconds();
        for (int i = 0; i < pages.count; ++i) {
            int length = 0;
            if (!html_file_to_text(pages[i].path, out, int(longest) + 1, &length)) {
                fail(L"cannot convert page", pages[i].path);
                return 2;
            }
            units += length;
        }
        const double whole = now_seconds() - start;
        start = now_seconds();
        for (int i = 0; i < pages.count; ++i) {
            std::memcpy(work, pages[i].text, (size_t(pages[i].length) + 1) * sizeof(wchar_t));
            int length = 0;
            html_to_text(work, pages[i].length, out, int(longest) + 1, &length);
        }
        const double strip = now_seconds() - start;
        std::printf("round=%d whole=%.6f strip=%.6f\n", round + 1, whole, strip);
    }
    std::printf("pages=%d bytes=%lld units=%lld\n", pages.count, (long long)total_bytes, (long long)units);
    std::free(work);
    std::free(out);
    return 0;
}

int run_dump(const GrowArray<Page>& pages, const wchar_t* dir) {
    for (int i = 0; i < pages.count; ++i) {
        const int capacity = int(pages[i].bytes) + 1;
        wchar_t* out = static_cast<wchar_t*>(std::malloc(size_t(capacity) * sizeof(wchar_t)));
        int length = 0;
        if (!out || !html_file_to_text(pages[i].path, out, capacity, &length)) {
            fail(L"cannot convert page", pages[i].path);
            return 2;
        }
        const int bytes = length ? WideCharToMultiByte(CP_UTF8, 0, out, length, nullptr, 0, nullptr, nullptr) : 0;
        char* utf8 = static_cast<char*>(std::malloc(size_t(bytes) + 1));
        if (!utf8 || (bytes && WideCharToMultiByte(CP_UTF8, 0, out, length, utf8, bytes, nullptr, nullptr) != bytes))
            return 2;
        wchar_t name[kPathUnits];
        std::swprintf(name, kPathUnits, L"%ls\\%d.txt", dir, i);
        FILE* f = _wfopen(name, L"wb");
        if (!f || std::fwrite(utf8, 1, size_t(bytes), f) != size_t(bytes) || std::fclose(f) != 0) {
            fail(L"cannot write", name);
            return 2;
        }
        std::free(utf8);
        std::free(out);
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4 || (std::wcscmp(argv[1], L"time") != 0 && std::wcscmp(argv[1], L"dump") != 0)) {
        std::fwprintf(stderr, L"usage: html_text_bench time LIST ROUNDS | dump LIST DIR\n");
        return 2;
    }
    GrowArray<Page> pages(0, 256);
    int64_t total_bytes = 0;
    if (!load_pages(argv[2], &pages, &total_bytes)) return 2;
    int rc = 0;
    if (std::wcscmp(argv[1], L"time") == 0) {
        const int rounds = _wtoi(argv[3]);
        rc = rounds > 0 ? run_time(pages, total_bytes, rounds) : 2;
    } else {
        rc = run_dump(pages, argv[3]);
    }
    for (int i = 0; i < pages.count; ++i) {
        std::free(pages[i].path);
        std::free(pages[i].text);
    }
    return rc;
}
