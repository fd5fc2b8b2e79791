// KorvexCmd text: prints the plain text that the content index would get for a file.
//
//   KorvexCmd text [--capacity UNITS] [--in-process] [--verbose] PATH
//
// The text goes to stdout in UTF-8 exactly as extract_text gives it (no line break is
// added). Types that are not read in process go through the extraction queue, served
// by an extractor thread of this run and the Textor program beside KorvexCmd, which
// runs while this program holds the main program's mutex, as it does for the main
// program. A text cut at the capacity and every failure are said on stderr; with
// --verbose also the route taken and the number of units. Exit code 1 when the
// document yields no text, 2 for bad usage or a file that cannot be found.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>

#include "cli/verbs.h"
#include "core/files.h"
#include "extract/extract_text.h"
#include "extract/extraction_queue.h"
#include "extract/helper_client.h"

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
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (lstrcmpW(argv[i], L"--capacity") == 0 && i + 1 < argc) {
            wchar_t* end = nullptr;
            const long value = wcstol(argv[++i], &end, 10);
            if (!end || *end || value <= 0 || value > kMaxCapacity) return usage_error(L"bad capacity");
            capacity = int(value);
        } else if (lstrcmpW(argv[i], L"--in-process") == 0) {
            in_process_only = true;
        } else if (lstrcmpW(argv[i], L"--verbose") == 0) {
            verbose = true;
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
    const bool queued = !is_in_process_route(route) && !in_process_only;
    if (verbose) err_printf(L"route: %ls\n", text_route_name(route));
    // The queue is served only while an extractor thread runs; Textor serves only
    // while the main program's mutex exists.
    ExtractorThread extractor;
    if (queued && (!hold_client_mutex() || !extractor.start(load_extraction_limits()))) {
        err_printf(L"KorvexCmd text: cannot start the extractor thread\n");
        std::free(out);
        release_client_mutex();
        return kExitFailure;
    }
    int length = 0;
    ExtractionFailure failure = ExtractionFailure::kNone;
    const bool ok = extract_text_why(path, in_process_only, out, capacity, &length, &failure);
    if (queued) {
        extractor.stop();
        release_client_mutex();
    }
    if (!ok) {
        const wchar_t* why = queued ? extraction_failure_text(failure)
                             : !is_in_process_route(route) ? L"its type is not read in process (--in-process)"
                             : route == TextRoute::kPlainText ? L"the file cannot be read or holds binary data"
                                                              : L"the document cannot be read";
        err_printf(L"KorvexCmd text: no text from \"%ls\" (route %ls): %ls\n", path, text_route_name(route), why);
        std::free(out);
        return kExitNothingFound;
    }
    out_text(out, length);
    std::free(out);
    if (length == capacity)
        err_printf(L"KorvexCmd text: the text was cut at the capacity of %d units\n", capacity);
    else if (queued && route == TextRoute::kTextor && length == kTextorCapacityUnits - 1)
        err_printf(L"KorvexCmd text: the text was cut at Textor's limit of %d units\n", length);
    if (verbose) err_printf(L"route: %ls; %d units\n", text_route_name(route), length);
    return length > 0 ? kExitOk : kExitNothingFound;
}

constexpr const wchar_t* kTextHelp =
    L"Prints the plain text that the content index would get for the document PATH, in UTF-8, exactly as the\n"
    L"extraction gives it. A text cut at the capacity and the reason for no text are said on stderr.\n"
    L"\nOptions:\n"
    L"  --capacity UNITS  the most UTF-16 units to extract (default: room for the whole text of the file)\n"
    L"  --in-process      only the types read inside this program (HTML, web archives, mail, plain text); other\n"
    L"                    types give no text instead of going to the extractor program\n"
    L"  --verbose         say on stderr which route the type takes and how many units it gave\n"
    L"\nOther types go to the Textor program beside KorvexCmd (started and stopped by this run). Settings under\n"
    L"HKEY_CURRENT_USER\\Software\\iKorvex\\Recent: ExtractionTimeLimitMs (default 60000; a document that takes\n"
    L"longer fails and Textor is restarted) and ExtractionSizeLimitMB (default 256; larger files are not sent).\n"
    L"\nExit codes: 0 text printed, 1 the document yields no text, 2 bad usage or a file that cannot be found.\n";

}  // namespace

KORVEX_VERB_HELP(text, L"text",
                 L"text [--capacity UNITS] [--in-process] [--verbose] PATH  print the plain text extracted from a document",
                 kTextHelp, run_text);
