/*
 * Tests that a drive's name index follows changes to the files on disk. Each test builds a
 * TestDrive over a small tree and changes files with Win32 calls first. It then makes the matching
 * add_path, delete_path, rename_path or refresh_path call, because those calls read the disk. It
 * checks records, children lists, extension buckets and the hash index, mostly through
 * expect_consistent. Changes sit in name caches until flush_name_caches or flush_groups writes
 * them back; later tests cover store and text cache compaction, repair at open_drive_files after
 * an unclean stop, and the media test.
 */
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/name_hash.h"
#include "gtest/gtest.h"
#include "index/byte_order.h"
#include "index/names/store_edits.h"
#include "index/names/text_cache_moves.h"
#include "index/tests/maintenance_fixture.h"
#include "index/words/pending.h"
#include "index/words/text_cache.h"

using namespace maintenance_testing;
using segment_testing::TestDrive;

namespace {

// Converts the table's record count to int32_t so it can be compared with record numbers; it tells
// whether a call appended a record or reused a freed slot.
int32_t count_of(TestDrive& t) { return int32_t(record_count(t.table())); }

// Reads with require_valid false, so an entry is examined even if its offset would fail the check;
// an out-of-range number makes read_summary fail and the result false.
bool is_deleted(TestDrive& t, int32_t n) {
    RecordSummary s;
    return read_summary(t.table(), n, false, &s) && s.deleted();
}

// Masks each list entry with kChildNumberMask because entries carry more than the child's number;
// a failed list_children yields an empty vector, which the tests compare against.
std::vector<int32_t> children_of(TestDrive& t, int32_t folder) {
    GrowArray<uint32_t> list;
    std::vector<int32_t> out;
    if (list_children(&t.drive, folder, &list))
        for (int i = 0; i < list.count; ++i) out.push_back(int32_t(list[i] & kChildNumberMask));
    return out;
}

// Drops the caches after writing them back, so that what follows reads the files.
void flush_and_forget(TestDrive& t) {
    // Passing true is what must leave group_cache null; the check below turns a kept cache into a
    // failure.
    ASSERT_TRUE(flush_name_caches(&t.drive, true));
    EXPECT_EQ(nullptr, t.drive.files.group_cache);
}

}  // namespace

// c.txt's folder b exists on disk but not in the index, so add_path must write b first and then
// c.txt; with count N before, b becomes N and c.txt N+1.
TEST(NameMaintenance, AddsMissingFoldersParentFirst) {
    TestDrive t({L"a\\"}, false);
    ASSERT_TRUE(t.ready());
    root_at_tree(&t);
    CreateDirectoryW(on_disk(t, L"a\\b").c_str(), nullptr);
    ASSERT_TRUE(make_file(t, L"a\\b\\c.txt"));
    int32_t before = count_of(t);
    bool is_new = false;
    int32_t record = -1;
    // The out-parameters report whether a record was written and which number the path has,
    // whether new or already present.
    ASSERT_TRUE(add_path(&t.drive, on_disk(t, L"a\\b\\c.txt").c_str(), false, &is_new, &record));
    EXPECT_TRUE(is_new);
    EXPECT_EQ(before + 1, record);
    EXPECT_EQ(before, t.record_of(L"a\\b")) << "b is written before c.txt";
    EXPECT_EQ(std::vector<int32_t>{before}, children_of(t, t.record_of(L"a")));
    EXPECT_EQ(std::vector<int32_t>{before + 1}, children_of(t, before));
    EXPECT_TRUE(t.view_of(before).is_folder());
    expect_consistent(t);

    // The whole path exists now: nothing is written.
    ASSERT_TRUE(add_path(&t.drive, on_disk(t, L"a\\b\\c.txt").c_str(), false, &is_new, &record));
    EXPECT_FALSE(is_new);
    EXPECT_EQ(before + 1, record);
    // The count is still N+2 after the second call, so the repeated add appended nothing.
    EXPECT_EQ(before + 2, count_of(t));
    // Both new records wait for a name segment.
    EXPECT_NE(std::find(t.drive.pending.names.data, t.drive.pending.names.data + t.drive.pending.names.count,
                        before + 1),
              t.drive.pending.names.data + t.drive.pending.names.count);

    // Checking again after flush_and_forget shows the written files, not just the caches, hold the
    // same tree.
    flush_and_forget(t);
    expect_consistent(t);
}

// add_path refuses a path when a component is missing on disk or the path lies outside the root,
// and leaves the record count as it was.
TEST(NameMaintenance, MissingComponentOnDiskAddsNothing) {
    TestDrive t({L"a\\"}, false);
    ASSERT_TRUE(t.ready());
    root_at_tree(&t);
    int32_t before = count_of(t);
    EXPECT_FALSE(add_path(&t.drive, on_disk(t, L"a\\gone\\x.txt").c_str(), false, nullptr, nullptr));
    EXPECT_EQ(before, count_of(t));
    EXPECT_FALSE(add_path(&t.drive, L"Q:\\elsewhere\\x.txt", false, nullptr, nullptr)) << "not under the root";
    expect_consistent(t);
}

TEST(NameMaintenance, RecursiveDeleteFreesEverySlotHighestReusedFirst) {
    TestDrive t({L"d\\", L"d\\g.txt", L"d\\e\\", L"d\\e\\f.txt", L"k.txt"}, false);
    ASSERT_TRUE(t.ready());
    root_at_tree(&t);
    std::vector<int32_t> subtree = {t.record_of(L"d"), t.record_of(L"d\\g.txt"), t.record_of(L"d\\e"),
                                    t.record_of(L"d\\e\\f.txt")};
    RecordSummary summary;
    // The bucket is taken from g.txt before the delete; f.txt shares the .txt extension, so both
    // deleted records are checked against it.
    ASSERT_TRUE(read_summary(t.table(), subtree[1], true, &summary));
    int bucket = summary.bucket();
    // The tree is removed from disk first, because delete_path follows the disk.
    testing_support::remove_tree(on_disk(t, L"d"));
    ASSERT_TRUE(delete_path(&t.drive, on_disk(t, L"d").c_str(), true));
    for (int32_t n : subtree) EXPECT_TRUE(is_deleted(t, n)) << n;
    EXPECT_EQ(-1, t.record_of(L"d\\e\\f.txt"));
    const ExtensionBucket* txt = t.drive.buckets.bucket(bucket);
    ASSERT_NE(nullptr, txt);
    for (int i = 0; i < txt->count; ++i) {
        EXPECT_NE(subtree[1], txt->data[i]);
        EXPECT_NE(subtree[3], txt->data[i]);
    }
    expect_consistent(t);
    // A deleted record stays deleted and is not freed twice.
    int slots = t.drive.pending.free_slots.count;
    // Deleting an already deleted record still reports success but must not push its slot onto
    // free_slots a second time.
    EXPECT_TRUE(delete_record(&t.drive, subtree[0], true));
    EXPECT_EQ(slots, t.drive.pending.free_slots.count);

    std::vector<int32_t> sorted = subtree;
    std::sort(sorted.begin(), sorted.end());
    int32_t count = count_of(t);
    // Freed slots are reused highest first: with the subtree sorted ascending, i = 0 must get
    // sorted[3] and i = 3 sorted[0].
    for (int i = 0; i < 4; ++i) {
        std::wstring name = L"n" + std::to_wstring(i) + L".txt";
        ASSERT_TRUE(make_file(t, name));
        int32_t record = -1;
        ASSERT_TRUE(add_path(&t.drive, on_disk(t, name).c_str(), false, nullptr, &record));
        EXPECT_EQ(sorted[3 - i], record) << "the highest freed slot first";
    }
    EXPECT_EQ(count, count_of(t)) << "no record appended while slots were free";
    expect_consistent(t);
    flush_and_forget(t);
    expect_consistent(t);
}

// A group is keyed by the parent and the low six bits of the name hash, so a second name in p with
// matching low bits joins x0.txt's group.
TEST(NameMaintenance, GrownGroupIsFoundInTheCacheBeforeTheFlush) {
    TestDrive t({L"p\\", L"p\\x0.txt"}, false);
    ASSERT_TRUE(t.ready());
    root_at_tree(&t);
    int32_t p = t.record_of(L"p");
    uint32_t hash = name_hash(L"x0.txt");
    // A second name in the same group: same parent, same low six hash bits.
    std::wstring twin;
    // Tries y1.txt, y2.txt and so on until one name's low six hash bits equal those of x0.txt.
    for (int i = 1; twin.empty(); ++i) {
        std::wstring name = L"y" + std::to_wstring(i) + L".txt";
        if ((name_hash(name.c_str()) & 0x3F) == (hash & 0x3F)) twin = name;
    }
    uint16_t key = hash_group_key(p, hash);
    HANDLE index = t.drive.files.hash_index.handle;
    uint8_t entry[4];
    // The hash index holds a 4-byte header and then one little-endian offset per key; key 3, for
    // example, is read from bytes 16 to 19.
    ASSERT_TRUE(file_read_at(index, 4 + 4 * int64_t(key), entry, 4));
    uint32_t old_offset = get_le32(entry);
    // The old file size is where a grown group is expected to land when it is moved to the end at
    // the flush.
    int64_t old_size = file_size(index);
    int64_t old_dead = read_dead_bytes(index);

    ASSERT_TRUE(make_file(t, L"p\\" + twin));
    int32_t record = -1;
    ASSERT_TRUE(add_path(&t.drive, on_disk(t, L"p\\" + twin).c_str(), false, nullptr, &record));
    // The new record must be found while the grown group exists only in the cache, before anything
    // reaches the index file.
    EXPECT_EQ(record, find_child(&t.drive.files, p, twin.c_str())) << "found through the cache";
    ASSERT_TRUE(file_read_at(index, 4 + 4 * int64_t(key), entry, 4));
    EXPECT_EQ(old_offset, get_le32(entry)) << "the file is untouched before the flush";

    ASSERT_TRUE(flush_groups(&t.drive, true));
    ASSERT_TRUE(file_read_at(index, 4 + 4 * int64_t(key), entry, 4));
    EXPECT_EQ(uint32_t(old_size), get_le32(entry)) << "the grown group moved to the end";
    EXPECT_EQ(old_dead + 5, read_dead_bytes(index)) << "the old group (count and one entry) is dead";
    EXPECT_EQ(record, find_child(&t.drive.files, p, twin.c_str()));
    EXPECT_EQ(t.record_of(L"p\\x0.txt"), find_child(&t.drive.files, p, L"x0.txt"));

    // Shrinking back fits the new place: written in place, the rest counts dead.
    DeleteFileW(on_disk(t, L"p\\" + twin).c_str());
    ASSERT_TRUE(delete_path(&t.drive, on_disk(t, L"p\\" + twin).c_str(), false));
    ASSERT_TRUE(flush_groups(&t.drive, true));
    ASSERT_TRUE(file_read_at(index, 4 + 4 * int64_t(key), entry, 4));
    EXPECT_EQ(uint32_t(old_size), get_le32(entry));
    // The one-entry group now fits where the grown group was written, so it is rewritten at the
    // same offset and only its freed entry, 4 bytes, adds to the dead count.
    EXPECT_EQ(old_dead + 5 + 4, read_dead_bytes(index));
    expect_consistent(t);
}

// Rename keeps the record number, marks the name pending and clears the name segment, and unlinks
// the record from its old parent's children; refresh follows a changed size or a deletion.
TEST(NameMaintenance, RefreshRenameAndDeleteFollowTheDisk) {
    TestDrive t({L"r\\", L"r\\doc.txt", L"r\\keep.txt", L"s\\"}, true);
    ASSERT_TRUE(t.ready());
    root_at_tree(&t);
    int32_t doc = t.record_of(L"r\\doc.txt");
    // Rewrites doc.txt with 300 bytes so the refresh must change the stored size.
    ASSERT_TRUE(make_file(t, L"r\\doc.txt", std::string(300, 'z')));
    ASSERT_TRUE(refresh_path(&t.drive, on_disk(t, L"r\\doc.txt").c_str()));
    EXPECT_EQ(300, t.view_of(doc).size);
    EXPECT_EQ(doc, t.record_of(L"r\\doc.txt"));

    ASSERT_TRUE(MoveFileW(on_disk(t, L"r\\doc.txt").c_str(), on_disk(t, L"s\\Neu.txt").c_str()));
    ASSERT_TRUE(rename_path(&t.drive, on_disk(t, L"r\\doc.txt").c_str(), on_disk(t, L"s\\Neu.txt").c_str()));
    EXPECT_EQ(doc, t.record_of(L"s\\Neu.txt")) << "the record keeps its number";
    EXPECT_EQ(-1, t.record_of(L"r\\doc.txt"));
    RecordSummary summary;
    RecordView view = t.view_of(doc, &summary);
    EXPECT_TRUE(summary.flags & kSummaryNamePending);
    EXPECT_EQ(kNoSegment, view.name_segment);
    EXPECT_EQ(300, view.size);
    EXPECT_EQ(std::vector<int32_t>{t.record_of(L"r\\keep.txt")}, children_of(t, t.record_of(L"r")));
    expect_consistent(t);

    // A folder moved with its contents: the children follow their parent's number.
    ASSERT_TRUE(MoveFileW(on_disk(t, L"r").c_str(), on_disk(t, L"s\\r2").c_str()));
    // Moving the folder r must carry keep.txt along, found afterwards under its new path.
    ASSERT_TRUE(rename_path(&t.drive, on_disk(t, L"r").c_str(), on_disk(t, L"s\\r2").c_str()));
    EXPECT_GE(t.record_of(L"s\\r2\\keep.txt"), 0);
    expect_consistent(t);

    // Renamed where nothing was indexed: added with its contents.
    CreateDirectoryW(on_disk(t, L"fresh").c_str(), nullptr);
    // The source never was indexed, so rename_path must add the destination folder as a new
    // record.
    ASSERT_TRUE(rename_path(&t.drive, on_disk(t, L"never").c_str(), on_disk(t, L"fresh").c_str()));
    EXPECT_GE(t.record_of(L"fresh"), 0);

    DeleteFileW(on_disk(t, L"s\\Neu.txt").c_str());
    // The file is gone from disk, so refresh_path must delete the record instead of updating it.
    ASSERT_TRUE(refresh_path(&t.drive, on_disk(t, L"s\\Neu.txt").c_str()));
    EXPECT_TRUE(is_deleted(t, doc)) << "a refresh of a path gone from disk deletes it";
    expect_consistent(t);

    flush_and_forget(t);
    expect_consistent(t);
    // Rebuilding the hash index and children lists from the records must give the same consistent
    // state as the incremental updates.
    ASSERT_TRUE(rebuild_hash_index(&t.drive, nullptr));
    ASSERT_TRUE(rebuild_children(&t.drive, nullptr));
    expect_consistent(t);
}

// compact_store only runs when the store reaches the size floor and the dead share reaches the
// percent floor; the cases test each floor on its own.
TEST(NameMaintenance, CompactsTheStoreOnlyWhenLargeAndDeadEnough) {
    struct Case {
        int64_t size;
        int dead_percent;
        bool compacted;
    };
    const Case cases[] = {{1 << 20, 40, true}, {100 * 1024, 40, false}, {1 << 20, 20, false}};
    for (const Case& c : cases) {
        TestDrive t({L"a\\", L"a\\one.txt", L"two.doc"}, false);
        ASSERT_TRUE(t.ready());
        root_at_tree(&t);
        // Dead bytes as deletions leave them: replaced records' bytes in the middle of
        // the store, counted in the header.
        HANDLE store = t.store();
        int64_t size = file_size(store);
        // Pads the store with zero bytes up to the case's size, so the size floor is met or missed
        // on purpose.
        std::string junk(size_t(c.size - size), '\0');
        ASSERT_TRUE(file_write_at(store, size, junk.data(), int64_t(junk.size())));
        // Counts a share of the padded size as dead, e.g. 1 MB at 40 % gives 1048576 × 40 / 100 =
        // 419430 bytes.
        ASSERT_TRUE(add_dead_bytes(store, c.size * c.dead_percent / 100));
        ASSERT_TRUE(compact_store(&t.drive, nullptr, kCompactionMinKb, kCompactionMinPercent));
        int64_t after = file_size(t.store());
        if (c.compacted) {
            // Compaction copies only live records, so the padding is dropped even though only part
            // of it was counted dead.
            EXPECT_EQ(size, after) << "only the live records are left";
            EXPECT_EQ(0, read_dead_bytes(t.store()));
        } else {
            EXPECT_EQ(c.size, after);
        }
        expect_consistent(t);
    }
}

// Additions and a deletion stay in the caches, the drive files are closed without a flush, and an
// open flagged unclean must repair the index to match the tree.
TEST(NameMaintenance, UncleanStartRepairsWhatTheCachesHeld) {
    TestDrive t({L"a\\", L"a\\old.txt"}, false);
    ASSERT_TRUE(t.ready());
    root_at_tree(&t);
    install_maintenance_hooks(&t.hooks);
    ASSERT_TRUE(make_file(t, L"a\\new.txt"));
    CreateDirectoryW(on_disk(t, L"b").c_str(), nullptr);
    ASSERT_TRUE(make_file(t, L"b\\deep.doc"));
    ASSERT_TRUE(add_path(&t.drive, on_disk(t, L"a\\new.txt").c_str(), false, nullptr, nullptr));
    ASSERT_TRUE(add_path(&t.drive, on_disk(t, L"b\\deep.doc").c_str(), false, nullptr, nullptr));
    DeleteFileW(on_disk(t, L"a\\old.txt").c_str());
    ASSERT_TRUE(delete_path(&t.drive, on_disk(t, L"a\\old.txt").c_str(), false));
    // The process ends without a flush: the caches are gone, the files lag behind.
    free_name_caches(&t.drive);
    t.drive.buckets.free_all();
    t.drive.files.close();
    t.drive.text_cache.close();
    EXPECT_EQ(-1, find_path(&t.drive.files, L"X:\\b\\deep.doc"));

    // unclean makes open_drive_files repair the files; afterwards deep.doc must have a record and
    // be listed in its extension bucket.
    t.drive.unclean = true;
    ASSERT_TRUE(open_drive_files(&t.drive));
    expect_consistent(t);
    int32_t deep = t.record_of(L"b\\deep.doc");
    ASSERT_GE(deep, 0);
    RecordSummary summary;
    ASSERT_TRUE(read_summary(t.table(), deep, true, &summary));
    const ExtensionBucket* doc = t.drive.buckets.bucket(summary.bucket());
    ASSERT_NE(nullptr, doc);
    EXPECT_NE(std::find(doc->data, doc->data + doc->count, deep), doc->data + doc->count);
}

// media_test tests each file once and sets flags from its content; the cases fix which file types
// are tested and which flag each gets.
TEST(NameMaintenance, MediaTestMarksMultiFramePicturesAndDiscVideo) {
    TestDrive t({L"one.gif", L"two.gif", L"track.dat", L"plain.dat", L"note.txt"}, false);
    ASSERT_TRUE(t.ready());
    root_at_tree(&t);
    const std::string head("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff", 19);
    const std::string frame("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15);
    // one.gif and two.gif differ only in their number of frames, one against two.
    ASSERT_TRUE(make_file(t, L"one.gif", head + frame + ";"));
    ASSERT_TRUE(make_file(t, L"two.gif", head + frame + frame + ";"));
    ASSERT_TRUE(make_file(t, L"track.dat", std::string("RIFF\x10\x00\x00\x00" "CDXAfmt \x10\x00\x00\x00", 20)));
    ASSERT_TRUE(make_file(t, L"plain.dat", "RIFF....WAVEfmt "));
    EXPECT_EQ(1, picture_frame_count(on_disk(t, L"one.gif").c_str()));
    EXPECT_EQ(2, picture_frame_count(on_disk(t, L"two.gif").c_str()));
    struct Case {
        const wchar_t* name;
        bool tested;
        uint8_t flags;
    };
    // Only the two-frame picture gets kRecordMultiFrame and only track.dat gets kRecordDiscVideo;
    // plain.dat is tested but unflagged, and note.txt is not tested at all.
    const Case cases[] = {{L"one.gif", true, 0},          {L"two.gif", true, kRecordMultiFrame},
                          {L"track.dat", true, kRecordDiscVideo}, {L"plain.dat", true, 0},
                          {L"note.txt", false, 0}};
    for (const Case& c : cases) {
        int32_t n = t.record_of(c.name);
        EXPECT_EQ(c.tested, media_test(&t.drive, &t.lock, n, on_disk(t, c.name).c_str())) << c.name;
        RecordSummary summary;
        RecordView view = t.view_of(n, &summary);
        EXPECT_EQ(c.flags, view.flags & (kRecordMultiFrame | kRecordDiscVideo)) << c.name;
        EXPECT_EQ(c.tested, (summary.flags & kSummaryMediaChecked) != 0) << c.name;
        // After a test kSummaryMediaChecked is set, so a second call returns false and tests
        // nothing again.
        EXPECT_FALSE(media_test(&t.drive, &t.lock, n, on_disk(t, c.name).c_str())) << "tested once: " << c.name;
    }
}

// A flush round is due only when something is cached and kCacheFlushIntervalMs has passed since
// the cache was first seen; the round writes back, compacts and schedules rebuilds.
TEST(NameMaintenance, FlushRoundWritesBackAndCompactsWhenDue) {
    TestDrive t({L"a\\", L"a\\one.txt"}, false);
    ASSERT_TRUE(t.ready());
    root_at_tree(&t);
    EXPECT_FALSE(flush_round_due(&t.drive, 1000)) << "nothing cached";
    ASSERT_TRUE(make_file(t, L"a\\two.txt"));
    ASSERT_TRUE(add_path(&t.drive, on_disk(t, L"a\\two.txt").c_str(), false, nullptr, nullptr));
    // The first call that sees the cache starts the wait at 1000, so the round is not due at 1000
    // + interval - 1 and is due at 1000 + interval.
    EXPECT_FALSE(flush_round_due(&t.drive, 1000)) << "first seen: the wait starts";
    EXPECT_FALSE(flush_round_due(&t.drive, 1000 + kCacheFlushIntervalMs - 1));
    ASSERT_TRUE(flush_round_due(&t.drive, 1000 + kCacheFlushIntervalMs));
    // A name store of 1 MB, 40 % dead: compacted in the round.
    HANDLE store = t.store();
    int64_t size = file_size(store);
    std::string junk(size_t((1 << 20) - size), '\0');
    ASSERT_TRUE(file_write_at(store, size, junk.data(), int64_t(junk.size())));
    ASSERT_TRUE(add_dead_bytes(store, (1 << 20) * 4 / 10));
    int64_t now = 1000 + kCacheFlushIntervalMs;
    // The round must free the caches, record last_flush, compact the 1 MB store that is 40 % dead,
    // and put next_compaction kFirstRebuildMs ahead.
    ASSERT_TRUE(flush_round(&t.drive, nullptr, now));
    EXPECT_EQ(nullptr, t.drive.files.group_cache);
    EXPECT_EQ(now, t.drive.last_flush);
    EXPECT_EQ(now + kFirstRebuildMs, t.drive.next_compaction);
    EXPECT_LT(file_size(t.store()), 1 << 19);
    EXPECT_FALSE(flush_round_due(&t.drive, now + kCacheFlushIntervalMs)) << "nothing cached any more";
    expect_consistent(t);
    // Once the next-compaction time is reached the indexes are rebuilt.
    ASSERT_TRUE(flush_round(&t.drive, nullptr, now + kFirstRebuildMs));
    EXPECT_EQ(now + kFirstRebuildMs + kRebuildIntervalMs, t.drive.next_compaction);
    expect_consistent(t);
}

// Many changes of every kind, in a fixed pseudo-random order, made on disk and
// applied one by one; the index must match the tree after each burst, through the
// caches, after their flush, and after both indexes are rebuilt.
TEST(NameMaintenance, RandomChangesKeepTheIndexEqualToTheTree) {
    TestDrive t({L"f0\\", L"f0\\a.txt", L"f0\\b.txt", L"f0\\c.txt", L"f1\\", L"f1\\d.doc"}, false);
    ASSERT_TRUE(t.ready());
    root_at_tree(&t);
    std::vector<std::wstring> folders = {L"", L"f0", L"f1"};
    std::vector<std::wstring> files = {L"f0\\a.txt", L"f0\\b.txt", L"f0\\c.txt", L"f1\\d.doc"};
    // A fixed seed makes the sequence of changes the same on every run; shifting by 8 drops the
    // generator's weakest low bits.
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto join = [](const std::wstring& folder, const std::wstring& name) {
        return folder.empty() ? name : folder + L"\\" + name;
    };
    int serial = 0;
    for (int burst = 0; burst < 4; ++burst) {
        for (int step = 0; step < 60; ++step) {
            // kind 0 to 3 adds a file, 4 a folder, 5 and 6 delete a file, 7 and 8 rename one, 9
            // rewrites one; an empty file list forces an add.
            uint32_t kind = next(10);
            if (kind < 4 || files.empty()) {
                std::wstring path = join(folders[next(uint32_t(folders.size()))], L"n" + std::to_wstring(serial++) +
                                                                                      (kind % 2 ? L".txt" : L".gif"));
                ASSERT_TRUE(make_file(t, path));
                ASSERT_TRUE(add_path(&t.drive, on_disk(t, path).c_str(), false, nullptr, nullptr)) << path;
                files.push_back(path);
            } else if (kind == 4) {
                std::wstring path = join(folders[next(uint32_t(folders.size()))], L"d" + std::to_wstring(serial++));
                ASSERT_TRUE(CreateDirectoryW(on_disk(t, path).c_str(), nullptr));
                ASSERT_TRUE(add_path(&t.drive, on_disk(t, path).c_str(), false, nullptr, nullptr)) << path;
                folders.push_back(path);
            } else if (kind < 7) {
                size_t at = next(uint32_t(files.size()));
                std::wstring path = files[at];
                ASSERT_TRUE(DeleteFileW(on_disk(t, path).c_str()));
                ASSERT_TRUE(delete_path(&t.drive, on_disk(t, path).c_str(), false)) << path;
                // The lists of files and folders are kept in step with the disk, so later picks
                // always name paths that exist.
                files.erase(files.begin() + long(at));
            } else if (kind < 9) {
                size_t at = next(uint32_t(files.size()));
                std::wstring to = join(folders[next(uint32_t(folders.size()))], L"r" + std::to_wstring(serial++) +
                                                                                    (kind % 2 ? L".doc" : L".txt"));
                ASSERT_TRUE(MoveFileW(on_disk(t, files[at]).c_str(), on_disk(t, to).c_str()));
                ASSERT_TRUE(rename_path(&t.drive, on_disk(t, files[at]).c_str(), on_disk(t, to).c_str())) << to;
                files[at] = to;
            } else {
                size_t at = next(uint32_t(files.size()));
                // Rewrites the file with 0 to 4999 bytes so refresh_path sees a changed size.
                ASSERT_TRUE(make_file(t, files[at], std::string(next(5000), 'q')));
                ASSERT_TRUE(refresh_path(&t.drive, on_disk(t, files[at]).c_str())) << files[at];
            }
        }
        expect_consistent(t);
        // Flushes after bursts 0 and 2, with true only after burst 0, so both flush forms are
        // followed by more changes.
        if (burst % 2 == 0) {
            ASSERT_TRUE(flush_name_caches(&t.drive, burst == 0));
            expect_consistent(t);
        }
    }
    ASSERT_TRUE(flush_name_caches(&t.drive, true));
    expect_consistent(t);
    ASSERT_TRUE(rebuild_hash_index(&t.drive, nullptr));
    ASSERT_TRUE(rebuild_children(&t.drive, nullptr));
    expect_consistent(t);
    // Zero thresholds make compaction run regardless of size, so the compacted store is checked
    // too.
    ASSERT_TRUE(compact_store(&t.drive, nullptr, 0, 0));
    expect_consistent(t);
}

// Compaction of the text cache must keep live entries readable at their moved offsets and drop the
// one whose record no longer points to it.
TEST(NameMaintenance, CompactsTheTextCacheKeepingLiveEntries) {
    TestDrive t({L"a.doc", L"b.doc", L"c.htm"}, true);
    ASSERT_TRUE(t.ready());
    HANDLE cache = t.drive.text_cache.handle;
    std::vector<std::wstring> texts = {L"first document text", std::wstring(4000, L'b'), L"third one"};
    std::vector<int32_t> records = {t.record_of(L"a.doc"), t.record_of(L"b.doc"), t.record_of(L"c.htm")};
    for (int i = 0; i < 3; ++i) {
        RecordView view = t.view_of(records[i]);
        ASSERT_GE(view.text_offset_pos, 0);
        int32_t offset = -1;
        // Scrambled, not compressed: the sizes stay as written.
        std::wstring text = texts[i];
        for (size_t k = 0; k < text.size(); ++k) text[k] = wchar_t(0x4E00 + (k * 7919) % 5000);
        texts[i] = text;
        // Each text is appended to the cache and its returned offset stored in the record's text
        // offset field.
        ASSERT_TRUE(text_cache_append(cache, text.data(), int(text.size()), &offset));
        ASSERT_TRUE(write_field32(t.store(), view.text_offset_pos, offset));
    }
    // b's text goes out of use: most of the file is dead.
    RecordView b = t.view_of(records[1]);
    // Releasing b's entry and setting its field to -1 leaves b's 4000-unit text dead, most of the
    // file.
    ASSERT_TRUE(text_cache_release(cache, b.text_offset));
    ASSERT_TRUE(write_field32(t.store(), b.text_offset_pos, -1));
    int64_t before = file_size(cache);
    // With the default floors the small cache stays unchanged; a size floor of 0 lets the same
    // call compact it.
    ASSERT_TRUE(compact_text_cache(&t.drive, nullptr, kCompactionMinKb, kCompactionMinPercent));
    EXPECT_EQ(before, file_size(t.drive.text_cache.handle)) << "below 200 KB nothing is done";
    ASSERT_TRUE(compact_text_cache(&t.drive, nullptr, 0, kCompactionMinPercent));
    // The handle is read again because compaction replaces the cache file.
    cache = t.drive.text_cache.handle;
    EXPECT_LT(file_size(cache), before / 2);
    EXPECT_EQ(0, text_cache_dead_bytes(cache));
    for (int i : {0, 2}) {
        RecordView view = t.view_of(records[i]);
        wchar_t buffer[64];
        int length = 0;
        ASSERT_TRUE(text_cache_read(cache, view.text_offset, buffer, 64, &length)) << i;
        EXPECT_EQ(texts[i], std::wstring(buffer, size_t(length)));
    }
    EXPECT_EQ(-1, t.view_of(records[1]).text_offset);
}

// A kill between the text fields' change and the cache's replace: the next opening
// finishes the compaction from its moves file; a moves file cut short rolls nothing
// forward. Either way no leftover stays.
TEST(NameMaintenance, ATextCacheCompactionCutShortIsSettledAtTheNextOpening) {
    // The moves file lists store fields and their new values; opening rolls them forward only when
    // the file checks, and removes both the moves file and the work cache either way.
    TestDrive t({L"a.doc"}, true);
    ASSERT_TRUE(t.ready());
    int32_t a = t.record_of(L"a.doc");
    RecordView view = t.view_of(a);
    ASSERT_GE(view.text_offset_pos, 0);
    std::wstring work = t.folder + L"\\" + kTextCacheWorkFile;
    std::wstring moves = t.folder + L"\\" + kTextMovesFile;
    std::wstring text = L"the text after compaction";
    // The compacted cache waits under its work name, one entry after the header.
    auto make_work_cache = [&] {
        FileHandle file;
        int32_t offset = -1;
        // A 4-byte header of zeros means the appended entry starts at offset 4, which the lambda
        // requires.
        static const uint8_t kHeader[4] = {0, 0, 0, 0};
        return file.open(nullptr, work.c_str(), FileHandle::kReadWrite, true) &&
               file_write_at(file.handle, 0, kHeader, 4) && file_seek_end(file.handle) &&
               text_cache_append(file.handle, text.data(), int(text.size()), &offset) && offset == 4;
    };
    ASSERT_TRUE(make_work_cache());
    // The moves file says the record's text offset field is to become 4, the entry in the work
    // cache.
    StoreField field{view.text_offset_pos, 4};
    ASSERT_TRUE(write_text_moves(t.folder.c_str(), &field, 1));
    close_drive_files(&t.drive);   // the kill: no field written yet, the old cache in place
    // Opening must write 4 into the field, put the work cache in place of the cache, and delete
    // both leftover files.
    ASSERT_TRUE(open_drive_files(&t.drive));
    EXPECT_EQ(t.view_of(a).text_offset, 4);
    wchar_t buffer[64];
    int length = 0;
    ASSERT_TRUE(text_cache_read(t.drive.text_cache.handle, 4, buffer, 64, &length));
    EXPECT_EQ(text, std::wstring(buffer, size_t(length)));
    EXPECT_FALSE(path_exists(moves.c_str()));
    EXPECT_FALSE(path_exists(work.c_str()));

    // A moves file whose writing was cut short (its hash does not check).
    ASSERT_TRUE(make_work_cache());
    // Resets the field so a roll-forward would show up as 1234.
    ASSERT_TRUE(write_field32(t.store(), view.text_offset_pos, -1));
    StoreField other{view.text_offset_pos, 1234};
    ASSERT_TRUE(write_text_moves(t.folder.c_str(), &other, 1));
    {
        FileHandle file;
        ASSERT_TRUE(file.open(nullptr, moves.c_str(), FileHandle::kReadWrite));
        // Cutting the last 2 bytes off the moves file makes its check fail, so opening must
        // discard it and leave the field at -1.
        ASSERT_TRUE(SetFilePointer(file.handle, -2, nullptr, FILE_END) != INVALID_SET_FILE_POINTER && SetEndOfFile(file.handle));
    }
    close_drive_files(&t.drive);
    ASSERT_TRUE(open_drive_files(&t.drive));
    EXPECT_EQ(t.view_of(a).text_offset, -1);
    EXPECT_FALSE(path_exists(moves.c_str()));
    EXPECT_FALSE(path_exists(work.c_str()));
}
