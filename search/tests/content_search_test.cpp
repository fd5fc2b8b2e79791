// Content search end to end in process: a drive whose documents are indexed into
// content segments (their texts served from a table), searched by the passes, and
// its rows re-scored into snippets as the result list does.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "core/tests/support/test_support.h"
#include "index/drives/data_root.h"
#include "index/drives/drive_index.h"
#include "index/names/name_build.h"
#include "index/names/name_lookup.h"
#include "index/names/name_records.h"
#include "index/words/pending.h"
#include "index/words/segment_build.h"
#include "search/chunk_text.h"
#include "search/passes.h"
#include "search/ranking.h"
#include "search/search_job.h"
#include "search/search_tabs.h"
#include "search/true_match.h"

using testing_support::ScratchDir;

namespace {

// Document texts by file name. "pdf" files are read only by the extractor, as on a
// real system: an in-process read gets nothing.
std::map<std::wstring, std::wstring>& texts() {
    static std::map<std::wstring, std::wstring> table;
    return table;
}

// Reads of each document through the hook.
std::map<std::wstring, int>& reads() {
    static std::map<std::wstring, int> table;
    return table;
}

// The room the last read of each document asked for.
std::map<std::wstring, int>& read_room() {
    static std::map<std::wstring, int> table;
    return table;
}

// The pass reads texts on two threads: the tables are changed under this lock.
CRITICAL_SECTION* table_lock() {
    static CRITICAL_SECTION* section = [] {
        static CRITICAL_SECTION s;
        InitializeCriticalSection(&s);
        return &s;
    }();
    return section;
}

bool table_text(const wchar_t* path, bool in_process_only, wchar_t* buffer, int capacity, int* length) {
    const wchar_t* name = path_file_name(path);
    {
        EnterCriticalSection(table_lock());
        ++reads()[name];
        read_room()[name] = capacity;
        LeaveCriticalSection(table_lock());
    }
    if (in_process_only && text_compare_nocase(path_extension(name), L"pdf") == 0) return false;
    auto it = texts().find(name);
    if (it == texts().end()) return false;
    int n = int(it->second.size()) < capacity ? int(it->second.size()) : capacity;
    memcpy(buffer, it->second.data(), size_t(n) * sizeof(wchar_t));
    if (n < capacity) buffer[n] = 0;
    *length = n;
    return true;
}

// The long document: "filler " words, with "quokka" only inside its third chunk
// (characters 2,048 to 3,171), at 2,600.
std::wstring long_text() {
    std::wstring t;
    while (t.size() < 2600) t += L"filler ";
    t.resize(2600);
    t += L" quokka jumps ";
    while (t.size() < 4000) t += L"filler ";
    return t;
}

class ContentSearchTest : public ::testing::Test {
protected:
    ScratchDir dir;
    DataRoot root;
    int drive = -1;

    void SetUp() override {
        texts().clear();
        reads().clear();
        texts()[L"long.txt"] = long_text();
        texts()[L"page.htm"] = L"A wombat and a quokka met. Nothing else happened!";
        texts()[L"near.txt"] = L"the quokk and the okka are not the word";
        texts()[L"split.txt"] = std::wstring(L"wombat ") + std::wstring(3000, L'x') + L" numbat";
        texts()[L"report.pdf"] = L"The quokka report, from the extractor.";
        add_texts();
        std::wstring tree = dir.file(L"tree");
        std::wstring folder = dir.file(L"drv-0000");
        CreateDirectoryW(tree.c_str(), nullptr);
        CreateDirectoryW(folder.c_str(), nullptr);
        for (const auto& t : texts()) testing_support::write_file(tree + L"\\" + t.first, "x");
        NameBuildOptions options;
        options.root_folder = tree.c_str();
        options.content_on = true;
        ASSERT_TRUE(build_name_index(options, folder.c_str()));
        root.hooks.document_text = table_text;
        auto* d = new DriveIndex;
        d->volume.letter = L'T';
        d->present = true;
        d->index_names = true;
        d->index_content = true;
        d->folder_name.assign(L"drv-0000");
        d->folder_path.assign(folder.c_str());
        ASSERT_TRUE(root.append_drive(d));
        drive = root.drive_count - 1;
        ASSERT_TRUE(open_drive_files(d) && load_pending(d, true));
        SegmentBuildOptions build;
        build.background_pacing = false;
        build.index_lock = &root.index_lock;
        for (bool names : {true, false})
            for (bool nothing = false; !nothing;) ASSERT_TRUE(build_segment(build, names, d, &nothing));
    }

    // More documents of a test's own.
    virtual void add_texts() {}

    DriveIndex* index() { return root.drives[drive]; }
    int32_t record_of(const wchar_t* name) { return find_path(&index()->files, (std::wstring(L"T:\\") + name).c_str()); }

    // Runs a content search for the words; the job holds the results (and, with a
    // store, the true matches' best chunks).
    void search(const wchar_t* words, SearchJob* job, ChunkStore* store = nullptr) {
        reads().clear();
        SearchTab tab{};
        tab.query_words = const_cast<wchar_t*>(words);
        job->index_lock = &root.index_lock;
        ASSERT_TRUE(tab_to_job(tab, false, job));
        SearchSetup setup;
        setup.content = true;
        ASSERT_TRUE(setup_search_job(job, &root, setup));
        job->chunk_store = store;
        for (int pass = 0; pass <= job->last_pass; ++pass) ASSERT_TRUE(run_pass(job, pass));
    }

    const SearchResult* result_of(const SearchJob& job, const wchar_t* name) {
        int32_t record = record_of(name);
        for (int i = 0; i < job.results.count; ++i)
            if (int32_t(job.results[i].record) == record) return &job.results[i];
        return nullptr;
    }

    // The job's rows, re-scored in content mode.
    std::vector<ResultRow> rows_of(SearchJob& job, DocumentTextCache* cache) {
        std::vector<ResultRow> rows;
        for (int i = 0; i < job.results.count; ++i) rows.push_back(row_of_result(job.results[i], i));
        RowChunkSource source{&root, cache, job.chunk_store};
        RescoreOptions options;
        options.root = &root;
        options.chunk_text = row_chunk_text;
        options.context = &source;
        EXPECT_TRUE(rescore_rows(rows.data(), int(rows.size()), job.query.c_str(), -1, false, false, true, options));
        return rows;
    }

    static void release(std::vector<ResultRow>* rows) {
        for (ResultRow& r : *rows) release_row(&r);
    }

    static const ResultRow* row_named(const std::vector<ResultRow>& rows, const wchar_t* name) {
        for (const ResultRow& r : rows)
            if (r.path && text_compare_nocase(row_name(r), name) == 0) return &r;
        return nullptr;
    }
};

TEST_F(ContentSearchTest, TrueMatchesHoldEveryWordAndComeFirst) {
    SearchJob job;
    search(L"quokka", &job);
    ASSERT_GE(job.results.count, 3);
    for (const wchar_t* name : {L"long.txt", L"page.htm", L"report.pdf"}) {
        const SearchResult* r = result_of(job, name);
        ASSERT_NE(r, nullptr) << name;
        EXPECT_TRUE(is_true_result(*r)) << name;
        EXPECT_FALSE(r->flags & kResultIndexOnly) << name << ": its text is cached";
    }
    // Grams of the word without the word itself: at most a near match.
    const SearchResult* gram_only = result_of(job, L"near.txt");
    if (gram_only) {
        EXPECT_FALSE(is_true_result(*gram_only));
    }
    for (int i = 1; i < job.results.count; ++i)
        EXPECT_FALSE(!is_true_result(job.results[i - 1]) && is_true_result(job.results[i])) << "true matches first";

    // Words in different chunks of one document still make it a true match.
    SearchJob both;
    search(L"wombat numbat", &both);
    const SearchResult* split = result_of(both, L"split.txt");
    ASSERT_NE(split, nullptr);
    EXPECT_TRUE(is_true_result(*split));
    const SearchResult* page = result_of(both, L"page.htm");
    if (page) {
        EXPECT_FALSE(is_true_result(*page)) << "page.htm lacks numbat";
    }

    SearchJob none;
    search(L"xyzzyplugh", &none);
    for (int i = 0; i < none.results.count; ++i) EXPECT_FALSE(is_true_result(none.results[i]));
}

TEST_F(ContentSearchTest, ThirdChunkMatchGivesChunkTwoAndItsSnippet) {
    SearchJob job;
    search(L"quokka", &job);
    int32_t record = record_of(L"long.txt");
    int seen = 0;
    for (int i = 0; i < job.results.count; ++i) {
        if (int32_t(job.results[i].record) != record) continue;
        ++seen;
        EXPECT_EQ(job.results[i].unit, 2);
    }
    EXPECT_EQ(seen, 1) << "the document is returned once";

    DocumentTextCache cache;
    wchar_t chunk[kChunkBufferUnits];
    int n = chunk_text(L"T:\\long.txt", &root, drive, record, 2, chunk, &cache);
    EXPECT_EQ(std::wstring(chunk, size_t(n)), long_text().substr(2048, 1124)) << "characters 2,048 to 3,171";

    std::vector<ResultRow> rows = rows_of(job, &cache);
    const ResultRow* row = row_named(rows, L"long.txt");
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->second_line, nullptr);
    EXPECT_NE(std::wstring(row->second_line).find(L"quokka jumps"), std::wstring::npos) << row->second_line;
    ASSERT_NE(row->matched_text, nullptr);
    EXPECT_NE(long_text().substr(2048, 1124).find(row->matched_text), std::wstring::npos);
    release(&rows);
}

TEST_F(ContentSearchTest, ChunksOfOneDocumentReadItOnce) {
    DocumentTextCache cache;
    wchar_t chunk[kChunkBufferUnits];
    int32_t record = record_of(L"long.txt");
    EXPECT_GT(chunk_text(L"T:\\long.txt", &root, drive, record, 0, chunk, &cache), 0);
    EXPECT_GT(chunk_text(L"T:\\long.txt", &root, drive, record, 2, chunk, &cache), 0);
    EXPECT_EQ(cache.reads, 1);
    EXPECT_GT(chunk_text(L"T:\\page.htm", &root, drive, record_of(L"page.htm"), 0, chunk, &cache), 0);
    EXPECT_EQ(cache.reads, 2);
    EXPECT_EQ(cache.origin, TextOrigin::kCached) << "html texts come from the text cache";
    wchar_t name[kPathUnits];
    EXPECT_EQ(name_text(L"T:\\docs\\page.htm", name), 8);
    EXPECT_STREQ(name, L"page.htm");
}

TEST_F(ContentSearchTest, DroppedCacheEntryKeepsTheResultWithoutSnippet) {
    // The extractor's text of report.pdf leaves the cache (content indexing switched
    // off and on again): nothing in process can read a pdf.
    DriveIndex* d = index();
    RecordView view;
    ASSERT_TRUE(read_record(record_of(L"report.pdf"), d->files.record_table.handle, d->files.name_store.handle, &view));
    ASSERT_GE(view.text_offset, 0);
    ASSERT_TRUE(write_field32(d->files.name_store.handle, view.text_offset_pos, -1));

    SearchJob job;
    search(L"quokka", &job);
    const SearchResult* r = result_of(job, L"report.pdf");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(is_true_result(*r)) << "the index holds the word";
    EXPECT_TRUE(r->flags & kResultIndexOnly);
    double engine = r->score;

    DocumentTextCache cache;
    std::vector<ResultRow> rows = rows_of(job, &cache);
    const ResultRow* row = row_named(rows, L"report.pdf");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->ranking & kRankIndexOnly);
    EXPECT_EQ(row->second_line, nullptr);
    EXPECT_EQ(row->matched_text, nullptr);
    EXPECT_EQ(row->score, engine) << "it keeps its engine score";
    wchar_t chunk[kChunkBufferUnits];
    EXPECT_EQ(chunk_text(row->path, &root, drive, row->record, row->unit, chunk, &cache), 0);
    EXPECT_EQ(cache.missing, TextMissing::kNotCached);
    release(&rows);
}

TEST_F(ContentSearchTest, DocumentChangedSinceIndexingShowsNoSnippet) {
    SearchJob job;
    search(L"quokka", &job);
    // long.txt shrinks to one chunk that still holds the word: its best chunk (2) is
    // beyond the text now.
    texts()[L"long.txt"] = L"quokka, and little else";
    DocumentTextCache cache;
    std::vector<ResultRow> rows = rows_of(job, &cache);
    const ResultRow* row = row_named(rows, L"long.txt");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->unit, 2);
    EXPECT_EQ(row->second_line, nullptr);
    EXPECT_EQ(row->matched_text, nullptr);
    wchar_t chunk[kChunkBufferUnits];
    EXPECT_EQ(chunk_text(row->path, &root, drive, row->record, row->unit, chunk, &cache), 0);
    EXPECT_EQ(cache.missing, TextMissing::kNothing) << "the text was read: no error to report";
    release(&rows);
}

// The pass keeps the best chunk of every true match it read: the rows take their
// snippets from there, so each document is read once per query, and the snippets are
// those a fresh read gives.
TEST_F(ContentSearchTest, RowsTakeTheChunksThePassReadAndReadNothingAgain) {
    // The pdf's text leaves the cache: nothing in process can read it.
    DriveIndex* d = index();
    RecordView view;
    ASSERT_TRUE(read_record(record_of(L"report.pdf"), d->files.record_table.handle, d->files.name_store.handle, &view));
    ASSERT_TRUE(write_field32(d->files.name_store.handle, view.text_offset_pos, -1));

    SearchJob fresh;
    search(L"quokka", &fresh);
    DocumentTextCache fresh_cache;
    std::vector<ResultRow> expected = rows_of(fresh, &fresh_cache);

    ChunkStore store;
    SearchJob job;
    search(L"quokka", &job, &store);
    for (const wchar_t* name : {L"long.txt", L"page.htm"}) EXPECT_LE(reads()[name], 1) << name;
    EXPECT_GE(store.count(), 3) << "long.txt, page.htm and the pdf's missing text";
    std::map<std::wstring, int> after_pass = reads();
    DocumentTextCache cache;
    std::vector<ResultRow> rows = rows_of(job, &cache);
    for (const ResultRow& r : rows) {
        if (!(r.ranking & kRankTrueMatch)) continue;
        EXPECT_EQ(reads()[row_name(r)], after_pass[row_name(r)]) << row_name(r) << " was read again";
        const ResultRow* e = row_named(expected, row_name(r));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(r.score, e->score) << row_name(r);
        EXPECT_EQ(std::wstring(r.second_line ? r.second_line : L"-"), std::wstring(e->second_line ? e->second_line : L"-"));
        EXPECT_EQ(std::wstring(r.matched_text ? r.matched_text : L"-"), std::wstring(e->matched_text ? e->matched_text : L"-"));
    }
    // Why the pdf has no snippet comes from the store, without another read.
    RowChunkSource source{&root, &cache, &store};
    const ResultRow* pdf = row_named(rows, L"report.pdf");
    ASSERT_NE(pdf, nullptr);
    wchar_t chunk[kChunkBufferUnits];
    TextMissing why = TextMissing::kNothing;
    EXPECT_EQ(row_chunk(&source, *pdf, chunk, &why), 0);
    EXPECT_EQ(why, TextMissing::kNotCached);
    EXPECT_EQ(reads()[L"report.pdf"], after_pass[L"report.pdf"]);
    release(&rows);
    release(&expected);
}

// The pass reads a document's start up to its best chunk and the first chunk whose
// grams may hold the word, and on to the last such chunk only when the word is not
// there (a short way on at once, and a long one too when the first part is not far
// short of it): a word after an early chunk whose grams came from
// other words is still found, a document without it is never a true match, and a
// long document that holds the word early is not read to its end.
class ContentSearchMisleadTest : public ContentSearchTest {
protected:
    // Chunk 0 of the first three holds every gram of "quokka" many times over, without
    // the word.
    void add_texts() override {
        std::wstring start;
        while (start.size() < 1000) start += L"quokk okka ";
        while (start.size() < 5000) start += L"filler ";
        texts()[L"later.txt"] = start + L" a quokka at last " + std::wstring(2000, L'z');
        texts()[L"decoy.txt"] = start + std::wstring(2000, L'z');
        texts()[L"far.txt"] = start + std::wstring(40000, L'z') + L" a quokka at last " + std::wstring(2000, L'z');
        // The word twice in chunk 1 (its best chunk) and once in chunk 40.
        texts()[L"early.txt"] = std::wstring(1500, L'z') + L" quokka, quokka " + std::wstring(40000, L'z') +
                                L" a quokka at last " + std::wstring(2000, L'z');
    }
};

TEST_F(ContentSearchMisleadTest, GramsThatMisleadEarlyStillFindTheWordFurtherOn) {
    SearchJob job;
    search(L"quokka", &job);
    struct Case {
        const wchar_t* name;
        bool true_match;
        int reads;
        int room;   // at most, units
    } cases[] = {
        {L"later.txt", true, 1, chunk_prefix_units(4)},
        {L"decoy.txt", false, 1, chunk_prefix_units(0)},
        {L"far.txt", true, 2, kDisplayTextUnits},
        {L"early.txt", true, 1, chunk_prefix_units(1)},
    };
    for (const Case& c : cases) {
        const SearchResult* result = result_of(job, c.name);
        if (c.true_match) {
            ASSERT_NE(result, nullptr) << c.name;
            EXPECT_TRUE(is_true_result(*result)) << c.name;
        } else if (result) {
            EXPECT_FALSE(is_true_result(*result)) << c.name;
        }
        EXPECT_EQ(reads()[c.name], c.reads) << c.name;
        EXPECT_LE(read_room()[c.name], c.room) << c.name;
    }
}

// When the first place a word may stand is not far short of the last, a candidate is
// read up to the last at once: most candidates do not hold the word and would be
// read a second time, from the start. Decoys whose grams point at chunks 40 and 57
// are each read once, up to chunk 57, and the document that holds the word there is
// found.
class ContentSearchDecoyTest : public ContentSearchTest {
protected:
    static std::wstring shaped(const wchar_t* last) {
        std::wstring text;
        while (text.size() < 40 * 1024) text += L"filler ";
        while (text.size() < 41 * 1024) text += L"quokk okka ";
        while (text.size() < 57 * 1024 + 10) text += L"filler ";
        return text + last + std::wstring(2000, L'z');
    }
    void add_texts() override {
        for (int i = 0; i < 6; ++i) texts()[L"decoy" + std::to_wstring(i) + L".txt"] = shaped(L" quokk okka quokk okka ");
        texts()[L"late.txt"] = shaped(L" quokk okka quokka okka ");
    }
};

TEST_F(ContentSearchDecoyTest, CandidatesWhoseWordMayStandOnlyLateAreReadOnce) {
    SearchJob job;
    search(L"quokka", &job);
    for (int i = 0; i <= 6; ++i) {
        std::wstring name = i < 6 ? L"decoy" + std::to_wstring(i) + L".txt" : L"late.txt";
        const SearchResult* result = result_of(job, name.c_str());
        EXPECT_EQ(result && is_true_result(*result), i == 6) << name;
        EXPECT_EQ(reads()[name], 1) << name;
        EXPECT_LE(read_room()[name], chunk_prefix_units(57)) << name;
    }
}

// Words in double quotes are a phrase: next to each other, in order, whatever blanks
// and punctuation stand between them; words outside quotes stay independent.
TEST(ContentPhrases, WhatAPhraseMatches) {
    struct Case {
        const wchar_t* query;
        const wchar_t* text;
        bool match;
    } cases[] = {
        {L"\"quokka jumps\"", L"a quokka jumps high", true},
        {L"\"quokka jumps\"", L"Quokka,\r\n   JUMPS", true},
        {L"\"quokka jumps\"", L"quokka-jumps", true},
        {L"\"quokka jumps\"", L"jumps, then a quokka", false},
        {L"\"quokka jumps\"", L"a quokka that jumps", false},
        {L"\"quokka jumps\"", L"quokkajumps", false},
        {L"quokka jumps", L"jumps, then a quokka", true},
        {L"\"quokka-jumps\"", L"the quokka jumps", true},
        {L"\"a b\"", L"a c a b", true},
        {L"\"quokka\"", L"two quokkas", true},
        {L"\"quokka jumps\" wombat", L"a wombat saw the quokka jumps", true},
        {L"\"quokka jumps\" wombat", L"the quokka jumps", false},
        {L"\"quokka jumps", L"the quokka jumps", true},
        {L"\"quokka jumps", L"jumps quokka", false},
        {L"\"caf\u00e9 au lait\"", L"CAF\u00c9 au lait", true},
        {L"\"caf\u00e9 au lait\"", L"cafe au lait", false},
        {L"\"\u6771\u4eac \u5927\u5b66\"", L"\u6771\u4eac\u5927\u5b66", true},
    };
    for (const Case& c : cases) {
        TrueMatchTest test;
        ASSERT_TRUE(test.set(c.query, false));
        EXPECT_EQ(test.matches(c.text, nullptr), c.match) << c.query << " in " << c.text;
    }
    // Where a phrase stands, for marking it in a snippet.
    TrueMatchTest test;
    ASSERT_TRUE(test.set(L"\"quokka jumps\"", false));
    ASSERT_EQ(test.words.count, 1);
    EXPECT_STREQ(test.words.at(0), L"quokka jumps");
    const wchar_t* text = L"see: Quokka --  jumps!";
    int length = 0;
    EXPECT_EQ(test.find(text, 0, &length), text + 5);
    EXPECT_EQ(length, 16);
    // Quotes around nothing ask for nothing.
    ASSERT_TRUE(test.set(L"\"\" \" , \"", false));
    EXPECT_TRUE(test.empty());
}

TEST_F(ContentSearchTest, PhraseQueriesFindOnlyTheWordsInOrder) {
    struct Case {
        const wchar_t* query;
        const wchar_t* name;
        bool true_match;
    } cases[] = {
        {L"\"quokka met\"", L"page.htm", true},
        {L"\"met quokka\"", L"page.htm", false},
        {L"\"quokka jumps\"", L"long.txt", true},
        {L"\"quokka jumps\"", L"page.htm", false},
        {L"\"wombat and a\"", L"page.htm", true},
    };
    for (const Case& c : cases) {
        SearchJob job;
        search(c.query, &job);
        const SearchResult* r = result_of(job, c.name);
        EXPECT_EQ(r != nullptr && is_true_result(*r), c.true_match) << c.query << " in " << c.name;
    }
}

// The chunk filters of the content segments: a document whose chunks hold every
// gram of a word but never the word is not read at all, nor one whose words of a
// phrase stand apart; a document that holds them is found whatever its case and its
// accented letters.
class ContentSearchFilterTest : public ContentSearchTest {
protected:
    void add_texts() override {
        std::wstring grams;
        while (grams.size() < 3000) grams += L"quo uok okk kka quokk jumping numbat, ";
        texts()[L"grams.txt"] = grams;
        texts()[L"apart.txt"] = grams + L" quokka, then it jumps";
        texts()[L"shouting.txt"] = grams + L" A QUOKKA JUMPS \u00c9TOILE";
    }
};

TEST_F(ContentSearchFilterTest, OnlyDocumentsThatMayHoldTheWordsAreRead) {
    struct Case {
        const wchar_t* query;
        const wchar_t* name;
        bool true_match;
        int reads;
    } cases[] = {
        {L"quokka", L"grams.txt", false, 0},
        {L"quokka", L"shouting.txt", true, 1},
        {L"quokka", L"apart.txt", true, 1},
        {L"\"quokka jumps\"", L"apart.txt", false, 0},
        {L"\"quokka jumps\"", L"shouting.txt", true, 1},
        {L"\"Quokka Jumps \u00e9toile\"", L"shouting.txt", true, 1},
        {L"quokka \u00e9toile", L"shouting.txt", true, 1},
        {L"quokka \u00e9toile", L"apart.txt", false, 0},
    };
    for (const Case& c : cases) {
        SearchJob job;
        search(c.query, &job);
        const SearchResult* r = result_of(job, c.name);
        EXPECT_EQ(r != nullptr && is_true_result(*r), c.true_match) << c.query << " in " << c.name;
        EXPECT_EQ(reads()[c.name], c.reads) << c.query << " in " << c.name;
    }
}

}  // namespace
