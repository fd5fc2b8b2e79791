// What a check of index files found: each problem with the file it is in, handed to
// the caller as it is found. A damaged file tends to fail the same way thousands of
// times, so at most per_file_limit problems of one file are handed on; the rest are
// only counted.
#pragma once

#include <cstdint>

#include "core/buffers.h"

class CheckReport {
public:
    // Called for each problem handed on: the file's name and one line of text.
    void (*on_problem)(void* context, const wchar_t* file, const wchar_t* text) = nullptr;
    void* context = nullptr;
    int per_file_limit = 10;
    int64_t problems = 0;

    CheckReport() = default;
    CheckReport(const CheckReport&) = delete;
    CheckReport& operator=(const CheckReport&) = delete;
    virtual ~CheckReport() = default;

    // Counts one problem of the file (a printf format and its values).
    void add(const wchar_t* file, const wchar_t* format, ...);
    // Problems of the file not handed on because of the limit.
    int64_t unreported(const wchar_t* file) const;
    // The files with problems, in the order first met.
    const StringList& files() const { return files_; }

private:
    StringList files_{8};
    GrowArray<int64_t> counts_{0, 8};
};
