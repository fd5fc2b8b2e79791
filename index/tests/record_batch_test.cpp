/*
 * Loads a span of record summaries into a RecordBatch and checks that batch.read matches direct
 * reads for every record in the table, and that a deleted record reads as absent. It then checks
 * that patches to records outside the loaded span reach the table at once, while patches inside it
 * appear only after write_back.
 */
#include "index/names/record_batch.h"

#include <gtest/gtest.h>

#include "index/tests/segment_fixture.h"

using namespace segment_testing;

namespace {

TEST(RecordBatch, ReadsAndPatchesInsideAndOutsideItsSpans) {
    TestDrive t({L"a.txt", L"b.doc", L"c\\", L"c\\d.htm", L"e.jpg"}, true);
    ASSERT_TRUE(t.ready());
    int64_t count = record_count(t.table());
    // Five entries give at least 6 records.
    ASSERT_GE(count, 6);
    int32_t deleted = t.record_of(L"e.jpg");
    RecordSummary s;
    ASSERT_TRUE(read_summary(t.table(), deleted, true, &s));
    s.flags |= kSummaryDeleted;
    // The deletion is written before the batch loads, so the batch sees the flag.
    ASSERT_TRUE(write_summary(t.table(), deleted, s, true, false));

    RecordBatch batch;
    ASSERT_TRUE(batch.load(t.table(), t.store(), 2, int32_t(count) + 10));   // clamped to the table
    // Even records 0 and 1, below the span's start of 2, must read the same as a direct read.
    for (int32_t n = 0; n < count; ++n) {
        RecordView from_batch, direct;
        RecordSummary s1, s2;
        wchar_t name1[kPathUnits], name2[kPathUnits];
        bool a = batch.read(n, &from_batch, &s1, name1);
        bool b = read_record_with_name(n, t.table(), t.store(), &direct, name2, &s2);
        ASSERT_EQ(a, b) << n;
        if (!a) continue;
        EXPECT_EQ(from_batch.record_pos, direct.record_pos);
        EXPECT_EQ(from_batch.content_segment_pos, direct.content_segment_pos);
        EXPECT_STREQ(name1, name2);
        EXPECT_EQ(s1.flags, s2.flags);
    }
    // A deleted record reads as false, and null output pointers are passed for it.
    EXPECT_FALSE(batch.read(deleted, nullptr, nullptr, nullptr));

    // Record 0 lies outside the loaded summaries: written at once; record d inside:
    // written by write_back.
    int32_t d = t.record_of(L"c\\d.htm");
    RecordView v0 = t.view_of(0), vd = t.view_of(d);
    // put_field16 takes a byte position in the record table, here the name-segment field of record
    // 0.
    ASSERT_TRUE(batch.put_field16(v0.record_pos + kNameSegmentFieldOffset, 7));
    ASSERT_TRUE(batch.put_flags(0, 0x00));
    ASSERT_TRUE(batch.put_field16(vd.content_segment_pos, 9));
    ASSERT_TRUE(batch.put_flags(d, kSummaryTextPending));
    EXPECT_EQ(t.view_of(0).name_segment, 7);
    // Record d's content-segment patch is held in the batch, so the table still shows kNoSegment.
    EXPECT_EQ(t.view_of(d).content_segment, kNoSegment);
    ASSERT_TRUE(batch.write_back(RecordBatch::Order::kTableFirst));
    EXPECT_EQ(t.view_of(d).content_segment, 9);
    ASSERT_TRUE(read_summary(t.table(), d, true, &s));
    EXPECT_EQ(s.flags, kSummaryTextPending);
    ASSERT_TRUE(read_summary(t.table(), 0, true, &s));
    EXPECT_EQ(s.flags, 0);
    // The deleted record's summary came back unchanged.
    ASSERT_TRUE(read_summary(t.table(), deleted, false, &s));
    EXPECT_TRUE(s.deleted());
}

}  // namespace
