// Drives TextorCv.dll as Textor does (loaded by file name, Proc1 with a masked name
// buffer and Textor's limit of 1,048,575 units) over a list of documents.
//   textorcv_bench dump DLL LIST OUTDIR   each document's text to OUTDIR\N.txt (UTF-8)
//   textorcv_bench time DLL LIST          the whole list in process, timed
// LIST holds one Windows path a line (UTF-8). Lines "key=value" report the figures;
// a document the library fails on is named on stderr and makes the exit code 1.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "extract/textor/converter_call.h"

namespace {

constexpr int kLimit = 1048575;

std::wstring widen(const std::string& s) {
    std::wstring w(s.size(), 0);
    w.resize(size_t(MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), int(w.size()))));
    return w;
}

bool read_list(const wchar_t* file, std::vector<std::wstring>* paths) {
    FILE* f = _wfopen(file, L"rb");
    if (!f) return false;
    std::string line;
    int c;
    while ((c = fgetc(f)) != EOF) {
        if (c == '\n') {
            if (!line.empty()) paths->push_back(widen(line));
            line.clear();
        } else if (c != '\r') {
            line += char(c);
        }
    }
    if (!line.empty()) paths->push_back(widen(line));
    fclose(f);
    return true;
}

bool convert(ConverterProc proc, const std::wstring& path, std::vector<wchar_t>* out, int* count) {
    std::vector<wchar_t> name;
    name.push_back(wchar_t(uint16_t(-int(path.size()))));
    for (wchar_t c : path) name.push_back(wchar_t(uint16_t(c) ^ kConverterNameMask));
    name.push_back(0);
    int32_t n = 0;
    if (!proc(name.data(), out->data(), kLimit, &n)) return false;
    for (int i = 0; i < n; ++i) (*out)[size_t(i)] = wchar_t(uint16_t((*out)[size_t(i)]) ^ kConverterTextMask);
    *count = n;
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4 || (std::wstring(argv[1]) == L"dump" && argc < 5)) {
        fprintf(stderr, "usage: textorcv_bench dump DLL LIST OUTDIR | time DLL LIST\n");
        return 2;
    }
    const std::wstring mode = argv[1];
    HMODULE module = LoadLibraryW(argv[2]);
    ConverterProc proc = module ? reinterpret_cast<ConverterProc>(reinterpret_cast<void*>(GetProcAddress(module, kConverterExportName))) : nullptr;
    if (!proc) {
        fprintf(stderr, "textorcv_bench: cannot load Proc1 of %ls (error %lu)\n", argv[2], GetLastError());
        return 2;
    }
    std::vector<std::wstring> paths;
    if (!read_list(argv[3], &paths) || paths.empty()) {
        fprintf(stderr, "textorcv_bench: cannot read the list %ls, or it is empty\n", argv[3]);
        return 2;
    }
    std::vector<wchar_t> out(size_t(kLimit) + 1);
    int failed = 0;
    long long units = 0;
    const double start = now_seconds(), cpu_start = cpu_seconds();
    for (size_t i = 0; i < paths.size(); ++i) {
        int count = 0;
        if (!convert(proc, paths[i], &out, &count)) {
            fprintf(stderr, "textorcv_bench: no text from %ls\n", paths[i].c_str());
            ++failed;
            continue;
        }
        units += count;
        if (mode == L"dump") {
            const std::wstring file = std::wstring(argv[4]) + L"\\" + std::to_wstring(i) + L".txt";
            const int bytes = WideCharToMultiByte(CP_UTF8, 0, out.data(), count, nullptr, 0, nullptr, nullptr);
            std::string utf8(size_t(bytes), 0);
            WideCharToMultiByte(CP_UTF8, 0, out.data(), count, utf8.data(), bytes, nullptr, nullptr);
            FILE* f = _wfopen(file.c_str(), L"wb");
            if (!f || fwrite(utf8.data(), 1, utf8.size(), f) != utf8.size()) {
                fprintf(stderr, "textorcv_bench: cannot write %ls\n", file.c_str());
                return 2;
            }
            fclose(f);
        }
    }
    printf("documents=%zu failed=%d units=%lld seconds=%.6f cpu=%.6f\n", paths.size(), failed, units,
           now_seconds() - start, cpu_seconds() - cpu_start);
    return failed ? 1 : 0;
}
