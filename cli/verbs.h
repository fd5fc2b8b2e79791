// The verbs of KorvexCmd. Each verb lives in its own file and registers itself with
// KORVEX_VERB, so that adding a verb touches no other file.
#pragma once

#include <cstdarg>

// Exit codes of every verb.
enum ExitCode { kExitOk = 0, kExitNothingFound = 1, kExitFailure = 2 };

// argv[0] is the verb itself; the verb's own arguments follow.
using VerbFunction = int (*)(int argc, wchar_t** argv);

struct Verb {
    const wchar_t* name;
    const wchar_t* usage;    // one line: "NAME ARGS  what it does"
    VerbFunction run;
    Verb* next;
};

// Adds a verb to the list that main dispatches on and prints in the usage.
struct VerbRegistration {
    VerbRegistration(Verb* verb);
};

#define KORVEX_VERB(id, name, usage, fn) \
    static Verb id##_verb{name, usage, fn, nullptr}; \
    static VerbRegistration id##_registration(&id##_verb)

// Console output: UTF-8 on stdout and stderr whatever the console code page, so that
// scripts read paths with any character unchanged.
void out_printf(const wchar_t* format, ...);
void err_printf(const wchar_t* format, ...);
void out_text(const wchar_t* text, int length = -1);
// A progress line on stderr that is rewritten in place; end_progress finishes it.
void progress_line(const wchar_t* format, ...);
void end_progress();
