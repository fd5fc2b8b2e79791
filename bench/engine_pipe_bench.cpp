// Benchmark of KorvexCmd search answered by a running engine over the engine pipe,
// beside the same KorvexCmd answering in its own process, end to end: each sample is
// one KorvexCmd process from CreateProcess until it has ended, its stdout (every
// true match) written into a file. The server is this program: it opens the data
// root as KorvexCmd does in process and keeps it open, as the engine keeps its
// resident index. The bare start of a KorvexCmd that does nothing ("help" into a
// file) is measured in the same rounds. Served and in-process runs alternate query
// by query, so the machine's load falls on both alike.
//
// Every query's served answer must be byte for byte the in-process one (stdout,
// stderr, exit code), and every served run must have been answered by the server;
// otherwise the program fails and prints no figures.
//
// Usage: engine_pipe_bench DATA_ROOT LETTER QUERIES ROUNDS KORVEXCMD WORK_FOLDER [external]
// external: the server is an engine running already (KorvexCmd live), not this program;
// the caller checks the engine's count of answers against served_runs.
// QUERIES: lines of words, extension filter and scope folder (tab-separated), as
// bench/search.sh uses them. Prints:
//   start median_ms= p95_ms=
//   served median_ms= p95_ms=
//   in_process median_ms= p95_ms=
//   queries=N rounds=R answered=A
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "bench/bench_queries.h"
#include "bench/bench_timing.h"
#include "cli/index_verbs.h"
#include "cli/pipe_server.h"
#include "index/drives/data_root.h"

namespace {

std::string read_all(const std::wstring& path) {
    std::string bytes;
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) return bytes;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
}

struct Run {
    double ms = 0;
    DWORD code = 0xFFFFFFFF;
    std::string out, err;
};

HANDLE output_file(const std::wstring& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
}

// One KorvexCmd process, timed from its creation to its end.
Run run(const std::wstring& korvex, const std::wstring& arguments, const std::wstring& work, bool in_process) {
    SetEnvironmentVariableW(L"KORVEX_ENGINE_PIPE", in_process ? L"off" : nullptr);
    std::wstring out_path = work + L"\\out.txt", err_path = work + L"\\err.txt";
    HANDLE out = output_file(out_path), err = output_file(err_path);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = out;
    start.hStdError = err;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring command = L"\"" + korvex + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    Run r;
    double began = now_seconds();
    bool started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) bench_fail("KorvexCmd cannot be started: %lu", GetLastError());
    WaitForSingleObject(process.hProcess, INFINITE);
    r.ms = (now_seconds() - began) * 1000;
    GetExitCodeProcess(process.hProcess, &r.code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    r.out = read_all(out_path);
    r.err = read_all(err_path);
    SetEnvironmentVariableW(L"KORVEX_ENGINE_PIPE", nullptr);
    return r;
}

std::wstring search_arguments(const std::wstring& root, wchar_t letter, const Query& q) {
    std::wstring a = L"search --data-root \"" + root + L"\"";
    if (!q.extensions.empty()) a += L" --ext \"" + q.extensions + L"\"";
    if (!q.scope.empty()) {
        std::wstring scope = std::wstring(1, letter) + L":\\" + q.scope;
        for (wchar_t& c : scope)
            if (c == L'/') c = L'\\';
        a += L" --in \"" + scope + L"\"";
    }
    return a + L" -- " + q.words;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // "external": the engine that serves is running already (KorvexCmd live); its own
    // count of answers is checked by the caller against served_runs.
    bool external = argc == 8 && std::wcscmp(argv[7], L"external") == 0;
    if (argc != 7 && !external) {
        std::fprintf(stderr,
                     "usage: engine_pipe_bench DATA_ROOT LETTER QUERIES ROUNDS KORVEXCMD WORK_FOLDER [external]\n");
        return 2;
    }
    std::wstring root = argv[1], korvex = argv[5], work = argv[6];
    wchar_t letter = argv[2][0];
    int rounds = _wtoi(argv[4]);
    std::vector<Query> queries;
    if (!read_queries(argv[3], &queries) || queries.empty() || rounds < 1) bench_fail("no queries or rounds");

    DataRoot data;
    PipeServer server;
    if (!external) {
        CommonOptions common;
        common.data_root = root.c_str();
        if (!open_index_for_reading(common, false, &data)) bench_fail("the data root cannot be opened");
        IndexSource source;
        source.resident = &data;
        if (!server.start(source)) bench_fail("the engine pipe cannot be served (another server on the root?)");
    }

    std::vector<double> start_ms, served_ms, alone_ms;
    LONG served_runs = 0;
    for (int round = 0; round < rounds; ++round) {
        Run bare = run(korvex, L"help", work, true);
        if (bare.code != 0) bench_fail("KorvexCmd help failed");
        start_ms.push_back(bare.ms);
        for (size_t i = 0; i < queries.size(); ++i) {
            std::wstring arguments = search_arguments(root, letter, queries[i]);
            // Alternate which goes first, so that neither always meets a warm cache.
            bool served_first = (round + int(i)) % 2 == 0;
            Run a, s;
            if (served_first) {
                s = run(korvex, arguments, work, false);
                a = run(korvex, arguments, work, true);
            } else {
                a = run(korvex, arguments, work, true);
                s = run(korvex, arguments, work, false);
            }
            ++served_runs;
            if (a.code > 1 || s.code != a.code || s.out != a.out || s.err != a.err)
                bench_fail("query %zu (\"%ls\"): the served answer differs from the answer in process (exit %lu vs "
                           "%lu, stdout %zu vs %zu bytes)",
                           i, queries[i].words.c_str(), s.code, a.code, s.out.size(), a.out.size());
            served_ms.push_back(s.ms);
            alone_ms.push_back(a.ms);
        }
        if (!external && server.answered != served_runs)
            bench_fail("%ld of %ld served runs were answered by the server", server.answered, served_runs);
    }
    server.stop();
    std::printf("start median_ms=%.1f p95_ms=%.1f\n", sample_median(start_ms), sample_percentile(start_ms, 0.95));
    std::printf("served median_ms=%.1f p95_ms=%.1f\n", sample_median(served_ms), sample_percentile(served_ms, 0.95));
    std::printf("in_process median_ms=%.1f p95_ms=%.1f\n", sample_median(alone_ms),
                sample_percentile(alone_ms, 0.95));
    std::printf("queries=%zu rounds=%d answered=%ld served_runs=%ld\n", queries.size(), rounds,
                external ? -1L : long(server.answered), long(served_runs));
    return 0;
}
