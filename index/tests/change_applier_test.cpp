// Queued changes applied to the index, and the folder crawl that repairs what the
// watcher missed.
#include <gtest/gtest.h>

#include "index/changes/change_applier.h"
#include "index/changes/folder_crawl.h"
#include "index/changes/folder_snapshot.h"
#include "index/names/name_records.h"
#include "index/tests/change_fixture.h"

namespace {

using change_testing::WatchedTree;

struct Applied {
    std::vector<AppliedChange> changes;
    std::vector<std::wstring> paths;
};

void remember(void* context, const AppliedChange& c) {
    auto* a = static_cast<Applied*>(context);
    a->changes.push_back(c);
    a->paths.push_back(c.path);
}

struct Applier {
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ApplyStats stats;
    Applied applied;
    ApplyOptions options;
    Applier() {
        options.stop_event = stop;
        options.stats = &stats;
        options.on_applied = remember;
        options.context = &applied;
    }
    ~Applier() { CloseHandle(stop); }
    int apply(WatchedTree& t) { return apply_changes(&t.root, t.drive, options); }
};

bool queue(WatchedTree& t, int action, const std::wstring& relative) {
    return queue_change(&t.root, L'W', action, t.path(relative).c_str());
}

uint16_t name_segment_of(WatchedTree& t, int32_t record) {
    ScopedLock lock(&t.root.index_lock);
    RecordView view;
    if (!read_record(record, t.drive->files.record_table.handle, t.drive->files.name_store.handle, &view)) return 0;
    return view.name_segment;
}

TEST(ChangeApplier, AnAddedFileIsRecordedAndNamedInASegmentAtOnce) {
    WatchedTree t({L"docs\\"});
    ASSERT_TRUE(t.ready);
    ASSERT_TRUE(t.make(L"docs\\report.txt"));
    ASSERT_TRUE(t.make(L"new\\"));
    ASSERT_TRUE(t.make(L"new\\inside.txt"));
    ASSERT_TRUE(queue(t, kChangeAdded, L"docs\\report.txt"));
    ASSERT_TRUE(queue(t, kChangeAdded, L"new"));
    Applier a;
    EXPECT_EQ(a.apply(t), 2);
    int32_t report = t.record_of(L"docs\\report.txt");
    ASSERT_GE(report, 0);
    EXPECT_NE(name_segment_of(t, report), kNoSegment);
    EXPECT_GE(a.stats.segments, 1);
    ASSERT_EQ(a.applied.changes.size(), 2u);
    EXPECT_EQ(a.applied.changes[0].action, kChangeAdded);
    EXPECT_GE(a.applied.changes[0].done_at, a.applied.changes[0].queued_at);
    EXPECT_GT(a.applied.changes[0].queued_at, 0);
    // The new folder's contents were queued by the addition and come next round.
    EXPECT_EQ(t.record_of(L"new\\inside.txt"), -1);
    EXPECT_EQ(a.apply(t), 1);
    EXPECT_GE(t.record_of(L"new\\inside.txt"), 0);
    EXPECT_EQ(t.index_paths(), t.disk_paths());
}

TEST(ChangeApplier, SavingADocumentSeveralTimesGivesOneUpdate) {
    WatchedTree t({L"letter.doc"});
    ASSERT_TRUE(t.ready);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(t.make(L"letter.doc", std::string(size_t(100 * (i + 1)), 'x')));
        ASSERT_TRUE(queue(t, kChangeModified, L"letter.doc"));
    }
    Applier a;
    EXPECT_EQ(a.apply(t), 1);
    ASSERT_EQ(a.applied.changes.size(), 1u);
    EXPECT_EQ(a.applied.changes[0].action, kChangeModified);
    ScopedLock lock(&t.root.index_lock);
    RecordView view;
    ASSERT_TRUE(read_record(t.record_of(L"letter.doc"), t.drive->files.record_table.handle,
                            t.drive->files.name_store.handle, &view));
    EXPECT_EQ(view.size, 500);
}

TEST(ChangeApplier, ADeletionIntoTheRecycleBinIsKeptAsAMove) {
    WatchedTree t({L"docs\\", L"docs\\plan.txt", L"docs\\other.txt", L"$Recycle.Bin\\", L"$Recycle.Bin\\S-1-5-21-7\\"});
    ASSERT_TRUE(t.ready);
    int32_t plan = t.record_of(L"docs\\plan.txt");
    int32_t other = t.record_of(L"docs\\other.txt");
    ASSERT_GE(plan, 0);
    ASSERT_TRUE(MoveFileW(t.path(L"docs\\plan.txt").c_str(), t.path(L"$Recycle.Bin\\S-1-5-21-7\\$RX1.txt").c_str()));
    ASSERT_TRUE(MoveFileW(t.path(L"docs\\other.txt").c_str(), t.path(L"moved.txt").c_str()));
    // As the system reports a move across folders: a removal, then the addition
    // (here with the bin's info file and a modification in between).
    ASSERT_TRUE(t.make(L"$Recycle.Bin\\S-1-5-21-7\\$IX1.txt"));
    ASSERT_TRUE(queue(t, kChangeRemoved, L"docs\\plan.txt"));
    ASSERT_TRUE(queue(t, kChangeModified, L"docs"));
    ASSERT_TRUE(queue(t, kChangeAdded, L"$Recycle.Bin\\S-1-5-21-7\\$RX1.txt"));
    ASSERT_TRUE(queue(t, kChangeAdded, L"$Recycle.Bin\\S-1-5-21-7\\$IX1.txt"));
    ASSERT_TRUE(queue(t, kChangeRemoved, L"docs\\other.txt"));
    ASSERT_TRUE(queue(t, kChangeAdded, L"moved.txt"));
    Applier a;
    a.apply(t);
    EXPECT_EQ(a.stats.moved_to_bin, 1);
    EXPECT_EQ(a.stats.failed, 0);
    EXPECT_EQ(t.record_of(L"$Recycle.Bin\\S-1-5-21-7\\$RX1.txt"), plan) << "the record moved into the bin";
    EXPECT_EQ(t.record_of(L"docs\\plan.txt"), -1);
    // A move elsewhere is a deletion and a new record.
    EXPECT_EQ(t.record_of(L"docs\\other.txt"), -1);
    EXPECT_GE(t.record_of(L"moved.txt"), 0);
    EXPECT_EQ(t.index_paths(), t.disk_paths());
    (void)other;
}

TEST(ChangeApplier, RecycleBinPaths) {
    WatchedTree t({});
    ASSERT_TRUE(t.ready);
    struct {
        const wchar_t* relative;
        bool in_bin;
    } cases[] = {
        {L"$Recycle.Bin\\S-1-5-21-7\\$R1.txt", true}, {L"$RECYCLE.BIN\\s-1-5\\x\\y", true},
        {L"RECYCLER\\S-1-5-21\\Dc1.txt", true},       {L"$Recycle.Bin\\S-1-5-21-7", false},
        {L"$Recycle.Bin\\desktop.ini", false},        {L"docs\\$Recycle.Bin\\S-1\\a", false},
        {L"Recycled\\S-1\\a", false},
    };
    for (auto& c : cases) EXPECT_EQ(in_recycle_bin(t.drive, t.path(c.relative).c_str()), c.in_bin) << c.relative;
}

TEST(ChangeApplier, RenamesAndRemovals) {
    WatchedTree t({L"a\\", L"a\\one.txt", L"a\\sub\\", L"a\\sub\\two.txt", L"b.txt", L"c.txt"});
    ASSERT_TRUE(t.ready);
    int32_t folder = t.record_of(L"a");
    ASSERT_TRUE(MoveFileW(t.path(L"a").c_str(), t.path(L"renamed").c_str()));
    ASSERT_TRUE(DeleteFileW(t.path(L"b.txt").c_str()));
    ASSERT_TRUE(DeleteFileW(t.path(L"c.txt").c_str()));
    ASSERT_TRUE(queue(t, kChangeRenamedOld, L"a"));
    ASSERT_TRUE(queue(t, kChangeRenamedNew, L"renamed"));
    ASSERT_TRUE(queue(t, kChangeRemoved, L"b.txt"));
    // The new name of this rename was lost: the old one is gone all the same.
    ASSERT_TRUE(queue(t, kChangeRenamedOld, L"c.txt"));
    Applier a;
    a.apply(t);
    EXPECT_EQ(t.record_of(L"renamed"), folder) << "a renamed folder keeps its record and its subtree";
    EXPECT_GE(t.record_of(L"renamed\\sub\\two.txt"), 0);
    EXPECT_EQ(t.index_paths(), t.disk_paths());
}

bool set_folder_written(const std::wstring& folder, int year) {
    HANDLE h = CreateFileW(folder.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    SYSTEMTIME when{};
    when.wYear = WORD(year);
    when.wMonth = 6;
    when.wDay = 1;
    FILETIME written;
    bool ok = SystemTimeToFileTime(&when, &written) && SetFileTime(h, nullptr, nullptr, &written);
    CloseHandle(h);
    return ok;
}

// Runs the applier's rounds until everything queued, judged and crawled is done
// (the queue's waiting times skipped). False when it does not settle.
bool settle(WatchedTree& t, Applier& a) {
    a.options.vanished_grace_ms = 0;
    for (int i = 0; i < 1000; ++i) {
        {
            ScopedLock lock(&t.root.drive_list_lock);
            t.drive->changes.next_apply = 0;
        }
        applier_round(&t.root, a.options);
        if (changes_settled(&t.root)) return true;
    }
    return false;
}

TEST(ChangeApplier, FilesMadeAndDeletedBeforeTheirAdditionSettleQuietly) {
    // Each file is gone before its addition is applied; its removal follows, in the
    // same round (the pair cancels out in the queue) or in the next (the folder is
    // listed once for the round's additions). One file is still there.
    for (bool same_round : {true, false}) {
        WatchedTree t({L"burst\\"});
        ASSERT_TRUE(t.ready);
        ASSERT_TRUE(t.make(L"burst\\b7"));
        // The folder's last-write time moved with the files, whether or not the
        // system said so (a date no clock tick can blur).
        ASSERT_TRUE(set_folder_written(t.path(L"burst"), 2001));
        for (int i = 0; i < 2 * kSnapshotMinAdditions; ++i)
            ASSERT_TRUE(queue(t, kChangeAdded, L"burst\\b" + std::to_wstring(i)));
        Applier a;
        if (!same_round) a.apply(t);
        for (int i = 0; i < 2 * kSnapshotMinAdditions; ++i) {
            if (i == 7) continue;
            ASSERT_TRUE(queue(t, kChangeRemoved, L"burst\\b" + std::to_wstring(i)));
        }
        ASSERT_TRUE(settle(t, a));
        EXPECT_EQ(a.stats.applied, 1) << same_round;
        EXPECT_EQ(a.stats.gone, 4 * kSnapshotMinAdditions - 2) << same_round;
        EXPECT_EQ(a.stats.failed, 0) << same_round;
        EXPECT_EQ(a.stats.losses, 0) << same_round;
        EXPECT_EQ(a.stats.crawled, 0) << "nothing was lost: no crawl";
        EXPECT_EQ(t.index_paths(), t.disk_paths());
        // The folder's own times, moved by every creation and deletion, are the
        // disk's too: a crawl finds nothing to do.
        CrawlStats crawl;
        CrawlOptions options;
        options.background_pacing = false;
        options.stats = &crawl;
        ASSERT_TRUE(crawl_all(&t.root, t.drive, false, options));
        EXPECT_EQ(crawl.added + crawl.removed + crawl.changed + crawl.failed, 0) << same_round;
    }
}

TEST(ChangeApplier, ChangesLostWithoutAnOverflowAreFoundAndCrawled) {
    // The burst that once left the index wrong: files made and deleted, a folder of
    // items renamed and an indexed file deleted, while the system dropped the last
    // removals and the rename without reporting an overflow.
    WatchedTree t({L"burst\\", L"moving\\", L"moving\\m1.txt", L"moving\\m2.txt", L"kept.txt"});
    ASSERT_TRUE(t.ready);
    ASSERT_TRUE(MoveFileW(t.path(L"moving").c_str(), t.path(L"moved").c_str()));
    ASSERT_TRUE(DeleteFileW(t.path(L"kept.txt").c_str()));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(queue(t, kChangeAdded, L"burst\\b" + std::to_wstring(i)));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue(t, kChangeRemoved, L"burst\\b" + std::to_wstring(i)));
    Applier a;
    ASSERT_TRUE(settle(t, a));
    EXPECT_EQ(a.stats.gone, 15);
    EXPECT_EQ(a.stats.failed, 0);
    EXPECT_EQ(a.stats.losses, 1);
    EXPECT_GT(a.stats.crawled, 0);
    EXPECT_EQ(t.index_paths(), t.disk_paths());
    EXPECT_GE(t.record_of(L"moved\\m2.txt"), 0);
}

TEST(ChangeApplier, AFolderRenamedBeforeItsItemsWereAddedIsCrawledUnderItsNewName) {
    WatchedTree t({});
    ASSERT_TRUE(t.make(L"new\\"));
    ASSERT_TRUE(t.ready);
    Applier a;
    ASSERT_TRUE(queue(t, kChangeAdded, L"new"));
    ASSERT_EQ(a.apply(t), 1);
    // The items come, then the folder is renamed before their additions are applied.
    ASSERT_TRUE(t.make(L"new\\a.txt"));
    ASSERT_TRUE(t.make(L"new\\sub\\"));
    ASSERT_TRUE(t.make(L"new\\sub\\b.txt"));
    ASSERT_TRUE(MoveFileW(t.path(L"new").c_str(), t.path(L"renamed").c_str()));
    for (const wchar_t* item : {L"new\\a.txt", L"new\\sub", L"new\\sub\\b.txt"}) ASSERT_TRUE(queue(t, kChangeAdded, item));
    ASSERT_TRUE(queue(t, kChangeRenamedOld, L"new"));
    ASSERT_TRUE(queue(t, kChangeRenamedNew, L"renamed"));
    ASSERT_TRUE(settle(t, a));
    EXPECT_EQ(a.stats.failed, 0);
    EXPECT_EQ(a.stats.losses, 0) << "every addition found gone is explained by the rename";
    EXPECT_EQ(t.index_paths(), t.disk_paths());
    EXPECT_GE(t.record_of(L"renamed\\sub\\b.txt"), 0);
}

TEST(ChangeApplier, AHalfRenameOrAChangeOfAnUnknownFileRepairsTheIndex) {
    WatchedTree t({L"a.txt", L"docs\\", L"docs\\old.txt"});
    ASSERT_TRUE(t.ready);
    struct Case {
        const wchar_t* what;
        void (*make_change)(WatchedTree& t);
    } cases[] = {
        {L"a rename whose old name was lost",
         [](WatchedTree& t) {
             ASSERT_TRUE(MoveFileW(t.path(L"a.txt").c_str(), t.path(L"b.txt").c_str()));
             ASSERT_TRUE(queue(t, kChangeRenamedNew, L"b.txt"));
         }},
        {L"a rename whose new name was lost",
         [](WatchedTree& t) {
             ASSERT_TRUE(MoveFileW(t.path(L"docs\\old.txt").c_str(), t.path(L"new.txt").c_str()));
             ASSERT_TRUE(queue(t, kChangeRenamedOld, L"docs\\old.txt"));
         }},
        {L"a change of a file whose creation was lost",
         [](WatchedTree& t) {
             ASSERT_TRUE(t.make(L"docs\\made.txt"));
             ASSERT_TRUE(t.make(L"docs\\beside.txt"));
             ASSERT_TRUE(queue(t, kChangeModified, L"docs\\made.txt"));
         }},
    };
    for (const Case& c : cases) {
        c.make_change(t);
        Applier a;
        ASSERT_TRUE(settle(t, a)) << c.what;
        EXPECT_EQ(a.stats.losses, 1) << c.what;
        EXPECT_EQ(a.stats.failed, 0) << c.what;
        EXPECT_EQ(t.index_paths(), t.disk_paths()) << c.what;
    }
}

TEST(FolderCrawl, AWholeCrawlBringsTheIndexInLineWithTheDisk) {
    WatchedTree t({L"keep\\", L"keep\\a.txt", L"gone\\", L"gone\\deep\\", L"gone\\deep\\x.txt", L"grow.txt",
                   L"becomes-folder", L"stays.txt"});
    ASSERT_TRUE(t.ready);
    testing_support::remove_tree(t.path(L"gone"));
    ASSERT_TRUE(t.make(L"grow.txt", std::string(4096, 'g')));
    ASSERT_TRUE(DeleteFileW(t.path(L"becomes-folder").c_str()));
    ASSERT_TRUE(t.make(L"becomes-folder\\"));
    ASSERT_TRUE(t.make(L"becomes-folder\\in.txt"));
    ASSERT_TRUE(t.make(L"keep\\b\\"));
    ASSERT_TRUE(t.make(L"keep\\b\\c\\"));
    ASSERT_TRUE(t.make(L"keep\\b\\c\\d.txt"));
    CrawlStats stats;
    CrawlOptions options;
    options.background_pacing = false;
    options.stats = &stats;
    ASSERT_TRUE(crawl_all(&t.root, t.drive, false, options));
    EXPECT_EQ(t.index_paths(), t.disk_paths());
    EXPECT_EQ(stats.added, 5);    // becomes-folder (anew), in.txt, b, c, d.txt
    EXPECT_EQ(stats.removed, 2);  // gone with its subtree, the old becomes-folder
    EXPECT_GE(stats.changed, 1);  // grow.txt (and folders whose times moved)
    EXPECT_EQ(stats.failed, 0);
    EXPECT_EQ(t.drive->crawl_interval, kCrawlIntervalMs);
    EXPECT_EQ(t.drive->normal_crawl.folders.count, 0);

    // A second crawl over an unchanged tree changes nothing.
    CrawlStats again;
    options.stats = &again;
    ASSERT_TRUE(crawl_all(&t.root, t.drive, false, options));
    EXPECT_EQ(again.added + again.removed + again.changed + again.failed, 0);
    EXPECT_EQ(again.folders, 5);  // the root, keep, b, c and becomes-folder
}

TEST(ChangeApplier, AnOverflowIsRepairedByTheUrgentCrawl) {
    WatchedTree t({L"old\\", L"old\\stale.txt"});
    ASSERT_TRUE(t.ready);
    ASSERT_TRUE(open_watcher(&t.root, t.drive, 128));
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(t.make(L"burst-file-with-a-long-name-" + std::to_wstring(i)));
    ASSERT_TRUE(DeleteFileW(t.path(L"old\\stale.txt").c_str()));
    for (int i = 0; i < 500 && !t.drive->watcher.overflowed; ++i) poll_watchers(&t.root, 10);
    ASSERT_TRUE(t.drive->watcher.overflowed);
    Applier a;
    // The next rounds push the root onto the urgent stack and crawl it.
    for (int i = 0; i < 100; ++i) {
        poll_watchers(&t.root, 1);
        applier_round(&t.root, a.options);
        ScopedLock lock(&t.root.index_lock);
        if (a.stats.crawled > 0 && t.drive->urgent_crawl.folders.count == 0) break;
    }
    EXPECT_GT(a.stats.crawled, 0);
    // Whatever the queue still holds is applied too; then nothing is missing.
    applier_round(&t.root, a.options);
    while (queued_change_count(&t.root, t.drive) > 0) {
        {
            ScopedLock lock(&t.root.drive_list_lock);
            t.drive->changes.next_apply = 0;
        }
        applier_round(&t.root, a.options);
    }
    EXPECT_EQ(t.index_paths(), t.disk_paths());
    EXPECT_GE(t.record_of(L"burst-file-with-a-long-name-199"), 0);
    EXPECT_NE(name_segment_of(t, t.record_of(L"burst-file-with-a-long-name-199")), kNoSegment);
}

}  // namespace
