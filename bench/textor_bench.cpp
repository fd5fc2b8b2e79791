// Benchmark program of out-of-process extraction: the same documents read in process
// (read_text_file) and through the extraction queue, the extractor thread, the shared
// block and Textor (whose converter library gives the file's text), in one run.
//
//   textor_bench TEXTOR.EXE FOLDER SMALL-COUNT LARGE-FILE ROUNDS
//
// FOLDER holds small0.tex ... small{N-1}.tex. Prints key=value lines: the time of
// Textor's first start, per-request times of both roads for the small documents
// (median over rounds), the large document's times and throughput, and the protocol
// overhead per request. Fails (exit 1) when any document gives no text or the two
// roads disagree on a text.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "core/files.h"
#include "extract/extract_text.h"
#include "extract/extraction_queue.h"
#include "extract/helper_client.h"

namespace {

constexpr int kUnits = 1 << 20;

int fail(const char* why) {
    std::fprintf(stderr, "textor_bench: %s\n", why);
    return 1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 6) return fail("usage: textor_bench TEXTOR.EXE FOLDER SMALL-COUNT LARGE-FILE ROUNDS");
    const std::wstring folder = argv[2];
    const int small_count = _wtoi(argv[3]);
    const std::wstring large = argv[4];
    const int rounds = _wtoi(argv[5]);
    if (small_count <= 0 || rounds <= 0) return fail("bad counts");
    std::vector<std::wstring> small;
    for (int i = 0; i < small_count; ++i) small.push_back(folder + L"\\small" + std::to_wstring(i) + L".tex");

    std::vector<wchar_t> a(kUnits + 1), b(kUnits + 1);
    if (!hold_client_mutex()) return fail("no client mutex");
    ExtractorThread extractor;
    if (!extractor.start(ExtractionLimits{}, argv[1])) return fail("the extractor thread cannot start");

    // The first request pays Textor's start.
    double t0 = now_seconds();
    int length = 0;
    if (!extract_text(small[0].c_str(), false, b.data(), kUnits, &length)) return fail("the first request failed");
    const double first_start = now_seconds() - t0;

    std::vector<double> in_process, queued;
    int64_t units = 0;
    for (int r = 0; r < rounds; ++r) {
        t0 = now_seconds();
        for (const std::wstring& p : small) {
            if (read_text_file(p.c_str(), a.data(), kUnits, &length) < 0) return fail("a small document cannot be read");
        }
        in_process.push_back((now_seconds() - t0) / small_count);
        t0 = now_seconds();
        for (const std::wstring& p : small) {
            int got = 0;
            if (!extract_text(p.c_str(), false, b.data(), kUnits, &got)) return fail("a small document gave no text");
            units += got;
        }
        queued.push_back((now_seconds() - t0) / small_count);
    }
    // One check of agreement outside the timing.
    for (const std::wstring& p : small) {
        int la = 0, lb = 0;
        if (read_text_file(p.c_str(), a.data(), kUnits, &la) < 0 || !extract_text(p.c_str(), false, b.data(), kUnits, &lb) ||
            la != lb || std::wmemcmp(a.data(), b.data(), size_t(la)) != 0) {
            return fail("the two roads disagree on a small document");
        }
    }

    std::vector<double> large_in, large_queued;
    int large_units = 0;
    for (int r = 0; r < std::max(3, rounds / 10); ++r) {
        t0 = now_seconds();
        if (read_text_file(large.c_str(), a.data(), kUnits, &large_units) < 0) return fail("the large document cannot be read");
        large_in.push_back(now_seconds() - t0);
        t0 = now_seconds();
        int got = 0;
        if (!extract_text(large.c_str(), false, b.data(), kUnits, &got)) return fail("the large document gave no text");
        large_queued.push_back(now_seconds() - t0);
        if (got != large_units || std::wmemcmp(a.data(), b.data(), size_t(got)) != 0)
            return fail("the two roads disagree on the large document");
    }
    const int starts = extractor.helper.starts;
    extractor.stop();
    release_client_mutex();

    const double small_in = median(in_process), small_q = median(queued);
    const double li = median(large_in), lq = median(large_queued);
    std::printf("small_documents=%d rounds=%d textor_starts=%d\n", small_count, rounds, starts);
    std::printf("first_request_ms=%.2f\n", first_start * 1000);
    std::printf("small_in_process_ms=%.4f small_queued_ms=%.4f small_queued_per_s=%.0f overhead_ms=%.4f\n",
                small_in * 1000, small_q * 1000, small_q > 0 ? 1 / small_q : 0, (small_q - small_in) * 1000);
    std::printf("large_units=%d large_in_process_ms=%.2f large_queued_ms=%.2f large_in_process_mb_s=%.1f "
                "large_queued_mb_s=%.1f large_overhead_ms=%.2f\n",
                large_units, li * 1000, lq * 1000, li > 0 ? large_units * 2 / 1e6 / li : 0,
                lq > 0 ? large_units * 2 / 1e6 / lq : 0, (lq - li) * 1000);
    return 0;
}
