// KorvexCmd watch: keeps the index of drives current as Korvex does, and shows each
// change as it is applied.
//
//   KorvexCmd watch [--data-root DIR] [LETTER...]
//
// The watcher of each drive, a notification thread that polls it, and the applier
// thread (index/changes/). Watching starts with an urgent crawl of each drive, since
// what changed while nothing watched is known to no one; the crawl also lists every
// folder, which some systems need before they report changes inside folders that
// existed when the watch began. Runs until standard input ends or Ctrl+C; the queue
// left is saved to "wfc.dat" and loaded at the next start.
#include <windows.h>

#include <cstdint>

#include "cli/options.h"
#include "cli/segment_stage.h"
#include "cli/verbs.h"
#include "core/clock.h"
#include "core/locks.h"
#include "core/text.h"
#include "core/threads.h"
#include "index/changes/change_applier.h"
#include "index/changes/change_queue.h"
#include "index/changes/change_watcher.h"
#include "index/changes/folder_crawl.h"
#include "index/drives/data_root.h"
#include "index/names/name_maintenance.h"

namespace {

HANDLE g_stop = nullptr;

int usage_watch() {
    print_verb_help(L"watch", true);
    return kExitFailure;
}

struct WatchContext {
    DataRoot* root;
    ApplyStats stats;
    bool busy = false;   // changes applied since the last "settled" line
};

void print_totals(const wchar_t* head, const ApplyStats& stats) {
    wchar_t a[32], g[32], f[32];
    out_printf(L"%ls%ls changes applied, %ls already gone (%ls failed)", head, count_text(stats.applied, a),
               count_text(stats.gone, g), count_text(stats.failed, f));
    if (stats.losses > 0) out_printf(L"; changes lost by the system found %lld times and crawled", (long long)stats.losses);
    out_printf(L"\n");
}

const wchar_t* action_text(int action) {
    switch (action) {
    case kChangeAdded: return L"added";
    case kChangeRemoved: return L"removed";
    case kChangeModified: return L"changed";
    default: return L"moved";
    }
}

void print_applied(void*, const AppliedChange& c) {
    // A change already settled (a file made and deleted again before it was applied)
    // is only counted.
    if (c.gone) return;
    long long waited = c.queued_at > 0 ? (long long)(c.done_at - c.queued_at) : -1;
    wchar_t ms[24] = L"saved";
    if (waited >= 0) swprintf(ms, 24, L"%lld ms", waited);
    if (c.old_path)
        out_printf(L"%-8ls %ls -> %ls  %ls%ls\n", action_text(c.action), c.old_path, c.path, ms,
                   c.ok ? L"" : L"  FAILED");
    else
        out_printf(L"%-8ls %ls  %ls%ls\n", action_text(c.action), c.path, ms, c.ok ? L"" : L"  FAILED");
}

DWORD WINAPI notify_thread(void* context) {
    auto* root = static_cast<DataRoot*>(context);
    while (!is_signalled(g_stop)) poll_watchers(root, 1);
    return 0;
}

DWORD WINAPI applier_thread(void* context) {
    auto* c = static_cast<WatchContext*>(context);
    ApplyOptions options;
    options.stop_event = g_stop;
    options.on_applied = print_applied;
    options.stats = &c->stats;
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    while (!is_signalled(g_stop)) {
        int64_t crawled_before = c->stats.crawled;
        int work = applier_round(c->root, options);
        if (work > 0) c->busy = true;
        if (c->stats.crawled != crawled_before) {
            // Tell when the urgent crawls are through.
            bool crawling = false;
            {
                ScopedLock lock(&c->root->index_lock);
                for (int i = 0; i < c->root->drive_count; ++i)
                    crawling = crawling || c->root->drives[i]->urgent_crawl.folders.count > 0;
            }
            if (!crawling) {
                wchar_t n[32];
                out_printf(L"crawl: %ls folders compared with the disk\n", count_text(c->stats.crawled, n));
            }
        }
        if (work == 0 && c->busy && changes_settled(c->root)) {
            // Everything seen so far is in the index: one line, for whoever waits on it.
            c->busy = false;
            print_totals(L"settled: ", c->stats);
        }
        flush_output();
        if (work == 0) Sleep(1);
    }
    return 0;
}

// Ends the watch when standard input ends (a closed pipe, end of file).
DWORD WINAPI input_thread(void*) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[256];
    DWORD got = 0;
    while (input && input != INVALID_HANDLE_VALUE && ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    SetEvent(g_stop);
    return 0;
}

int run_watch(int argc, wchar_t** argv) {
    CommonOptions common;
    argc = take_common_options(argc, argv, &common);
    if (argc < 0) return usage_watch();
    wchar_t letters[27] = {};
    int letter_count = parse_drive_letters(L"watch", argc, argv, letters);
    if (letter_count < 0) return usage_watch();

    DataRoot root;
    apply_common_options(common, &root);
    plug_in_content_sources(&root);
    install_maintenance_hooks(&root.hooks);
    install_change_hooks(&root);
    if (!root.open_data_root(letter_count ? letters : nullptr)) {
        print_data_root_failure(L"KorvexCmd watch", root);
        return kExitFailure;
    }
    print_root_notes(L"KorvexCmd watch", root);

    int watched = 0;
    bool ok = true;
    for (int i = 0; i < root.drive_count; ++i) {
        DriveIndex* d = root.drives[i];
        wchar_t letter = d->volume.letter;
        bool named = letter && text_find_char(letters, to_upper_ascii(letter));
        if (letter_count > 0 && !named) {
            close_watcher(&root, d);
            continue;
        }
        if (!d->present || !d->index_names) continue;
        // The index of a drive is opened by whoever maintains it.
        if (d->has_folder() && !d->files_open()) {
            ScopedLock lock(&root.index_lock);
            open_drive_files(d);
        }
        if (!d->files_open()) {
            if (named || letter_count == 0)
                err_printf(L"KorvexCmd watch: %c: has no file-name index to keep current (KorvexCmd index %c builds "
                           L"it)\n",
                           letter, letter);
            ok = ok && !named;
            close_watcher(&root, d);
            continue;
        }
        if (!d->watcher.watching) {
            err_printf(L"KorvexCmd watch: %c: cannot be watched (%ls)\n", letter,
                       d->volume.internal ? L"the system refuses to report its changes" : L"a removable drive");
            ok = false;
            continue;
        }
        int saved = queued_change_count(&root, d);
        if (saved > 0) out_printf(L"%c: %d changes saved by the last watch are applied first\n", letter, saved);
        {
            ScopedLock lock(&root.index_lock);
            push_urgent_folder(d, 0);
        }
        out_printf(L"%c: watching; the index is compared with the disk first\n", letter);
        ++watched;
    }
    for (int k = 0; k < letter_count; ++k) {
        int i = root.find_drive(letters[k]);
        if (i < 0 || !root.drives[i]->present) {
            err_printf(L"KorvexCmd watch: %c: is not a mounted local fixed volume\n", letters[k]);
            ok = false;
        }
    }
    if (watched == 0 || !ok) {
        if (watched == 0) err_printf(L"KorvexCmd watch: nothing to watch\n");
        root.close_data_root();
        return kExitFailure;
    }
    flush_output();

    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    install_console_break(g_stop);
    WatchContext context{&root, {}, false};
    HANDLE threads[3] = {CreateThread(nullptr, 0, notify_thread, &root, 0, nullptr),
                         CreateThread(nullptr, 0, applier_thread, &context, 0, nullptr),
                         CreateThread(nullptr, 0, input_thread, nullptr, 0, nullptr)};
    if (!threads[0] || !threads[1]) SetEvent(g_stop);
    WaitForSingleObject(g_stop, INFINITE);
    wait_or_kill_thread(threads[0], 5000);
    wait_or_kill_thread(threads[1], 5000);
    // The input thread may sit in a read that never ends: it goes with the process.
    if (threads[2]) CloseHandle(threads[2]);
    remove_console_break();

    int left = 0;
    for (int i = 0; i < root.drive_count; ++i) left += queued_change_count(&root, root.drives[i]);
    print_totals(L"", context.stats);
    if (!left) out_printf(L"nothing left in the queue\n");
    if (left) out_printf(L"%d changes not yet applied are saved for the next start\n", left);
    flush_output();
    root.close_data_root();
    CloseHandle(g_stop);
    g_stop = nullptr;
    return context.stats.failed > 0 ? kExitFailure : kExitOk;
}

constexpr const wchar_t* kWatchHelp =
    L"Keeps the file-name index of each drive named current as Korvex does: the system's change notifications for\n"
    L"the whole volume go into the drive's change queue, and the applier turns them into record updates and name\n"
    L"segments (small segments are merged). Each drive is first compared with the disk (a crawl), for what\n"
    L"changed while nothing watched. Prints one line per applied change: the action (added, removed, changed,\n"
    L"moved), the path, and the milliseconds from the notification to the record and its name segment being\n"
    L"written (\"saved\" for a change loaded from the last watch). Changes already settled (a file made and deleted\n"
    L"again before its addition was applied) are only counted. Whenever every change seen is applied, a line\n"
    L"\"settled: ...\" gives the totals. LETTER is a drive letter; without one every\n"
    L"indexed internal drive is watched. Runs until standard input ends or Ctrl+C; changes not yet applied are\n"
    L"saved in the drive folder (\"wfc.dat\") and applied at the next start.\n"
    L"\nOptions:\n"
    KORVEX_HELP_DATA_ROOT
    L"\nExit codes: 0 ended with every change applied or saved, 2 bad usage, a drive without an index or that\n"
    L"cannot be watched, or a change that could not be applied.\n";

}  // namespace

KORVEX_VERB_HELP(watch, L"watch",
                 L"watch [--data-root DIR] [LETTER...]  keep the index of drives current and show each change",
                 kWatchHelp, run_watch);
