// Extension buckets in memory and in "file1.idx".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/names/extension_buckets.h"
#include "index/tests/name_index_fixture.h"

using namespace name_index_testing;

namespace {

// Copies all count slots, holes (-1) included; returns an empty vector when the bucket is absent
// or has no storage.
std::vector<int32_t> slots(const ExtensionBuckets& buckets, int b) {
    const ExtensionBucket* bucket = buckets.bucket(b);
    if (!bucket || !bucket->data) return {};
    return std::vector<int32_t>(bucket->data, bucket->data + bucket->count);
}

}  // namespace

TEST(ExtensionBuckets, AddReusesHolesAndRemoveSqueezesShortTails) {
    ExtensionBuckets buckets;
    // A bucket number packs two characters, the first in the low byte, so 'j','p' gives 0x706A.
    const int b = 'j' | ('p' << 8);
    for (int32_t n : {5, 6, 7, 8}) ASSERT_TRUE(bucket_add(&buckets, b, n));
    ASSERT_TRUE(bucket_add(&buckets, b, 6));
    EXPECT_EQ((std::vector<int32_t>{5, 6, 7, 8}), slots(buckets, b)) << "a present number is not added twice";

    ASSERT_TRUE(bucket_remove(&buckets, b, 8));
    EXPECT_EQ((std::vector<int32_t>{5, 6, 7}), slots(buckets, b)) << "the last slot goes";
    ASSERT_TRUE(bucket_remove(&buckets, b, 5));
    EXPECT_EQ((std::vector<int32_t>{6, 7}), slots(buckets, b)) << "fewer than 300 follow: they move down";
    // Removing a number that is not there fails, and bucket numbers outside 0 to kBucketCount - 1
    // are refused.
    EXPECT_FALSE(bucket_remove(&buckets, b, 99));
    EXPECT_FALSE(bucket_add(&buckets, -1, 1));
    EXPECT_FALSE(bucket_add(&buckets, kBucketCount, 1));

    // With 300 or more slots after it, a removal leaves a hole that the next add reuses.
    const int big = 'p' | ('d' << 8);
    // Numbers 1000 to 1301 fill slots 0 to 301. Removing 1001 from slot 1 leaves 300 slots after
    // it, so it becomes a -1 hole and the size stays 302. Removing 1002 from slot 2 leaves only
    // 299 after it, so the tail moves down to 301 slots while the hole at slot 1 stays.
    for (int32_t n = 0; n < 302; ++n) ASSERT_TRUE(bucket_add(&buckets, big, 1000 + n));
    ASSERT_TRUE(bucket_remove(&buckets, big, 1001));
    std::vector<int32_t> after = slots(buckets, big);
    ASSERT_EQ(302u, after.size());
    EXPECT_EQ(-1, after[1]);
    ASSERT_TRUE(bucket_remove(&buckets, big, 1002));
    EXPECT_EQ(301u, slots(buckets, big).size()) << "299 follow: the tail moves down";
    ASSERT_TRUE(bucket_add(&buckets, big, 7));
    after = slots(buckets, big);
    EXPECT_EQ(7, after[1]) << "the hole is reused";
    EXPECT_EQ(301u, after.size());
}

TEST(ExtensionBuckets, SaveSqueezesHolesAndLoadReadsThemBack) {
    ScratchDir dir;
    ExtensionBuckets buckets;
    const int b = 'm' | ('p' << 8);
    for (int32_t n = 0; n < 400; ++n) ASSERT_TRUE(bucket_add(&buckets, b, n));
    // Number 3 sits in slot 3 with 396 slots after it, so it leaves a hole.
    ASSERT_TRUE(bucket_remove(&buckets, b, 3));
    ASSERT_TRUE(bucket_add(&buckets, 'c', 42));
    ASSERT_TRUE(save_buckets(&buckets, dir.path().c_str()));
    EXPECT_FALSE(testing_support::file_exists(dir.file(kBucketsWorkFile)));
    EXPECT_EQ(399u, slots(buckets, b).size()) << "holes are squeezed in memory too";
    std::string bytes = testing_support::read_file(dir.file(kBucketsFile));
    // The file holds a 4-byte header, one 4-byte count per bucket, then 4 bytes per slot: 399 in
    // this bucket plus 1 in 'c' makes 400, with the hole squeezed out.
    EXPECT_EQ(size_t(4 + 4 * kBucketCount + 4 * 400), bytes.size());

    ExtensionBuckets loaded;
    ASSERT_TRUE(load_buckets(&loaded, dir.path().c_str()));
    EXPECT_EQ(slots(buckets, b), slots(loaded, b));
    EXPECT_EQ((std::vector<int32_t>{42}), slots(loaded, 'c'));
    EXPECT_EQ(400, loaded.total_slots());

    // A wrong tag and an impossible count are refused, leaving the buckets empty.
    std::string bad = bytes;
    // Byte 2 lies in the 4-byte header, so changing it breaks the tag.
    bad[2] = 2;
    ASSERT_TRUE(testing_support::write_file(dir.file(kBucketsFile), bad));
    EXPECT_FALSE(load_buckets(&loaded, dir.path().c_str()));
    // A failed load also empties buckets that held 400 slots from the earlier load.
    EXPECT_EQ(0, loaded.total_slots());
    bad = bytes;
    // Sets the top bit of the last byte of bucket 'c''s 4-byte count in the table that follows the
    // header.
    bad[4 + 4 * 'c' + 3] = char(0x80);
    ASSERT_TRUE(testing_support::write_file(dir.file(kBucketsFile), bad));
    EXPECT_FALSE(load_buckets(&loaded, dir.path().c_str()));
    EXPECT_FALSE(load_buckets(&loaded, dir.file(L"missing").c_str()));
}

TEST(ExtensionBuckets, RebuildTakesValidRecordsWithAnExtension) {
    ScratchDir dir;
    std::string table;
    struct Row {
        int32_t offset;
        uint8_t flags;
        const char* prefix;
    } rows[] = {
        {4, kSummaryNamePending, "txt"},   // 0
        {40, 0, "\0\0\0"},                 // 1: no extension
        {80, kSummaryDeleted, "txt"},      // 2: deleted
        {-1, 0, "txt"},                    // 3: unusable
        {120, 0, "tz\0"},                  // 4: another bucket
        {160, kSummaryExactExtension, "txt"},  // 5
    };
    // Each summary is encoded to kSummaryBytes and appended, so row n is record n at byte n *
    // kSummaryBytes.
    for (const Row& r : rows) {
        RecordSummary s;
        s.offset = r.offset;
        s.flags = r.flags;
        for (int i = 0; i < 3; ++i) s.prefix[i] = uint8_t(r.prefix[i]);
        uint8_t bytes[kSummaryBytes];
        encode_summary(s, bytes);
        table.append(reinterpret_cast<const char*>(bytes), kSummaryBytes);
    }
    ASSERT_TRUE(testing_support::write_file(dir.file(kRecordTableFile), table));
    FileHandle file;
    ASSERT_TRUE(file.open(nullptr, dir.file(kRecordTableFile).c_str(), FileHandle::kRead));
    ExtensionBuckets buckets;
    // This slot in bucket 5 must disappear, showing that a rebuild first empties every bucket.
    ASSERT_TRUE(bucket_add(&buckets, 5, 77));
    ASSERT_TRUE(rebuild_buckets(&buckets, file.handle));
    // Rows 0 and 5 qualify despite the name-pending and exact-extension flags. Row 1 is dropped
    // for having no extension, row 2 for being deleted and row 3 for its offset of -1.
    EXPECT_EQ((std::vector<int32_t>{0, 5}), slots(buckets, 't' | ('x' << 8)));
    EXPECT_EQ((std::vector<int32_t>{4}), slots(buckets, 't' | ('z' << 8)));
    EXPECT_EQ(3, buckets.total_slots()) << "old content is dropped";
    const ExtensionBucket* bucket = buckets.bucket('t' | ('x' << 8));
    EXPECT_EQ(bucket->count, bucket->capacity) << "cut to size";
}

TEST(HashIndex, GroupsByKeyOrderedByHashByteSkippingMarkedEntries) {
    ScratchDir dir;
    // Records 0-5: keys and hash bytes out of order; record 3 is marked to skip.
    struct Row {
        uint8_t skip, hash_byte;
        uint16_t key;
    } rows[] = {{0, 9, 0x0102}, {0, 3, 0x0102}, {0, 5, 0xFFC0}, {1, 1, 0x0102}, {0, 3, 0x0001}, {0, 1, 0x0102}};
    std::string entries;
    // Each entry is four bytes: a skip byte, the hash byte, then the 16-bit key, low byte first.
    for (const Row& r : rows) {
        entries += char(r.skip);
        entries += char(r.hash_byte);
        entries += char(r.key & 0xFF);
        entries += char(r.key >> 8);
    }
    ASSERT_TRUE(testing_support::write_file(dir.file(kHashEntriesFile), entries));
    ASSERT_TRUE(build_hash_index(dir.path().c_str(), nullptr));
    EXPECT_FALSE(testing_support::file_exists(dir.file(kHashEntriesFile)));
    std::string bytes = testing_support::read_file(dir.file(kHashIndexFile));
    // A 262148-byte table (4 bytes, then 4 per key for 65536 keys), then per group one byte plus 4
    // per entry: key 0x0001 with 1 entry, 0x0102 with 3 (record 3 skipped) and 0xFFC0 with 1.
    ASSERT_EQ(size_t(262148 + (1 + 4) + (1 + 12) + (1 + 4)), bytes.size());

    NameFiles files;
    // Only the hash index was written here, so the test accepts a failed open as long as the hash
    // index itself is open.
    ASSERT_TRUE(files.open(dir.path().c_str()) || files.hash_index.is_open());
    GrowArray<uint32_t> group;
    ASSERT_TRUE(read_hash_group(&files, 0x0102, &group));
    std::vector<uint32_t> got(group.data, group.data + group.count);
    // Group 0x0102 is sorted by hash byte: record 5 (byte 1), record 1 (byte 3), record 0 (byte
    // 9); each entry packs the hash byte shifted left by 16 with the record number.
    EXPECT_EQ((std::vector<uint32_t>{hash_group_entry(1u << 16, 5), hash_group_entry(3u << 16, 1),
                                     hash_group_entry(9u << 16, 0)}),
              got);
    ASSERT_TRUE(read_hash_group(&files, 0x0001, &group));
    EXPECT_EQ(1, group.count);
    EXPECT_EQ(4, group_entry_record(group[0]));
    ASSERT_TRUE(read_hash_group(&files, 0xFFC0, &group));
    EXPECT_EQ(1, group.count);
    ASSERT_TRUE(read_hash_group(&files, 0x0103, &group));
    EXPECT_EQ(0, group.count) << "no group: empty, not an error";
    // Groups are written in key order right after the table.
    auto table_entry = [&](int key) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data()) + 4 + 4 * key;
        return uint32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24));
    };
    EXPECT_EQ(262148u, table_entry(0x0001));
    // 0x0001's group takes 5 bytes, so 0x0102 starts at +5 and, after its 13 bytes, 0xFFC0 at +18;
    // a key with no group holds 0.
    EXPECT_EQ(262148u + 5, table_entry(0x0102));
    EXPECT_EQ(262148u + 18, table_entry(0xFFC0));
    EXPECT_EQ(0u, table_entry(0x0000));
    EXPECT_EQ(0xFFC0 | 0x15, hash_group_key(-1, 0x1234515));
}

// A group cache replaces the group of the file; a list cache the children list.
TEST(NameLookup, CachesAreConsultedBeforeTheFiles) {
    ScratchDir dir;
    ASSERT_TRUE(write_index(dir.path(), {{L"X:", -1, true, 0}, {L"a.txt", 0, false, 1}, {L"b.txt", 0, false, 2}}));
    NameFiles files;
    ASSERT_TRUE(files.open(dir.path().c_str()));
    // The name lookup ignores case, so "A.TXT" finds record 1.
    EXPECT_EQ(1, find_child(&files, 0, L"A.TXT"));
    // With true the first child of the run is marked with kChildRunStart.
    EXPECT_EQ((std::vector<uint32_t>{1 | kChildRunStart, 2}), children_of(&files, 0, true));

    struct Groups : HashGroupCache {
        uint16_t key = 0;
        std::vector<uint32_t> entries;
        // Answers only for its own key; false sends every other key back to the file.
        bool find_group(uint16_t k, const uint32_t** e, int* count) override {
            if (k != key) return false;
            *e = entries.data();
            *count = int(entries.size());
            return true;
        }
    } groups;
    struct Lists : ChildListCache {
        std::vector<uint32_t> entries{2};
        bool find_list(int32_t folder, const uint32_t** e, int* count) override {
            if (folder != 0) return false;
            *e = entries.data();
            *count = int(entries.size());
            return true;
        }
    } lists;
    // The cached group of "a.txt" is empty: the record is gone for the readers.
    groups.key = hash_group_key(0, name_hash(L"a.txt"));
    files.group_cache = &groups;
    files.list_cache = &lists;
    // The cached group for a.txt under folder 0 is empty, so the lookup fails even though the file
    // still holds the record.
    EXPECT_EQ(-1, find_child(&files, 0, L"a.txt"));
    EXPECT_EQ(2, find_child(&files, 0, L"b.txt")) << "other groups still come from the file";
    // The cached list {2} replaces the file's {1, 2} for folder 0.
    EXPECT_EQ((std::vector<uint32_t>{2}), children_of(&files, 0, false));
    // files was declared before both caches and outlives them, so its pointers are cleared before
    // the caches are destroyed.
    files.group_cache = nullptr;
    files.list_cache = nullptr;
}

TEST(NameLookup, FullPathStopsAtTheLimitsAndOnCycles) {
    ScratchDir dir;
    // Record 1 is a folder of 100 levels below the root (records 1-100), 101 a file
    // in it, 102 a folder one level deeper and 103 a file in that.
    std::vector<Entry> entries = {{L"X:", -1, true, 0}};
    for (int i = 1; i <= 100; ++i) entries.push_back({L"d", i - 1, true, 0});
    entries.push_back({L"f", 100, false, 0});
    entries.push_back({L"e", 100, true, 0});
    entries.push_back({L"g", 102, false, 0});
    // 104: a name that makes a path of exactly 259 units, 105: one unit longer.
    entries.push_back({std::wstring(256, L'n'), 0, false, 0});
    entries.push_back({std::wstring(257, L'n'), 0, false, 0});
    // 106 and 107 are each other's parent.
    entries.push_back({L"loop1", 107, true, 0});
    entries.push_back({L"loop2", 106, true, 0});
    ASSERT_TRUE(write_index(dir.path(), entries));
    NameFiles files;
    ASSERT_TRUE(files.open(dir.path().c_str()));

    wchar_t path[kPathUnits];
    bool folder = false;
    RecordView view;
    ASSERT_TRUE(full_path(101, files.record_table.handle, files.name_store.handle, path, &folder, &view));
    // "X:" plus 100 times "\d" plus "\f" gives 2 + 200 + 2 = 204 units.
    EXPECT_EQ(2 + 100 * 2 + 2, int(wcslen(path)));
    EXPECT_FALSE(folder);
    EXPECT_EQ(100, view.parent);
    EXPECT_TRUE(full_path(102, files.record_table.handle, files.name_store.handle, path, &folder));
    EXPECT_TRUE(folder) << "100 folders above a record";
    EXPECT_FALSE(full_path(103, files.record_table.handle, files.name_store.handle, path)) << "101 folders";
    ASSERT_TRUE(full_path(104, files.record_table.handle, files.name_store.handle, path));
    // "X:\" plus 256 units makes 259; record 105, one unit longer, reaches 260 and is refused.
    EXPECT_EQ(259u, wcslen(path));
    EXPECT_FALSE(full_path(105, files.record_table.handle, files.name_store.handle, path)) << "260 units";
    EXPECT_FALSE(full_path(106, files.record_table.handle, files.name_store.handle, path)) << "cycle";
    ASSERT_TRUE(full_path(0, files.record_table.handle, files.name_store.handle, path));
    EXPECT_STREQ(L"X:", path);
    // The path matches record 104 even though it uses the letter Q and upper-case N.
    EXPECT_EQ(104, find_path(&files, (L"Q:\\" + std::wstring(256, L'N')).c_str()));

    // A deleted record is absent for every reader.
    RecordSummary s;
    // Setting kSummaryDeleted in the summary alone is enough to hide record 101 from both
    // read_record and find_child.
    ASSERT_TRUE(read_summary(files.record_table.handle, 101, true, &s));
    s.flags |= kSummaryDeleted;
    ASSERT_TRUE(write_summary(files.record_table.handle, 101, s, true, true));
    EXPECT_FALSE(read_record(101, files.record_table.handle, files.name_store.handle, &view));
    EXPECT_EQ(-1, find_child(&files, 100, L"f"));
}
