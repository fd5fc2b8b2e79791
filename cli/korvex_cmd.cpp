// KorvexCmd: the console front end over the Korvex engine, for scripts, tests and
// benchmarks. Plain lines on stdout, errors on stderr; exit code 0 on success, 1 for
// "nothing found", 2 for bad usage or failure.
#include <windows.h>

#include <cstdio>

namespace {

const wchar_t kUsage[] =
    L"KorvexCmd - the console front end of Korvex, the desktop search engine\n"
    L"\n"
    L"Usage: KorvexCmd VERB [OPTIONS] [ARGUMENTS]\n"
    L"\n"
    L"Verbs:\n"
    L"  help        print this text\n"
    L"\n"
    L"Exit codes: 0 success, 1 nothing found, 2 bad usage or failure.\n";

void print_usage(FILE* to) { fputws(kUsage, to); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2 || lstrcmpiW(argv[1], L"help") == 0 || lstrcmpiW(argv[1], L"--help") == 0 ||
        lstrcmpiW(argv[1], L"-h") == 0 || lstrcmpW(argv[1], L"/?") == 0) {
        print_usage(stdout);
        return 0;
    }
    fwprintf(stderr, L"KorvexCmd: unknown verb \"%ls\"\n\n", argv[1]);
    print_usage(stderr);
    return 2;
}
