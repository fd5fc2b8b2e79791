// One entry for the index verbs run on behalf of another caller (index_verbs.h).
#include "cli/index_verbs.h"

#include <windows.h>

#include "cli/verbs.h"

bool is_index_verb(const wchar_t* verb) {
    return verb && (lstrcmpiW(verb, L"search") == 0 || lstrcmpiW(verb, L"find") == 0 || lstrcmpiW(verb, L"drives") == 0);
}

int run_index_verb(int argc, wchar_t** argv, const IndexSource& source, OutputSink* sink) {
    // Routes this thread's output to sink for the whole call, including the usage error just
    // below, and restores the previous sink when the function returns.
    OutputScope scope(sink);
    if (argc < 1 || !is_index_verb(argv[0])) {
        err_printf(L"KorvexCmd: \"%ls\" is not a verb the engine answers\n", argc < 1 ? L"" : argv[0]);
        return kExitFailure;
    }
    if (lstrcmpiW(argv[0], L"search") == 0) {
        SearchArgs args;
        if (int code = parse_search_args(argc, argv, &args)) return code;
        return run_search_verb(args, source, sink);
    }
    if (lstrcmpiW(argv[0], L"find") == 0) {
        FindArgs args;
        if (int code = parse_find_args(argc, argv, &args)) return code;
        return run_find_verb(args, source, sink);
    }
    // Only drives is left here: is_index_verb passed, and neither search nor find matched.
    DrivesArgs args;
    if (int code = parse_drives_args(argc, argv, &args)) return code;
    return run_drives_verb(args, source, sink);
}
