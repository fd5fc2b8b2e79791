#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/files.h"
#include "index/names/name_records.h"
#include "index/words/segment_set.h"
#include "index/words/segment_build.h"
#include "search/passes.h"
#include "search/search_job.h"
#include "search/search_tabs.h"
#include "search/tests/search_fixture.h"
#include "index/names/name_maintenance.h"
#include "index/tests/segment_fixture.h"

using namespace search_testing;

namespace {

// Drive T: of the tests.
//   0 X:  1 Photos (folder)  2 Windows (folder)  13 report.doc  14 photos-2019 (folder)
//   Photos: 3 a.jpg 4 b.JPG 5 sub (folder) 10 e.tif 11 f.tiff 12 g.tifx 16 photos.txt
//   Photos\sub: 6 c.jpeg 7 d.tar.gz
//   Windows: 8 notes.txt 9 txtfile.dat 15 readme
std::vector<Entry> tree() {
    return {
        {L"X:", -1, true, 0},          {L"Photos", 0, true, 0},       {L"Windows", 0, true, 0},
        {L"a.jpg", 1, false, 10},      {L"b.JPG", 1, false, 10},      {L"sub", 1, true, 0},
        {L"c.jpeg", 5, false, 10},     {L"d.tar.gz", 5, false, 10},   {L"notes.txt", 2, false, 10},
        {L"txtfile.dat", 2, false, 10}, {L"e.tif", 1, false, 10},     {L"f.tiff", 1, false, 10},
        {L"g.tifx", 1, false, 10},     {L"report.doc", 0, false, 10}, {L"photos-2019", 0, true, 0},
        {L"readme", 2, false, 10},     {L"photos.txt", 1, false, 10},
    };
}

// Sets the job's stop event from its progress callback once `when` holds.
struct StopWhen {
    SearchJob* job;
    bool (*when)(const SearchJob&);
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    StopWhen(SearchJob* j, bool (*w)(const SearchJob&)) : job(j), when(w) {
        job->stop_event = stop;
        job->progress_callback = [](void* user) {
            auto* s = static_cast<StopWhen*>(user);
            if (s->when(*s->job)) SetEvent(s->stop);
        };
        job->progress_user = this;
    }
    StopWhen(const StopWhen&) = delete;
    StopWhen& operator=(const StopWhen&) = delete;
    ~StopWhen() { CloseHandle(stop); }
};

std::set<std::wstring> as_set(const std::vector<std::wstring>& v) { return std::set<std::wstring>(v.begin(), v.end()); }

class PassesTest : public ::testing::Test {
protected:
    SearchFixture f;
    int t = -1;
    void SetUp() override {
        t = f.add_drive(L'T', tree());
        ASSERT_EQ(t, 0);
    }
    std::vector<std::wstring> search(const SearchTab& tab, const std::vector<std::wstring>& scopes = {},
                                     SearchJob* keep = nullptr) {
        SearchJob local;
        SearchJob* job = keep ? keep : &local;
        EXPECT_TRUE(f.setup(job, tab, scopes));
        SearchFixture::run(job);
        return result_paths(f, *job);
    }
};

TEST_F(PassesTest, QueryTextIsMatchedAsGramsAndTheFilterUsesBuckets) {
    SearchJob job;
    auto grams = search(make_tab(L".txt"), {}, &job);
    EXPECT_EQ(job.last_pass, 2);
    auto found = as_set(grams);
    for (const wchar_t* p : {L"X:\\Windows\\notes.txt", L"X:\\Windows\\txtfile.dat", L"X:\\Photos\\photos.txt"})
        EXPECT_TRUE(found.count(p)) << std::string(p, p + wcslen(p));
    EXPECT_TRUE(in_result_order(job));

    SearchJob filtered;
    auto by_extension = search(make_tab(L"", L".txt"), {}, &filtered);
    EXPECT_EQ(filtered.last_pass, 1);
    EXPECT_EQ(as_set(by_extension), as_set({L"X:\\Windows\\notes.txt", L"X:\\Photos\\photos.txt"}));
    for (int i = 0; i < filtered.results.count; ++i) EXPECT_EQ(filtered.results[i].score, 1.0);
}

TEST_F(PassesTest, ExtensionFilterTakesTheTextAfterTheLastDot) {
    EXPECT_EQ(as_set(search(make_tab(L"", L"JPG, .tar.gz"))),
              as_set({L"X:\\Photos\\a.jpg", L"X:\\Photos\\b.JPG", L"X:\\Photos\\sub\\d.tar.gz"}));
    StringList tokens(4);
    EXPECT_EQ(extension_tokens(L"JPG, .tar.gz;;jpg\t.Gz", &tokens), 2);
    EXPECT_STREQ(tokens.at(0), L"jpg");
    EXPECT_STREQ(tokens.at(1), L"gz");
}

TEST_F(PassesTest, FourCharacterExtensionsAreConfirmedByTheirNames) {
    EXPECT_EQ(search(make_tab(L"", L"tiff")), std::vector<std::wstring>{L"X:\\Photos\\f.tiff"});
    EXPECT_EQ(search(make_tab(L"", L".TIFF")), std::vector<std::wstring>{L"X:\\Photos\\f.tiff"});
    EXPECT_EQ(search(make_tab(L"", L"tif")), std::vector<std::wstring>{L"X:\\Photos\\e.tif"});
    EXPECT_EQ(search(make_tab(L"", L"tifx")), std::vector<std::wstring>{L"X:\\Photos\\g.tifx"});
}

TEST_F(PassesTest, ExtensionsLongerThanFiveCharactersAreFoundByTheirNames) {
    // Such extensions are kept in no bucket and no prefix, like names without one.
    ASSERT_EQ(f.add_drive(L'U', {{L"U:", -1, true, 0},
                                 {L"app.config", 0, false, 1},
                                 {L"web.Config", 0, false, 1},
                                 {L"x.configs", 0, false, 1},
                                 {L"y.conf", 0, false, 1},
                                 {L"config", 0, false, 1},
                                 {L"dir.config", 0, true, 0},
                                 {L"z.configuration", 0, false, 1}}),
              1);
    const std::vector<std::wstring> u = {L"U:\\"};
    EXPECT_EQ(as_set(search(make_tab(L"", L".CONFIG"), u)), as_set({L"U:\\app.config", L"U:\\web.Config"}));
    EXPECT_EQ(search(make_tab(L"", L"config", true), u), std::vector<std::wstring>{L"U:\\dir.config"});
    EXPECT_EQ(search(make_tab(L"", L"configuration"), u), std::vector<std::wstring>{L"U:\\z.configuration"});
    EXPECT_EQ(as_set(search(make_tab(L"", L"configs conf"), u)), as_set({L"U:\\x.configs", L"U:\\y.conf"}));
    // Before the gram pass the filter keeps only its matches as candidates.
    EXPECT_EQ(search(make_tab(L"web", L"config"), u), std::vector<std::wstring>{L"U:\\web.Config"});
    EXPECT_EQ(search(make_tab(L"", L"config")).size(), 2u);   // T: has none
}

TEST_F(PassesTest, BrowseListsEverythingBelowTheFolderButNotItself) {
    SearchJob job;
    auto listed = search(browse_tab(L"T:\\Photos"), {}, &job);
    EXPECT_EQ(job.last_pass, 0);
    EXPECT_EQ(listed, (std::vector<std::wstring>{L"X:\\Photos\\a.jpg", L"X:\\Photos\\b.JPG", L"X:\\Photos\\sub",
                                                 L"X:\\Photos\\sub\\c.jpeg", L"X:\\Photos\\sub\\d.tar.gz",
                                                 L"X:\\Photos\\e.tif", L"X:\\Photos\\f.tiff", L"X:\\Photos\\g.tifx",
                                                 L"X:\\Photos\\photos.txt"}));
    // The letter decides the drive; a folder that is not there lists nothing.
    EXPECT_TRUE(search(browse_tab(L"U:\\Photos")).empty());
    EXPECT_TRUE(search(browse_tab(L"T:\\Nowhere")).empty());
    // A browsed root lists the whole drive but not the root itself.
    EXPECT_EQ(search(browse_tab(L"t:")).size(), tree().size() - 1);
}

TEST_F(PassesTest, ScopesRestrictAndARootScopeLeavesTheDriveWhole) {
    SearchTab jpg_or_txt = make_tab(L"", L".jpg .txt");
    EXPECT_EQ(as_set(search(jpg_or_txt, {L"T:\\Windows"})), as_set({L"X:\\Windows\\notes.txt"}));
    EXPECT_EQ(as_set(search(jpg_or_txt, {L"t:\\windows\\", L"T:\\Photos\\sub"})), as_set({L"X:\\Windows\\notes.txt"}));
    auto whole = as_set({L"X:\\Windows\\notes.txt", L"X:\\Photos\\photos.txt", L"X:\\Photos\\a.jpg", L"X:\\Photos\\b.JPG"});
    EXPECT_EQ(as_set(search(jpg_or_txt, {L"T:\\", L"T:\\Windows"})), whole);
    EXPECT_EQ(as_set(search(jpg_or_txt, {L"T:\\Windows", L"T:\\"})), whole);
    // Scopes of other drives leave this one as it is.
    EXPECT_EQ(as_set(search(jpg_or_txt, {L"U:\\Windows"})), whole);
    // The gram pass honours the scope too.
    auto scoped = search(make_tab(L"notes"), {L"T:\\Photos"});
    for (const std::wstring& p : scoped) EXPECT_EQ(p.rfind(L"X:\\Photos\\", 0), 0u) << std::string(p.begin(), p.end());
}

TEST_F(PassesTest, FoldersOnly) {
    auto folders = search(make_tab(L"photos", nullptr, true));
    EXPECT_EQ(as_set(folders), as_set({L"X:\\Photos", L"X:\\photos-2019"}));
    SearchJob job;
    auto listed = search(make_tab(L"", L".txt", true), {}, &job);
    EXPECT_TRUE(listed.empty());
}

TEST_F(PassesTest, StopInTheMiddleKeepsWhatWasPublished) {
    // A second drive with the same names in three segments.
    ASSERT_EQ(f.add_drive(L'U', tree(), 6), 1);
    SearchJob full;
    size_t all = search(make_tab(L"photos"), {}, &full).size();

    SearchJob job;
    ASSERT_TRUE(f.setup(&job, make_tab(L"photos")));
    ASSERT_EQ(job.segments.count, 4);
    // Ask for the stop as soon as the first segment's results are in.
    StopWhen stop(&job, [](const SearchJob& j) { return j.results.count > 0; });
    EXPECT_TRUE(run_pass(&job, 0));
    EXPECT_TRUE(run_pass(&job, 1));
    EXPECT_FALSE(run_pass(&job, 2));
    EXPECT_GT(job.results.count, 0);
    EXPECT_LT(size_t(job.results.count), all);
    // The stop came while U:'s first segment (records 0 to 5) was being read; nothing
    // after it was.
    for (int i = 0; i < job.results.count; ++i)
        EXPECT_TRUE(job.results[i].drive == 0 || job.results[i].record < 6) << job.results[i].record;
}

TEST(PassesRules, AStopComesWhileOneSegmentsNamesAreRead) {
    // One segment of 3,000 true matches of "abc": the name pass reads them all under
    // the index lock, and must give way to a stop asked meanwhile.
    std::vector<Entry> entries = {{L"X:", -1, true, 0}};
    for (int i = 0; i < 3000; ++i) entries.push_back({L"abc" + std::to_wstring(1000 + i) + L".txt", 0, false, 1});
    SearchFixture f;
    ASSERT_EQ(f.add_drive(L'T', entries), 0);
    struct Case {
        const wchar_t* extensions;   // the true-matches-only pass tests it before the names
        bool true_matches_only;
    };
    const Case cases[] = {{nullptr, false}, {nullptr, true}, {L".txt", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.true_matches_only << (c.extensions ? c.extensions : L""));
        SearchJob job;
        ASSERT_TRUE(f.setup(&job, make_tab(L"abc", c.extensions), {}, false, true, c.true_matches_only));
        ASSERT_EQ(job.segments.count, 1);
        // Asked as the name pass takes up its one segment, after its own stop check.
        StopWhen stop(&job, [](const SearchJob& j) { return j.current_pass == 2; });
        for (int pass = 0; pass < 2; ++pass) EXPECT_TRUE(run_pass(&job, pass));
        EXPECT_FALSE(run_pass(&job, 2));
        EXPECT_EQ(job.results.count, 0);
    }
}

TEST_F(PassesTest, DamagedSegmentsAndRecordsAreLeftOut) {
    ASSERT_EQ(f.add_drive(L'U', tree(), 6), 1);
    std::wstring folder = f.folder_of(1);
    // The first segment of U: is garbage; the second is cut short.
    ASSERT_TRUE(testing_support::write_file(folder + L"\\file7-0000.dat", std::string(300, '\x7f')));
    std::string second = testing_support::read_file(folder + L"\\file7-0001.dat");
    ASSERT_TRUE(testing_support::write_file(folder + L"\\file7-0001.dat", second.substr(0, second.size() / 2)));
    // Record 13 (report.doc) of T: loses its mark.
    RecordSummary summary;
    ASSERT_TRUE(read_summary(f.root.drives[0]->files.record_table.handle, 13, true, &summary));
    uint8_t bad = 0x00;
    ASSERT_TRUE(file_write_at(f.root.drives[0]->files.name_store.handle, summary.offset, &bad, 1));

    // The gram pass does not read records: the rest of both drives still answers.
    SearchJob job;
    search(make_tab(L"report"), {}, &job);
    bool from_t = false, from_u = false;
    for (int i = 0; i < job.results.count; ++i) {
        from_t = from_t || job.results[i].drive == 0;
        from_u = from_u || (job.results[i].drive == 1 && job.results[i].record == 13);
    }
    EXPECT_TRUE(from_t);
    EXPECT_TRUE(from_u);   // U:'s third segment (records 12 to 16) is whole
    // The damaged record is not listed by the unscored passes either.
    auto listed = search(make_tab(L"", L".doc"));
    EXPECT_TRUE(std::find(listed.begin(), listed.end(), L"X:\\report.doc") != listed.end());   // from U:
    SearchJob t_only;
    search(make_tab(L"", L".doc"), {L"T:\\"}, &t_only);
    for (int i = 0; i < t_only.results.count; ++i) EXPECT_NE(t_only.results[i].drive, 0u);
}

TEST_F(PassesTest, LoadedSegmentImagesAreSearchedWithoutTheirFiles) {
    SegmentSet* set = f.root.drives[0]->segments;
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->count(true), 1);
    ASSERT_TRUE(set->load_image(0));
    ASSERT_TRUE(DeleteFileW(set->entries[0].path));
    auto found = as_set(search(make_tab(L"notes")));
    EXPECT_TRUE(found.count(L"X:\\Windows\\notes.txt"));
}

TEST_F(PassesTest, BadQueryTextGivesAClearResult) {
    std::wstring huge;
    for (int i = 0; i < 10000; ++i) huge += wchar_t(L'a' + (i * 7) % 26);
    const std::wstring texts[] = {L"   ", L"\t\r\n", huge, L"\xD800", L"ab\xDC00\xD800", std::wstring(10000, L'\xD83D')};
    for (const std::wstring& text : texts) {
        SearchJob job;
        auto found = search(make_tab(text.c_str()), {}, &job);
        EXPECT_EQ(job.last_pass, 2);
        EXPECT_TRUE(in_result_order(job));
        if (text.find_first_not_of(L" \t\r\n") == std::wstring::npos) {
            EXPECT_TRUE(found.empty());
        }
    }
    double total = 0, admission = 0;
    EXPECT_FALSE(match_thresholds(L"   ", 3, &total, &admission));
    ASSERT_TRUE(match_thresholds(L"ab", 2, &total, &admission));
    // a, b, ab, " ab" and "ab ": 1 + 1 + 2 + 3 + 3 units, each x 1.02.
    EXPECT_NEAR(total, 10 * 1.02, 1e-9);
    EXPECT_NEAR(admission, 0.2 * total, 1e-12);
}

// Names of the results, true matches and near matches apart.
struct Split {
    std::set<std::wstring> true_names, near_names;
};
Split split_results(SearchFixture& f, const SearchJob& job) {
    Split out;
    for (int i = 0; i < job.results.count; ++i) {
        std::wstring name = result_name(f, job.results[i]);
        (is_true_result(job.results[i]) ? out.true_names : out.near_names).insert(name);
    }
    return out;
}

TEST(PassesRules, EveryTrueMatchOutlastsTheThousandEntryRule) {
    // Query "abc": "zabczNNNN" holds it mid-word (no word marks: 10 x 1.02), while the
    // 1,100 names "ab_bcNNNN" do not hold it but score higher (13 x 1.02), so the
    // 1,000-entry rule alone keeps only them.
    std::vector<Entry> entries = {{L"X:", -1, true, 0}};
    for (int i = 0; i < 1100; ++i) entries.push_back({L"ab_bc" + std::to_wstring(1000 + i), 0, false, 1});
    for (int i = 0; i < 50; ++i) entries.push_back({L"zABCz" + std::to_wstring(1000 + i), 0, false, 1});
    SearchFixture f;
    ASSERT_EQ(f.add_drive(L'T', entries), 0);
    for (bool option : {false, true}) {
        SCOPED_TRACE(option);
        SearchJob job;
        ASSERT_TRUE(f.setup(&job, make_tab(L"abc"), {}, false, option));
        SearchFixture::run(&job);
        Split found = split_results(f, job);
        int mid_word = 0;
        for (int i = 0; i < job.results.count; ++i)
            if (wcsncmp(result_name(f, job.results[i]).c_str(), L"zABCz", 5) == 0) ++mid_word;
        if (!option) {
            // The fault the option mends: the true matches are cut.
            EXPECT_EQ(job.results.count, 1000);
            EXPECT_EQ(mid_word, 0);
            EXPECT_TRUE(found.true_names.empty());
            continue;
        }
        EXPECT_EQ(mid_word, 50);
        EXPECT_EQ(found.true_names.size(), 50u);
        for (const std::wstring& name : found.true_names) EXPECT_EQ(name.rfind(L"zABCz", 0), 0u) << name;
        // True matches first; with them the near matches fill up to 1,000.
        for (int i = 0; i < 50; ++i) EXPECT_TRUE(is_true_result(job.results[i])) << i;
        EXPECT_EQ(job.results.count, 1000);
        EXPECT_TRUE(in_result_order(job));
    }
}

TEST(PassesRules, TrueMatchesByWordsPathsAndWildcards) {
    std::vector<Entry> entries = {
        {L"X:", -1, true, 0},          {L"Windows", 0, true, 0},      {L"System32", 1, true, 0},
        {L"drivers", 2, true, 0},      {L"sys", 0, true, 0},          {L"system32.txt", 4, false, 1},
        {L"archive-b.zip", 0, false, 1}, {L"b-a.txt", 0, false, 1},   {L"abc.txt", 0, false, 1},
        {L"blorp.txt", 0, false, 1},   {L"lorbp.dat", 0, false, 1},   {L"ДОКУМЕНТ.txt", 0, false, 1},
    };
    SearchFixture f;
    ASSERT_EQ(f.add_drive(L'T', entries), 0);
    struct Case {
        const wchar_t* query;
        bool path_query;
        bool folders_only;
        std::set<std::wstring> expected;
    };
    const Case cases[] = {
        // Every word, in any order, anywhere in the name, ignoring case.
        {L"A B", false, false, {L"archive-b.zip", L"b-a.txt", L"abc.txt", L"lorbp.dat"}},
        {L"b-a", false, false, {L"b-a.txt"}},
        // "*" and "?" separate words.
        {L"a*b", false, false, {L"archive-b.zip", L"b-a.txt", L"abc.txt", L"lorbp.dat"}},
        {L"?lorp", false, false, {L"blorp.txt"}},
        // The drive's root is stored as "X:" and is no true match of "x".
        {L"x", false, false, {L"system32.txt", L"b-a.txt", L"abc.txt", L"blorp.txt", L"ДОКУМЕНТ.txt"}},
        // Letters whose case the index keeps: the name shares no gram with the query.
        {L"документ", false, false, {L"ДОКУМЕНТ.txt"}},
        // No name holds it: near matches only.
        {L"blorptastic", false, false, {}},
        // Read as a path: the name holds the last word, the path every word.
        {L"win system32", true, true, {L"System32"}},
        {L"win system32", false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.query << " path " << c.path_query);
        SearchTab tab = make_tab(c.query, nullptr, c.folders_only);
        tab.path_query = c.path_query;
        SearchJob job;
        ASSERT_TRUE(f.setup(&job, tab));
        SearchFixture::run(&job);
        EXPECT_EQ(split_results(f, job).true_names, c.expected);
        EXPECT_TRUE(in_result_order(job));
    }
}

TEST(PassesRules, TrueMatchesOnlyGivesTheFullPassTrueMatches) {
    // Five segments of 500 names (three names deleted from them): 1,100 near matches of "abc" ("ab_bcNNNN", above the
    // true matches' scores), true matches mid-word and in other cases, names that
    // differ only by case in different folders, folders for path queries, letters
    // whose case the index keeps (no sure gram) and single letters.
    std::vector<Entry> entries = {{L"X:", -1, true, 0}, {L"Windows", 0, true, 0}, {L"System32", 1, true, 0},
                                  {L"docs", 0, true, 0}};
    for (int i = 0; i < 1100; ++i) entries.push_back({L"ab_bc" + std::to_wstring(1000 + i), 0, false, 1});
    for (int i = 0; i < 60; ++i) entries.push_back({L"zABCz" + std::to_wstring(1000 + i), i % 2 ? 1 : 0, false, 1});
    for (int i = 0; i < 1000; ++i) entries.push_back({L"other" + std::to_wstring(i), 3, false, 1});
    const std::vector<Entry> more = {
        {L"abc.txt", 0, false, 1},       {L"ABC.TXT", 1, false, 1},      {L"Abc.md", 3, false, 1},
        {L"system32.txt", 3, false, 1},  {L"ДОКУМЕНТ.txt", 0, false, 1}, {L"документ-2.md", 3, false, 1},
        {L"x-ray.txt", 0, false, 1},     {L"box", 3, false, 1},          {L"XYLO.txt", 1, false, 1},
        {L"readme", 0, false, 1},        {L"README.md", 3, false, 1},    {L"ReadMe.txt", 1, false, 1},
    };
    entries.insert(entries.end(), more.begin(), more.end());
    SearchFixture f;
    ASSERT_EQ(f.add_drive(L'T', entries, 500), 0);
    // Deleted from their segments (as a rename does): two true matches of "abc" and a
    // near one.
    for (int32_t record : {4 + 1100 + 2, 4 + 1100 + 3, 4})
        ASSERT_TRUE(remove_from_segment(f.root.drives[0], true, record, record / 500));
    struct Case {
        const wchar_t* query;
        const wchar_t* extensions;
        const wchar_t* scope;
        bool folders_only, path_query, normalize;
        int trues;
        // The true matches alone come back (else the full pass's results: no true
        // match, or no sure gram to look for them by).
        bool alone;
        // The least count of the full pass's results, near matches included.
        int full_least = 0;
    };
    const Case cases[] = {
        {L"abc", nullptr, nullptr, false, false, false, 61, true, 1000},
        {L"ABC", nullptr, nullptr, false, false, true, 61, true, 1000},
        {L"abc", L".txt", nullptr, false, false, false, 2, true},
        {L"abc", nullptr, L"T:\\Windows", false, false, false, 30, true},
        {L"zabcz 1001", nullptr, nullptr, false, false, false, 1, true},
        {L"a*b", nullptr, nullptr, false, false, false, 1099 + 58 + 3, true},
        {L"win system32", nullptr, nullptr, true, true, false, 1, true},
        {L"system32", nullptr, nullptr, false, false, false, 2, true},
        {L"system32", nullptr, nullptr, true, false, false, 1, true},
        {L"x", nullptr, nullptr, false, false, false, 8, true},
        {L"readme", nullptr, nullptr, false, false, false, 3, true},
        {L"документ", nullptr, nullptr, false, false, false, 2, false},
        // No name holds it: near matches only, 1,000 of them.
        {L"abcq", nullptr, nullptr, false, false, false, 0, false, 1000},
        // Near matches among the extension filter's records only.
        {L"abcq", L".txt", nullptr, false, false, false, 0, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.query << (c.extensions ? c.extensions : L"") << (c.scope ? c.scope : L""));
        SearchTab tab = make_tab(c.query, c.extensions, c.folders_only);
        tab.path_query = c.path_query;
        std::vector<std::wstring> scopes;
        if (c.scope) scopes.push_back(c.scope);
        SearchJob full, fast;
        ASSERT_TRUE(f.setup(&full, tab, scopes, false, true, false));
        ASSERT_TRUE(f.setup(&fast, tab, scopes, false, true, true));
        full.length_normalization = fast.length_normalization = c.normalize;
        SearchFixture::run(&full);
        SearchFixture::run(&fast);
        int trues = 0;
        while (trues < full.results.count && is_true_result(full.results[trues])) ++trues;
        EXPECT_EQ(trues, c.trues);
        EXPECT_EQ(fast.near_matches_left_out, c.alone);
        EXPECT_GE(full.results.count, c.full_least);
        ASSERT_EQ(fast.results.count, c.alone ? trues : full.results.count);
        for (int i = 0; i < fast.results.count; ++i) {
            const SearchResult& a = full.results[i];
            const SearchResult& b = fast.results[i];
            ASSERT_EQ(a.record, b.record) << i;
            ASSERT_EQ(a.drive, b.drive) << i;
            ASSERT_EQ(a.score, b.score) << i;
            ASSERT_EQ(a.flags, b.flags) << i;
        }
    }
}

TEST(PassesRules, TheThousandEntryRule) {
    // Query "abcd": names "abcdNNN" hold every gram (score T), names "abcNNNN" only some.
    for (int full_count : {100, 1050}) {
        SCOPED_TRACE(full_count);
        std::vector<Entry> entries = {{L"X:", -1, true, 0}};
        int partial_count = full_count == 100 ? 1049 : 100;
        for (int i = 0; i < partial_count; ++i) entries.push_back({L"abc" + std::to_wstring(1000 + i), 0, false, 1});
        for (int i = 0; i < full_count; ++i) entries.push_back({L"abcd" + std::to_wstring(1000 + i), 0, false, 1});
        SearchFixture f;
        ASSERT_EQ(f.add_drive(L'T', entries), 0);
        SearchJob job;
        ASSERT_TRUE(f.setup(&job, make_tab(L"abcd")));
        SearchFixture::run(&job);
        double total = 0, admission = 0;
        ASSERT_TRUE(match_thresholds(L"abcd", 4, &total, &admission));
        int full = 0;
        for (int i = 0; i < job.results.count; ++i)
            if (job.results[i].score >= total) ++full;
        EXPECT_EQ(full, full_count);
        if (full_count == 100) {
            // 100 full matches and the best 900 of the rest.
            EXPECT_EQ(job.results.count, 1000);
        } else {
            // Beyond 1,000 only full matches follow.
            EXPECT_EQ(job.results.count, 1050);
        }
    }
}

TEST(PassesRules, TheThousandEntryRuleKeepsTheSameNearMatchesWhenWeakUnitsAreDroppedEarly) {
    // 6,000 folders: names that hold a piece of the query among other letters (they
    // score on triples), names that hold the query's letters shuffled (their score
    // comes late, from pairs and single letters) and names of other letters, so that
    // the near matches' scores spread widely and units are dropped between gram
    // lengths once 1,000 of them score higher. A folders-only search applies the rule
    // to every unit by reading it; over folders alone both must keep the same
    // entries, with the same scores, in the same order.
    const std::wstring query = L"bash_completion";
    const std::wstring letters = L"abcehilmnopst_xyz";
    std::vector<Entry> entries = {{L"X:", -1, true, 0}};
    int expected_trues = 0;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto other_letters = [&](uint32_t most) {
        std::wstring text;
        for (uint32_t k = next(most + 1); k > 0; --k) text += letters[next(uint32_t(letters.size()))];
        return text;
    };
    for (int i = 0; i < 6000; ++i) {
        std::wstring name;
        if (i % 3 == 0) {
            size_t start = next(uint32_t(query.size()) - 2), length = 2 + next(uint32_t(query.size() - start) - 1);
            name = other_letters(5) + query.substr(start, length) + other_letters(5);
        } else if (i % 3 == 1) {
            name = query;
            for (size_t k = name.size() - 1; k > 0; --k) std::swap(name[k], name[next(uint32_t(k + 1))]);
            name = name.substr(next(4));
        } else {
            name = other_letters(14);
        }
        if (i % 500 == 0) name = L"z" + query + L"z";   // a true match mid-word
        if (name.find(query) != std::wstring::npos) ++expected_trues;
        entries.push_back({name + std::to_wstring(i), 0, true, 0});
    }
    SearchFixture f;
    ASSERT_EQ(f.add_drive(L'T', entries), 0);
    SearchJob all, folders;
    ASSERT_TRUE(f.setup(&all, make_tab(query.c_str())));
    ASSERT_TRUE(f.setup(&folders, make_tab(query.c_str(), nullptr, true)));
    SearchFixture::run(&all);
    SearchFixture::run(&folders);
    ASSERT_EQ(all.results.count, folders.results.count);
    EXPECT_GE(all.results.count, 1000);
    int trues = 0;
    for (int i = 0; i < all.results.count; ++i) {
        const SearchResult& a = all.results[i];
        const SearchResult& b = folders.results[i];
        EXPECT_EQ(a.record, b.record) << i;
        EXPECT_EQ(a.score, b.score) << i;
        EXPECT_EQ(is_true_result(a), is_true_result(b)) << i;
        if (is_true_result(a)) ++trues;
    }
    EXPECT_EQ(trues, expected_trues);
    EXPECT_TRUE(in_result_order(all));
}

// Sets a summary flag and a record flag of record n.
void mark_record(DriveIndex* drive, int32_t n, uint8_t summary_flags, uint8_t record_flags) {
    RecordSummary summary;
    ASSERT_TRUE(read_summary(drive->files.record_table.handle, n, true, &summary));
    summary.flags |= summary_flags;
    ASSERT_TRUE(write_summary(drive->files.record_table.handle, n, summary, true, true));
    uint8_t flags = 0;
    ASSERT_TRUE(file_read_at(drive->files.name_store.handle, summary.offset + 1, &flags, 1));
    flags |= record_flags;
    ASSERT_TRUE(file_write_at(drive->files.name_store.handle, summary.offset + 1, &flags, 1));
}

TEST(PassesRules, MediaOptionsDropSingleFramePicturesAndPlainDataFiles) {
    std::vector<Entry> entries = {
        {L"X:", -1, true, 0},        {L"anim.gif", 0, false, 1},  {L"still.gif", 0, false, 1},
        {L"new.gif", 0, false, 1},   {L"scan.tiff", 0, false, 1}, {L"page.tif", 0, false, 1},
        {L"movie.dat", 0, false, 1}, {L"data.dat", 0, false, 1},  {L"other.dat", 0, false, 1},
    };
    SearchFixture f;
    ASSERT_EQ(f.add_drive(L'T', entries), 0);
    DriveIndex* drive = f.root.drives[0];
    mark_record(drive, 1, kSummaryMediaChecked, kRecordMultiFrame);
    mark_record(drive, 2, kSummaryMediaChecked, 0);
    mark_record(drive, 4, kSummaryMediaChecked, 0);
    mark_record(drive, 5, kSummaryMediaChecked, kRecordMultiFrame);
    mark_record(drive, 6, kSummaryMediaChecked, kRecordDiscVideo);
    mark_record(drive, 7, kSummaryMediaChecked, 0);

    SearchTab pictures = make_tab(L"", L".gif .tif .tiff");
    pictures.animated_pictures = true;
    SearchJob job;
    ASSERT_TRUE(f.setup(&job, pictures));
    SearchFixture::run(&job);
    // new.gif has not been looked at yet and stays.
    EXPECT_EQ(as_set(result_paths(f, job)), as_set({L"X:\\anim.gif", L"X:\\new.gif", L"X:\\page.tif"}));

    SearchTab video = make_tab(L"", L".dat");
    video.disc_video = true;
    SearchJob video_job;
    ASSERT_TRUE(f.setup(&video_job, video));
    SearchFixture::run(&video_job);
    EXPECT_EQ(as_set(result_paths(f, video_job)), as_set({L"X:\\movie.dat", L"X:\\other.dat"}));

    // The options reach the job only with the filter on.
    SearchTab off = make_tab(L"", L".dat");
    off.extension_filter = false;
    off.disc_video = true;
    SearchJob off_job;
    ASSERT_TRUE(f.setup(&off_job, off));
    EXPECT_FALSE(off_job.disc_video);
}

TEST(PassesRules, SubtreeSetsRunsAndDescends) {
    // Folder 1 holds files 2..20 (one run) and folder 21, which holds 22.
    std::vector<Entry> entries = {{L"X:", -1, true, 0}, {L"top", 0, true, 0}};
    for (int i = 2; i <= 20; ++i) entries.push_back({L"f" + std::to_wstring(i), 1, false, 1});
    entries.push_back({L"inner", 1, true, 0});
    entries.push_back({L"deep", 21, false, 1});
    entries.push_back({L"outside", 0, false, 1});
    SearchFixture f;
    ASSERT_EQ(f.add_drive(L'T', entries, 0), 0);
    uint8_t bits[4] = {};
    ASSERT_TRUE(subtree(&f.root.drives[0]->files, L"C:\\top", bits, 3));
    for (int n = 0; n < 24; ++n) EXPECT_EQ((bits[n / 8] >> (n % 8)) & 1, (n >= 2 && n <= 22) ? 1 : 0) << n;
    EXPECT_EQ(bits[3], 0);   // never beyond the given length
    EXPECT_FALSE(subtree(&f.root.drives[0]->files, L"C:\\top\\f2", bits, 3));   // not a folder
    EXPECT_FALSE(subtree(&f.root.drives[0]->files, L"C:\\none", bits, 3));
}

TEST(PassesRules, SubtreeSeesChildrenStillInTheMaintenanceCache) {
    segment_testing::TestDrive t({L"top\\", L"top\\a.txt", L"side.txt"}, false);
    ASSERT_TRUE(t.ready());
    t.drive.disk_root.assign(t.tree.c_str());
    CreateDirectoryW((t.tree + L"\\top\\new").c_str(), nullptr);
    ASSERT_TRUE(testing_support::write_file(t.tree + L"\\top\\new\\deep.txt", "x"));
    int32_t deep = -1;
    ASSERT_TRUE(add_path(&t.drive, (t.tree + L"\\top\\new\\deep.txt").c_str(), false, nullptr, &deep));
    ASSERT_NE(nullptr, t.drive.files.list_cache) << "the new children are not written back yet";
    uint8_t bits[4] = {};
    ASSERT_TRUE(subtree(&t.drive.files, L"C:\\top", bits, 4));
    for (int32_t n : {t.record_of(L"top\\a.txt"), t.record_of(L"top\\new"), deep})
        EXPECT_TRUE((bits[n / 8] >> (n % 8)) & 1) << n;
    int32_t side = t.record_of(L"side.txt");
    EXPECT_FALSE((bits[side / 8] >> (side % 8)) & 1);
    free_name_caches(&t.drive);
}

}  // namespace
