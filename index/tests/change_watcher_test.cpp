// The live watcher over a tree on disk: what the system reports reaches the queue,
// the index's own files never do, and an overflow is marked for repair.
#include <gtest/gtest.h>

#include "index/changes/change_file.h"
#include "index/tests/change_fixture.h"

namespace {

using change_testing::WatchedTree;

std::vector<std::pair<int, std::wstring>> queued(WatchedTree& t) {
    ScopedLock lock(&t.root.drive_list_lock);
    GrowArray<ChangeEntry> list;
    list_changes(t.drive->changes.data, t.drive->changes.count, nullptr, 0, &list);
    std::vector<std::pair<int, std::wstring>> out;
    for (int i = 0; i < list.count; ++i) out.push_back({list[i].action, std::wstring(list[i].path, list[i].length)});
    return out;
}

bool has(const std::vector<std::pair<int, std::wstring>>& q, int action, const std::wstring& path) {
    for (auto& e : q)
        if (e.first == action && e.second == path) return true;
    return false;
}

TEST(ChangeWatcher, ReportsChangesOfTheTreeIntoTheQueue) {
    WatchedTree t({L"docs\\", L"docs\\old.txt"});
    ASSERT_TRUE(t.ready);
    ASSERT_TRUE(open_watcher(&t.root, t.drive));
    EXPECT_TRUE(t.drive->watcher.watching);
    EXPECT_TRUE(open_watcher(&t.root, t.drive)) << "a second open changes nothing";
    // Wine watches a folder that existed before the watch began only once the
    // process has listed it; KorvexCmd watch starts with a crawl that lists them all.
    {
        FileFinder listing;
        ASSERT_TRUE(listing.first(t.path(L"docs\\*").c_str()));
    }

    ASSERT_TRUE(t.make(L"docs\\new.txt"));
    ASSERT_TRUE(MoveFileW(t.path(L"docs\\old.txt").c_str(), t.path(L"docs\\renamed.txt").c_str()));
    ASSERT_TRUE(t.make(L"fresh\\"));
    // A new folder is watched from when the system has seen it made.
    for (int i = 0; i < 500 && !has(queued(t), kChangeAdded, t.path(L"fresh")); ++i) poll_watchers(&t.root, 10);
    ASSERT_TRUE(t.make(L"fresh\\inner.txt"));
    ASSERT_TRUE(t.make(L"docs\\second.txt"));
    // The last change made comes last.
    for (int i = 0; i < 500 && !has(queued(t), kChangeAdded, t.path(L"docs\\second.txt")); ++i)
        poll_watchers(&t.root, 10);
    auto q = queued(t);
    EXPECT_TRUE(has(q, kChangeAdded, t.path(L"docs\\new.txt")));
    EXPECT_TRUE(has(q, kChangeRenamedOld, t.path(L"docs\\old.txt")));
    EXPECT_TRUE(has(q, kChangeRenamedNew, t.path(L"docs\\renamed.txt")));
    EXPECT_TRUE(has(q, kChangeAdded, t.path(L"fresh")));
    EXPECT_TRUE(has(q, kChangeAdded, t.path(L"fresh\\inner.txt")));
    EXPECT_TRUE(has(q, kChangeAdded, t.path(L"docs\\second.txt")));
    EXPECT_FALSE(t.drive->watcher.overflowed);

    close_watcher(&t.root, t.drive);
    EXPECT_FALSE(t.drive->watcher.watching);
    EXPECT_EQ(queued_change_count(&t.root, t.drive), 0);
    EXPECT_FALSE(poll_watcher(&t.root, t.drive));
}

TEST(ChangeWatcher, TheIndexsOwnFilesAreNeverQueued) {
    WatchedTree t({L"a.txt"});
    ASSERT_TRUE(t.ready);
    // The data root inside the watched tree: every index write is a change there.
    ASSERT_TRUE(t.make(L"Korvex.dat\\"));
    t.root.places.root_folder.assign(t.path(L"Korvex.dat").c_str());
    ASSERT_TRUE(t.root.choose_root());
    ASSERT_TRUE(open_watcher(&t.root, t.drive));
    ASSERT_TRUE(t.make(L"Korvex.dat\\drv-0001\\"));
    ASSERT_TRUE(t.make(L"Korvex.dat\\drv-0001\\file2.idx"));
    ASSERT_TRUE(t.make(L"b.txt"));
    t.poll_until_queued(1);
    // Give the data root's changes the same chance to arrive as b.txt's.
    ASSERT_TRUE(t.make(L"c.txt"));
    t.poll_until_queued(2);
    auto q = queued(t);
    EXPECT_TRUE(has(q, kChangeAdded, t.path(L"b.txt")));
    for (auto& e : q) EXPECT_EQ(e.second.find(L"Korvex.dat"), std::wstring::npos) << e.second;
    // Nor from anyone else: queue_change itself refuses them.
    EXPECT_FALSE(queue_change(&t.root, L'W', kChangeAdded, t.path(L"Korvex.dat\\x").c_str()));
    EXPECT_TRUE(queue_change(&t.root, L'W', kChangeAdded, t.path(L"Korvex.database").c_str()));
}

TEST(ChangeWatcher, QueuingNeedsAPresentDriveWithItsFilesOpen) {
    WatchedTree t({L"a.txt"});
    ASSERT_TRUE(t.ready);
    EXPECT_TRUE(queue_change(&t.root, L'w', kChangeAdded, t.path(L"a.txt").c_str()));
    EXPECT_FALSE(queue_change(&t.root, L'Q', kChangeAdded, t.path(L"a.txt").c_str())) << "no drive Q:";
    t.drive->index_names = false;
    EXPECT_FALSE(queue_change(&t.root, L'W', kChangeAdded, t.path(L"a.txt").c_str()));
    t.drive->index_names = true;
    close_drive_files(t.drive);
    EXPECT_FALSE(queue_change(&t.root, L'W', kChangeAdded, t.path(L"a.txt").c_str()));
    // Nor is a removable drive watched.
    t.drive->volume.internal = false;
    EXPECT_FALSE(open_watcher(&t.root, t.drive));
}

TEST(ChangeWatcher, AnOverflowIsMarkedForRepair) {
    WatchedTree t({});
    ASSERT_TRUE(t.ready);
    // A buffer that a handful of records fills.
    ASSERT_TRUE(open_watcher(&t.root, t.drive, 128));
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(t.make(L"burst-file-with-a-long-name-" + std::to_wstring(i)));
    for (int i = 0; i < 500 && !t.drive->watcher.overflowed; ++i) poll_watchers(&t.root, 10);
    EXPECT_TRUE(t.drive->watcher.overflowed);
    EXPECT_TRUE(t.drive->watcher.watching) << "watching goes on after an overflow";
}

TEST(ChangeWatcher, QueueSavedAtCloseIsLoadedAtTheNextOpen) {
    WatchedTree t({L"a.txt"});
    ASSERT_TRUE(t.ready);
    ASSERT_TRUE(queue_change(&t.root, L'W', kChangeModified, t.path(L"a.txt").c_str()));
    ASSERT_TRUE(queue_change(&t.root, L'W', kChangeRemoved, t.path(L"gone.txt").c_str()));
    ASSERT_TRUE(save_queue(&t.root, t.drive));
    EXPECT_EQ(queued_change_count(&t.root, t.drive), 0);
    std::wstring saved = std::wstring(t.drive->folder_path.c_str()) + L"\\wfc.dat";
    ASSERT_TRUE(testing_support::file_exists(saved));

    // Damaged at the end: the good entry is still read.
    std::string bytes = testing_support::read_file(saved);
    ASSERT_TRUE(testing_support::write_file(saved, bytes.substr(0, bytes.size() - 3)));
    ChangeFileLoad loaded;
    EXPECT_FALSE(load_queue(&t.root, t.drive, &loaded));
    EXPECT_TRUE(loaded.found);
    EXPECT_EQ(loaded.entries, 1);
    EXPECT_GT(loaded.damaged_bytes, 0);
    auto q = queued(t);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0], std::make_pair(int(kChangeModified), t.path(L"a.txt")));

    // Saving an empty queue leaves no file to replay.
    TakenChanges taken;
    take_changes(&t.root, t.drive, &taken);
    ASSERT_TRUE(save_queue(&t.root, t.drive));
    EXPECT_FALSE(testing_support::file_exists(saved));
}

}  // namespace
