// Clocks of the benchmark programs: wall time and the process's own CPU time (the
// steadier of the two on a busy machine).
#pragma once

#include <windows.h>

#include <cstdint>

// A steady clock in seconds (its zero is arbitrary).
inline double now_seconds() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart) / double(frequency.QuadPart);
}

inline double seconds_since(const LARGE_INTEGER& start) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

// User and kernel time of this process in seconds.
inline double cpu_seconds() {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
    auto value = [](const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return double(value(kernel) + value(user)) / 1e7;
}

// Statistics over every round of a benchmark program, and its way to fail.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

// The nearest-rank p-quantile (p in 0..1) of all samples; 0 when there are none.
inline double sample_percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    size_t rank = size_t(p * double(samples.size()) + 0.999999);
    if (rank < 1) rank = 1;
    if (rank > samples.size()) rank = samples.size();
    return samples[rank - 1];
}
inline double sample_median(const std::vector<double>& samples) { return sample_percentile(samples, 0.5); }
// The smallest sample: a best-of-N figure, to be labelled as one wherever it is shown.
inline double sample_best(const std::vector<double>& samples) {
    return samples.empty() ? 0 : *std::min_element(samples.begin(), samples.end());
}

// Ends the benchmark program with the reason on stderr and exit code 1: the script
// running it then fails and prints no figure for the run.
[[noreturn]] inline void bench_fail(const char* format, ...) {
    std::fflush(stdout);
    std::fputs("benchmark FAILED: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::exit(1);
}
