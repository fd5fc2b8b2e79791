/*
 * Tests merging of a drive's word-index segments. Each test builds a TestDrive with its own
 * scratch folder, lock and index, then fills the pending name or content list and calls
 * build_segment so that each segment holds chosen records. It then runs merge_step,
 * retarget_records or drop_stray_documents. Results are checked three ways: the segment set's
 * counts and entries, the segment number in each record, and postings or chunk filters read back
 * from the segment file through LoadedSegment.
 */
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "index/tests/segment_fixture.h"
#include "index/words/segment_build.h"
#include "index/words/chunk_filter.h"
#include "index/words/segment_merge.h"

using namespace segment_testing;

namespace {

// Root plus nine entries: ten records.
const std::vector<std::wstring> kTree = {L"alpha\\",         L"alpha\\bravo.txt", L"alpha\\charlie.doc",
                                         L"delta\\",         L"delta\\echo.txt",  L"foxtrot.htm",
                                         L"golf\\",          L"golf\\hotel.txt",  L"india.txt"};

// Builds a name segment from exactly these pending records.
bool build_from(TestDrive* t, const std::vector<int32_t>& records) {
    // Setting count to 0 drops whatever the pending list held before, so the new segment holds
    // exactly the given records.
    GrowArray<int32_t>& list = t->drive.pending.names;
    list.count = 0;
    for (int32_t r : records) list.add(r);
    SegmentBuildOptions options;
    options.index_lock = &t->lock;
    options.background_pacing = false;
    // build_segment sets nothing when it had no records to build from; such a build counts as
    // failure here, so a test stops at once instead of checking a segment that was never made.
    bool nothing = false;
    return build_segment(options, true, &t->drive, &nothing) && !nothing;
}

// Half-open: range(3, 10) gives records 3 to 9, seven in all.
std::vector<int32_t> range(int32_t first, int32_t end) {
    std::vector<int32_t> out;
    for (int32_t n = first; n < end; ++n) out.push_back(n);
    return out;
}

// The set's entries can include slots that are not valid, so the loop skips them; null comes back
// unless exactly one name segment is counted.
const SegmentEntry* only_segment(TestDrive& t) {
    SegmentSet* set = t.drive.segments;
    if (set->count(true) != 1) return nullptr;
    for (int i = 0; i < set->entries.count; ++i)
        if (set->valid(i) && set->entries[i].names) return &set->entries[i];
    return nullptr;
}

// The two null arguments and true select a name-segment merge. With the default max_live of -1,
// the first test merges segments of 3 and 7 documents; with 5 it expects the segment of 7 to be
// left alone.
bool merge(TestDrive& t, int max_live = -1) {
    return merge_step(nullptr, nullptr, &t.lock, true, &t.drive, max_live);
}

}  // namespace

TEST(SegmentMerge, TwoSmallNameSegmentsBecomeOneWithRecordsRetargeted) {
    TestDrive t(kTree, false);
    ASSERT_TRUE(t.ready());
    // kTree's nine entries plus the root give records 0 to 9.
    ASSERT_EQ(10, record_count(t.table()));
    ASSERT_TRUE(build_from(&t, range(0, 3)));
    EXPECT_FALSE(merge(t)) << "one segment: nothing to merge";
    ASSERT_TRUE(build_from(&t, range(3, 10)));
    ASSERT_EQ(2, t.drive.segments->count(true));
    // The second segment holds records 3 to 9, seven documents, more than the max_live of 5.
    EXPECT_FALSE(merge(t, 5)) << "the applier's tiny merges leave a segment of 7 alone";

    ASSERT_TRUE(merge(t));
    const SegmentEntry* merged = only_segment(t);
    ASSERT_NE(nullptr, merged);
    // The merged segment keeps number 0, and the file of segment 1 is removed.
    EXPECT_EQ(0, merged->number);
    EXPECT_EQ(10u, merged->unit_count);
    EXPECT_EQ(10u, merged->document_count);
    EXPECT_FALSE(testing_support::file_exists(t.segment_path(true, 1)));
    for (int32_t n = 0; n < 10; ++n) EXPECT_EQ(0, t.view_of(n).name_segment) << n;

    // The merged postings lead to records of both sources.
    LoadedSegment loaded(t.segment_path(true, 0));
    ASSERT_TRUE(loaded.ok);
    // A name held only in the first source (alpha, record 1) and one held only in the second
    // (india.txt) show that postings of both segments survived the merge.
    for (const wchar_t* name : {L"alpha", L"india.txt"}) {
        GrowArray<Gram> grams;
        ASSERT_TRUE(tokenize(name, int(wcslen(name)), &grams));
        int32_t record = t.record_of(name);
        for (int i = 0; i < grams.count; ++i) {
            std::vector<uint32_t> found = loaded.records_with(grams[i]);
            EXPECT_NE(std::find(found.begin(), found.end(), uint32_t(record)), found.end()) << name << " gram " << i;
        }
    }
}

TEST(SegmentMerge, DeletedDocumentsAreLeftOutAndAllDeletedSegmentsDropped) {
    TestDrive t(kTree, false);
    ASSERT_TRUE(t.ready());
    // Three segments, numbered 0, 1 and 2, of 4, 3 and 3 records.
    ASSERT_TRUE(build_from(&t, range(0, 4)));
    ASSERT_TRUE(build_from(&t, range(4, 7)));
    ASSERT_TRUE(build_from(&t, range(7, 10)));
    // Segment 2 loses every document (its records still name it), segment 0 one.
    for (int32_t n = 7; n < 10; ++n) ASSERT_TRUE(remove_from_segment(&t.drive, true, n, 2));
    ASSERT_TRUE(remove_from_segment(&t.drive, true, 1, 0));

    // This step only drops segment 2, whose documents are all removed, and clears the segment
    // number of its records.
    ASSERT_TRUE(merge(t)) << "the dead segment is dropped first";
    EXPECT_EQ(2, t.drive.segments->count(true));
    EXPECT_FALSE(testing_support::file_exists(t.segment_path(true, 2)));
    for (int32_t n = 7; n < 10; ++n) EXPECT_EQ(kNoSegment, t.view_of(n).name_segment) << n;

    // Segments 0 and 1 now join: (4 - 1) + 3 = 6 live documents.
    ASSERT_TRUE(merge(t));
    const SegmentEntry* merged = only_segment(t);
    ASSERT_NE(nullptr, merged);
    EXPECT_EQ(6u, merged->unit_count) << "3 + 3 live documents";
    EXPECT_EQ(0u, merged->deleted_count);
    EXPECT_EQ(kNoSegment, t.view_of(1).name_segment) << "a dead document names no segment";
    for (int32_t n : {0, 2, 3, 4, 5, 6}) EXPECT_EQ(merged->number, t.view_of(n).name_segment) << n;
    LoadedSegment loaded(t.segment_path(true, merged->number));
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(-1, loaded.view.find_document(1));
}

TEST(SegmentMerge, RetargetTouchesOnlyRecordsNamingTheOldNumber) {
    TestDrive t(kTree, false);
    ASSERT_TRUE(t.ready());
    ASSERT_TRUE(build_from(&t, range(0, 5)));
    ASSERT_TRUE(build_from(&t, range(5, 10)));
    // Moves records 5 to 9 from segment 1 to the number 7; records 0 to 4 still name 0.
    ASSERT_TRUE(retarget_records(&t.drive, true, 1, 7, nullptr));
    for (int32_t n = 0; n < 10; ++n) EXPECT_EQ(n < 5 ? 0 : 7, t.view_of(n).name_segment) << n;
    GrowArray<int32_t> some;
    some.add(0);
    some.add(9);
    // With a list, only listed records that name segment 0 change. Record 0 does, record 9 names
    // 7, and record 1 is not listed.
    ASSERT_TRUE(retarget_records(&t.drive, true, 0, kNoSegment, &some));
    EXPECT_EQ(kNoSegment, t.view_of(0).name_segment);
    EXPECT_EQ(0, t.view_of(1).name_segment) << "not in the list";
    EXPECT_EQ(7, t.view_of(9).name_segment) << "names another segment";
    // A live record that loses its segment waits for a new one, in the table and in
    // the list; the others keep their state.
    for (int32_t n : {0, 1, 9}) {
        RecordSummary s;
        t.view_of(n, &s);
        EXPECT_EQ(n == 0, (s.flags & kSummaryNamePending) != 0) << n;
        GrowArray<int32_t>& list = t.drive.pending.names;
        EXPECT_EQ(n == 0, std::find(list.data, list.data + list.count, n) != list.data + list.count) << n;
    }
}

TEST(SegmentMerge, ContentSegmentsKeepEachDocumentsUnitsTogether) {
    TableSource source;
    std::wstring long_text;
    while (long_text.size() < 1130) long_text += L"alpha beta gamma ";
    long_text.resize(1130);
    texts()[L"long.txt"] = long_text;
    texts()[L"short.txt"] = L"quick brown fox";
    texts()[L"other.txt"] = L"lazy dog sleeps";
    TestDrive t({L"long.txt", L"short.txt", L"other.txt"}, true);
    ASSERT_TRUE(t.ready());
    int32_t long_doc = t.record_of(L"long.txt"), short_doc = t.record_of(L"short.txt"),
            other_doc = t.record_of(L"other.txt");
    // Same as build_from, but it fills the pending content list and passes false to build a
    // content segment.
    auto build_content = [&](std::vector<int32_t> records) {
        GrowArray<int32_t>& list = t.drive.pending.contents;
        list.count = 0;
        for (int32_t r : records) list.add(r);
        SegmentBuildOptions options;
        options.index_lock = &t.lock;
        options.background_pacing = false;
        bool nothing = false;
        return build_segment(options, false, &t.drive, &nothing) && !nothing;
    };
    ASSERT_TRUE(build_content({short_doc, other_doc}));
    ASSERT_TRUE(build_content({long_doc}));
    // Passing false merges the content segments.
    ASSERT_TRUE(merge_step(nullptr, nullptr, &t.lock, false, &t.drive, -1));
    ASSERT_EQ(1, t.drive.segments->count(false));
    int number = t.view_of(long_doc).content_segment;
    for (int32_t n : {short_doc, other_doc}) EXPECT_EQ(number, t.view_of(n).content_segment);
    LoadedSegment merged(t.segment_path(false, number));
    ASSERT_TRUE(merged.ok);
    EXPECT_EQ(4u, merged.view.unit_count) << "two chunks of the long text, one unit each for the others";
    int d = merged.view.find_document(uint32_t(long_doc));
    ASSERT_GE(d, 0);
    // One unit apart means the long document's two chunks sit in adjacent units after the merge.
    EXPECT_EQ(1, merged.view.document_last_unit(d) - merged.view.document_first_unit(d));
    for (auto [word, record] : {std::pair<const wchar_t*, int32_t>{L"fox", short_doc}, {L"gamma", long_doc}}) {
        GrowArray<Gram> grams;
        ASSERT_TRUE(tokenize(word, int(wcslen(word)), &grams));
        for (int i = 0; i < grams.count; ++i) {
            std::vector<uint32_t> found = merged.records_with(grams[i]);
            EXPECT_NE(std::find(found.begin(), found.end(), uint32_t(record)), found.end()) << word;
        }
    }
    // Each unit keeps its chunk filter through the merge: the block its chunk makes.
    ASSERT_NE(merged.view.filters, nullptr);
    for (auto [name, record] : {std::pair<const wchar_t*, int32_t>{L"long.txt", long_doc}, {L"short.txt", short_doc},
                                {L"other.txt", other_doc}}) {
        const std::wstring& text = texts()[name];
        int doc = merged.view.find_document(uint32_t(record));
        ASSERT_GE(doc, 0);
        // Each chunk's filter is rebuilt from the source text over the same span and must match
        // byte for byte the filter stored at the document's first unit plus k.
        for (int k = 0; k < chunk_count(int(text.size())); ++k) {
            int start = 0, count = 0;
            chunk_span(int(text.size()), k, &start, &count);
            std::vector<uint8_t> block(kChunkFilterBytes);
            chunk_filter_build(text.c_str(), int(text.size()), start, count, block.data(), kChunkFilterBytes,
                               kChunkFilterProbes);
            EXPECT_EQ(0, memcmp(block.data(), merged.view.unit_filter(merged.view.document_first_unit(doc) + k),
                                block.size()))
                << name << " chunk " << k;
        }
    }
}

TEST(SegmentMerge, StrayDocumentsOfAnInterruptedChangeAreDropped) {
    TestDrive t(kTree, false);
    ASSERT_TRUE(t.ready());
    ASSERT_TRUE(build_from(&t, range(0, 5)));
    ASSERT_TRUE(build_from(&t, range(5, 10)));
    // A merge cut short after the records were pointed at segment 0, and a record
    // deleted without leaving its segment.
    ASSERT_TRUE(retarget_records(&t.drive, true, 1, 0, nullptr));
    RecordSummary summary;
    ASSERT_TRUE(read_summary(t.table(), 2, true, &summary));
    summary.flags |= kSummaryDeleted;
    ASSERT_TRUE(write_summary(t.table(), 2, summary, true, false));
    // Six are dropped: the five documents of segment 1 whose records name 0, and record 2, which
    // is marked deleted but still sits in segment 0.
    EXPECT_EQ(6, drop_stray_documents(&t.drive));
    SegmentSet* set = t.drive.segments;
    EXPECT_EQ(1u, set->entries[set->find(true, 0)].deleted_count);
    EXPECT_EQ(5u, set->entries[set->find(true, 1)].deleted_count);
    EXPECT_EQ(0, drop_stray_documents(&t.drive)) << "nothing left to drop";
    // Segment 1 now has all five documents deleted, so the merge step drops it.
    ASSERT_TRUE(merge(t)) << "the emptied segment goes";
    EXPECT_EQ(1, set->count(true));
}
