// Changing a drive's index options, rebuilding and forgetting a drive, and opening
// and closing its files, on a real name index built from a small tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/names/name_build.h"
#include "index/names/name_lookup.h"
#include "index/names/name_records.h"
#include "index/tests/drive_fixture.h"

using namespace drive_testing;

namespace {

// The five name-index files: a content-off reset keeps them, while a names-off reset or a rebuild
// deletes them.
const wchar_t* const kIndexFiles[] = {L"file1.idx", L"file2.idx", L"file3.dat", L"file4.idx", L"file5.idx"};

// A data root with one present internal drive Q: whose name index is built from a
// tree of documents, plus the segment, cache and queue files of the other parts.
struct IndexedDrive {
    ScratchDir dir;
    DataRoot root;
    DriveIndex* drive = nullptr;
    std::wstring tree;

    // The tree holds four files, each containing "text": c.bin, d.pdf, docs\a.txt and docs\b.html.
    IndexedDrive() {
        place_root(&root, dir);
        tree = dir.file(L"tree");
        CreateDirectoryW(tree.c_str(), nullptr);
        CreateDirectoryW((tree + L"\\docs").c_str(), nullptr);
        for (const wchar_t* f : {L"c.bin", L"d.pdf", L"docs\\a.txt", L"docs\\b.html"})
            testing_support::write_file(tree + L"\\" + f, "text");
    }

    // The one merged volume Q: must become the only drive record, and its name index is built with
    // content on. The extra files written afterwards only hold "data"; the tests only check
    // whether each one exists after a reset.
    bool open() {
        if (!root.open_data_root(L"")) return false;
        merge_one(&root, make_volume(L'Q', guid_for(1).c_str(), L"Q"));
        if (root.drive_count != 1) return false;
        drive = root.drives[0];
        NameBuildOptions options;
        options.root_folder = tree.c_str();
        options.content_on = true;
        if (!build_name_index(options, drive->folder_path.c_str())) return false;
        for (const wchar_t* f : {L"file7-0000.dat", L"file8-0000.dat", L"file8-0001.dat", L"file9.dat", L"wfc.dat"})
            if (!testing_support::write_file(drive_file(drive, f), "data")) return false;
        return true;
    }

    std::wstring file(const wchar_t* name) const { return drive_file(drive, name); }

    // A fresh NameFiles per call reads what is on disk now rather than what the drive has open;
    // the tests treat a negative result as not found.
    int32_t record_of(const wchar_t* path) {
        NameFiles files;
        files.open(drive->folder_path.c_str());
        return find_path(&files, path);
    }

    // Content-segment number, text-cache offset and summary flags of a record.
    bool fields(int32_t n, RecordView* view, RecordSummary* summary) {
        NameFiles files;
        files.open(drive->folder_path.c_str());
        return read_record(n, files.record_table.handle, files.name_store.handle, view, summary);
    }

    // Gives a document record a content segment and a cached text, as the content
    // index would.
    bool index_content_of(int32_t n, uint16_t segment, int32_t offset) {
        RecordView view;
        RecordSummary summary;
        if (!fields(n, &view, &summary)) return false;
        NameFiles files;
        files.open(drive->folder_path.c_str());
        bool ok = true;
        if (view.content_segment_pos >= 0)
            ok = file_write_at(files.name_store.handle, view.content_segment_pos, &segment, 2);
        if (view.text_offset_pos >= 0) ok = ok && file_write_at(files.name_store.handle, view.text_offset_pos, &offset, 4);
        summary.flags &= uint8_t(~(kSummaryContentPending | kSummaryTextPending));
        return ok && write_summary(files.record_table.handle, n, summary, true, false);
    }

    uint16_t signature_flags() {
        std::string bytes = testing_support::read_file(file(L"sig.dat"));
        // The flags are the little-endian 16-bit value at bytes 2 and 3 of sig.dat; a file shorter
        // than 4 bytes gives 0xFFFF, which matches none of the expected values.
        return bytes.size() < 4 ? 0xFFFF : uint16_t(uint8_t(bytes[2]) | (uint8_t(bytes[3]) << 8));
    }
};

}  // namespace

TEST(DriveReset, ContentOffDropsContentFilesAndFieldsButKeepsNames) {
    IndexedDrive t;
    ASSERT_TRUE(t.open());
    int32_t html = t.record_of(L"Q:\\docs\\b.html");
    int32_t txt = t.record_of(L"Q:\\docs\\a.txt");
    int32_t pdf = t.record_of(L"Q:\\d.pdf");
    ASSERT_GE(html, 0);
    ASSERT_GE(txt, 0);
    ASSERT_TRUE(t.index_content_of(html, 3, 100));
    ASSERT_TRUE(t.index_content_of(txt, 4, -1));
    // The files are opened first so the reset has to handle a drive with open files.
    ASSERT_TRUE(open_drive_files(t.drive));

    t.drive->index_content = false;
    ASSERT_TRUE(t.root.reset_drive_index(t.drive, false));
    // Content off removes the content segments (file8-*) and file9.dat, but keeps the name segment
    // file7-0000 and wfc.dat.
    EXPECT_FALSE(exists(t.file(L"file8-0000.dat")));
    EXPECT_FALSE(exists(t.file(L"file8-0001.dat")));
    EXPECT_FALSE(exists(t.file(L"file9.dat")));
    for (const wchar_t* f : kIndexFiles) EXPECT_TRUE(exists(t.file(f))) << f;
    EXPECT_TRUE(exists(t.file(L"file7-0000.dat")));
    EXPECT_TRUE(exists(t.file(L"wfc.dat")));
    EXPECT_EQ(t.signature_flags(), kSignatureContentOff);
    EXPECT_EQ(t.drive->stage, kStageNames);
    // The reset leaves the files closed rather than reopening them itself.
    EXPECT_FALSE(t.drive->files_open());  // reopened later by the stage rules

    // The pdf was never given content, yet it also ends with no segment, offset -1 and no pending
    // flags, so the reset clears every record and not only the indexed ones.
    for (int32_t n : {html, txt, pdf}) {
        RecordView view;
        RecordSummary summary;
        ASSERT_TRUE(t.fields(n, &view, &summary)) << n;
        EXPECT_EQ(view.content_segment, kNoSegment) << n;
        EXPECT_EQ(view.text_offset, -1) << n;
        EXPECT_EQ(summary.flags & (kSummaryContentPending | kSummaryTextPending), 0) << n;
    }
    // Record numbers survive the reset, so the names are kept in place and not rebuilt.
    EXPECT_EQ(t.record_of(L"Q:\\docs\\b.html"), html);

    // Content on again: the documents wait for their content once more.
    t.drive->index_content = true;
    ASSERT_TRUE(t.root.reset_drive_index(t.drive, false));
    EXPECT_EQ(t.signature_flags(), 0);
    RecordView view;
    RecordSummary summary;
    ASSERT_TRUE(t.fields(html, &view, &summary));
    EXPECT_EQ(summary.flags & (kSummaryContentPending | kSummaryTextPending),
              kSummaryContentPending | kSummaryTextPending);
    ASSERT_TRUE(t.fields(txt, &view, &summary));
    EXPECT_EQ(summary.flags & (kSummaryContentPending | kSummaryTextPending), kSummaryContentPending);
    int32_t bin = t.record_of(L"Q:\\c.bin");
    ASSERT_TRUE(t.fields(bin, &view, &summary));
    EXPECT_EQ(summary.flags & (kSummaryContentPending | kSummaryTextPending), 0);
}

TEST(DriveReset, ContentOnKeepsFieldsThatAreAlreadyIndexed) {
    IndexedDrive t;
    ASSERT_TRUE(t.open());
    int32_t html = t.record_of(L"Q:\\docs\\b.html");
    ASSERT_TRUE(t.index_content_of(html, 3, 100));
    // index_content is still on, so this reset changes nothing that is already indexed: segment 3,
    // offset 100 and the content files all stay.
    ASSERT_TRUE(t.root.reset_drive_index(t.drive, false));
    RecordView view;
    RecordSummary summary;
    ASSERT_TRUE(t.fields(html, &view, &summary));
    EXPECT_EQ(view.content_segment, 3);
    EXPECT_EQ(view.text_offset, 100);
    EXPECT_EQ(summary.flags & (kSummaryContentPending | kSummaryTextPending), 0);
    EXPECT_TRUE(exists(t.file(L"file8-0000.dat")));
    EXPECT_TRUE(exists(t.file(L"file9.dat")));
}

// Names off for a drive that is present deletes every index and segment file but keeps the folder
// and sig.dat, which records the choice as kSignatureNamesOff, and unloads the pending list.
TEST(DriveReset, NamesOffForPresentDriveKeepsFolderAndSignature) {
    IndexedDrive t;
    ASSERT_TRUE(t.open());
    ASSERT_TRUE(open_drive_files(t.drive));
    t.drive->index_names = false;
    ASSERT_TRUE(t.root.reset_drive_index(t.drive, false));
    for (const wchar_t* f : kIndexFiles) EXPECT_FALSE(exists(t.file(f))) << f;
    for (const wchar_t* f : {L"file7-0000.dat", L"file8-0000.dat", L"file9.dat", L"wfc.dat"})
        EXPECT_FALSE(exists(t.file(f))) << f;
    EXPECT_TRUE(exists(t.file(L"sig.dat")));
    EXPECT_EQ(t.signature_flags(), kSignatureNamesOff);
    EXPECT_TRUE(t.drive->has_folder());
    EXPECT_FALSE(t.drive->pending.loaded);
}

// Once Q: is marked removed, switching everything off deletes the drive folder outright, while the
// drive record stays in the list.
TEST(DriveReset, NamesOffForAbsentDriveDeletesTheFolder) {
    IndexedDrive t;
    ASSERT_TRUE(t.open());
    std::wstring folder = t.drive->folder_path.c_str();
    ASSERT_TRUE(t.root.volume_removed(L'Q'));
    t.drive->index_names = false;
    t.drive->index_content = false;
    ASSERT_TRUE(t.root.reset_drive_index(t.drive, false));
    EXPECT_FALSE(exists(folder));
    EXPECT_FALSE(t.drive->has_folder());
    EXPECT_EQ(t.root.drive_count, 1);  // the record stays, without folder
}

TEST(DriveReset, RebuildDropsEveryIndexFileButTheSignature) {
    IndexedDrive t;
    ASSERT_TRUE(t.open());
    std::string signature = testing_support::read_file(t.file(L"sig.dat"));
    // The stage is raised first so the test can show a rebuild drops it back to kStageNames.
    t.drive->stage = kStageComplete;
    ASSERT_TRUE(t.root.reset_drive_index(t.drive, true));
    for (const wchar_t* f : kIndexFiles) EXPECT_FALSE(exists(t.file(f))) << f;
    for (const wchar_t* f : {L"file7-0000.dat", L"file8-0001.dat", L"file9.dat", L"wfc.dat"})
        EXPECT_FALSE(exists(t.file(f))) << f;
    // sig.dat is compared byte for byte, so a rebuild must not rewrite the signature.
    EXPECT_EQ(testing_support::read_file(t.file(L"sig.dat")), signature);
    EXPECT_EQ(t.drive->stage, kStageNames);
    EXPECT_TRUE(t.drive->index_names);
}

TEST(DriveReset, ForgetDeletesOnlyAnAbsentDrivesFolder) {
    IndexedDrive t;
    ASSERT_TRUE(t.open());
    merge_one(&t.root, make_volume(L'R', guid_for(2).c_str(), L"R"));
    ASSERT_EQ(t.root.drive_count, 2);
    std::wstring kept = t.root.drives[1]->folder_path.c_str();
    std::wstring folder = t.drive->folder_path.c_str();

    // Forgetting a present drive fails with kFailNotAllowed, and an index past drive_count simply
    // fails.
    EXPECT_FALSE(t.root.forget_drive(0));  // present
    EXPECT_EQ(t.root.failure, kFailNotAllowed);
    EXPECT_FALSE(t.root.forget_drive(5));
    ASSERT_TRUE(t.root.volume_removed(L'Q'));
    ASSERT_TRUE(t.root.forget_drive(0));
    EXPECT_FALSE(exists(folder));
    // Removing entry 0 shifts R down to index 0, and R's folder and signature are left alone.
    ASSERT_EQ(t.root.drive_count, 1);
    EXPECT_EQ(t.root.drives[0]->volume.letter, L'R');
    EXPECT_TRUE(exists(kept + L"\\sig.dat"));
}

TEST(DriveFiles, OpenLoadsBucketsCreatesCacheAndDropsBackups) {
    IndexedDrive t;
    ASSERT_TRUE(t.open());
    // Without file1.idx the buckets must be rebuilt from the record table, and without file9.dat
    // the cache file must be created; the two bk- files are leftovers that opening removes.
    ASSERT_TRUE(DeleteFileW(t.file(L"file9.dat").c_str()));
    ASSERT_TRUE(DeleteFileW(t.file(L"file1.idx").c_str()));
    ASSERT_TRUE(testing_support::write_file(t.file(L"bk-file7-0003.dat"), "old"));
    ASSERT_TRUE(testing_support::write_file(t.file(L"bk-file8-0001.dat"), "old"));
    int pending_loads = 0;
    // The lambda captures nothing and reaches the local counter through a static pointer.
    static int* counter = nullptr;
    counter = &pending_loads;
    t.root.hooks.load_pending = [](DriveIndex*) { ++*counter; };

    ASSERT_TRUE(open_drive_files(t.drive));
    // The recreated cache holds 4 zero bytes.
    EXPECT_EQ(testing_support::read_file(t.file(L"file9.dat")), std::string(4, '\0'));
    EXPECT_FALSE(exists(t.file(L"bk-file7-0003.dat")));
    EXPECT_FALSE(exists(t.file(L"bk-file8-0001.dat")));
    // The buckets were rebuilt from the record table: "txt", "htm", "pdf", "bin".
    ASSERT_NE(t.drive->buckets.buckets, nullptr);
    EXPECT_EQ(t.drive->buckets.total_slots(), 4);
    EXPECT_EQ(pending_loads, 1);
    // A second open of files already open returns true without calling the load_pending hook
    // again.
    ASSERT_TRUE(open_drive_files(t.drive));  // already open: nothing reloaded
    EXPECT_EQ(pending_loads, 1);

    // Closing releases the handles and the buckets and writes file1.idx back, leaving no .tmp file
    // behind.
    close_drive_files(t.drive);
    EXPECT_FALSE(t.drive->files.record_table.is_open());
    EXPECT_FALSE(t.drive->text_cache.is_open());
    EXPECT_EQ(t.drive->buckets.buckets, nullptr);
    EXPECT_TRUE(exists(t.file(L"file1.idx")));
    EXPECT_FALSE(exists(t.file(L"file1.idx.tmp")));
}

TEST(DriveFiles, MissingIndexFileLeavesTheDriveNotOpen) {
    IndexedDrive t;
    ASSERT_TRUE(t.open());
    ASSERT_TRUE(DeleteFileW(t.file(L"file3.dat").c_str()));
    EXPECT_FALSE(open_drive_files(t.drive));
    EXPECT_FALSE(t.drive->files_open());
    // The record count is still readable after the failed open: 6 records, namely Q:, docs and the
    // four files.
    EXPECT_EQ(drive_record_count(t.drive), 6);
    close_drive_files(t.drive);
    // Nothing was created in place of the missing file.
    EXPECT_FALSE(exists(t.file(L"file3.dat")));
}
