// The page cache must read exactly what the plain record readers read: the same
// records, names, paths and children lists, and the same absences on damaged files.
#include "search/record_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/names/name_files.h"
#include "index/names/name_maintenance.h"
#include "index/names/store_edits.h"
#include "index/names/name_records.h"
#include "search/tests/search_fixture.h"

namespace {

using name_index_testing::Entry;
using namespace search_testing;

// A tree of folders with long names, so that records and names spread over many
// pages of either page size: root, 40 folders, each with 12 files.
std::vector<Entry> long_name_tree() {
    std::vector<Entry> entries = {{L"X:", -1, true, 0}};
    for (int f = 0; f < 40; ++f) {
        int32_t folder = int32_t(entries.size());
        entries.push_back({L"folder number " + std::to_wstring(f) + std::wstring(60, L'f'), 0, true, 0});
        for (int i = 0; i < 12; ++i)
            entries.push_back({L"document " + std::to_wstring(f * 100 + i) + std::wstring(80, L'd') + L".txt", folder,
                               false, 1000 + i});
    }
    return entries;
}

// The name files of a drive of long_name_tree() added to f; null when it cannot be made.
NameFiles* add_long_name_drive(SearchFixture* f, const std::vector<Entry>& entries) {
    int drive = f->add_drive(L'T', entries, 0);
    return drive >= 0 ? &f->root.drives[drive]->files : nullptr;
}

// Every record through the cache against the plain readers of the same files;
// returns the count of records the cache could read.
int expect_cache_agrees(NameFiles* files, int record_count, int page_bytes,
                        RecordPageCache::Views views = RecordPageCache::Views::kUse) {
    SCOPED_TRACE(testing::Message() << "page bytes " << page_bytes << ", views " << int(views));
    RecordPageCache cache(page_bytes);
    cache.attach(files, views);
    int readable = 0;
    // Backwards, so that pages are dropped and read again out of order.
    for (int32_t n = record_count + 2; n >= 0; --n) {
        RecordView view;
        wchar_t name[kPathUnits];
        bool ok = cache.record(n, &view, name);
        EXPECT_EQ(ok ? std::wstring(name) : std::wstring(L"?"), name_index_testing::record_name(files, n)) << n;
        wchar_t path[kPathUnits];
        bool path_ok = cache.path(n, path);
        EXPECT_EQ(path_ok ? std::wstring(path) : std::wstring(L"?"), name_index_testing::record_path(files, n)) << n;
        if (ok && view.is_folder()) {
            GrowArray<uint32_t> list;
            std::vector<uint32_t> got;
            if (cache.children(n, view, &list))
                got.assign(list.data, list.data + list.count);
            else
                got = {0xFFFFFFFFu};
            EXPECT_EQ(got, name_index_testing::children_of(files, n, true)) << n;
        }
        readable += ok;
    }
    return readable;
}

TEST(RecordPageCache, ReadsWhatThePlainReadersRead) {
    SearchFixture f;
    std::vector<Entry> entries = long_name_tree();
    NameFiles* files = add_long_name_drive(&f, entries);
    ASSERT_NE(files, nullptr);
    // Through the views, and through the cache's own pages alone (records within a
    // page read in place, those across two pages copied).
    for (auto views : {RecordPageCache::Views::kUse, RecordPageCache::Views::kNone})
        for (int page_bytes : {RecordPageCache::kWalkPageBytes, RecordPageCache::kRowPageBytes, 512})
            EXPECT_EQ(expect_cache_agrees(files, int(entries.size()), page_bytes, views), int(entries.size()));
    // A cache reused on the same files after a reset reads them anew.
    RecordPageCache cache;
    cache.attach(files);
    wchar_t path[kPathUnits];
    ASSERT_TRUE(cache.path(13, path));
    cache.reset();
    EXPECT_FALSE(cache.path(13, path));
    cache.attach(files);
    EXPECT_TRUE(cache.path(13, path));
}

TEST(RecordPageCache, DamagedFilesReadAsThePlainReadersReadThem) {
    std::vector<Entry> entries = long_name_tree();
    struct Case {
        const char* what;
        const wchar_t* file;
        int keep_percent;   // of the file's bytes, the rest cut off
        bool garbage;       // else zeros over the middle third
    } cases[] = {
        {"name store cut in half", kNameStoreFile, 50, false},
        {"name store holding only its header", kNameStoreFile, 0, false},
        {"record table cut inside a summary", kRecordTableFile, 37, false},
        {"children index cut short", kChildrenIndexFile, 40, false},
        {"name store with a zeroed middle", kNameStoreFile, 100, false},
        {"children index with garbage in the middle", kChildrenIndexFile, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SearchFixture f;
        int drive = f.add_drive(L'T', entries, 0);
        ASSERT_GE(drive, 0);
        DriveIndex* index = f.root.drives[drive];
        std::wstring path = f.folder_of(drive) + L"\\" + c.file;
        std::string bytes = testing_support::read_file(path);
        ASSERT_GT(bytes.size(), 8u);
        index->files.close();
        if (c.keep_percent < 100) {
            size_t keep = bytes.size() * size_t(c.keep_percent) / 100;
            bytes.resize(keep < 4 ? 4 : keep);
        } else {
            for (size_t i = bytes.size() / 3; i < 2 * bytes.size() / 3; ++i)
                bytes[i] = c.garbage ? char(0xA5 ^ (i * 31)) : '\0';
        }
        ASSERT_TRUE(testing_support::write_file(path, bytes));
        ASSERT_TRUE(index->files.open(f.folder_of(drive).c_str()));
        for (auto views : {RecordPageCache::Views::kUse, RecordPageCache::Views::kNone})
            expect_cache_agrees(&index->files, int(entries.size()), RecordPageCache::kRowPageBytes, views);
    }
}

// A pass that reads many records lets go of the drive's views (their pages leave the
// working set, whoever touched them) and reads on through its own pages, unchanged.
TEST(RecordPageCache, ManyReadsLetGoOfTheViews) {
    SearchFixture f;
    std::vector<Entry> entries = long_name_tree();
    NameFiles* files = add_long_name_drive(&f, entries);
    ASSERT_NE(files, nullptr);
    int count = int(entries.size());
    struct Case {
        RecordPageCache::Views views;
        int reads;          // records read in all
        bool let_go;
    } cases[] = {
        {RecordPageCache::Views::kUntilMany, RecordPageCache::kViewRecords - 1, false},
        {RecordPageCache::Views::kUntilMany, RecordPageCache::kViewRecords + 2 * count, true},
        {RecordPageCache::Views::kUse, RecordPageCache::kViewRecords + 2 * count, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "views " << int(c.views) << ", reads " << c.reads);
        RecordPageCache cache(RecordPageCache::kRowPageBytes);
        cache.attach(files, c.views);
        for (int i = 0; i < c.reads; ++i) {
            int32_t n = int32_t(i % count);
            RecordView view;
            wchar_t name[kPathUnits];
            ASSERT_TRUE(cache.record(n, &view, name)) << i;
            // Every few hundred reads (each a record and its name) against the plain readers.
            if (i % 97 == 0) {
                ASSERT_EQ(std::wstring(name), name_index_testing::record_name(files, n)) << i;
            }
        }
        EXPECT_EQ(cache.let_go_of_views(), c.let_go);
        EXPECT_EQ(files->store_view.data == nullptr, c.let_go);
        EXPECT_EQ(files->table_view.data == nullptr, c.let_go);
        wchar_t path[kPathUnits];
        ASSERT_TRUE(cache.path(count - 1, path));
        EXPECT_EQ(std::wstring(path), name_index_testing::record_path(files, count - 1));
        // The next search maps the views anew.
        RecordPageCache next;
        next.attach(files);
        RecordView view;
        ASSERT_TRUE(next.record(13, &view));
        EXPECT_NE(files->store_view.data, nullptr);
    }
}

// A page that cannot be read makes its record look absent: the cache says so, so
// that no pass takes the gap for an answer; a new attach starts clean.
TEST(RecordPageCache, AFailedReadIsSaid) {
    SearchFixture f;
    std::vector<Entry> entries = long_name_tree();
    NameFiles* files = add_long_name_drive(&f, entries);
    ASSERT_NE(files, nullptr);
    RecordPageCache cache(RecordPageCache::kRowPageBytes);
    cache.attach(files, RecordPageCache::Views::kNone);
    RecordView view;
    ASSERT_TRUE(cache.record(3, &view));
    EXPECT_FALSE(cache.failed());
    // The next read of the disk fails; a record on a page already read still reads.
    set_file_fault(kFaultRead, 1, ERROR_READ_FAULT, true);
    int last = int(entries.size()) - 1;
    EXPECT_FALSE(cache.record(last, &view));
    EXPECT_TRUE(cache.failed());
    EXPECT_TRUE(cache.record(3, &view));
    EXPECT_TRUE(cache.failed());
    clear_file_faults();
    cache.attach(files, RecordPageCache::Views::kNone);
    EXPECT_FALSE(cache.failed());
    EXPECT_TRUE(cache.record(last, &view));
    // Through the views nothing is read from the disk, and nothing fails.
    set_file_fault(kFaultRead, 1, ERROR_READ_FAULT, true);
    RecordPageCache mapped;
    mapped.attach(files, RecordPageCache::Views::kUse);
    EXPECT_TRUE(mapped.record(last, &view));
    EXPECT_FALSE(mapped.failed());
    clear_file_faults();
}

// The drive's read views outlive each cache: what changes in the files between and
// during searches (a record rewritten in place, one appended, the whole store
// compacted into new files) must read as the plain readers read it.
TEST(RecordPageCache, ViewsKeptAcrossSearchesFollowTheFiles) {
    SearchFixture f;
    std::vector<Entry> entries = long_name_tree();
    int drive = f.add_drive(L'T', entries, 0);
    ASSERT_GE(drive, 0);
    DriveIndex* index = f.root.drives[drive];
    NameFiles* files = &index->files;
    RecordPageCache first;
    first.attach(files);
    RecordView view;
    wchar_t name[kPathUnits];
    ASSERT_TRUE(first.record(13, &view, name));
    ASSERT_NE(files->store_view.data, nullptr);

    auto rename = [&](int32_t n, const std::wstring& to) {
        RecordView old;
        ASSERT_TRUE(read_record_with_name(n, files->record_table.handle, files->name_store.handle, &old, name));
        NameRecord record = record_from_view(old, to.c_str());
        record.name_length = int(to.size());
        RecordSummary summary;
        ASSERT_TRUE(read_summary(files->record_table.handle, n, true, &summary));
        ASSERT_TRUE(rewrite_record(index, n, old, record, &summary));
    };
    // Same length: written in place, seen through the view the first cache holds.
    std::wstring same(name);
    same[0] = L'X';
    rename(13, same);
    ASSERT_TRUE(first.record(13, &view, name));
    EXPECT_EQ(std::wstring(name), same);
    // Longer: appended beyond the view; the first cache reads it from the file, a new
    // one through a view mapped anew.
    std::wstring longer = L"appended " + std::wstring(120, L'a') + L".txt";
    rename(14, longer);
    ASSERT_TRUE(first.record(14, &view, name));
    EXPECT_EQ(std::wstring(name), longer);
    RecordPageCache second;
    second.attach(files);
    ASSERT_TRUE(second.record(14, &view, name));
    EXPECT_EQ(std::wstring(name), longer);
    EXPECT_GT(files->store_view.size, 0);
    // Compaction replaces both files: the views are closed first (the old files can
    // go), and a later search maps the new ones.
    ASSERT_TRUE(compact_store(index, nullptr, 0, 0));
    EXPECT_EQ(expect_cache_agrees(files, int(entries.size()), RecordPageCache::kRowPageBytes), int(entries.size()));
    RecordPageCache third;
    third.attach(files);
    ASSERT_TRUE(third.record(14, &view, name));
    EXPECT_EQ(std::wstring(name), longer);
}

}  // namespace
