/*
 * Checks that building the name index with a NameSegmentFeed produces the same index files and
 * name segment as building the index first and segmenting its names afterwards. It also checks how
 * the feed's batch size decides the number of segments and which segment each record points to,
 * and that a failed or stopped build leaves no segment behind. files_named lists a folder,
 * problems_of runs the full consistency check, and build_with_feed drives build_name_index with
 * the feed attached. When build_with_feed is given a stop event, a progress callback sets that
 * event once enough entries are written.
 */
#include "index/words/name_segment_feed.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "index/drive_files.h"
#include "index/names/name_check.h"
#include "index/names/name_records.h"
#include "index/tests/segment_fixture.h"
#include "index/words/segment_check.h"

using namespace segment_testing;

namespace {

// The tests expect one more record than these 12 entries, so 13 in all. The entries mix folders
// and files, a name with a space, names outside ASCII, and a name with no extension.
const std::vector<std::wstring> kTree = {
    L"docs\\",        L"docs\\report.txt", L"docs\\Report Final.doc", L"docs\\notes\\", L"docs\\notes\\a-b.txt",
    L"pics\\",        L"pics\\\u65E5\u672C.jpg", L"readme",            L"zzz.htm",      L"\u00E9t\u00E9.txt",
    L"pics\\old\\",   L"pics\\old\\x.png",
};

// These five files are compared byte for byte between the two builds. Counting them plus one
// segment gives the number of files a clean build leaves.
const wchar_t* const kIndexFiles[] = {kRecordTableFile, kNameStoreFile, kHashIndexFile, kChildrenIndexFile,
                                      kBucketsFile};

// Copies the StringList filled by list_folder into a vector, so callers can count matches with
// size().
std::vector<std::wstring> files_named(const std::wstring& folder, const wchar_t* pattern) {
    StringList found;
    list_folder((folder + L"\\" + pattern).c_str(), &found, false, true, false);
    std::vector<std::wstring> out;
    for (int i = 0; i < found.count; ++i) out.push_back(found.at(i));
    return out;
}

// The full check of the name files and of every segment against the records.
int64_t problems_of(const std::wstring& folder) {
    // Each NameFilePaths buffer receives folder\file, cut at kPathUnits. check_name_files fills
    // records before check_drive_segments reads them, so the segments are checked against the
    // records just verified.
    NameFilePaths paths;
    const std::pair<wchar_t*, const wchar_t*> files[] = {{paths.buckets, kBucketsFile},
                                                          {paths.record_table, kRecordTableFile},
                                                          {paths.name_store, kNameStoreFile},
                                                          {paths.hash_index, kHashIndexFile},
                                                          {paths.children_index, kChildrenIndexFile}};
    for (const auto& f : files) text_copy_n(f.first, kPathUnits, (folder + L"\\" + f.second).c_str());
    CheckReport report;
    CheckedRecords records;
    check_name_files(paths, &report, &records);
    check_drive_segments(folder.c_str(), records, L"", &report);
    return report.problems;
}

// A build of tree into folder with the feed; the build's result. With a stop event,
// it is set once the walk has written stop_after entries.
bool build_with_feed(const std::wstring& tree, const std::wstring& folder, NameSegmentFeed* feed,
                     HANDLE stop = nullptr, int64_t stop_after = 0) {
    // The result is not checked, so a folder that already exists is reused.
    CreateDirectoryW(folder.c_str(), nullptr);
    NameBuildOptions options;
    options.root_folder = tree.c_str();
    options.stop_event = stop;
    options.segments = feed;
    // The context is on the stack and stays valid for the whole build_name_index call, which the
    // callback's pointer needs.
    struct Context {
        HANDLE stop;
        int64_t after;
    } context{stop, stop_after};
    if (stop) {
        options.progress_interval_ms = 0;
        options.progress_context = &context;
        // A lambda with no capture converts to a plain function pointer, so the event and the
        // threshold reach it through the void* context.
        options.on_progress = [](void* c, int64_t entries) {
            auto* ctx = static_cast<Context*>(c);
            // Uses >= rather than ==, so the event is still set if reports skip over stop_after.
            // For example, with stop_after 5 a first report of 6 entries sets it.
            if (entries >= ctx->after) SetEvent(ctx->stop);
        };
    }
    return build_name_index(options, folder.c_str());
}

TEST(NameSegmentFeed, BuildsBesideTheWalkTheFilesAndSegmentTheBuildAfterItWould) {
    // The index built first, its names segmented afterwards from the pending list.
    TestDrive t(kTree, false);
    ASSERT_TRUE(t.ready());
    bool nothing = false;
    SegmentBuildOptions after;
    after.index_lock = &t.lock;
    after.background_pacing = false;
    // Builds the reference name segment from the pending list, with pacing off so the build runs
    // at full speed. nothing must come back false, meaning there were names to segment.
    ASSERT_TRUE(build_segment(after, true, &t.drive, &nothing));
    ASSERT_FALSE(nothing);
    close_drive_files(&t.drive);

    std::wstring beside = t.dir.file(L"beside");
    NameSegmentFeed feed;
    ASSERT_TRUE(build_with_feed(t.tree, beside, &feed));
    // With the default batch, all 13 records go into a single segment, and the document count
    // equals the record count.
    EXPECT_EQ(feed.segments, 1);
    EXPECT_EQ(feed.stats.documents, int64_t(kTree.size()) + 1);
    for (const wchar_t* f : kIndexFiles)
        EXPECT_EQ(testing_support::read_file(t.folder + L"\\" + f), testing_support::read_file(beside + L"\\" + f))
            << f;
    // segment_path(true, 0) is the reference's name segment 0. beside's file7-0000.dat is the
    // feed's.
    EXPECT_EQ(testing_support::read_file(t.segment_path(true, 0)),
              testing_support::read_file(beside + L"\\file7-0000.dat"));
    // Nothing but the index and its segment is left.
    EXPECT_EQ(files_named(beside, L"*").size(), std::size(kIndexFiles) + 1);
    EXPECT_EQ(problems_of(beside), 0);
}

// For 13 records and a batch of b, the expected segment count is ceil(13 / b). Batch 4 gives
// 4+4+4+1, so 4 segments; batch 5 gives 5+5+3, so 3 segments.
TEST(NameSegmentFeed, EachBatchOfNamesBecomesTheNextSegment) {
    TestDrive t(kTree, false);
    ASSERT_TRUE(t.ready());
    struct Case {
        int batch;
        int segments;
    } cases[] = {{1, 13}, {4, 4}, {13, 1}, {5, 3}};
    for (const Case& c : cases) {
        std::wstring folder = t.dir.file(L"batch" + std::to_wstring(c.batch));
        NameSegmentFeed feed(c.batch);
        ASSERT_TRUE(build_with_feed(t.tree, folder, &feed)) << c.batch;
        EXPECT_EQ(feed.segments, c.segments) << c.batch;
        EXPECT_EQ(files_named(folder, L"file7-*.dat").size(), size_t(c.segments)) << c.batch;
        DriveIndex drive;
        drive.folder_path.assign(folder.c_str());
        // Opens the built folder as a drive, so the record table and name store can be read
        // directly.
        ASSERT_TRUE(open_drive_files(&drive));
        int64_t records = record_count(drive.files.record_table.handle);
        ASSERT_EQ(records, int64_t(kTree.size()) + 1);
        for (int32_t n = 0; n < records; ++n) {
            RecordView view;
            RecordSummary summary;
            ASSERT_TRUE(read_record(n, drive.files.record_table.handle, drive.files.name_store.handle, &view,
                                    &summary));
            // Record n lands in segment n / batch. For example, with batch 5, record 12 is in
            // segment 2.
            EXPECT_EQ(view.name_segment, n / c.batch) << c.batch << " record " << n;
            // Once fed, no record is left flagged as waiting for name segmentation.
            EXPECT_EQ(summary.flags & kSummaryNamePending, 0) << c.batch << " record " << n;
            wchar_t name[32];
            segment_file_name(true, n / c.batch, name, 32);
            LoadedSegment segment(folder + L"\\" + name);
            ASSERT_TRUE(segment.ok);
            // The document id inside a segment is the record number, and a result of 0 or more
            // means it was found.
            EXPECT_GE(segment.view.find_document(uint32_t(n)), 0) << c.batch << " record " << n;
        }
        // The drive's handles are closed before problems_of opens the same files for its check.
        close_drive_files(&drive);
        EXPECT_EQ(problems_of(folder), 0) << c.batch;
    }
}

// With batch 2, segments 0 and 1 are written first. Only the work file of segment 2 is blocked, so
// the test shows that earlier segments are removed when a later one fails.
TEST(NameSegmentFeed, AFailedOrStoppedBuildLeavesNoSegment) {
    TestDrive t(kTree, false);
    ASSERT_TRUE(t.ready());
    // The third segment cannot be written: a folder holds its work file's name.
    std::wstring blocked = t.dir.file(L"blocked");
    CreateDirectoryW(blocked.c_str(), nullptr);
    ASSERT_TRUE(CreateDirectoryW((blocked + L"\\tmp-file7-0002.dat").c_str(), nullptr));
    NameSegmentFeed failing(2);
    EXPECT_FALSE(build_with_feed(t.tree, blocked, &failing));
    // The failed build must leave an error code set for the caller.
    EXPECT_NE(GetLastError(), DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(files_named(blocked, L"file7-*.dat").empty());
    // The record table is gone too, so the failed build keeps no part of the index.
    EXPECT_TRUE(files_named(blocked, kRecordTableFile).empty());

    // Stopped once the walk has written 5 entries, one segment each: the segments
    // written meanwhile go too.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::wstring stopped = t.dir.file(L"stopped");
    NameSegmentFeed feed(1);
    EXPECT_FALSE(build_with_feed(t.tree, stopped, &feed, stop, 5));
    // A stopped build reports ERROR_OPERATION_ABORTED rather than the error of some failed step.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
    EXPECT_TRUE(files_named(stopped, L"*").empty());
    CloseHandle(stop);
}

}  // namespace
