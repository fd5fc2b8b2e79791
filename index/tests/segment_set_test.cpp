/*
 * Tests the catalog of segment files in an index folder and the lists of records waiting to be
 * indexed. SegmentSet is checked alone: which file names load, how header counts and file sizes
 * feed its totals, how slots and numbers are reused, and what delete_all removes. The pending-list
 * tests drive a TestDrive through build_segment, load_pending and check_segment_refs. They
 * simulate a crash by deleting a segment file, swapping a file handle for a read-only one or
 * clearing a record field in place. Each then checks that the next start puts the affected records
 * back on the lists and rebuilds them.
 */
#include "index/words/segment_set.h"

#include <gtest/gtest.h>

#include <string>

#include "index/names/name_records.h"
#include "index/words/pending.h"
#include "index/words/segment_build.h"
#include "index/tests/segment_fixture.h"

using namespace segment_testing;

namespace {

// A file that starts like a segment with the given header counts.
void write_header(const std::wstring& path, uint32_t units, uint32_t docs, uint32_t deleted, size_t size) {
    // The three counts are copied in native byte order at offsets 0, 4 and 8, and the rest is
    // zeros up to size; the size is what the set later adds into its byte totals.
    std::string bytes(size, '\0');
    memcpy(&bytes[0], &units, 4);
    memcpy(&bytes[4], &docs, 4);
    memcpy(&bytes[8], &deleted, 4);
    ASSERT_TRUE(testing_support::write_file(path, bytes));
}

TEST(SegmentSet, LoadsOnlySegmentNames) {
    ScratchDir dir;
    // file7 names load as name segments (names true) and file8 names as content segments, so the
    // two file7 files give count(true) 2 and name_bytes 100 + 200 = 300.
    write_header(dir.file(L"file7-0000.dat"), 10, 10, 1, 100);
    write_header(dir.file(L"file7-0002.dat"), 20, 20, 0, 200);
    write_header(dir.file(L"file8-0001.dat"), 30, 3, 0, 300);
    // Each of these differs from the file7 or file8 dash digits .dat form in prefix, digits,
    // suffix or kind, so none loads even though each has a valid header.
    for (const wchar_t* other : {L"file7-abc.dat", L"file7-.dat", L"tmp-file7-0003.dat", L"bk-file8-0004.dat",
                                 L"file7-0005.dat.bak", L"file9.dat"})
        write_header(dir.file(other), 1, 1, 0, 16);
    write_header(dir.file(L"file8-0007.dat"), 1, 1, 0, 5);   // too short to read its header

    SegmentSet set;
    ASSERT_TRUE(set.load(dir.path().c_str()));
    EXPECT_EQ(set.count(true), 2);
    EXPECT_EQ(set.count(false), 1);
    EXPECT_EQ(set.name_bytes, 300);
    // Only file8-0001 counts here, because the short file8-0007 never loads.
    EXPECT_EQ(set.content_bytes, 300);
    // find looks up by kind and number and returns an index into entries, or -1 when nothing
    // matches.
    int e = set.find(true, 0);
    ASSERT_GE(e, 0);
    EXPECT_TRUE(set.entries[e].names);
    EXPECT_EQ(set.entries[e].unit_count, 10u);
    EXPECT_EQ(set.entries[e].deleted_count, 1u);
    EXPECT_STREQ(set.entries[e].file_name, L"file7-0000.dat");
    // Number 0 exists only as a name segment, so the content lookup for 0 fails.
    EXPECT_EQ(set.find(false, 0), -1);
    EXPECT_GE(set.find(false, 1), 0);
    // Path lookup ignores case: the upper-case spelling finds the entry loaded as file7-0002.dat.
    EXPECT_EQ(set.find_path((dir.path() + L"\\FILE7-0002.DAT").c_str()), set.find(true, 2));

    wchar_t path[kPathUnits];
    // new_name returns the lowest unused number of the kind and writes the full path: names use 0
    // and 2, giving 1; contents use only 1, giving 0.
    EXPECT_EQ(set.new_name(true, dir.path().c_str(), path), 1);
    EXPECT_EQ(std::wstring(path), dir.file(L"file7-0001.dat"));
    EXPECT_EQ(set.new_name(false, dir.path().c_str(), path), 0);
    EXPECT_EQ(std::wstring(path), dir.file(L"file8-0000.dat"));

    // Unregistering frees the slot and the number; the next register reuses the slot.
    int slots = set.entries.count;
    set.unregister(e);
    EXPECT_EQ(set.find(true, 0), -1);
    // The unregistered file's 100 bytes leave the total, 300 - 100 = 200, and number 0 is again
    // the lowest free name number.
    EXPECT_EQ(set.name_bytes, 200);
    EXPECT_EQ(set.new_name(true, dir.path().c_str(), path), 0);
    write_header(dir.file(L"file7-0009.dat"), 4, 4, 0, 64);
    // register_segment reads the file's header and size and returns the index of the entry it
    // fills.
    int again = set.register_segment(dir.file(L"file7-0009.dat").c_str());
    EXPECT_EQ(again, e);
    EXPECT_EQ(set.entries.count, slots);
    // Registering the same path again refreshes its entry.
    write_header(dir.file(L"file7-0009.dat"), 4, 4, 3, 80);
    // Re-registering by the stored path replaces the old size instead of adding to it: 200 + 80 =
    // 280, not 200 + 64 + 80.
    EXPECT_EQ(set.register_segment(set.entries[again].path), again);
    EXPECT_EQ(set.entries[again].deleted_count, 3u);
    EXPECT_EQ(set.name_bytes, 280);
    // A name that does not parse as a segment name is refused with -1.
    EXPECT_EQ(set.register_segment(dir.file(L"nothing-0001.dat").c_str()), -1);

    // A fresh start deletes the registered segment files, and only those.
    set.delete_all();
    EXPECT_EQ(set.count(true) + set.count(false), 0);
    EXPECT_EQ(set.name_bytes + set.content_bytes, 0);
    for (const wchar_t* gone : {L"file7-0002.dat", L"file8-0001.dat", L"file7-0009.dat"})
        EXPECT_FALSE(testing_support::file_exists(dir.file(gone)));
    // Files that never loaded are left alone: the non-segment name and the file too short to have
    // a header.
    EXPECT_TRUE(testing_support::file_exists(dir.file(L"file7-abc.dat")));
    EXPECT_TRUE(testing_support::file_exists(dir.file(L"file8-0007.dat")));
}

TEST(SegmentSet, ParseSegmentName) {
    bool names = false;
    int number = -1;
    EXPECT_TRUE(parse_segment_name(L"file8-0042.dat", &names, &number));
    EXPECT_FALSE(names);
    EXPECT_EQ(number, 42);
    // Five digits are accepted, and the leading zeros of 0042 give 42.
    EXPECT_TRUE(parse_segment_name(L"file7-12345.dat", &names, &number));
    EXPECT_TRUE(names);
    EXPECT_EQ(number, 12345);
    // Rejected: a number too large (99999, while 12345 passes), an unknown kind digit, a wrong
    // separator, a non-digit, a short extension and any leading text.
    for (const wchar_t* bad : {L"file7-99999.dat", L"file6-0001.dat", L"file7_0001.dat", L"file7-00x1.dat",
                               L"file7-0001.da", L"xfile7-0001.dat"})
        EXPECT_FALSE(parse_segment_name(bad, &names, &number)) << bad;
}

TEST(PendingLists, LoadAddAndFreeSlots) {
    TestDrive t({L"a.txt", L"b.doc", L"c\\", L"c\\d.jpg"}, true);
    ASSERT_TRUE(t.ready());
    int64_t records = record_count(t.table());
    // With the lists loaded, every record of a fresh drive is on the names list; nothing is
    // deleted yet, so there are no free slots and take_free_slot returns -1.
    EXPECT_EQ(t.drive.pending.names.count, records);
    EXPECT_EQ(t.drive.pending.contents.count, 2);   // a.txt and b.doc
    EXPECT_EQ(t.drive.pending.free_slots.count, 0);
    EXPECT_EQ(take_free_slot(&t.drive, false), -1);

    // A deleted record is a free slot after a reload.
    int32_t d = t.record_of(L"c\\d.jpg");
    RecordSummary s;
    ASSERT_TRUE(read_summary(t.table(), d, true, &s));
    // Marking the summary deleted makes the record a free slot, but only a forced reload notices
    // it.
    s.flags = kSummaryDeleted;
    ASSERT_TRUE(write_summary(t.table(), d, s, true, false));
    // Without the force flag an already-loaded drive keeps its lists as they are.
    ASSERT_TRUE(load_pending(&t.drive, false));   // loaded already: unchanged
    EXPECT_EQ(t.drive.pending.free_slots.count, 0);
    ASSERT_TRUE(load_pending(&t.drive, true));
    EXPECT_EQ(t.drive.pending.free_slots.count, 1);
    // The deleted record also leaves the names list.
    EXPECT_EQ(t.drive.pending.names.count, records - 1);

    // Flags 0 with the last argument true adds 77 only as a free slot; the next call sets both
    // list bits and appends 78 to both lists without touching the free slots.
    add_pending(&t.drive, 0, 77, true);
    add_pending(&t.drive, kPendingNames | kPendingContent, 78, false);
    EXPECT_EQ(t.drive.pending.names[t.drive.pending.names.count - 1], 78);
    EXPECT_EQ(t.drive.pending.contents[t.drive.pending.contents.count - 1], 78);
    // With false the newest free slot is returned but kept; with true it is removed, so 77 comes
    // back twice, then the older d, then -1 once the list is empty.
    EXPECT_EQ(take_free_slot(&t.drive, false), 77);
    EXPECT_EQ(take_free_slot(&t.drive, true), 77);
    EXPECT_EQ(take_free_slot(&t.drive, true), d);
    EXPECT_EQ(take_free_slot(&t.drive, true), -1);

    // Not loaded: nothing is added.
    t.drive.pending.free_all();
    add_pending(&t.drive, kPendingNames, 5, false);
    EXPECT_EQ(t.drive.pending.names.count, 0);
}

TEST(PendingLists, CheckSegmentRefsAfterUncleanShutdown) {
    TableSource source;
    texts()[L"a.htm"] = L"some page text";
    texts()[L"b.htm"] = L"another page";
    TestDrive t({L"a.htm", L"b.htm"}, true);
    ASSERT_TRUE(t.ready());
    SegmentBuildOptions options;
    options.index_lock = &t.lock;
    options.background_pacing = false;
    bool nothing = false;
    // One name build and one content build, each the first of its kind, so both get number 0.
    ASSERT_TRUE(build_segment(options, true, &t.drive, &nothing));
    ASSERT_TRUE(build_segment(options, false, &t.drive, &nothing));
    int32_t a = t.record_of(L"a.htm"), b = t.record_of(L"b.htm");
    ASSERT_EQ(t.view_of(a).name_segment, 0);
    ASSERT_EQ(t.view_of(a).content_segment, 0);

    // The content segment vanished (the crash came before it was renamed): every
    // record that names it is pending again; the name segment is still there.
    int e = t.drive.segments->find(false, 0);
    ASSERT_GE(e, 0);
    DeleteFileW(t.drive.segments->entries[e].path);
    t.drive.segments->unregister(e);
    // check_segment_refs compares each record's segment numbers with the set: content number 0 no
    // longer has an entry, so it is cleared to kNoSegment and the record is flagged and listed as
    // content pending.
    check_segment_refs(&t.drive);
    for (int32_t n : {a, b}) {
        RecordSummary s;
        RecordView v = t.view_of(n, &s);
        EXPECT_EQ(v.name_segment, 0);
        EXPECT_EQ(v.content_segment, kNoSegment);
        EXPECT_EQ(s.flags & kSummaryNamePending, 0);
        EXPECT_NE(s.flags & kSummaryContentPending, 0);
    }
    EXPECT_EQ(t.drive.pending.contents.count, 2);
    EXPECT_EQ(t.drive.pending.names.count, 0);
    // Rebuilt into a fresh content segment.
    ASSERT_TRUE(build_segment(options, false, &t.drive, &nothing));
    EXPECT_EQ(t.view_of(a).content_segment, 0);
}

// Every live record has a name segment or waits for one.
void expect_every_name_indexed_or_pending(TestDrive& t) {
    // Deleted and unreadable records are skipped; every other record must hold a name segment
    // number or the name-pending flag, which is the rule a cut build must keep.
    int64_t count = record_count(t.table());
    for (int32_t n = 0; n < count; ++n) {
        RecordSummary s;
        RecordView v;
        if (!read_record(n, t.table(), t.store(), &v, &s) || s.deleted()) continue;
        EXPECT_TRUE(v.name_segment != kNoSegment || (s.flags & kSummaryNamePending)) << "record " << n;
    }
}

// A handle on the same file that refuses writes: a write sequence cut after the
// writes to the other file, as a kill between the two would leave it.
HANDLE read_only_twin(HANDLE h) {
    HANDLE twin = nullptr;
    // The duplicate gets only GENERIC_READ access, so writes through it fail while it still names
    // the same file; nullptr reports a failed duplication.
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &twin, GENERIC_READ, FALSE, 0)) return nullptr;
    return twin;
}

TEST(PendingLists, ASegmentBuildCutBetweenItsTwoFilesLeavesItsRecordsPending) {
    // The cut is tried on each of the two files a name build writes.
    for (bool cut_store : {true, false}) {
        SCOPED_TRACE(cut_store ? "name store not written" : "record table not written");
        TestDrive t({L"a.txt", L"b.txt", L"c\\", L"c\\d.txt"}, false);
        ASSERT_TRUE(t.ready());
        SegmentBuildOptions options;
        options.index_lock = &t.lock;
        options.background_pacing = false;
        // cut refers to the handle field itself, so assigning twin swaps it into the drive and
        // assigning whole puts the original back.
        HANDLE& cut = cut_store ? t.drive.files.name_store.handle : t.drive.files.record_table.handle;
        HANDLE whole = cut;
        HANDLE twin = read_only_twin(whole);
        ASSERT_NE(twin, nullptr);
        cut = twin;
        bool nothing = false;
        // The result is ignored: the build may fail partway, and only the state it leaves is
        // checked.
        build_segment(options, true, &t.drive, &nothing);
        cut = whole;
        CloseHandle(twin);
        expect_every_name_indexed_or_pending(t);

        // The next start finds what still waits and indexes it.
        t.drive.segments->load(t.folder.c_str());
        ASSERT_TRUE(load_pending(&t.drive, true));
        check_segment_refs(&t.drive);
        ASSERT_TRUE(build_segment(options, true, &t.drive, &nothing));
        int32_t d = t.record_of(L"c\\d.txt");
        RecordSummary s;
        RecordView v = t.view_of(d, &s);
        EXPECT_NE(v.name_segment, kNoSegment);
        EXPECT_EQ(s.flags & kSummaryNamePending, 0);
        expect_every_name_indexed_or_pending(t);
    }
}

TEST(PendingLists, UncleanStartPutsARecordWithNoNameSegmentBackOnTheList) {
    TestDrive t({L"a.txt", L"b.txt"}, false);
    ASSERT_TRUE(t.ready());
    SegmentBuildOptions options;
    options.index_lock = &t.lock;
    options.background_pacing = false;
    bool nothing = false;
    ASSERT_TRUE(build_segment(options, true, &t.drive, &nothing));
    int32_t a = t.record_of(L"a.txt");
    RecordView v = t.view_of(a);
    ASSERT_EQ(v.name_segment, 0);
    // Torn as an older build could leave it: the field cleared, no flag set.
    ASSERT_TRUE(write_field16(t.store(), v.record_pos + kNameSegmentFieldOffset, kNoSegment));
    // load_pending goes by the flags, so the record with the cleared field is not found here.
    ASSERT_TRUE(load_pending(&t.drive, true));
    ASSERT_EQ(t.drive.pending.names.count, 0);

    // check_segment_refs is what catches a record with neither a name segment nor the flag: it
    // sets the flag and appends the record.
    check_segment_refs(&t.drive);
    RecordSummary s;
    t.view_of(a, &s);
    EXPECT_NE(s.flags & kSummaryNamePending, 0);
    ASSERT_EQ(t.drive.pending.names.count, 1);
    EXPECT_EQ(t.drive.pending.names[0], a);
    expect_every_name_indexed_or_pending(t);

    ASSERT_TRUE(build_segment(options, true, &t.drive, &nothing));
    v = t.view_of(a, &s);
    EXPECT_NE(v.name_segment, kNoSegment);
    EXPECT_EQ(s.flags & kSummaryNamePending, 0);
    // b was not touched, so it keeps segment 0.
    EXPECT_EQ(t.view_of(t.record_of(L"b.txt")).name_segment, 0);
}

}  // namespace
