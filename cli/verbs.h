// The verbs of KorvexCmd. Each verb lives in its own file and registers itself with
// KORVEX_VERB, so that adding a verb touches no other file.
#pragma once

#include <cstdarg>
#include <cstdint>

// Exit codes of every verb.
// kExitIncomplete: the work was done, but the index leaves out entries or folders it
// could not read or name (index and update say which on stderr).
enum ExitCode { kExitOk = 0, kExitNothingFound = 1, kExitIncomplete = 1, kExitFailure = 2 };

// argv[0] is the verb itself; the verb's own arguments follow.
using VerbFunction = int (*)(int argc, wchar_t** argv);

struct Verb {
    const wchar_t* name;
    const wchar_t* usage;    // one line: "NAME ARGS  what it does"
    VerbFunction run;
    Verb* next;
    // What "KorvexCmd help NAME" and "KorvexCmd NAME --help" print below the usage
    // line: every option explained, one per line, and the exit codes when they say
    // more than the general ones. May be null.
    const wchar_t* help;
};

// Adds a verb to the list that main dispatches on and prints in the usage.
struct VerbRegistration {
    VerbRegistration(Verb* verb);
};

#define KORVEX_VERB(id, name, usage, fn) \
    static Verb id##_verb{name, usage, fn, nullptr, nullptr}; \
    static VerbRegistration id##_registration(&id##_verb)
// The same with the verb's help text.
#define KORVEX_VERB_HELP(id, name, usage, help, fn) \
    static Verb id##_verb{name, usage, fn, nullptr, help}; \
    static VerbRegistration id##_registration(&id##_verb)

// Runs KorvexCmd's command line (argv[0] the program): the verb it names, or help.
int run_korvex_cmd(int argc, wchar_t** argv);

// Prints a verb's usage line and help text (to stderr with to_error, after a usage
// mistake). False when there is no such verb.
bool print_verb_help(const wchar_t* name, bool to_error);

// Console output (console.cpp). stdout is buffered and written in whole blocks: to a
// console as wide text, to a pipe or a file as UTF-8 with "\r\n" line ends. stderr
// is written at once, after what stdout holds. The buffer is flushed when the
// program ends.
void out_printf(const wchar_t* format, ...);
void err_printf(const wchar_t* format, ...);
void out_text(const wchar_t* text, int length = -1);
void flush_output();
// A progress line on stderr that is rewritten in place; end_progress finishes it.
// Only a console shows progress: into a pipe or a log file nothing is written.
void progress_line(const wchar_t* format, ...);
void end_progress();
bool stderr_is_console();
bool stdout_is_console();
// Writes text to stdout with the units whose marks entry is not 0 highlighted when
// stdout is a console (a bright colour); a pipe or a file gets the text alone.
void out_marked(const wchar_t* text, int length, const uint8_t* marks);
