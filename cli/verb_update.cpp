// KorvexCmd update: brings the index of drives up to date without a rebuild.
//
//   KorvexCmd update [--data-root DIR] [LETTER...]
//
// One whole folder crawl of each drive applies every difference between the disk and
// the index (index/changes/folder_crawl.h), then the new names get their segments and
// the small segments are merged.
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

constexpr int kExitIncomplete = 3;

HANDLE g_stop = nullptr;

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
    int64_t start = tick64();
    // A crawl left half done by an earlier run starts over: this one is to be whole.
    {
        ScopedLock lock(&root->index_lock);
        drive->normal_crawl.free_all();
    }
    bool crawled = crawl_all(root, drive, false, options);
    ApplyOptions names;
    names.stop_event = g_stop;
    ApplyStats segment_stats;
    names.stats = &segment_stats;
    bool named = crawled && index_new_names(root, drive, names);
    int64_t took = tick64() - start;
    if (!crawled) {
        err_printf(L"KorvexCmd update: %c: %ls; what was applied so far is kept\n", letter,
                   is_signalled(g_stop) ? L"stopped" : L"the index files are not open");
        return kExitFailure;
    }
    wchar_t a[32], r[32], c[32], f[32], e[32];
    out_printf(L"%c: %ls added, %ls removed, %ls changed in %lld.%03lld s (%ls folders, %ls entries)\n", letter,
               count_text(stats.added, a), count_text(stats.removed, r), count_text(stats.changed, c),
               (long long)(took / 1000), (long long)(took % 1000), count_text(stats.folders, f),
               count_text(stats.entries, e));
    if (!named) {
        err_printf(L"KorvexCmd update: %c: the name segments of the new entries could not be written; they are "
                   L"built at the next update or by Korvex\n",
                   letter);
        return kExitFailure;
    }
    if (stats.failed > 0 || stats.unreadable > 0) {
        err_printf(L"KorvexCmd update: %c: %lld entries could not be brought up to date and %lld folders could not "
                   L"be read; the index keeps what it knew of them\n",
                   letter, (long long)stats.failed, (long long)stats.unreadable);
        return kExitIncomplete;
    }
    return kExitOk;
}

int run_update(int argc, wchar_t** argv) {
    CommonOptions common;
    argc = take_common_options(argc, argv, &common);
    if (argc < 0) return usage_update();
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
    auto worse = [&result](int code) {
        if (code == kExitFailure || (code == kExitIncomplete && result == kExitOk)) result = code;
    };
    for (int i = 0; i < root.drive_count && !is_signalled(g_stop); ++i) {
        DriveIndex* d = root.drives[i];
        wchar_t letter = d->volume.letter;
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
            ++updated;
            continue;
        }
        worse(update_drive(&root, d));
        ++updated;
    }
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
    L"(KorvexCmd index). Prints per drive the entries added, removed and changed and the time. Ctrl+C stops;\n"
    L"what was applied is kept.\n"
    L"\nOptions:\n"
    KORVEX_HELP_DATA_ROOT
    L"\nExit codes: 0 up to date, 2 bad usage, no index or a failure, 3 done, but some entries or folders could\n"
    L"not be read (said on stderr).\n";

}  // namespace

KORVEX_VERB_HELP(update, L"update",
                 L"update [--data-root DIR] [LETTER...]  bring the index of drives up to date by a crawl, without a "
                 L"rebuild",
                 kUpdateHelp, run_update);
