#include "index/words/segment_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "index/words/document_text.h"
#include "core/text.h"
#include "index/names/name_check.h"
#include "index/names/name_maintenance.h"
#include "index/names/name_records.h"
#include "index/tests/segment_fixture.h"
#include "index/words/text_cache.h"
#include "index/words/text_work.h"

using namespace segment_testing;

namespace {

const std::vector<std::wstring> kNameTree = {
    L"docs\\", L"docs\\report.txt", L"docs\\Report Final.doc", L"docs\\notes\\", L"docs\\notes\\a-b.txt",
    L"pics\\", L"pics\\\u65E5\u672C.jpg", L"readme", L"zzz.htm",
};

// The document the test's text source cannot try now.
const wchar_t*& t_hooks_later() {
    static const wchar_t* name = L"";
    return name;
}

bool build(TestDrive* t, bool names, bool* nothing, SegmentBuildStats* stats = nullptr) {
    SegmentBuildOptions options;
    options.index_lock = &t->lock;
    options.background_pacing = false;
    options.stats = stats;
    return build_segment(options, names, &t->drive, nothing);
}

TEST(SegmentBuild, NameSegmentCoversEveryRecord) {
    TestDrive t(kNameTree, false);
    ASSERT_TRUE(t.ready());
    int64_t records = record_count(t.table());
    ASSERT_EQ(t.drive.pending.names.count, records);
    bool nothing = true;
    SegmentBuildStats stats;
    ASSERT_TRUE(build(&t, true, &nothing, &stats));
    EXPECT_FALSE(nothing);
    EXPECT_EQ(stats.number, 0);
    EXPECT_EQ(stats.documents, records);
    EXPECT_EQ(t.drive.pending.names.count, 0);
    EXPECT_FALSE(testing_support::file_exists(t.folder + L"\\file7.tmp"));
    EXPECT_FALSE(testing_support::file_exists(t.folder + L"\\tmp-idx7-buf.dat"));
    EXPECT_FALSE(testing_support::file_exists(t.folder + L"\\tmp-file7-0000.dat"));

    // Registered, and every record points to it with its pending flag cleared.
    int entry = t.drive.segments->find(true, 0);
    ASSERT_GE(entry, 0);
    EXPECT_EQ(t.drive.segments->entries[entry].unit_count, uint32_t(records));
    EXPECT_EQ(t.drive.segments->name_bytes, t.drive.segments->entries[entry].file_size);
    for (int32_t n = 0; n < records; ++n) {
        RecordSummary s;
        RecordView v = t.view_of(n, &s);
        EXPECT_EQ(v.name_segment, 0) << n;
        EXPECT_EQ(s.flags & kSummaryNamePending, 0) << n;
    }

    // The segment finds names by their grams.
    LoadedSegment seg(t.segment_path(true, 0));
    ASSERT_TRUE(seg.ok);
    EXPECT_TRUE(seg.view.names);
    EXPECT_EQ(seg.view.document_count, uint32_t(records));
    std::vector<uint32_t> report = seg.records_with(make_gram(0x73, ' ', 'r', 'e'));
    std::vector<uint32_t> expected = {uint32_t(t.record_of(L"docs\\report.txt")),
                                      uint32_t(t.record_of(L"docs\\Report Final.doc")),
                                      uint32_t(t.record_of(L"readme"))};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(report, expected);
    EXPECT_EQ(seg.records_with(make_gram(0x53, 0xE5, 0x65, 0x2C)),
              std::vector<uint32_t>{uint32_t(t.record_of(L"pics\\\u65E5\u672C.jpg"))});
    // Name length classes.
    int d = seg.view.find_document(uint32_t(t.record_of(L"readme")));
    EXPECT_EQ(seg.view.doc_values[d], 5);

    // Nothing is left: the next build says so.
    ASSERT_TRUE(build(&t, true, &nothing));
    EXPECT_TRUE(nothing);
    EXPECT_EQ(t.drive.segments->count(true), 1);
}

TEST(SegmentBuild, NewRecordsGoToTheNextSegmentNumber) {
    TestDrive t(kNameTree, false);
    ASSERT_TRUE(t.ready());
    bool nothing = false;
    ASSERT_TRUE(build(&t, true, &nothing));
    // Two records become pending again, as after a rename.
    int32_t a = t.record_of(L"readme"), b = t.record_of(L"zzz.htm");
    for (int32_t n : {a, b}) {
        RecordSummary s;
        ASSERT_TRUE(read_summary(t.table(), n, true, &s));
        s.flags |= kSummaryNamePending;
        ASSERT_TRUE(write_summary(t.table(), n, s, true, false));
        add_pending(&t.drive, kPendingNames, n, false);
    }
    SegmentBuildStats stats;
    ASSERT_TRUE(build(&t, true, &nothing, &stats));
    EXPECT_EQ(stats.number, 1);
    EXPECT_EQ(stats.documents, 2);
    EXPECT_EQ(t.view_of(a).name_segment, 1);
    EXPECT_EQ(t.view_of(b).name_segment, 1);
    LoadedSegment seg(t.segment_path(true, 1));
    ASSERT_TRUE(seg.ok);
    EXPECT_EQ(seg.view.document_count, 2u);
}

TEST(SegmentBuild, ContentSegmentWithTextsChunksAndCache) {
    TableSource source;
    std::wstring long_text;
    while (long_text.size() < 1130) long_text += L"quarterly figures grow ";
    long_text.resize(1130);
    texts()[L"plan.txt"] = L"budget plan";
    texts()[L"page.htm"] = long_text;
    texts()[L"secret.doc"] = L"classified";
    // "empty.pdf" yields no text.
    TestDrive t({L"plan.txt", L"page.htm", L"empty.pdf", L"hidden\\", L"hidden\\secret.doc", L"photo.jpg"}, true);
    ASSERT_TRUE(t.ready());
    static StringList* forbidden_entries = nullptr;
    StringList entries;
    entries.append(L"\\hidden\\");
    forbidden_entries = &entries;
    t.hooks.forbidden_folders = [](StringList* list, bool) {
        for (int i = 0; i < forbidden_entries->count; ++i) list->append(forbidden_entries->at(i));
        return true;
    };
    int32_t plan = t.record_of(L"plan.txt"), page = t.record_of(L"page.htm");
    int32_t empty = t.record_of(L"empty.pdf"), secret = t.record_of(L"hidden\\secret.doc");
    EXPECT_EQ(t.drive.pending.contents.count, 4);

    bool nothing = true;
    SegmentBuildStats stats;
    bool built = build(&t, false, &nothing, &stats);
    ASSERT_TRUE(built);
    EXPECT_FALSE(nothing);
    EXPECT_EQ(t.drive.pending.contents.count, 0);
    LoadedSegment seg(t.segment_path(false, 0));
    ASSERT_TRUE(seg.ok);
    EXPECT_FALSE(seg.view.names);
    EXPECT_EQ(seg.view.document_count, 2u);
    EXPECT_EQ(seg.view.unit_count, 3u);   // 1 + 2 chunks
    std::vector<uint32_t> both = {uint32_t(plan), uint32_t(page)};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(std::vector<uint32_t>(seg.view.records.data, seg.view.records.data + 2), both);
    int d = seg.view.find_document(uint32_t(page));
    EXPECT_EQ(seg.view.document_last_unit(d) - seg.view.document_first_unit(d), 1);
    EXPECT_EQ(seg.records_with(make_gram(0x73, 'b', 'u', 'd')), std::vector<uint32_t>{uint32_t(plan)});
    EXPECT_EQ(seg.records_with(make_gram(0x73, ' ', 'q', 'u')), std::vector<uint32_t>{uint32_t(page)});

    // Indexed documents point to the segment; one without text is remembered as
    // such; a forbidden one keeps its flag.
    RecordSummary s;
    EXPECT_EQ(t.view_of(plan, &s).content_segment, 0);
    EXPECT_EQ(s.flags & kSummaryContentPending, 0);
    EXPECT_EQ(t.view_of(empty, &s).content_segment, kNoSegment);
    EXPECT_EQ(s.flags & kSummaryContentPending, 0);
    EXPECT_NE(s.flags & kSummaryContentEmpty, 0);
    EXPECT_EQ(t.view_of(secret, &s).content_segment, kNoSegment);
    EXPECT_NE(s.flags & kSummaryContentPending, 0);

    // "htm" text went to the cache; "txt" has no cache field.
    RecordView v = t.view_of(page, &s);
    ASSERT_GE(v.text_offset, 4);
    EXPECT_EQ(s.flags & kSummaryTextPending, 0);
    EXPECT_LT(t.view_of(plan).text_offset_pos, 0);
    std::wstring cached(2000, L'\0');
    int length = 0;
    ASSERT_TRUE(text_cache_read(t.drive.text_cache.handle, v.text_offset, &cached[0], 2000, &length));
    EXPECT_EQ(cached.substr(0, size_t(length)), long_text);
}

// A document that was read and gave no text waits for no segment any more (so that
// the content index can be complete), one that could not be tried now still waits,
// and a changed one is tried again.
TEST(SegmentBuild, DocumentsWithoutTextAreRememberedUntilTheyChange) {
    TableSource source;
    texts()[L"empty.txt"] = L"";
    texts()[L"blanks.txt"] = L"  \t\r\n  ";
    texts()[L"words.txt"] = L"some words";
    // "locked.pdf" cannot be tried now (the extractor is missing); "scan.pdf" has no
    // entry in the table: its route gives no text.
    static const wchar_t* later = L"locked.pdf";
    t_hooks_later() = later;
    TestDrive t({L"empty.txt", L"blanks.txt", L"words.txt", L"scan.pdf", L"locked.pdf"}, true);
    ASSERT_TRUE(t.ready());
    t.hooks.document_text = [](const wchar_t* path, bool in_process_only, wchar_t* buffer, int capacity, int* length) {
        if (text_compare_nocase(path_file_name(path), t_hooks_later()) == 0) {
            *length = -1;
            return false;
        }
        return table_source(path, in_process_only, buffer, capacity, length);
    };
    for (bool nothing = false; !nothing;) ASSERT_TRUE(build(&t, false, &nothing));

    struct Case {
        const wchar_t* name;
        bool in_segment;
        bool without_text;
        bool pending;
    } cases[] = {
        {L"empty.txt", false, true, false},
        {L"blanks.txt", true, false, false},   // read, with blanks for text: indexed, holding no gram
        {L"words.txt", true, false, false},
        {L"scan.pdf", false, true, false},
        {L"locked.pdf", false, false, true},
    };
    ASSERT_TRUE(load_pending(&t.drive, true));
    for (const Case& c : cases) {
        RecordSummary s;
        RecordView v = t.view_of(t.record_of(c.name), &s);
        EXPECT_EQ(v.content_segment != kNoSegment, c.in_segment) << c.name;
        EXPECT_EQ((s.flags & kSummaryContentEmpty) != 0, c.without_text) << c.name;
        EXPECT_EQ((s.flags & kSummaryContentPending) != 0, c.pending) << c.name;
    }
    // Reloaded lists wait only for the document that was not tried.
    ASSERT_EQ(t.drive.pending.contents.count, 1);
    EXPECT_EQ(t.drive.pending.contents[0], t.record_of(L"locked.pdf"));
    EXPECT_EQ(count_summary_flag(t.table(), kSummaryContentPending), 1);

    // The empty file gets text: it is pending again, and indexed by the next build.
    std::wstring path = t.tree + L"\\empty.txt";
    testing_support::write_file(path, "now with words");
    texts()[L"empty.txt"] = L"now with words";
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    data.ftLastWriteTime.dwLowDateTime += 100000000;   // ten seconds on
    int32_t empty = t.record_of(L"empty.txt");
    ASSERT_TRUE(refresh_record(&t.drive, empty, path.c_str(), &data));
    RecordSummary s;
    t.view_of(empty, &s);
    EXPECT_NE(s.flags & kSummaryContentPending, 0);
    EXPECT_EQ(s.flags & kSummaryContentEmpty, 0);
    for (bool nothing = false; !nothing;) ASSERT_TRUE(build(&t, false, &nothing));
    EXPECT_NE(t.view_of(empty, &s).content_segment, kNoSegment);
    EXPECT_EQ(s.flags & (kSummaryContentPending | kSummaryContentEmpty), 0);
}

TEST(SegmentBuild, DocumentTextUsesTheCacheUntilTextPending) {
    TableSource source;
    texts()[L"page.htm"] = L"first version of the page";
    TestDrive t({L"page.htm"}, true);
    ASSERT_TRUE(t.ready());
    int32_t page = t.record_of(L"page.htm");
    std::wstring buffer(100, L'\0');
    int length = 0;
    auto get = [&](bool use_cache) {
        EXPECT_TRUE(document_text(nullptr, nullptr, &t.lock, false, use_cache, &t.drive, page, L"T:\\page.htm",
                                  &buffer[0], 100, &length));
        return buffer.substr(0, size_t(length));
    };
    EXPECT_EQ(get(true), L"first version of the page");
    EXPECT_EQ(source_calls(), 1);
    texts()[L"page.htm"] = L"second version";
    // Cached: the source is not asked again.
    EXPECT_EQ(get(true), L"first version of the page");
    EXPECT_EQ(source_calls(), 1);
    // Text pending: the old entry goes dead and the text is extracted anew.
    RecordSummary s;
    ASSERT_TRUE(read_summary(t.table(), page, true, &s));
    s.flags |= kSummaryTextPending;
    ASSERT_TRUE(write_summary(t.table(), page, s, true, false));
    int64_t dead_before = text_cache_dead_bytes(t.drive.text_cache.handle);
    EXPECT_EQ(get(true), L"second version");
    EXPECT_EQ(source_calls(), 2);
    EXPECT_GT(text_cache_dead_bytes(t.drive.text_cache.handle), dead_before);
    ASSERT_TRUE(read_summary(t.table(), page, true, &s));
    EXPECT_EQ(s.flags & kSummaryTextPending, 0);
    // An absent drive gives only cached texts.
    t.drive.present = false;
    EXPECT_EQ(get(false), L"second version");
}

TEST(SegmentBuild, IndexTextFileCountsAndOrder) {
    ScratchDir dir;
    std::wstring work_path = dir.file(L"file8.tmp");
    std::wstring many_x(300, L'x');
    std::wstring long_text(1130, L'k');
    {
        TextWorkWriter work;
        ASSERT_TRUE(work.create(work_path.c_str()));
        ASSERT_TRUE(work.add(50, long_text.c_str(), int(long_text.size())));
        ASSERT_TRUE(work.add(7, many_x.c_str(), int(many_x.size())));
        ASSERT_TRUE(work.add(50, L"again", 5));   // a record listed twice is taken once
        ASSERT_TRUE(work.finish());
    }
    std::wstring segment = dir.file(L"tmp-file8-0000.dat");
    GrowArray<int32_t> included;
    ASSERT_TRUE(index_text_file(nullptr, nullptr, segment.c_str(), work_path.c_str(), false, &included));
    ASSERT_EQ(included.count, 2);
    EXPECT_EQ(included[0], 7);
    EXPECT_EQ(included[1], 50);
    LoadedSegment seg(segment);
    ASSERT_TRUE(seg.ok);
    EXPECT_EQ(seg.view.unit_count, 3u);
    EXPECT_EQ(seg.view.doc_values[0], 0);
    EXPECT_EQ(seg.view.doc_values[1], 2);
    // 300 occurrences of "x" in one unit: count nibble 15.
    int g = seg.view.find_gram(gram_order(make_gram(0x11, 'x')));
    ASSERT_GE(g, 0);
    uint16_t units[4];
    uint8_t counts[4];
    ASSERT_EQ(seg.view.gram_postings(g, units, counts), 1);
    EXPECT_EQ(units[0], 0);
    EXPECT_EQ(counts[0], 15);
    // "k" is in both chunks of the long document.
    g = seg.view.find_gram(gram_order(make_gram(0x11, 'k')));
    ASSERT_EQ(seg.view.gram_postings(g, units, counts), 2);
    EXPECT_EQ(units[0], 1);
    EXPECT_EQ(units[1], 2);
    // The "again" text was not taken.
    EXPECT_EQ(seg.view.find_gram(gram_order(make_gram(0x32, 'a', 'g'))), -1);
}

TEST(SegmentBuild, DamagedTextWorkFileLeavesNoSegment) {
    ScratchDir dir;
    std::wstring work_path = dir.file(L"file7.tmp");
    {
        TextWorkWriter work;
        ASSERT_TRUE(work.create(work_path.c_str()));
        ASSERT_TRUE(work.add(1, L"name", 4));
        ASSERT_TRUE(work.finish());
    }
    // The entry's text length now runs past the end of the file.
    FileHandle f;
    ASSERT_TRUE(f.open(nullptr, work_path.c_str(), FileHandle::kReadWrite, false, true));
    uint8_t huge[4] = {0, 0, 0, 1};
    ASSERT_TRUE(file_write_at(f.handle, 12, huge, 4));
    f.close();
    std::wstring segment = dir.file(L"tmp-file7-0000.dat");
    EXPECT_FALSE(index_text_file(nullptr, nullptr, segment.c_str(), work_path.c_str(), true));
    EXPECT_FALSE(testing_support::file_exists(segment));
    EXPECT_FALSE(testing_support::file_exists(dir.file(L"tmp-idx7-buf.dat")));
}

TEST(SegmentBuild, StopLeavesTheSegmentSetUnchanged) {
    TestDrive t(kNameTree, false);
    ASSERT_TRUE(t.ready());
    HANDLE stop = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    SegmentBuildOptions options;
    options.index_lock = &t.lock;
    options.stop_event = stop;
    bool nothing = false;
    EXPECT_FALSE(build_segment(options, true, &t.drive, &nothing));
    CloseHandle(stop);
    EXPECT_EQ(t.drive.segments->count(true), 0);
    EXPECT_FALSE(testing_support::file_exists(t.segment_path(true, 0)));
    EXPECT_FALSE(testing_support::file_exists(t.folder + L"\\file7.tmp"));
}

// The segment file on disk marks exactly records a and b deleted.
void expect_file_deletes_only(const std::wstring& path, int32_t a, int32_t b) {
    LoadedSegment seg(path);
    ASSERT_TRUE(seg.ok);
    EXPECT_EQ(seg.view.deleted_count, 2u);
    for (uint32_t d = 0; d < seg.view.document_count; ++d) {
        uint32_t r = seg.view.document_record(int(d));
        EXPECT_EQ(seg.view.is_deleted(int(d)), r == uint32_t(a) || r == uint32_t(b)) << r;
    }
}

// One run of the removal test below, over a loaded or a mapped image.
void remove_from_segment_case(bool mapped) {
    TestDrive t(kNameTree, false);
    ASSERT_TRUE(t.ready());
    bool nothing = false;
    ASSERT_TRUE(build(&t, true, &nothing));
    int entry = t.drive.segments->find(true, 0);
    ASSERT_TRUE(mapped ? t.drive.segments->map_image(entry) : t.drive.segments->load_image(entry));
    EXPECT_EQ(t.drive.segments->entries[entry].mapping != nullptr, mapped);
    int32_t a = t.record_of(L"readme"), b = t.record_of(L"docs\\report.txt");
    ASSERT_TRUE(remove_from_segment(&t.drive, true, a, 0));
    ASSERT_TRUE(remove_from_segment(&t.drive, true, b, 0));
    ASSERT_TRUE(remove_from_segment(&t.drive, true, a, 0));   // already deleted: counted once
    EXPECT_FALSE(remove_from_segment(&t.drive, true, 99999, 0));
    EXPECT_FALSE(remove_from_segment(&t.drive, true, a, 5));
    EXPECT_EQ(t.drive.segments->entries[entry].deleted_count, 2u);

    expect_file_deletes_only(t.segment_path(true, 0), a, b);
    // The image got the same change (a mapping sees the bit written to the file).
    SegmentView image;
    const SegmentEntry& e = t.drive.segments->entries[entry];
    ASSERT_TRUE(image.open(e.image, e.image_size));
    EXPECT_EQ(image.deleted_count, 2u);
    EXPECT_TRUE(image.is_deleted(image.find_document(uint32_t(a))));
    // So did the view the searches read it through.
    ASSERT_NE(e.view, nullptr);
    EXPECT_EQ(e.view->deleted_count, 2u);
    EXPECT_TRUE(e.view->is_deleted(e.view->find_document(uint32_t(a))));
    // A re-read of the header agrees.
    ASSERT_GE(t.drive.segments->register_segment(t.segment_path(true, 0).c_str()), 0);
    EXPECT_EQ(t.drive.segments->entries[t.drive.segments->find(true, 0)].deleted_count, 2u);
}

// Whether the segment's image is a heap copy (a work mode) or a read-only mapping (a
// searching process), the removal reaches it and the view searches read.
TEST(SegmentBuild, RemoveFromSegmentSetsDeletedBits) {
    for (bool mapped : {false, true}) {
        SCOPED_TRACE(mapped ? "mapped image" : "loaded image");
        remove_from_segment_case(mapped);
    }
}

TEST(SegmentBuild, RemovalsUnderAnEditScopeMapTheFileOnceAndLandInIt) {
    TestDrive t(kNameTree, false);
    ASSERT_TRUE(t.ready());
    bool nothing = false;
    ASSERT_TRUE(build(&t, true, &nothing));
    int entry = t.drive.segments->find(true, 0);
    ASSERT_GE(entry, 0);
    ASSERT_FALSE(t.drive.segments->entries[entry].loaded);   // the file's own tables are parsed
    int32_t a = t.record_of(L"readme"), b = t.record_of(L"docs\\report.txt");
    {
        SegmentEditScope outer(&t.drive);
        ASSERT_NE(t.drive.segment_edits, nullptr);
        {
            // A scope inside another leaves the files to the outer one.
            SegmentEditScope inner(&t.drive);
            ASSERT_TRUE(remove_from_segment(&t.drive, true, a, 0));
        }
        ASSERT_NE(t.drive.segment_edits, nullptr);
        ASSERT_TRUE(remove_from_segment(&t.drive, true, b, 0));
        ASSERT_TRUE(remove_from_segment(&t.drive, true, a, 0));   // already deleted: counted once
        EXPECT_FALSE(remove_from_segment(&t.drive, true, 99999, 0));
        EXPECT_FALSE(remove_from_segment(&t.drive, true, a, 5));
        EXPECT_EQ(t.drive.segments->entries[entry].deleted_count, 2u);
    }
    EXPECT_EQ(t.drive.segment_edits, nullptr);
    expect_file_deletes_only(t.segment_path(true, 0), a, b);
    // The file is free again: it can be replaced, as a merge does.
    EXPECT_TRUE(DeleteFileW(t.segment_path(true, 0).c_str()));
}

}  // namespace
