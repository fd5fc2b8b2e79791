// Rows read and re-scored in large batches: what the batch shares between rows (path
// blocks, folder paths, the factor of each folder and the part of each file name) must
// give every row exactly what it gets alone, and the key sort must order as the plain
// comparison does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/text.h"
#include "search/match_measure.h"
#include "search/name_listing.h"
#include "search/ranking.h"
#include "search/tests/search_fixture.h"

using namespace search_testing;

namespace {

// Drive T: with names that recur in many folders and folders that hold the query:
//   0 X:  1 python3 (folder)  2 lib (folder)
//   python3: 3 __init__.py  4 pyproject.toml  5 sub (folder)  6 mypy (folder)
//   sub: 7 __init__.py  8 Python.txt
//   lib: 9 __init__.py  10 a.py  11 python3.so
//   mypy: 12 __init__.py  13 stubs.pyi
std::vector<Entry> tree() {
    return {
        {L"X:", -1, true, 0},          {L"python3", 0, true, 0},     {L"lib", 0, true, 0},
        {L"__init__.py", 1, false, 1}, {L"pyproject.toml", 1, false, 1}, {L"sub", 1, true, 0},
        {L"mypy", 1, true, 0},         {L"__init__.py", 5, false, 1}, {L"Python.txt", 5, false, 1},
        {L"__init__.py", 2, false, 1}, {L"a.py", 2, false, 1},        {L"python3.so", 2, false, 1},
        {L"__init__.py", 6, false, 1}, {L"stubs.pyi", 6, false, 1},
    };
}

class RowBatchTest : public ::testing::Test {
protected:
    SearchFixture f;
    int drive = -1;
    void SetUp() override {
        drive = f.add_drive(L'T', tree());
        ASSERT_GE(drive, 0);
    }

    std::vector<ResultRow> rows_of(const std::vector<int32_t>& records) {
        std::vector<ResultRow> rows;
        for (size_t i = 0; i < records.size(); ++i) {
            SearchResult r{uint32_t(drive), 1.0, uint32_t(records[i]), 0, kResultTrueMatch, 0};
            rows.push_back(row_of_result(r, int(i)));
        }
        return rows;
    }
};

void release_all(std::vector<ResultRow>* rows) {
    for (ResultRow& r : *rows) release_row(&r);
}

TEST_F(RowBatchTest, ABatchGivesEveryRowWhatItGetsAlone) {
    RescoreOptions options;
    options.root = &f.root;
    std::vector<int32_t> records = {3, 4, 7, 8, 9, 10, 11, 12, 13, 5, 6, 1};
    // Queries too short for a folder match ("py": no run of 3 bytes), long enough for
    // one, and matching a folder name of their own.
    for (const wchar_t* query : {L"py", L"a", L"python", L"__init__", L"mypy stubs", L"init.py"}) {
        SCOPED_TRACE(std::string(query, query + wcslen(query)));
        std::vector<ResultRow> batch = rows_of(records);
        ASSERT_TRUE(rescore_rows(batch.data(), int(batch.size()), query, -1, true, true, true, options));
        for (size_t i = 0; i < records.size(); ++i) {
            std::vector<ResultRow> alone = rows_of({records[i]});
            ASSERT_TRUE(rescore_rows(alone.data(), 1, query, -1, true, true, true, options));
            ASSERT_TRUE(batch[i].path && alone[0].path);
            EXPECT_STREQ(batch[i].path, alone[0].path);
            EXPECT_EQ(batch[i].name_offset, alone[0].name_offset);
            EXPECT_STREQ(row_name(batch[i]), row_name(alone[0]));
            EXPECT_DOUBLE_EQ(batch[i].score, alone[0].score) << i;
            EXPECT_EQ(batch[i].ranking, alone[0].ranking);
            // A row read alone outside any batch (no shared folder paths) agrees too.
            ResultRow plain = rows_of({records[i]})[0];
            ASSERT_TRUE(read_row_info(&plain, options));
            EXPECT_STREQ(plain.path, batch[i].path);
            EXPECT_EQ(plain.name_offset, batch[i].name_offset);
            release_row(&plain);
            release_all(&alone);
        }
        release_all(&batch);
    }
}

TEST(RowBatch, AShortQueryLeavesEveryFolderItsFactorOfOne) {
    // The shortcut rests on this: no folder text gives a query of under 3 bytes a match
    // of the folder part's minimum size.
    NormalizedText q, t;
    for (const wchar_t* query : {L"py", L"a", L"\u00e9x", L"\u4e00"}) {
        ASSERT_TRUE(q.set(query));
        for (const wchar_t* folder : {L"python3\\sub", L"py\\py\\pypy", L"aaa\\a a", L"\u00e9x\u00e9x", L"\u4e00\u4e00"}) {
            ASSERT_TRUE(t.set(folder));
            EXPECT_EQ(match_measure(q, t, 3), 0);
        }
    }
    // A query of two wide characters (4 bytes) can match: the shortcut does not apply.
    ASSERT_TRUE(q.set(L"\u4e00\u4e01"));
    ASSERT_TRUE(t.set(L"x\u4e00\u4e01y"));
    EXPECT_GT(match_measure(q, t, 3), 0);
}

TEST_F(RowBatchTest, PathsOfABatchOutliveTheBatchInAnyOrder) {
    RescoreOptions options;
    options.root = &f.root;
    std::vector<int32_t> records;
    // Enough rows to fill more than one shared block of paths, and to be re-scored by
    // two threads.
    for (int k = 0; k < 17000; ++k) records.push_back(3 + k % 11);
    std::vector<ResultRow> rows = rows_of(records);
    ASSERT_TRUE(rescore_rows(rows.data(), int(rows.size()), L"py", -1, true, false, true, options));
    std::vector<std::wstring> expected;
    for (const ResultRow& r : rows) {
        ASSERT_TRUE(r.path);
        expected.push_back(r.path);
        EXPECT_EQ(r.path_length, int(expected.back().size()));
    }
    EXPECT_EQ(expected[0], L"T:\\python3\\__init__.py");
    EXPECT_EQ(expected[8], L"T:\\lib\\python3.so");
    // Re-scored in halves, every row scores as the same record in a batch of its own.
    for (ResultRow& r : rows) r.attributes &= uint8_t(~kRowRescored);
    ASSERT_TRUE(rescore_rows(rows.data(), int(rows.size()), L"python", -1, true, true, true, options));
    std::vector<ResultRow> few = rows_of({3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    ASSERT_TRUE(rescore_rows(few.data(), int(few.size()), L"python", -1, true, true, true, options));
    for (size_t i = 0; i < rows.size(); ++i) ASSERT_DOUBLE_EQ(rows[i].score, few[i % 11].score) << i;
    release_all(&few);
    // Every other row let go first, then a row read anew (its old path let go), then the rest.
    for (size_t i = 0; i < rows.size(); i += 2) release_row(&rows[i]);
    for (size_t i = 1; i < rows.size(); i += 2) ASSERT_STREQ(rows[i].path, expected[i].c_str());
    rows[1].attributes &= uint8_t(~kRowInfoRead);
    ASSERT_TRUE(rescore_rows(&rows[1], 1, L"py", -1, true, false, true, options));
    EXPECT_STREQ(rows[1].path, expected[1].c_str());
    for (size_t i = 3; i < rows.size(); i += 2) ASSERT_STREQ(rows[i].path, expected[i].c_str());
    release_all(&rows);
}

// Rows with their own heap paths, as the tests of the orders make them.
ResultRow row_at(const std::wstring& path, double score, int arrival, bool true_match) {
    ResultRow row{};
    row.path = _wcsdup(path.c_str());
    row.name_offset = int(path_file_name(row.path) - row.path);
    row.score = score;
    row.arrival = arrival;
    row.ranking = true_match ? kRankTrueMatch : 0;
    if (arrival % 2) row.path_length = int(path.size());   // known on some rows only
    return row;
}

TEST(RowSort, OrdersAsThePlainComparison) {
    // Paths that share long starts, differ only by case, differ within and beyond the
    // first four units, and are prefixes of each other; few distinct scores.
    std::vector<std::wstring> stems = {L"C:\\usr\\share\\doc\\", L"C:\\USR\\share\\Doc\\", L"C:\\usr\\share\\doc2\\",
                                       L"C:\\u\\", L"C:\\usr\\share\\doc\\libfoo\\", L"C:\\"};
    std::vector<std::wstring> names = {L"a", L"A", L"ab", L"abc", L"b", L"copyright", L"COPYRIGHT", L"a b", L"a\\b"};
    std::vector<ResultRow> rows;
    int arrival = 0;
    // Enough of them (each stem again below numbered folders) to be sorted in halves.
    for (int copy = 0; copy < 320; ++copy)
        for (const std::wstring& s : stems)
            for (const std::wstring& n : names) {
                std::wstring stem = copy == 0 ? s : s + std::to_wstring(copy % 9) + (copy % 2 ? L"\\" : L"x\\");
                rows.push_back(row_at(stem + n, double(arrival % 3), arrival, arrival % 5 != 0));
                ++arrival;
            }
    ASSERT_GE(rows.size(), 16384u);
    auto reference_score = [](const ResultRow& a, const ResultRow& b) {
        bool ta = a.ranking & kRankTrueMatch, tb = b.ranking & kRankTrueMatch;
        if (ta != tb) return ta;
        if (a.score != b.score) return a.score > b.score;
        int c = text_compare_nocase(a.path, b.path);
        return c != 0 ? c < 0 : a.arrival < b.arrival;
    };
    auto reference_path = [](bool full) {
        return [full](const ResultRow& a, const ResultRow& b) {
            int c = text_compare_nocase(full ? a.path : row_name(a), full ? b.path : row_name(b));
            if (c != 0) return c < 0;
            if (a.score != b.score) return a.score > b.score;
            return a.arrival < b.arrival;
        };
    };
    auto arrivals = [](const std::vector<ResultRow>& v) {
        std::vector<int> out;
        for (const ResultRow& r : v) out.push_back(r.arrival);
        return out;
    };
    // The sorts permute the rows in place: start from a shuffled order each time.
    std::vector<ResultRow> shuffled = rows;
    std::srand(7);
    for (size_t i = shuffled.size(); i > 1; --i) std::swap(shuffled[i - 1], shuffled[size_t(std::rand()) % i]);

    std::vector<ResultRow> work = shuffled, want = shuffled;
    sort_rows_by_score(work.data(), int(work.size()), false);
    std::sort(want.begin(), want.end(), reference_score);
    EXPECT_EQ(arrivals(work), arrivals(want));
    for (bool full : {true, false}) {
        work = shuffled;
        want = shuffled;
        sort_rows_by_path(work.data(), int(work.size()), full, false);
        std::sort(want.begin(), want.end(), reference_path(full));
        EXPECT_EQ(arrivals(work), arrivals(want)) << full;
    }
    // Every row is still there once, with its own path.
    for (const ResultRow& r : work) EXPECT_STREQ(r.path, rows[size_t(r.arrival)].path);
    release_all(&rows);
}


// The lean rows of a long listing must come out as the result list's rows do: read,
// re-scored, ordered by path, stripped of what the list does not show, ordered by
// score (the list's drop of unshown rows written out here).
struct Listed {
    std::wstring path;
    double score;
    bool true_match;
    int arrival;
    bool operator==(const Listed& o) const {
        return path == o.path && score == o.score && true_match == o.true_match && arrival == o.arrival;
    }
};

std::vector<Listed> listed_by_rows(std::vector<ResultRow> rows, const wchar_t* query, bool plain,
                                   const RescoreOptions& options) {
    std::vector<Listed> out;
    if (!rescore_rows(rows.data(), int(rows.size()), query, -1, true, plain, true, options)) return out;
    sort_rows_by_path(rows.data(), int(rows.size()), true, false);
    std::vector<ResultRow> kept(rows.begin(), rows.begin() + drop_unshown_rows(rows.data(), int(rows.size())));
    sort_rows_by_score(kept.data(), int(kept.size()), false);
    for (ResultRow& r : kept) {
        out.push_back(Listed{r.path, r.score, (r.ranking & kRankTrueMatch) != 0, r.arrival});
        release_row(&r);
    }
    return out;
}

std::vector<Listed> listed_lean(const std::vector<SearchResult>& results, const wchar_t* query, bool plain,
                                const RescoreOptions& options) {
    std::vector<Listed> out;
    NameListing listing;
    EXPECT_TRUE(listing.reserve(int(results.size())));
    for (size_t i = 0; i < results.size(); ++i) EXPECT_TRUE(listing.add(results[i], int(i)));
    EXPECT_TRUE(listing.read(options));
    if (plain) {
        EXPECT_TRUE(listing.rescore(query));
    }
    EXPECT_TRUE(listing.order());
    wchar_t path[kPathUnits];
    for (int i = 0; i < listing.count(); ++i) {
        const NameRow& r = listing[i];
        int length = listing.path(i, path);
        EXPECT_EQ(length, int(wcslen(path)));
        out.push_back(Listed{path, r.score, (r.ranking & kRankTrueMatch) != 0, r.arrival});
    }
    return out;
}

const std::vector<const wchar_t*> kQueries = {L"py", L"a", L"python", L"__init__", L"init.py", L"sub .py", L"T:", L"zzzz"};

void expect_lean_as_rows(const std::vector<SearchResult>& results, const RescoreOptions& options,
                         const std::vector<const wchar_t*>& queries = kQueries) {
    for (bool plain : {true, false})
        for (const wchar_t* query : queries) {
            SCOPED_TRACE(std::string(query, query + wcslen(query)) + (plain ? " plain" : " kept scores"));
            std::vector<ResultRow> rows;
            for (size_t i = 0; i < results.size(); ++i) rows.push_back(row_of_result(results[i], int(i)));
            std::vector<Listed> want = listed_by_rows(rows, query, plain, options);
            std::vector<Listed> got = listed_lean(results, query, plain, options);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_TRUE(got[i] == want[i]) << i << ": " << std::string(got[i].path.begin(), got[i].path.end())
                                               << " " << got[i].score << " / "
                                               << std::string(want[i].path.begin(), want[i].path.end()) << " "
                                               << want[i].score;
        }
}

TEST_F(RowBatchTest, LeanRowsListAsTheRows) {
    RescoreOptions options;
    options.root = &f.root;
    // True and near rows, the same record twice (once near, once true: the kept row is
    // a true match), the drive's root, a record beyond the table, a near row the
    // re-scoring puts at 0. The records met again at the end (kept scores: 0.25 times
    // the place modulo 4, near at places 1 modulo 3) make groups whose best row is a
    // near one above a true one (it keeps the true mark), comes after a row scored 0,
    // or is one of two near rows.
    std::vector<SearchResult> results;
    int32_t records[] = {3, 4, 7, 8, 9, 10, 11, 12, 13, 5, 6, 1, 0, 8, 3, 999, 2, 9, 12, 7, 13, 6, 4};
    for (int i = 0; i < int(sizeof records / sizeof records[0]); ++i) {
        uint8_t flags = i % 3 == 1 ? 0 : kResultTrueMatch;
        results.push_back(SearchResult{uint32_t(drive), 0.25 * (i % 4), uint32_t(records[i]), 0, flags, 0});
    }
    expect_lean_as_rows(results, options);
}

TEST(LeanRows, ALongListingOfTwoDrivesListsAsTheRows) {
    // Two drives (one without a letter), folders of names that differ only by case,
    // deep folders whose paths pass the walk's length limit, and rows enough to be
    // sorted in halves and to fill more than one block of texts.
    SearchFixture f;
    std::vector<Entry> entries = {{L"X:", -1, true, 0}};
    int32_t deep = 0;
    for (int level = 0; level < 12; ++level) {
        entries.push_back({L"deep folder of python " + std::to_wstring(level) + L" " + std::wstring(20, L'd'), deep,
                           true, 0});
        deep = int32_t(entries.size() - 1);
        entries.push_back({L"Init_" + std::to_wstring(level) + L".py", deep, false, 1});
    }
    for (int k = 0; k < 120; ++k) {
        int32_t folder = int32_t(entries.size());
        entries.push_back({((k / 40) % 2 ? L"Py" : L"py") + std::to_wstring(k % 40), k % 2 ? 0 : 1, true, 0});
        for (int n = 0; n < 160; ++n)
            entries.push_back({((n / 60) % 2 ? L"__INIT__" : L"__init__") + std::to_wstring(n % 60) + (n % 5 ? L".py" : L".txt"),
                               folder, false, 1});
    }
    int first = f.add_drive(L'T', entries, 0);
    int second = f.add_drive(0, entries, 0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    RescoreOptions options;
    options.root = &f.root;
    std::vector<SearchResult> results;
    for (int d : {first, second})
        for (size_t n = 0; n < entries.size(); ++n)
            results.push_back(
                SearchResult{uint32_t(d), 1.0, uint32_t(n), 0, uint8_t(n % 7 ? kResultTrueMatch : 0), 0});
    ASSERT_GT(results.size(), 32768u);
    expect_lean_as_rows(results, options);
    // A listing long enough to read its records through pages of its own.
    std::vector<SearchResult> thrice;
    for (int copy = 0; copy < 3; ++copy) thrice.insert(thrice.end(), results.begin(), results.end());
    ASSERT_GE(thrice.size(), size_t(NameListing::kUnmappedRows));
    expect_lean_as_rows(thrice, options, {L"init.py"});
}

TEST(LeanRows, FoldersThatShareAncestorsListAsTheRows) {
    // The rows are read in record order and each folder's path from what it shares with
    // the folder read before it: branches that interleave in record order, a chain of
    // folders past the walk's depth limit, folders and names about its length limit, a
    // loop of folders and a folder whose parent is not in the table.
    SearchFixture f;
    std::vector<Entry> e = {{L"X:", -1, true, 0}};
    auto add = [&e](const std::wstring& name, int32_t parent, bool folder) {
        e.push_back({name, parent, folder, folder ? 0 : 1});
        return int32_t(e.size() - 1);
    };
    int32_t at = 0;
    for (int level = 0; level < 104; ++level) {
        at = add(L"d", at, true);
        add(L"init.py", at, false);
    }
    int32_t left = add(L"left", 0, true), right = add(L"right", left, true);
    for (int k = 0; k < 12; ++k) {
        int32_t package = add(L"pkg" + std::to_wstring(k), k % 3 ? right : left, true);
        add(L"__init__.py", add(L"sub", package, true), false);
        add(L"__init__.py", package, false);
        add(L"init" + std::to_wstring(k) + L".py", k % 2 ? left : right, false);
    }
    // "X:\" and 200 units, then 40: 244 units.
    int32_t long_folder = add(L"m" + std::wstring(39, L'm'), add(std::wstring(200, L'l'), 0, true), true);
    for (int extra = 13; extra <= 16; ++extra) {
        add(std::wstring(extra - 3, L'i') + L".py", long_folder, false);
        add(L"a", add(std::wstring(extra, L'n'), long_folder, true), false);
    }
    int32_t loop = add(L"loop", 0, true);
    add(L"init.py", add(L"inner", add(L"loop too", loop, true), true), false);
    e[size_t(loop)].parent = loop + 1;
    add(L"init.py", loop, false);
    add(L"init.py", add(L"orphan", 999999, true), false);
    add(L"init.py", right, false);
    int drive = f.add_drive(L'T', e, 0);
    ASSERT_GE(drive, 0);
    RescoreOptions options;
    options.root = &f.root;
    std::vector<SearchResult> results;
    for (size_t n = 0; n < e.size(); ++n)
        results.push_back(SearchResult{uint32_t(drive), 1.0, uint32_t(n), 0, kResultTrueMatch, 0});
    expect_lean_as_rows(results, options);
}

}  // namespace
