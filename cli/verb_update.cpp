// KorvexCmd update: brings the index of drives up to date without a rebuild.
//
//   KorvexCmd update [--data-root DIR] [--verbose] [LETTER...]
//
// One whole folder crawl of each drive applies every difference between the disk and
// the index (index/changes/folder_crawl.h), then the new names get their segments and
// the small segments are merged. What could not be brought up to date is named on
// stderr with its reason: the first few, or with --verbose every one, and where the
// crawl spent its time.
#include <windows.h>

#include <cstdint>

#include "cli/options.h"
#include "cli/segment_stage.h"
#include "cli/verbs.h"
#include "core/clock.h"
#include "core/locks.h"
#include "core/threads.h"
#include "core/text.h"
#include "index/changes/change_applier.h"
#include "index/changes/folder_crawl.h"
#include "index/drives/data_root.h"
#include "index/names/name_maintenance.h"

namespace {

// Problems named without --verbose; the rest are counted.
constexpr int kProblemsShown = 5;

// A manual-reset event created by run_update and given to the console break, the crawl and the
// name indexing; it is null outside a run.
HANDLE g_stop = nullptr;
bool g_verbose = false;

// Any problem code not listed gets the general text.
const wchar_t* problem_text(int problem) {
    switch (problem) {
        case kCrawlListFailed: return L"folder could not be listed";
        case kCrawlIndexDamaged: return L"index entries could not be read (damaged)";
        case kCrawlAddFailed: return L"could not be added";
        case kCrawlRefreshFailed: return L"could not be refreshed";
        case kCrawlRemoveFailed: return L"could not be removed";
        case kCrawlPassedOver: return L"not indexed";
    }
    return L"could not be brought up to date";
}

// Names the first problems (every one with --verbose) as the crawl meets them.
struct ProblemReport {
    wchar_t letter = 0;
    int64_t count = 0;
};

void on_crawl_problem(void* context, int problem, const wchar_t* path, DWORD error) {
    ProblemReport* report = static_cast<ProblemReport*>(context);
    // The count grows for every problem, even those not printed, so update_drive can say how many
    // went unnamed. For example, 8 problems without --verbose print the first 5 and leave a count
    // of 8.
    if (++report->count > kProblemsShown && !g_verbose) return;
    wchar_t reason[256];
    // A system error code, when there is one, gives the reason text; without one, a passed-over
    // entry gets the naming rule and every other problem the damaged-index text.
    if (error != 0)
        system_error_text(error, reason, 256);
    else if (problem == kCrawlPassedOver)
        text_copy_n(reason, 256, L"no path can name it (a \\ or / in the name, or 260 or more units)");
    else
        text_copy_n(reason, 256, L"the index holds a damaged record or list here");
    err_printf(L"KorvexCmd update: %c: %ls: %ls: %ls\n", report->letter, path, problem_text(problem), reason);
}

// With --verbose, each change applied, as "added", "removed" or "changed" and the path.
void on_crawl_change(void*, int kind, const wchar_t* path) {
    // Any kind that is neither add nor delete is reported as "changed".
    const wchar_t* what = kind == kCrawlAdd ? L"added" : kind == kCrawlDelete ? L"removed" : L"changed";
    out_printf(L"%ls %ls\n", what, path);
}

// Converts performance-counter ticks to seconds, and gives 0 if the frequency is not positive.
double seconds_of(int64_t ticks) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart > 0 ? double(ticks) / double(frequency.QuadPart) : 0.0;
}

int usage_update() {
    print_verb_help(L"update", true);
    return kExitFailure;
}

// Crawls one drive and indexes its new names. Returns an exit code.
int update_drive(DataRoot* root, DriveIndex* drive) {
    wchar_t letter = drive->volume.letter;
    CrawlStats stats;
    CrawlOptions options;
    options.stop_event = g_stop;
    options.background_pacing = false;
    options.stats = &stats;
    ProblemReport problems;
    problems.letter = letter;
    options.on_problem = on_crawl_problem;
    options.problem_context = &problems;
    if (g_verbose) options.on_change = on_crawl_change;
    int64_t start = tick64();
    // A crawl left half done by an earlier run starts over: this one is to be whole.
    {
        // The index lock is held while the leftover crawl state is freed, as it is wherever this
        // file opens or changes a drive's index.
        ScopedLock lock(&root->index_lock);
        drive->normal_crawl.free_all();
    }
    bool crawled = crawl_all(root, drive, false, options);
    int64_t crawl_took = tick64() - start;
    ApplyOptions names;
    names.stop_event = g_stop;
    ApplyStats segment_stats;
    names.stats = &segment_stats;
    // New names are indexed only after a whole crawl; a failed crawl leaves named false without
    // trying.
    bool named = crawled && index_new_names(root, drive, names);
    int64_t took = tick64() - start;
    if (!crawled) {
        err_printf(L"KorvexCmd update: %c: %ls; what was applied so far is kept\n", letter,
                   is_signalled(g_stop) ? L"stopped" : L"the index files are not open");
        return kExitFailure;
    }
    wchar_t a[32], r[32], c[32], f[32], e[32];
    // took is split as seconds and thousandths: for example, 12345 prints as "12.345 s".
    out_printf(L"%c: %ls added, %ls removed, %ls changed in %lld.%03lld s (%ls folders, %ls entries)\n", letter,
               count_text(stats.added, a), count_text(stats.removed, r), count_text(stats.changed, c),
               (long long)(took / 1000), (long long)(took % 1000), count_text(stats.folders, f),
               count_text(stats.entries, e));
    if (g_verbose) {
        err_printf(L"KorvexCmd update: %c: time: listing folders %.3f s, reading the index %.3f s, comparing %.3f s, "
                   L"applying %.3f s, name segments %.3f s\n",
                   letter, seconds_of(stats.listing_ticks), seconds_of(stats.index_ticks),
                   seconds_of(stats.compare_ticks), seconds_of(stats.apply_ticks),
                   double(took - crawl_took) / 1000.0);
    }
    if (!named) {
        err_printf(L"KorvexCmd update: %c: the name segments of the new entries could not be written; they are "
                   L"built at the next update or by Korvex\n",
                   letter);
        return kExitFailure;
    }
    // The note on unnamed problems is appended once: to the failure line when there is one,
    // otherwise to the passed-over line.
    wchar_t more[64] = L"";
    if (!g_verbose && problems.count > kProblemsShown) {
        wchar_t rest[32];
        _snwprintf(more, 64, L" (%ls more not named: --verbose names them all)",
                   count_text(problems.count - kProblemsShown, rest));
    }
    if (stats.passed_over > 0) {
        wchar_t po[32];
        err_printf(L"KorvexCmd update: %c: %ls entries on disk are not indexed: no path can name them (the full "
                   L"build passes them over too)%ls\n",
                   letter, count_text(stats.passed_over, po), stats.failed + stats.unreadable > 0 ? L"" : more);
    }
    if (stats.failed > 0 || stats.unreadable > 0) {
        wchar_t fa[32], un[32];
        err_printf(L"KorvexCmd update: %c: %ls entries could not be brought up to date and %ls folders could not "
                   L"be read%ls; the index keeps what it knew of them\n",
                   letter, count_text(stats.failed, fa), count_text(stats.unreadable, un), more);
    }
    // Whatever the index leaves out of the disk makes it incomplete, as index says too.
    return stats.passed_over + stats.failed + stats.unreadable > 0 ? kExitIncomplete : kExitOk;
}

int run_update(int argc, wchar_t** argv) {
    CommonOptions common;
    argc = take_common_options(argc, argv, &common);
    if (argc < 0) return usage_update();
    argc = take_flag(argc, argv, L"--verbose", &g_verbose);
    // 26 letters and a terminator, which text_find_char needs to search the list.
    wchar_t letters[27] = {};
    int letter_count = parse_drive_letters(L"update", argc, argv, letters);
    if (letter_count < 0) return usage_update();

    DataRoot root;
    apply_common_options(common, &root);
    plug_in_content_sources(&root);
    install_maintenance_hooks(&root.hooks);
    if (!root.open_data_root(letter_count ? letters : nullptr)) {
        print_data_root_failure(L"KorvexCmd update", root);
        return kExitFailure;
    }
    print_root_notes(L"KorvexCmd update", root);
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    install_console_break(g_stop);

    int result = kExitOk;
    int updated = 0;
    // Keeps the worst code seen. A failure replaces anything, and incomplete replaces only ok. For
    // example, incomplete then ok stays incomplete, and incomplete then failure ends as failure.
    auto worse = [&result](int code) {
        if (code == kExitFailure || (code == kExitIncomplete && result == kExitOk)) result = code;
    };
    for (int i = 0; i < root.drive_count && !is_signalled(g_stop); ++i) {
        DriveIndex* d = root.drives[i];
        wchar_t letter = d->volume.letter;
        // With letters given, only named drives are updated. Without letters, only present
        // internal drives that index names are updated.
        bool named = letter_count > 0 && letter && text_find_char(letters, to_upper_ascii(letter));
        if (letter_count > 0 && !named) continue;
        if (letter_count == 0 && (!d->present || !d->volume.internal || !d->index_names)) continue;
        // The index of a drive is opened by whoever maintains it.
        if (d->has_folder() && !d->files_open()) {
            ScopedLock lock(&root.index_lock);
            open_drive_files(d);
        }
        if (!d->files_open()) {
            err_printf(L"KorvexCmd update: %c: has no file-name index to update (KorvexCmd index %c builds it)\n",
                       letter, letter);
            worse(kExitFailure);
            // Counted as updated, so a drive without an index does not also trigger the "no
            // indexed internal drive" message.
            ++updated;
            continue;
        }
        worse(update_drive(&root, d));
        ++updated;
    }
    // The drive loop skips named letters that have no drive or are not present, so they are
    // reported here, each as a failure.
    for (int k = 0; k < letter_count; ++k) {
        int i = root.find_drive(letters[k]);
        if (i < 0 || !root.drives[i]->present) {
            err_printf(L"KorvexCmd update: %c: is not a mounted local fixed or removable volume\n", letters[k]);
            worse(kExitFailure);
        }
    }
    if (updated == 0 && letter_count == 0) {
        err_printf(L"KorvexCmd update: no indexed internal drive to update (KorvexCmd index builds one)\n");
        worse(kExitFailure);
    }
    // The console break was given g_stop, so it is removed before the event handle is closed.
    remove_console_break();
    root.close_data_root();
    CloseHandle(g_stop);
    g_stop = nullptr;
    return result;
}

constexpr const wchar_t* kUpdateHelp =
    L"Brings the file-name index of each drive named up to date without rebuilding it: one whole crawl compares\n"
    L"every folder on disk with the index and applies each difference (entries added, removed, changed), then\n"
    L"the new names get their word-index segments and small segments are merged. LETTER is a drive letter (\"D\",\n"
    L"\"D:\" or \"D:\\\"); without one every indexed internal drive is updated. The drive must have been indexed\n"
    L"(KorvexCmd index). Prints per drive the entries added, removed and changed, the time, and the folders and\n"
    L"entries looked at. What could not be brought up to date is named on stderr with its reason (the first\n"
    L"five, and the count of the rest), and so are entries no path can name (260 or more characters, a \\ or /\n"
    L"in the name), which the index leaves out as the full build does. Ctrl+C stops; what was applied is kept.\n"
    L"\nOptions:\n"
    KORVEX_HELP_DATA_ROOT
    L"  --verbose        print each change applied (\"added\", \"removed\" or \"changed\" and the path), name every\n"
    L"                   entry that could not be brought up to date, and say where the time went\n"
    L"\nExit codes: 0 up to date; 1 done, but the index leaves out entries or folders: ones no path can name, or\n"
    L"that could not be read or brought up to date (said on stderr); 2 bad usage, no index or a failure.\n";

}  // namespace

KORVEX_VERB_HELP(update, L"update",
                 L"update [--data-root DIR] [--verbose] [LETTER...]  bring the index of drives up to date by a crawl, without a "
                 L"rebuild",
                 kUpdateHelp, run_update);
