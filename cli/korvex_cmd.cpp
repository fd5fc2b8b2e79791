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
    print(L"  help [VERB]  print this text, or what VERB does with every option\n");
    for (const Verb* v = g_verbs; v; v = v->next) print(L"  %ls\n", v->usage);
    print(L"\nExit codes: 0 success, 1 nothing found, 2 bad usage or failure.\n"
          L"\"KorvexCmd help VERB\" or \"KorvexCmd VERB --help\" explains a verb.\n");
}

const Verb* find_verb(const wchar_t* name) {
    for (const Verb* v = g_verbs; v; v = v->next)
        if (lstrcmpiW(v->name, name) == 0) return v;
    return nullptr;
}

bool is_help_option(const wchar_t* arg) {
    return lstrcmpiW(arg, L"--help") == 0 || lstrcmpiW(arg, L"-h") == 0 || lstrcmpW(arg, L"/?") == 0;
}

int help(int argc, wchar_t** argv) {
    // argv[0] is "help"; a verb may follow.
    if (argc < 2) {
        print_usage(false);
        return kExitOk;
    }
    if (lstrcmpiW(argv[1], L"help") == 0) {
        out_printf(L"Usage: KorvexCmd help [VERB]\nPrints the list of verbs, or the usage and options of VERB.\n");
        return kExitOk;
    }
    if (print_verb_help(argv[1], false)) return kExitOk;
    err_printf(L"KorvexCmd help: unknown verb \"%ls\"\n\n", argv[1]);
    print_usage(true);
    return kExitFailure;
}

// A help option among the verb's arguments (before a "--", after which everything is
// text to search for).
bool asks_for_help(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        if (lstrcmpW(argv[i], L"--") == 0) return false;
        if (is_help_option(argv[i])) return true;
    }
    return false;
}

}  // namespace

int run_korvex_cmd(int argc, wchar_t** argv) {
    if (argc < 2) return help(1, argv);
    const wchar_t* name = argv[1];
    if (lstrcmpiW(name, L"help") == 0 || is_help_option(name)) return help(argc - 1, argv + 1);
    const Verb* v = find_verb(name);
    if (!v) {
        err_printf(L"KorvexCmd: unknown verb \"%ls\"\n\n", name);
        print_usage(true);
        return kExitFailure;
    }
    if (asks_for_help(argc - 1, argv + 1)) return print_verb_help(v->name, false) ? kExitOk : kExitFailure;
    return v->run(argc - 1, argv + 1);
}

VerbRegistration::VerbRegistration(Verb* verb) {
    // Keep the list in name order so that the usage reads alphabetically.
    Verb** at = &g_verbs;
    while (*at && lstrcmpW((*at)->name, verb->name) < 0) at = &(*at)->next;
    verb->next = *at;
    *at = verb;
}

bool print_verb_help(const wchar_t* name, bool to_error) {
    const Verb* v = find_verb(name);
    if (!v) return false;
    auto print = to_error ? err_printf : out_printf;
    print(L"Usage: KorvexCmd %ls\n", v->usage);
    if (v->help) print(L"\n%ls", v->help);
    return true;
}

