// KorvexCmd: the console front end over the Korvex engine, for scripts, tests and
// benchmarks. Plain lines on stdout, errors on stderr; exit code 0 on success, 1 for
// "nothing found", 2 for bad usage or failure. Verbs register themselves (verbs.h).
#include <windows.h>

#include <cstdio>

#include "cli/verbs.h"
#include "core/files.h"

namespace {

Verb* g_verbs = nullptr;

void print_usage(bool to_error) {
    auto print = to_error ? err_printf : out_printf;
    print(L"KorvexCmd - the console front end of Korvex, the desktop search engine\n\n"
          L"Usage: KorvexCmd VERB [OPTIONS] [ARGUMENTS]\n\nVerbs:\n");
    print(L"  help  print this text\n");
    for (const Verb* v = g_verbs; v; v = v->next) print(L"  %ls\n", v->usage);
    print(L"\nExit codes: 0 success, 1 nothing found, 2 bad usage or failure.\n");
}

int help(int, wchar_t**) {
    print_usage(false);
    return kExitOk;
}

}  // namespace

VerbRegistration::VerbRegistration(Verb* verb) {
    // Keep the list in name order so that the usage reads alphabetically.
    Verb** at = &g_verbs;
    while (*at && lstrcmpW((*at)->name, verb->name) < 0) at = &(*at)->next;
    verb->next = *at;
    *at = verb;
}

namespace {

// Test seam: KORVEX_FILE_FAULT=disk-full or read-only makes the file layer fail as
// such a disk would (core/files.h), so that scripts can test those paths on any
// machine. Read once, before any verb runs.
bool apply_file_fault_setting() {
    wchar_t value[32] = {};
    DWORD n = GetEnvironmentVariableW(L"KORVEX_FILE_FAULT", value, 32);
    if (n == 0) return true;
    if (n < 32 && set_file_faults_by_name(value)) return true;
    err_printf(L"KorvexCmd: KORVEX_FILE_FAULT must be \"disk-full\" or \"read-only\"\n");
    return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (!apply_file_fault_setting()) return kExitFailure;
    if (argc < 2) return help(argc, argv);
    const wchar_t* name = argv[1];
    if (lstrcmpiW(name, L"help") == 0 || lstrcmpiW(name, L"--help") == 0 || lstrcmpiW(name, L"-h") == 0 ||
        lstrcmpW(name, L"/?") == 0)
        return help(argc, argv);
    for (const Verb* v = g_verbs; v; v = v->next) {
        if (lstrcmpiW(v->name, name) == 0) return v->run(argc - 1, argv + 1);
    }
    err_printf(L"KorvexCmd: unknown verb \"%ls\"\n\n", name);
    print_usage(true);
    return kExitFailure;
}
