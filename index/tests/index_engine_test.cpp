// The index engine: stage rules, the scheduling of indexer_step under a fake clock,
// the holds, and an ordered shutdown with work in flight.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/files.h"
#include "core/locks.h"
#include "core/text.h"
#include "core/tests/support/test_support.h"
#include "index/changes/change_queue.h"
#include "index/changes/folder_crawl.h"
#include "index/drives/drive_commit.h"
#include "index/engine/index_engine.h"
#include "index/names/name_maintenance.h"
#include "index/words/segment_set.h"

namespace {

using testing_support::ScratchDir;
using testing_support::write_file;

struct FakeClock {
    int64_t now = 0;
    int64_t idle = 0;
    uint64_t file_time = 0;
    int64_t free_bytes = -1;   // -1: ask the system
};

int64_t fake_now(void* c) { return static_cast<FakeClock*>(c)->now; }
int64_t fake_idle(void* c) { return static_cast<FakeClock*>(c)->idle; }
uint64_t fake_file_time(void* c) { return static_cast<FakeClock*>(c)->file_time; }
int64_t fake_free(void* c, const wchar_t*) { return static_cast<FakeClock*>(c)->free_bytes; }

// A document's text is its path: the drives' letters are mounted nowhere.
bool file_bytes_text(const wchar_t* path, bool, wchar_t* buffer, int capacity, int* length) {
    *length = text_copy_n(buffer, capacity, path);
    return *length > 0;
}

class EngineFixture {
public:
    ScratchDir dir;
    FakeClock clock;
    IndexEngine engine;
    EngineSettings settings;

    EngineFixture() {
        // Based on the real clock, so that the crawl's own tick readings stay near it.
        clock.now = GetTickCount64();
        clock.idle = 3600000;
        clock.file_time = 133000000000000000ULL;
        settings.start_threads = false;
        settings.background_pacing = false;
        settings.clock.now = fake_now;
        settings.clock.idle_ms = fake_idle;
        settings.clock.file_time_now = fake_file_time;
        settings.clock.free_bytes = fake_free;
        settings.clock.context = &clock;
        // A letter that is mounted nowhere: the drives are the test's own trees.
        settings.letters = L"Q";
        engine.root.places.root_folder.assign(dir.file(L"Korvex.dat").c_str());
        engine.root.hooks.document_text = file_bytes_text;
    }

    bool start() { return engine.start(settings); }

    std::wstring tree(const wchar_t* name) { return dir.file(name); }

    // A tree of files "d<i>\f<j>.txt" with a word in each, standing for a volume.
    std::wstring make_tree(const wchar_t* name, int folders, int files) {
        std::wstring root = dir.file(name);
        CreateDirectoryW(root.c_str(), nullptr);
        for (int i = 0; i < folders; ++i) {
            std::wstring folder = root + L"\\d" + std::to_wstring(i);
            CreateDirectoryW(folder.c_str(), nullptr);
            for (int j = 0; j < files; ++j)
                write_file(folder + L"\\f" + std::to_wstring(j) + L".txt", "word" + std::to_string(j) + " text");
        }
        return root;
    }

    // A drive record over the tree, with a folder in the data root, in stage 1.
    DriveIndex* add_drive(const std::wstring& tree_path, wchar_t letter, bool internal) {
        auto* d = new DriveIndex;
        d->disk_root.assign(tree_path.c_str());
        d->present = true;
        d->index_names = true;
        d->index_content = true;
        d->volume.letter = letter;
        d->volume.internal = internal;
        std::wstring guid = std::wstring(L"\\\\?\\Volume{engine-test-") + letter + L"}\\";
        d->volume.guid_name = _wcsdup(guid.c_str());
        ScopedLock lock(&engine.root.index_lock);
        if (!engine.root.append_drive(d)) {
            delete d;
            return nullptr;
        }
        if (!engine.root.assign_drive_folder(d)) return nullptr;
        d->stage = kStageNames;
        engine.advance_stage(d);
        return d;
    }

    // Steps until the drive is complete (at most limit steps); the stage reached.
    int run_to_complete(DriveIndex* d, int limit = 200) {
        for (int i = 0; i < limit && d->stage != kStageComplete; ++i) engine.indexer_step();
        return d->stage;
    }

    int64_t crawled() const { return engine.counters.crawled_folders; }

    // A new file on disk, recorded as the applier records one (its name and text
    // pending). True when written and recorded.
    bool add_file(DriveIndex* d, const std::wstring& path) {
        ScopedLock lock(&engine.root.index_lock);
        bool is_new = false;
        int32_t record = -1;
        return write_file(path, "new words") && add_path(d, path.c_str(), false, &is_new, &record) && is_new;
    }

    // Steps, the clock moving pace_ms after each (a crawl examines a drive again
    // after its pace), until two steps in a row find nothing to do.
    void settle(int64_t pace_ms = 5, int limit = 400) {
        for (int i = 0, idle_steps = 0; i < limit && idle_steps < 2; ++i) {
            idle_steps = engine.indexer_step() ? 0 : idle_steps + 1;
            clock.now += pace_ms;
        }
    }
    // Steps at the current time only.
    void steps_now(int count = 20) {
        for (int i = 0; i < count; ++i) engine.indexer_step();
    }
    // The end of the drive's last crawl (engine clock), 0 for none.
    int64_t last_crawl_end() {
        DriveStatus status[4];
        int n = engine.drive_status(status, 4);
        return n > 0 ? status[n - 1].last_crawl_end : 0;
    }
};

TEST(IndexEngine, StagesMoveForwardAsWorkIsDoneAndBackWhenRecordsArePendingAgain) {
    EngineFixture f;
    ASSERT_TRUE(f.start());
    std::wstring tree = f.make_tree(L"tree", 3, 5);
    DriveIndex* d = f.add_drive(tree, L'W', true);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->stage, kStageNames);   // no record table yet

    f.engine.indexer_step();            // the full build
    EXPECT_EQ(f.engine.counters.full_builds, 1);
    EXPECT_GE(d->stage, kStageNameSegments);
    ASSERT_TRUE(d->files_open());
    EXPECT_EQ(f.run_to_complete(d), kStageComplete);
    EXPECT_GE(d->segments->count(true), 1);
    EXPECT_GE(d->segments->count(false), 1);

    // A new document makes its name and its text pending: back to stage 2, then
    // through 3 to 4 again.
    ASSERT_TRUE(f.add_file(d, tree + L"\\d0\\new.txt"));
    EXPECT_TRUE(f.engine.advance_stage(d));
    EXPECT_EQ(d->stage, kStageNameSegments);
    f.engine.indexer_step();
    EXPECT_EQ(d->stage, kStageContentSegments);
    EXPECT_EQ(f.run_to_complete(d), kStageComplete);

    // Name indexing switched off: idle.
    {
        ScopedLock lock(&f.engine.root.index_lock);
        d->index_names = false;
    }
    EXPECT_TRUE(f.engine.advance_stage(d));
    EXPECT_EQ(d->stage, kStageIdle);
}

TEST(IndexEngine, ContinuousUserActivityKeepsIndexWorkFromStartingUntil500MsAfter) {
    EngineFixture f;
    ASSERT_TRUE(f.start());
    DriveIndex* d = f.add_drive(f.make_tree(L"tree", 2, 3), L'W', true);
    ASSERT_NE(d, nullptr);
    // Typing: the last input is always a few milliseconds old.
    for (int64_t idle : {0, 120, 30, 499}) {
        f.clock.idle = idle;
        f.engine.user_activity_check();
        EXPECT_TRUE(f.engine.indexer_hold.held()) << idle;
        EXPECT_FALSE(f.engine.indexer_turn()) << idle;
        EXPECT_EQ(d->stage, kStageNames);
    }
    // The hold is raised once however often the check runs.
    EXPECT_EQ(f.engine.indexer_hold.count, 1);
    f.clock.idle = 500;
    f.engine.user_activity_check();
    EXPECT_FALSE(f.engine.indexer_hold.held());
    EXPECT_TRUE(f.engine.indexer_turn());
    EXPECT_EQ(f.engine.counters.full_builds, 1);
    EXPECT_GE(d->stage, kStageNameSegments);
}

TEST(IndexEngine, LowSpaceOnTheDataRootPausesAllIndexWork) {
    EngineFixture f;
    ASSERT_TRUE(f.start());
    DriveIndex* d = f.add_drive(f.make_tree(L"tree", 1, 2), L'W', true);
    ASSERT_NE(d, nullptr);
    f.clock.free_bytes = 0x8000000 - 1;
    EXPECT_FALSE(f.engine.indexer_step());
    EXPECT_EQ(d->stage, kStageNames);
    f.clock.free_bytes = 0x8000000;
    EXPECT_TRUE(f.engine.indexer_step());
    EXPECT_GE(d->stage, kStageNameSegments);
}

TEST(IndexEngine, AFailedFullBuildIsTriedAgainAMinuteLater) {
    EngineFixture f;
    ASSERT_TRUE(f.start());
    DriveIndex* d = f.add_drive(f.dir.file(L"no-such-tree"), L'W', true);
    ASSERT_NE(d, nullptr);
    f.steps_now();
    EXPECT_EQ(f.engine.counters.build_failures, 1);
    EXPECT_EQ(d->stage, kStageNames);
    f.clock.now += 59999;
    f.steps_now();
    EXPECT_EQ(f.engine.counters.build_failures, 1);
    f.clock.now += 1;
    f.steps_now();
    EXPECT_EQ(f.engine.counters.build_failures, 2);
}

TEST(IndexEngine, ARemovableDriveIsCrawledThreeMinutesAfterFirstExaminedThenDaily) {
    EngineFixture f;
    ASSERT_TRUE(f.start());
    DriveIndex* d = f.add_drive(f.make_tree(L"stick", 2, 2), L'R', false);
    ASSERT_NE(d, nullptr);
    f.clock.idle = 3000;
    ASSERT_EQ(f.run_to_complete(d), kStageComplete);   // built and first examined now
    int64_t first = f.clock.now;
    f.settle();
    EXPECT_EQ(f.crawled(), 0);
    f.clock.now = first + 180000 - 1;
    f.steps_now();
    EXPECT_EQ(f.crawled(), 0);
    f.clock.now = first + 180000;
    f.settle();
    EXPECT_EQ(f.crawled(), 3);   // the root and its two folders
    EXPECT_EQ(d->normal_crawl.folders.count, 0);

    // Then a day later, not before.
    int64_t ended = f.last_crawl_end();
    ASSERT_GT(ended, first);
    f.clock.now = ended + 86400000 - 1;
    f.steps_now();
    EXPECT_EQ(f.crawled(), 3);
    f.clock.now = ended + 86400000;
    f.settle();
    EXPECT_EQ(f.crawled(), 6);
}

TEST(IndexEngine, AnInternalDriveIsCrawledOnlyAfterThirtySecondsWithoutInput) {
    EngineFixture f;
    ASSERT_TRUE(f.start());
    DriveIndex* d = f.add_drive(f.make_tree(L"tree", 1, 2), L'W', true);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(f.run_to_complete(d), kStageComplete);
    // Right after its build the watched drive is compared with the disk at once
    // (changes made during the walk), whether or not the user is idle.
    f.clock.idle = 0;
    f.settle();
    EXPECT_EQ(f.crawled(), 2);
    f.clock.now += 1800000;
    f.clock.idle = 29999;
    f.steps_now();
    EXPECT_EQ(f.crawled(), 2);
    f.clock.idle = 30000;
    f.settle(100);
    EXPECT_EQ(f.crawled(), 4);
}

TEST(IndexEngine, WithAutoUpdateOffOnlyUpdateNowAndUrgentCrawlsRun) {
    EngineFixture f;
    f.settings.auto_update = false;
    ASSERT_TRUE(f.start());
    DriveIndex* d = f.add_drive(f.make_tree(L"tree", 2, 2), L'W', true);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(f.run_to_complete(d), kStageComplete);
    f.settle();   // the urgent crawl after the build
    int64_t after_build = f.crawled();
    EXPECT_EQ(after_build, 3);
    f.clock.now += 7LL * 86400000;
    f.steps_now();
    EXPECT_EQ(f.crawled(), after_build);

    // An urgent folder (a watcher overflow, a recent document) is still crawled.
    {
        ScopedLock lock(&f.engine.root.index_lock);
        ASSERT_TRUE(push_urgent_folder(d, 0));
    }
    f.settle();
    EXPECT_EQ(f.crawled(), after_build + 3);
    int64_t after_urgent = f.crawled();

    EXPECT_TRUE(f.engine.update_now(L'W'));
    f.settle();
    EXPECT_EQ(f.crawled(), after_urgent + 3);
    EXPECT_FALSE(d->update_now);   // the crawl ended
    f.clock.now += 7LL * 86400000;
    f.steps_now();
    EXPECT_EQ(f.crawled(), after_urgent + 3);
}

TEST(IndexEngine, WorkModeTwoLoadsEverySegmentOneEvery300Ms) {
    EngineFixture f;
    ASSERT_TRUE(f.start());
    std::wstring tree = f.make_tree(L"tree", 2, 3);
    DriveIndex* d = f.add_drive(tree, L'W', true);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(f.run_to_complete(d), kStageComplete);
    // One more segment of each kind, and no merging, so that several segments wait:
    // every step that built a segment made merging due again.
    ASSERT_TRUE(f.add_file(d, tree + L"\\late.txt"));
    f.engine.advance_stage(d);
    for (int i = 0; i < 100 && d->stage != kStageComplete; ++i) {
        {
            ScopedLock lock(&f.engine.root.index_lock);
            d->name_retry = d->content_retry = f.clock.now + 1000000000LL;
        }
        f.engine.indexer_step();
    }
    ASSERT_EQ(d->stage, kStageComplete);
    d->name_retry = d->content_retry = f.clock.now + 1000000000LL;
    int segments = d->segments->count(true) + d->segments->count(false);
    ASSERT_GE(segments, 3);

    f.engine.set_work_mode(kWorkModeFastNames);
    f.settle(0);
    EXPECT_EQ(f.engine.counters.preloaded, 1);   // names only, one per 300 ms
    f.clock.now += 299;
    f.settle(0);
    EXPECT_EQ(f.engine.counters.preloaded, 1);
    f.clock.now += 1;
    f.settle(0);
    EXPECT_EQ(f.engine.counters.preloaded, d->segments->count(true));

    f.engine.set_work_mode(kWorkModeFastContent);
    for (int i = 0; i < segments; ++i) {
        f.settle(0);
        f.clock.now += 300;
    }
    EXPECT_EQ(f.engine.counters.preloaded, segments);
    for (int e = 0; e < d->segments->entries.count; ++e)
        if (d->segments->valid(e)) {
            EXPECT_TRUE(d->segments->entries[e].loaded) << e;
        }

    // Back to mode 0: what is loaded stays loaded, nothing more is loaded.
    f.engine.set_work_mode(kWorkModeLeastMemory);
    f.clock.now += 60000;
    f.settle(0);
    EXPECT_EQ(f.engine.counters.preloaded, segments);
    for (int e = 0; e < d->segments->entries.count; ++e)
        if (d->segments->valid(e)) {
            EXPECT_TRUE(d->segments->entries[e].loaded) << e;
        }
}

TEST(IndexEngine, SearchesHoldTheIndexWorkOnlyWhileTheyRun) {
    EngineFixture f;
    ASSERT_TRUE(f.start());
    struct Seen {
        IndexEngine* engine;
        bool indexer, applier;
    } seen{&f.engine, false, false};
    EXPECT_TRUE(f.engine.with_index(
        [](DataRoot*, void* c) {
            auto* s = static_cast<Seen*>(c);
            s->indexer = s->engine->indexer_hold.held();
            s->applier = s->engine->applier_hold.held();
            return true;
        },
        &seen));
    EXPECT_TRUE(seen.indexer);
    EXPECT_TRUE(seen.applier);
    EXPECT_FALSE(f.engine.indexer_hold.held());
    EXPECT_FALSE(f.engine.applier_hold.held());
    // A search that fails releases them too; an engine that is shut down runs none.
    EXPECT_FALSE(f.engine.with_index([](DataRoot*, void*) { return false; }, nullptr));
    EXPECT_FALSE(f.engine.indexer_hold.held());
    f.engine.shutdown();
    EXPECT_FALSE(f.engine.with_index([](DataRoot*, void*) { return true; }, nullptr));
}

TEST(IndexEngine, PauseRequestIsAcknowledgedBetweenSteps) {
    EngineFixture f;
    ASSERT_TRUE(f.start());
    DriveIndex* d = f.add_drive(f.make_tree(L"tree", 1, 1), L'W', true);
    ASSERT_NE(d, nullptr);
    SetEvent(f.engine.root.pause.request);
    EXPECT_TRUE(f.engine.indexer_turn());
    EXPECT_EQ(WaitForSingleObject(f.engine.root.pause.acknowledged, 0), WAIT_OBJECT_0);
    // Paused: nothing is built until the handshake ends.
    EXPECT_FALSE(f.engine.indexer_turn());
    EXPECT_EQ(d->stage, kStageNames);
    f.engine.root.pause.end();
    EXPECT_TRUE(f.engine.indexer_turn());
    EXPECT_GE(d->stage, kStageNameSegments);
}

// Files a drive folder must not hold after an ordered end: work files of a step that
// was cut short.
int leftover_work_files(const std::wstring& folder) {
    int n = 0;
    for (const wchar_t* pattern : {L"tmp-*", L"*.tmp", L"bk-*"}) {
        FileFinder finder;
        if (!finder.first((folder + L"\\" + pattern).c_str())) continue;
        do {
            if (!finder.is_dot_entry()) ++n;
        } while (finder.next());
    }
    return n;
}

// Every file of a drive folder (not its sub-folders) with its bytes.
std::map<std::wstring, std::string> folder_files(const std::wstring& folder) {
    std::map<std::wstring, std::string> files;
    FileFinder finder;
    if (!finder.first((folder + L"\\*").c_str())) return files;
    do {
        if (finder.is_dot_entry() || finder.is_folder()) continue;
        std::wstring name = finder.name();
        files[name] = testing_support::read_file(folder + L"\\" + name);
    } while (finder.next());
    return files;
}

// Makes the drive folder hold exactly these files again, and the drive wait for its
// full build (the record table is what the engine looks for).
void restore_folder(IndexEngine* engine, DriveIndex* d, const std::map<std::wstring, std::string>& files) {
    ScopedLock lock(&engine->root.index_lock);
    close_drive_files(d);
    if (d->segments) d->segments->clear();
    std::wstring folder = d->folder_path.c_str();
    testing_support::remove_tree(folder + L"\\tmp-rebuild");
    for (const auto& item : folder_files(folder)) DeleteFileW((folder + L"\\" + item.first).c_str());
    for (const auto& item : files) testing_support::write_file(folder + L"\\" + item.first, item.second);
    d->stage = kStageNames;
}

TEST(IndexEngine, AFullBuildKilledAtAnyFileStepLeavesTheOldIndexOrTheNewOneNeverAMix) {
    EngineFixture f;
    ASSERT_TRUE(f.start());
    std::wstring tree = f.make_tree(L"tree", 3, 4);
    DriveIndex* d = f.add_drive(tree, L'W', true);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(f.run_to_complete(d), kStageComplete);
    std::wstring folder = d->folder_path.c_str();
    // The old index: complete with its segments, but for its record table, so that
    // the engine builds the drive again.
    {
        ScopedLock lock(&f.engine.root.index_lock);
        close_drive_files(d);
    }
    ASSERT_TRUE(DeleteFileW((folder + L"\\file2.idx").c_str()));
    const auto old_files = folder_files(folder);
    ASSERT_TRUE(old_files.count(L"file3.dat") && old_files.count(L"file4.idx"));
    ASSERT_TRUE(write_file(tree + L"\\d1\\added-since.txt", "new"));

    // The new index as an undisturbed build leaves it.
    restore_folder(&f.engine, d, old_files);
    f.engine.indexer_step();
    ASSERT_EQ(f.engine.counters.full_builds, 1 + 1);
    {
        ScopedLock lock(&f.engine.root.index_lock);
        close_drive_files(d);
    }
    const auto new_files = folder_files(folder);
    ASSERT_TRUE(new_files.count(L"file2.idx"));
    ASSERT_NE(new_files.at(L"file3.dat"), old_files.at(L"file3.dat"));

    // A process killed at a step: that step and every later one of its kind fail,
    // then the next start settles the folder.
    struct Kill {
        int kind;
        const char* what;
    };
    for (Kill kill : {Kill{kFaultReplace, "replace"}, Kill{kFaultFlush, "flush"}, Kill{kFaultCreate, "create"},
                      Kill{kFaultWrite, "write"}}) {
        bool reached_the_end = false;
        int moves_finished = 0;
        for (int nth = 1; nth <= 60 && !reached_the_end; ++nth) {
            SCOPED_TRACE(testing::Message() << "killed at " << kill.what << " " << nth);
            restore_folder(&f.engine, d, old_files);
            f.clock.now += 60001;   // past the retry pause of a failed build
            set_file_fault(kill.kind, nth, ERROR_ACCESS_DENIED, true);
            f.engine.indexer_step();
            reached_the_end = file_faults_fired(kill.kind) == 0;
            clear_file_faults();
            if (commit_pending(folder.c_str())) {
                // Committed, not all moved in: the engine's next step finishes the move
                // without walking the drive again.
                int64_t builds = f.engine.counters.full_builds;
                f.engine.indexer_step();
                EXPECT_EQ(f.engine.counters.full_builds, builds);
                EXPECT_FALSE(commit_pending(folder.c_str()));
                ++moves_finished;
            }
            {
                ScopedLock lock(&f.engine.root.index_lock);
                close_drive_files(d);
            }
            settle_drive_folder(folder.c_str(), true);
            auto now_files = folder_files(folder);
            EXPECT_TRUE(now_files == old_files || now_files == new_files)
                << (now_files.count(L"file2.idx") ? "new record table beside other files" : "old files changed");
            EXPECT_FALSE(path_exists((folder + L"\\tmp-rebuild").c_str()));
        }
        EXPECT_TRUE(reached_the_end) << kill.what;
        if (kill.kind == kFaultReplace) {
            EXPECT_GT(moves_finished, 0);
        }
    }
}

TEST(IndexEngine, AnOrderedShutdownWithWorkInFlightSavesTheQueueAndLeavesNoTornFile) {
    ScratchDir keep;
    std::wstring name_a;
    {
        EngineFixture f;
        f.settings.start_threads = true;
        f.settings.clock = EngineClock{};
        ASSERT_TRUE(f.start());
        // The applier is held throughout, so that the changes below wait in the queue.
        f.engine.hold_applier(true);
        std::wstring tree_a = f.make_tree(L"a", 4, 5);
        std::wstring tree_b = f.make_tree(L"b", 20, 100);
        DriveIndex* a = f.add_drive(tree_a, L'W', true);
        ASSERT_NE(a, nullptr);
        name_a = a->folder_name.c_str();
        for (int i = 0; i < 30000 && a->stage != kStageComplete; ++i) Sleep(1);
        ASSERT_EQ(a->stage, kStageComplete);
        {
            ScopedLock list(&f.engine.root.drive_list_lock);
            for (int i = 0; i < 20; ++i) {
                std::wstring path = tree_a + L"\\d0\\queued" + std::to_wstring(i) + L".txt";
                ASSERT_TRUE(append_change(a, kChangeAdded, path.c_str(), int(path.size()), GetTickCount64()));
            }
        }
        // Drive b's full build starts; the end comes while it runs.
        DriveIndex* b = f.add_drive(tree_b, L'V', true);
        ASSERT_NE(b, nullptr);
        std::wstring folder_a = a->folder_path.c_str(), folder_b = b->folder_path.c_str();
        for (int i = 0; i < 5000 && !path_exists((folder_b + L"\\tmp-rebuild\\tmp-file2.idx").c_str()); ++i) Sleep(1);
        f.engine.shutdown();
        EXPECT_FALSE(path_exists(f.dir.file(L"Korvex.dat\\vorturn.on").c_str()));   // a clean end
        EXPECT_TRUE(path_exists((folder_a + L"\\wfc.dat").c_str()));
        EXPECT_EQ(leftover_work_files(folder_a), 0);
        EXPECT_EQ(leftover_work_files(folder_b), 0);
        // The trees and the root stay for the next start.
        ASSERT_TRUE(MoveFileW(f.dir.path().c_str(), keep.file(L"run").c_str()));
        CreateDirectoryW(f.dir.path().c_str(), nullptr);
    }
    // The next start finds drive a's queue, and drive b either whole or not built.
    std::wstring run = keep.file(L"run");
    IndexEngine engine;
    engine.root.places.root_folder.assign((run + L"\\Korvex.dat").c_str());
    EngineSettings settings;
    settings.start_threads = false;
    settings.letters = L"Q";
    ASSERT_TRUE(engine.start(settings));
    EXPECT_FALSE(engine.root.unclean);
    ASSERT_EQ(engine.root.drive_count, 2);
    int queued = 0;
    for (int i = 0; i < engine.root.drive_count; ++i) {
        DriveIndex* d = engine.root.drives[i];
        bool is_a = text_compare_nocase(d->folder_name.c_str(), name_a.c_str()) == 0;
        {
            ScopedLock lock(&engine.root.index_lock);
            d->disk_root.assign((run + (is_a ? L"\\a" : L"\\b")).c_str());
            d->present = true;
            d->volume.internal = true;
            d->volume.letter = is_a ? L'W' : L'V';
            d->stage = kStageNames;
            engine.advance_stage(d);
        }
        wchar_t table[kPathUnits];
        bool built = d->file_path(L"file2.idx", table) && path_exists(table);
        EXPECT_EQ(d->files_open(), built) << is_a;
        if (is_a) {
            EXPECT_TRUE(built);
            ASSERT_TRUE(d->hooks && d->hooks->open_watcher && d->hooks->open_watcher(&engine.root, d));
            queued += queued_change_count(&engine.root, d);
        }
    }
    EXPECT_EQ(queued, 20);
    engine.shutdown();
}

}  // namespace
