// Throughput of the HTML text extraction over a set of pages.
//
//   html_text_bench LIST [PASSES]
//
// LIST is a UTF-8 text file with one page path per line. Every page is read into
// memory first; then each pass converts all of them, and the best pass is reported:
//   strip  html_to_text on the decoded text (a fresh copy each time, copy included)
//   full   html_bytes_to_text + html_to_text from the raw bytes (charset search,
//          decoding, stripping)
//   meta   the charset search of html_bytes_to_text alone
// Speeds are in MB (10^6 bytes) of HTML file bytes per second.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "bench/bench_timing.h"
#include "core/buffers.h"
#include "core/files.h"
#include "extract/charset.h"
#include "extract/html_text.h"

namespace {

struct Page {
    uint8_t* bytes = nullptr;
    int byte_count = 0;
    wchar_t* text = nullptr;  // decoded once, for the strip measure
    int length = 0;
};

bool load_pages(const wchar_t* list_path, GrowArray<Page>* pages, int64_t* total_bytes) {
    FileBytes list;
    if (!list.read(list_path)) return false;
    char* line = reinterpret_cast<char*>(list.data);
    while (line && *line) {
        char* end = std::strchr(line, '\n');
        if (end) *end = 0;
        const size_t n = std::strlen(line);
        if (n > 0 && line[n - 1] == '\r') line[n - 1] = 0;
        wchar_t path[kPathUnits * 4];
        if (*line && MultiByteToWideChar(CP_UTF8, 0, line, -1, path, kPathUnits * 4) > 0) {
            FileBytes file;
            if (file.read(path) && file.length > 0 && file.length < INT32_MAX) {
                Page page;
                page.byte_count = int(file.length);
                page.bytes = file.data;
                file.data = nullptr;
                if (!html_bytes_to_text(page.bytes, page.byte_count, &page.text, &page.length) || !pages->add(page))
                    return false;
                *total_bytes += page.byte_count;
            } else {
                std::fwprintf(stderr, L"skipped %ls\n", path);
            }
        }
        line = end ? end + 1 : nullptr;
    }
    return pages->count > 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fwprintf(stderr, L"usage: html_text_bench LIST [PASSES]\n");
        return 2;
    }
    const int passes = argc > 2 ? _wtoi(argv[2]) : 5;
    GrowArray<Page> pages(0, 64);
    int64_t total_bytes = 0;
    if (!load_pages(argv[1], &pages, &total_bytes)) {
        std::fwprintf(stderr, L"cannot read the pages of %ls\n", argv[1]);
        return 2;
    }
    int longest = 0;
    for (int i = 0; i < pages.count; ++i)
        if (pages[i].length > longest) longest = pages[i].length;
    wchar_t* work = static_cast<wchar_t*>(std::malloc((size_t(longest) + 1) * sizeof(wchar_t)));
    wchar_t* out = static_cast<wchar_t*>(std::malloc((size_t(longest) + 1) * sizeof(wchar_t)));
    if (!work || !out) return 2;

    double best_strip = 1e30, best_full = 1e30, best_meta = 1e30;
    int64_t out_units = 0;
    for (int pass = 0; pass < passes; ++pass) {
        int64_t units = 0;
        double start = now_seconds();
        for (int i = 0; i < pages.count; ++i) {
            std::memcpy(work, pages[i].text, (size_t(pages[i].length) + 1) * sizeof(wchar_t));
            int length = 0;
            html_to_text(work, pages[i].length, out, longest + 1, &length);
            units += length;
        }
        const double strip = now_seconds() - start;
        start = now_seconds();
        for (int i = 0; i < pages.count; ++i) {
            wchar_t* text = nullptr;
            int length = 0;
            if (html_bytes_to_text(pages[i].bytes, pages[i].byte_count, &text, &length)) {
                html_to_text(text, length, out, longest + 1, &length);
                std::free(text);
            }
        }
        const double full = now_seconds() - start;
        start = now_seconds();
        for (int i = 0; i < pages.count; ++i) html_meta_code_page(pages[i].bytes, pages[i].byte_count);
        const double meta = now_seconds() - start;
        if (strip < best_strip) best_strip = strip;
        if (full < best_full) best_full = full;
        if (meta < best_meta) best_meta = meta;
        out_units = units;
    }
    const double mb = double(total_bytes) / 1e6;
    std::printf("pages %d, html bytes %lld, text units %lld, passes %d\n", pages.count, (long long)total_bytes,
                (long long)out_units, passes);
    std::printf("strip %.3f s  %.1f MB/s\n", best_strip, mb / best_strip);
    std::printf("full  %.3f s  %.1f MB/s\n", best_full, mb / best_full);
    std::printf("meta  %.3f s  %.1f MB/s\n", best_meta, mb / best_meta);
    for (int i = 0; i < pages.count; ++i) {
        std::free(pages[i].bytes);
        std::free(pages[i].text);
    }
    std::free(work);
    std::free(out);
    return 0;
}
