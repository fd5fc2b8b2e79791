// The folder crawl where names are hard to reach: a folder named with a final dot
// beside one without, and one name listed twice or in two cases (names equal but for
// case are made on the Linux side by cli/tests/update_cli_test.sh, which runs update
// right after a full build over all of them).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "index/changes/folder_crawl.h"
#include "index/tests/change_fixture.h"

namespace {

using change_testing::WatchedTree;

struct Crawl {
    CrawlStats stats;
    std::vector<std::wstring> problems;

    static void note(void* context, int, const wchar_t* path, DWORD) {
        static_cast<Crawl*>(context)->problems.push_back(path);
    }
    bool run(WatchedTree& t) {
        CrawlOptions options;
        options.background_pacing = false;
        options.stats = &stats;
        options.on_problem = note;
        options.problem_context = this;
        return crawl_all(&t.root, t.drive, false, options);
    }
    int64_t changes() const { return stats.added + stats.removed + stats.changed + stats.failed + stats.unreadable; }
};

// The entries a listing of the folder shows, with their sizes.
std::map<std::wstring, int64_t> listed(const std::wstring& folder) {
    std::map<std::wstring, int64_t> out;
    FileFinder finder;
    if (!finder.first((folder + L"\\*").c_str())) return out;
    do {
        if (!finder.is_dot_entry()) out[finder.name()] = finder.size();
    } while (finder.next());
    return out;
}

// The sizes the index holds for the children of a folder, by exact name.
std::map<std::wstring, int64_t> indexed(WatchedTree& t, const std::wstring& relative) {
    std::map<std::wstring, int64_t> out;
    int32_t folder = t.record_of(relative);
    ScopedLock lock(&t.root.index_lock);
    GrowArray<uint32_t> children(0, 16);
    if (folder < 0 || !list_children(t.drive, folder, &children)) return out;
    for (int i = 0; i < children.count; ++i) {
        RecordView view;
        wchar_t name[kPathUnits];
        if (read_record_with_name(int32_t(children[i] & kChildNumberMask), t.drive->files.record_table.handle,
                                  t.drive->files.name_store.handle, &view, name))
            out[name] = view.size;
    }
    return out;
}

// An entry of either side of a comparison.
ListedEntry entry(const wchar_t* name, bool folder, int64_t size, uint64_t modified, int32_t record) {
    ListedEntry e{};
    e.name = const_cast<wchar_t*>(name);
    e.length = int(wcslen(name));
    e.folder = folder;
    e.size = size;
    e.modified = modified;
    e.record = record;
    return e;
}

TEST(FolderCrawl, CompareFolderTable) {
    std::vector<ListedEntry> disk = {entry(L"same.txt", false, 5, 100, -1), entry(L"Grown.txt", false, 9, 100, -1),
                                     entry(L"touched", true, 0, 200, -1),   entry(L"new.txt", false, 1, 1, -1),
                                     entry(L"kind", true, 0, 100, -1),      entry(L"ALSO.txt", false, 1, 1, -1)};
    std::vector<ListedEntry> indexed = {entry(L"SAME.TXT", false, 5, 100, 1), entry(L"grown.txt", false, 5, 100, 2),
                                        entry(L"touched", true, 0, 100, 3),   entry(L"gone.txt", false, 1, 1, 4),
                                        entry(L"kind", false, 0, 100, 5),     entry(L"also.txt", false, 1, 1, 6),
                                        entry(L"also.txt", false, 1, 1, 7)};
    GrowArray<CrawlDecision> out;
    ASSERT_EQ(compare_folder(disk.data(), int(disk.size()), indexed.data(), int(indexed.size()), &out), 8);
    std::map<std::wstring, int> by_name;
    std::vector<int32_t> deleted;
    for (int i = 0; i < out.count; ++i) {
        const CrawlDecision& d = out[i];
        if (d.action == kCrawlDelete) {
            deleted.push_back(indexed[size_t(d.indexed)].record);
            continue;
        }
        by_name[disk[size_t(d.disk)].name] = d.action;
    }
    // A name whose case changed on disk is refreshed: the record takes the new case.
    EXPECT_EQ(by_name[L"same.txt"], kCrawlRefresh);
    EXPECT_EQ(by_name[L"Grown.txt"], kCrawlRefresh);
    EXPECT_EQ(by_name[L"touched"], kCrawlRefresh);
    EXPECT_EQ(by_name[L"new.txt"], kCrawlAdd);
    EXPECT_EQ(by_name[L"kind"], kCrawlReplace);
    EXPECT_EQ(by_name[L"ALSO.txt"], kCrawlRefresh);
    ASSERT_EQ(deleted.size(), 2u);
    EXPECT_EQ(deleted[0] == 4 || deleted[1] == 4, true) << "the child gone from disk";
    EXPECT_EQ(deleted[0] == 6 || deleted[0] == 7 || deleted[1] == 6 || deleted[1] == 7, true)
        << "the second child of one name";
}

TEST(FolderCrawl, AnUnchangedTreeGivesNoChangeTwice) {
    // Folder names with a final dot or blank are trimmed by ordinary paths ("org\apache."
    // would name "org\apache"); each must still be compared with its own entries.
    WatchedTree t({L"org\\", L"org\\apache\\", L"org\\apache\\plain.pom"});
    ASSERT_TRUE(t.ready);
    if (!CreateDirectoryW((L"\\\\?\\" + t.path(L"org\\apache.")).c_str(), nullptr) ||
        listed(t.path(L"org")).count(L"apache.") == 0)
        GTEST_SKIP() << "this file system does not keep a final dot";
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + t.path(L"org\\apache.\\sub")).c_str(), nullptr));
    ASSERT_TRUE(testing_support::write_file(L"\\\\?\\" + t.path(L"org\\apache.\\dotted.pom"), "dotted, larger"));
    ASSERT_TRUE(testing_support::write_file(L"\\\\?\\" + t.path(L"org\\apache.\\sub\\deep.pom"), "deep"));

    Crawl first;
    ASSERT_TRUE(first.run(t));
    EXPECT_EQ(first.stats.added, 4) << "apache., sub, dotted.pom and deep.pom";
    EXPECT_EQ(first.stats.failed + first.stats.unreadable, 0);
    EXPECT_EQ(t.index_paths(), t.disk_paths());
    EXPECT_EQ(indexed(t, L"org\\apache."), listed(t.path(L"org\\apache.")));

    for (int round = 0; round < 2; ++round) {
        Crawl again;
        ASSERT_TRUE(again.run(t));
        EXPECT_EQ(again.changes(), 0) << "round " << round;
        EXPECT_EQ(again.stats.entries, 7);
    }
}

TEST(FolderCrawl, TheSameNameListedTwiceKeepsBothRecords) {
    // A system that shows foreign names in a short form can list one name twice, each
    // time for another file: both are entries, matched by their data.
    struct Case {
        const char* what;
        std::vector<ListedEntry> disk, index;
        std::vector<int> actions;  // by disk entry as listed, then deletions
    };
    std::vector<Case> cases = {
        {"twins unchanged, listed the other way round",
         {entry(L"LOCA~4X2.GZ", false, 9, 2, -1), entry(L"LOCA~4X2.GZ", false, 5, 1, -1)},
         {entry(L"LOCA~4X2.GZ", false, 5, 1, 10), entry(L"LOCA~4X2.GZ", false, 9, 2, 11)},
         {kCrawlKeep, kCrawlKeep}},
        {"one twin grown",
         {entry(L"LOCA~4X2.GZ", false, 5, 1, -1), entry(L"LOCA~4X2.GZ", false, 70, 3, -1)},
         {entry(L"LOCA~4X2.GZ", false, 9, 2, 11), entry(L"LOCA~4X2.GZ", false, 5, 1, 10)},
         {kCrawlKeep, kCrawlRefresh}},
        {"case twins, one new",
         {entry(L"xt_mark.h", false, 3, 1, -1), entry(L"xt_MARK.h", false, 4, 1, -1)},
         {entry(L"xt_MARK.h", false, 4, 1, 20)},
         {kCrawlAdd, kCrawlKeep}},
        {"a case-only rename refreshes the record",
         {entry(L"Readme", false, 3, 1, -1)},
         {entry(L"README", false, 3, 1, 30)},
         {kCrawlRefresh}},
        {"a twin gone",
         {entry(L"xt_mark.h", false, 3, 1, -1)},
         {entry(L"xt_MARK.h", false, 4, 1, 20), entry(L"xt_mark.h", false, 3, 1, 21)},
         {kCrawlKeep, kCrawlDelete}},
    };
    for (Case& c : cases) {
        std::vector<ListedEntry> disk = c.disk, index = c.index;
        GrowArray<CrawlDecision> out;
        ASSERT_GE(compare_folder(disk.data(), int(disk.size()), index.data(), int(index.size()), &out), 0) << c.what;
        std::vector<int> actions(c.disk.size(), -1);
        std::vector<int> deletions;
        for (int i = 0; i < out.count; ++i) {
            const CrawlDecision& d = out[i];
            if (d.disk < 0) {
                deletions.push_back(kCrawlDelete);
                continue;
            }
            // Back to the entry's place in the listing as given.
            const ListedEntry& e = disk[size_t(d.disk)];
            for (size_t k = 0; k < c.disk.size(); ++k) {
                if (c.disk[k].size == e.size && c.disk[k].modified == e.modified &&
                    wcscmp(c.disk[k].name, e.name) == 0)
                    actions[k] = d.action;
            }
            if (d.action == kCrawlKeep) {
                EXPECT_EQ(index[size_t(d.indexed)].size, e.size) << c.what << ": kept with another's data";
            }
        }
        actions.insert(actions.end(), deletions.begin(), deletions.end());
        EXPECT_EQ(actions, c.actions) << c.what;
    }
}

}  // namespace
