// KorvexCmd: the console front end over the Korvex engine, for scripts, tests and
// benchmarks. Plain lines on stdout, errors on stderr; exit code 0 on success, 1 for
// "nothing found", 2 for bad usage or failure. Verbs register themselves (verbs.h).
#include <windows.h>

#include <cstdio>

#include "cli/verbs.h"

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

int wmain(int argc, wchar_t** argv) {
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
