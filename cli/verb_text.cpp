// KorvexCmd text: prints the plain text that the content index would get for a file.
//
//   KorvexCmd text [--capacity UNITS] [--in-process] PATH
//
// The text goes to stdout in UTF-8 exactly as extract_text gives it (no line break is
// added); the route taken and the number of units go to stderr. Exit code 1 when the
// document yields no text, 2 for bad usage or a file that cannot be found.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>

#include "cli/verbs.h"
#include "core/files.h"
#include "extract/extract_text.h"

namespace {

constexpr int kMinCapacity = 1 << 16;
constexpr int64_t kMaxCapacity = 1 << 28;

// Room for the whole text of any in-process type: none gives more units than bytes.
int default_capacity(const wchar_t* path) {
    const int64_t size = file_size_by_path(path);
    if (size + 1 <= kMinCapacity) return kMinCapacity;
    return int(size + 1 < kMaxCapacity ? size + 1 : kMaxCapacity);
}

int usage_error(const wchar_t* message) {
    err_printf(L"KorvexCmd text: %ls\n", message);
    print_verb_help(L"text", true);
    return kExitFailure;
}

int run_text(int argc, wchar_t** argv) {
    const wchar_t* path = nullptr;
    int capacity = 0;
    bool in_process_only = false;
    for (int i = 1; i < argc; ++i) {
        if (lstrcmpW(argv[i], L"--capacity") == 0 && i + 1 < argc) {
            wchar_t* end = nullptr;
            const long value = wcstol(argv[++i], &end, 10);
            if (!end || *end || value <= 0 || value > kMaxCapacity) return usage_error(L"bad capacity");
            capacity = int(value);
        } else if (lstrcmpW(argv[i], L"--in-process") == 0) {
            in_process_only = true;
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            return usage_error(L"unknown option");
        } else if (!path) {
            path = argv[i];
        } else {
            return usage_error(L"one path only");
        }
    }
    if (!path || !*path) return usage_error(L"no path given");

    const TextRoute route = text_route_of(path);
    // Types known to hold no text are answered without the file; others need it.
    if (route != TextRoute::kNoText && !path_exists(path)) {
        err_printf(L"KorvexCmd text: cannot find \"%ls\"\n", path);
        return kExitFailure;
    }
    if (capacity == 0) capacity = default_capacity(path);
    wchar_t* out = static_cast<wchar_t*>(std::malloc(size_t(capacity) * sizeof(wchar_t)));
    if (!out) {
        err_printf(L"KorvexCmd text: out of memory for %d units\n", capacity);
        return kExitFailure;
    }
    int length = 0;
    const bool ok = extract_text(path, in_process_only, out, capacity, &length);
    if (!ok) {
        const bool queued = !is_in_process_route(route);
        const wchar_t* why = queued && !in_process_only  ? L" (the extraction queue is not available)"
                             : route == TextRoute::kPlainText ? L" (the file cannot be read or holds binary data)"
                                                              : L"";
        err_printf(L"route: %ls; no text%ls\n", text_route_name(route), why);
        std::free(out);
        return kExitNothingFound;
    }
    out_text(out, length);
    std::free(out);
    err_printf(L"route: %ls; %d units%ls\n", text_route_name(route), length,
               length == capacity ? L" (capacity reached)" : L"");
    return length > 0 ? kExitOk : kExitNothingFound;
}

constexpr const wchar_t* kTextHelp =
    L"Prints the plain text that the content index would get for the document PATH, in UTF-8, exactly as the\n"
    L"extraction gives it; the route taken (how the type is read) and the number of characters go to stderr.\n"
    L"\nOptions:\n"
    L"  --capacity UNITS  the most UTF-16 units to extract (default: room for the whole text of the file)\n"
    L"  --in-process      only the types read inside this program (HTML, web archives, mail, plain text); other\n"
    L"                    types give no text instead of going to the extractor program\n"
    L"\nExit codes: 0 text printed, 1 the document yields no text, 2 bad usage or a file that cannot be found.\n";

}  // namespace

KORVEX_VERB_HELP(text, L"text",
                 L"text [--capacity UNITS] [--in-process] PATH  print the plain text extracted from a document",
                 kTextHelp, run_text);
