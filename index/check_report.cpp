/*
 * Counts every problem per file and formats only the first per_file_limit of each file for
 * on_problem; add keeps files_ and counts_ aligned by position so that unreported finds the
 * surplus.
 */
#include "index/check_report.h"

#include <cstdarg>
#include <cstdio>

void CheckReport::add(const wchar_t* file, const wchar_t* format, ...) {
    ++problems;
    int at = files_.find(file, false);
    if (at < 0) {
        if (!files_.append(file) || !counts_.add(0)) return;
        at = files_.count - 1;
    }
    // With the default limit of 10, a file's eleventh problem is counted but never formatted.
    if (++counts_[at] > per_file_limit || !on_problem) return;
    wchar_t text[512];
    va_list args;
    va_start(args, format);
    vswprintf(text, 512, format, args);
    va_end(args);
    on_problem(context, file, text);
}

int64_t CheckReport::unreported(const wchar_t* file) const {
    int at = files_.find(file, false);
    if (at < 0 || at >= counts_.count) return 0;
    return counts_[at] > per_file_limit ? counts_[at] - per_file_limit : 0;
}
