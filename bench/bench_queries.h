// The query lists of the search benchmarks: one query a line, its words, extension
// filter and scope folder below the drive root, tab-separated (the last two may be
// empty); lines that are empty or begin with "#" are left out. UTF-8.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

struct Query {
    std::wstring words, extensions, scope;
};

inline std::wstring utf8_to_wide(const std::string& s) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &w[0], n);
    return w;
}

inline bool read_queries(const wchar_t* path, std::vector<Query>* out) {
    FILE* file = _wfopen(path, L"rb");
    if (!file) return false;
    char line[4096];
    while (std::fgets(line, sizeof line, file)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        if (s.empty() || s[0] == '#') continue;
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            size_t tab = s.find('\t', start);
            fields.push_back(s.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        fields.resize(3);
        out->push_back({utf8_to_wide(fields[0]), utf8_to_wide(fields[1]), utf8_to_wide(fields[2])});
    }
    std::fclose(file);
    return true;
}

