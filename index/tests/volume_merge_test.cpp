/*
 * Tests how a DataRoot turns volumes into drive records: on merges, on removal and arrival by
 * letter, and across a reopen of the same data folder. Each test points a fresh DataRoot at a
 * scratch folder with place_root and opens it. It then feeds volumes built by make_volume through
 * merge_one or merge_volumes and checks the drive's presence, its index options, its folder, its
 * stage and its signature file. The hook functions write into the shared g_log, which
 * install_hooks resets. Tests that do not call install_hooks never read it.
 */
#include <gtest/gtest.h>

#include <string>

#include "index/tests/drive_fixture.h"

using namespace drive_testing;

namespace {

// Counts the hook calls that the merge makes for the parts that plug in later.
struct HookLog {
    // Each field counts calls to one hook, so tests can check exactly how many times the merge
    // reached each one.
    int watchers_opened = 0;
    int watchers_closed = 0;
    int stages_advanced = 0;
    int queues_saved = 0;
};
HookLog g_log;

// Must be called after open_data_root and before the merges being counted, because it zeroes
// g_log. open_watcher and save_queue always return true. advance_stage always returns false,
// because the count it compares is never below zero.
void install_hooks(DataRoot* root) {
    g_log = HookLog{};
    root->hooks.open_watcher = [](DataRoot*, DriveIndex*) { return ++g_log.watchers_opened > 0; };
    root->hooks.close_watcher = [](DataRoot*, DriveIndex*) { ++g_log.watchers_closed; };
    root->hooks.advance_stage = [](DataRoot*, DriveIndex*) { return ++g_log.stages_advanced < 0; };
    root->hooks.save_queue = [](DataRoot*, DriveIndex*) { return ++g_log.queues_saved > 0; };
}

std::wstring signature_label(const DriveIndex* drive) {
    DriveIndex copy;
    copy.folder_name.assign(drive->folder_name.c_str());
    copy.folder_path.assign(drive->folder_path.c_str());
    if (!read_signature(&copy, false)) return L"<unreadable>";
    return copy.volume.label ? copy.volume.label : L"<none>";
}

}  // namespace

TEST(VolumeMerge, InternalVolumeGetsFolderAndIndexOptions) {
    ScratchDir dir;
    DataRoot root;
    place_root(&root, dir);
    ASSERT_TRUE(root.open_data_root(L""));
    install_hooks(&root);
    // The default make_volume arguments here give an internal volume labelled "Data".
    merge_one(&root, make_volume(L'Q', guid_for(1).c_str(), L"Data"));
    ASSERT_EQ(root.drive_count, 1);
    DriveIndex* d = root.drives[0];
    EXPECT_TRUE(d->present);
    EXPECT_TRUE(d->index_names);
    EXPECT_TRUE(d->index_content);
    EXPECT_EQ(d->stage, kStageNames);
    // The first folder ever made in an empty data root is numbered 0000.
    EXPECT_STREQ(d->folder_name.c_str(), L"drv-0000");
    EXPECT_EQ(signature_label(d), L"Data");
    EXPECT_EQ(g_log.watchers_opened, 1);
    EXPECT_EQ(g_log.stages_advanced, 1);
}

TEST(VolumeMerge, ExternalVolumeIsListedWithoutFolderOrIndex) {
    ScratchDir dir;
    DataRoot root;
    place_root(&root, dir);
    ASSERT_TRUE(root.open_data_root(L""));
    // The false argument and the friendly name make the volume external.
    merge_one(&root, make_volume(L'Q', guid_for(1).c_str(), L"Stick", false, L"USB Flash"));
    ASSERT_EQ(root.drive_count, 1);
    DriveIndex* d = root.drives[0];
    EXPECT_TRUE(d->present);
    EXPECT_FALSE(d->index_names);
    EXPECT_FALSE(d->index_content);
    EXPECT_FALSE(d->has_folder());
    EXPECT_EQ(d->stage, kStageIdle);
    // No folder number is used up when an external drive is listed.
    EXPECT_EQ(root.next_folder_number(), 0);
}

TEST(VolumeMerge, VolumeBackUnderAnotherLetterKeepsRecordAndIndex) {
    ScratchDir dir;
    std::wstring folder;
    {
        DataRoot root;
        place_root(&root, dir);
        ASSERT_TRUE(root.open_data_root(L""));
        install_hooks(&root);
        merge_one(&root, make_volume(L'Q', guid_for(1).c_str(), L"Card", false));
        merge_one(&root, make_volume(L'R', guid_for(2).c_str(), L"Disk"));
        ASSERT_EQ(root.drive_count, 2);
        // The user switches indexing on for the card.
        DriveIndex* card = root.drives[0];
        card->index_names = card->index_content = true;
        // Making an index for the card gives it a folder, which the file written next sits in.
        ASSERT_TRUE(root.reset_drive_index(card, false));
        ASSERT_TRUE(card->has_folder());
        folder = card->folder_path.c_str();
        ASSERT_TRUE(testing_support::write_file(folder + L"\\file2.idx", std::string(16, '\0')));

        // Removal accepts the letter in lower case. It clears the record's letter, saves the queue
        // once and closes the watcher once, but keeps the record.
        ASSERT_TRUE(root.volume_removed(L'q'));
        EXPECT_FALSE(card->present);
        EXPECT_EQ(card->volume.letter, 0);
        EXPECT_EQ(g_log.queues_saved, 1);
        EXPECT_EQ(g_log.watchers_closed, 1);
        EXPECT_EQ(root.find_drive(L'Q'), -1);
        // A second removal of the same letter finds no drive and fails.
        EXPECT_FALSE(root.volume_removed(L'Q'));  // no longer there

        // The same volume, named by a literal GUID path under a new letter, is matched to the
        // card's old record. The record count stays 2 and the folder and index options are kept.
        merge_one(&root, make_volume(L'S', L"\\\\?\\volume{00000000-0000-0000-0000-000000000001}\\", L"Card", false));
        ASSERT_EQ(root.drive_count, 2);
        EXPECT_EQ(root.find_drive(L'S'), 0);
        EXPECT_TRUE(card->present);
        EXPECT_TRUE(card->index_names);
        EXPECT_EQ(std::wstring(card->folder_path.c_str()), folder);
        EXPECT_EQ(drive_record_count(card), 2);
    }
    // Next session: the folder loads as an absent drive and the volume finds it again.
    DataRoot root;
    place_root(&root, dir);
    ASSERT_TRUE(root.open_data_root(L""));
    ASSERT_EQ(root.drive_count, 2);
    EXPECT_FALSE(root.drives[0]->present);
    merge_one(&root, make_volume(L'E', guid_for(1).c_str(), L"Card", false));
    ASSERT_EQ(root.drive_count, 2);
    int e = root.find_drive(L'E');
    ASSERT_GE(e, 0);
    EXPECT_EQ(std::wstring(root.drives[e]->folder_path.c_str()), folder);
    EXPECT_TRUE(root.drives[e]->index_names);
    EXPECT_EQ(drive_record_count(root.drives[e]), 2);
}

TEST(VolumeMerge, ChangedLabelOrFriendlyNameRewritesTheSignature) {
    ScratchDir dir;
    DataRoot root;
    place_root(&root, dir);
    ASSERT_TRUE(root.open_data_root(L""));
    // An internal volume with label "Old" and friendly name "Disk A".
    merge_one(&root, make_volume(L'Q', guid_for(1).c_str(), L"Old", true, L"Disk A"));
    DriveIndex* d = root.drives[0];
    ASSERT_TRUE(root.volume_removed(L'Q'));
    // Same label in other letter case, same friendly name: nothing to rewrite.
    std::wstring sig = drive_file(d, L"sig.dat");
    ASSERT_TRUE(DeleteFileW(sig.c_str()));
    // Deleting the signature first shows whether the merge rewrites it. A label that differs only
    // in letter case leaves the file unwritten.
    merge_one(&root, make_volume(L'Q', guid_for(1).c_str(), L"OLD", true, L"Disk A"));
    EXPECT_FALSE(exists(sig));
    merge_one(&root, make_volume(L'Q', guid_for(1).c_str(), L"New", true, L"Disk A"));
    EXPECT_EQ(signature_label(d), L"New");
    // The friendly name compares exactly.
    ASSERT_TRUE(DeleteFileW(sig.c_str()));
    // A friendly name that differs only in letter case counts as a change, so the signature is
    // written again.
    merge_one(&root, make_volume(L'Q', guid_for(1).c_str(), L"New", true, L"DISK A"));
    EXPECT_TRUE(exists(sig));
    EXPECT_STREQ(d->volume.friendly_name, L"DISK A");
    EXPECT_EQ(root.drive_count, 1);
}

TEST(VolumeMerge, DriveThatGetsNoFolderDoesNotHideTheOthers) {
    ScratchDir dir;
    // Makes a folder numbered 5 that belongs to the second GUID, so that volume has an existing
    // record.
    ASSERT_TRUE(make_drive_folder(root_in(dir), 5, guid_for(2).c_str()));
    // A file where the first new drive folder would go: that folder cannot be made.
    ASSERT_TRUE(testing_support::write_file(root_in(dir) + L"\\drv-0000", "x"));
    DataRoot root;
    place_root(&root, dir);
    ASSERT_TRUE(root.open_data_root(L""));
    VolumeList list;
    VolumeInfo blocked = make_volume(L'Q', guid_for(1).c_str());
    VolumeInfo known = make_volume(L'R', guid_for(2).c_str());
    VolumeInfo fresh = make_volume(L'S', guid_for(3).c_str());
    list.add(&blocked);
    list.add(&known);
    list.add(&fresh);
    // All three volumes are merged in one call. The list ends empty, and one failed folder must
    // not keep the other two from being listed.
    root.merge_volumes(&list);
    EXPECT_EQ(list.count(), 0);
    ASSERT_EQ(root.drive_count, 3);
    int q = root.find_drive(L'Q'), r = root.find_drive(L'R'), s = root.find_drive(L'S');
    ASSERT_GE(q, 0);
    EXPECT_FALSE(root.drives[q]->has_folder());
    EXPECT_EQ(root.drives[q]->stage, kStageIdle);
    // The failed folder is reported on the root, while the blocked drive is still listed, idle and
    // without a folder.
    EXPECT_EQ(root.failure, kFailDriveFolder);
    ASSERT_GE(r, 0);
    EXPECT_TRUE(root.drives[r]->present);
    EXPECT_STREQ(root.drives[r]->folder_name.c_str(), L"drv-0005");
    ASSERT_GE(s, 0);
    // The new drive is given number 0001, not the blocked 0000, and the known drive keeps its
    // 0005.
    EXPECT_STREQ(root.drives[s]->folder_name.c_str(), L"drv-0001");
}

TEST(VolumeMerge, FixtureDriveArrivesAndLeaves) {
    ScratchDir dir;
    DataRoot root;
    place_root(&root, dir);
    // Opening with L"T" yields one present drive for T: with a folder.
    ASSERT_TRUE(root.open_data_root(L"T"));
    ASSERT_EQ(root.drive_count, 1);
    DriveIndex* t = root.drives[0];
    EXPECT_EQ(t->volume.letter, L'T');
    EXPECT_TRUE(t->present);
    ASSERT_TRUE(t->has_folder());

    // Letter 0 is refused by both calls.
    EXPECT_FALSE(root.volume_arrived(0));
    EXPECT_FALSE(root.volume_removed(0));
    wchar_t missing = 0;
    // Finds a letter from S down to D that is not mapped, for an arrival that must fail without
    // adding a drive.
    for (wchar_t c = L'S'; c >= L'D' && !missing; --c)
        if (!((GetLogicalDrives() >> (c - L'A')) & 1)) missing = c;
    ASSERT_NE(missing, 0);
    EXPECT_FALSE(root.volume_arrived(missing));
    EXPECT_EQ(root.drive_count, 1);

    ASSERT_TRUE(root.volume_removed(L't'));
    EXPECT_FALSE(t->present);
    // Removal and arrival work with a lower-case letter. The record comes back present under the
    // upper-case letter with the same folder.
    ASSERT_TRUE(root.volume_arrived(L't'));
    EXPECT_EQ(root.drive_count, 1);
    EXPECT_TRUE(t->present);
    EXPECT_EQ(t->volume.letter, L'T');
    EXPECT_STREQ(t->folder_name.c_str(), L"drv-0000");

    // A new letter gets a fresh record numbered 0001.
    ASSERT_TRUE(root.volume_arrived(L'U'));
    EXPECT_EQ(root.drive_count, 2);
    EXPECT_STREQ(root.drives[1]->folder_name.c_str(), L"drv-0001");
}

TEST(VolumeMerge, ArrivalPausesAnIndexerThatBuildsNames) {
    ScratchDir dir;
    DataRoot root;
    place_root(&root, dir);
    ASSERT_TRUE(root.open_data_root(L""));
    // An indexer that answers the handshake once.
    root.pause.indexer_running = 1;
    struct Indexer {
        // Polls the handshake up to 5000 times, one millisecond apart. It exits with 1 once it has
        // acknowledged a request, or with 0 if none came.
        static DWORD WINAPI run(void* p) {
            auto* h = static_cast<PauseHandshake*>(p);
            for (int i = 0; i < 5000; ++i) {
                if (h->acknowledge_if_requested()) return 1;
                Sleep(1);
            }
            return 0;
        }
    };
    HANDLE thread = CreateThread(nullptr, 0, Indexer::run, &root.pause, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(root.volume_arrived(L'T'));
    // The wait is bounded to 5 seconds, matching the thread's own polling limit.
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    EXPECT_EQ(code, 1u);
    // After the arrival both handshake events are reset: no pause is pending and the
    // acknowledgement is not left signalled.
    EXPECT_FALSE(root.pause.paused());  // both events reset afterwards
    EXPECT_NE(WaitForSingleObject(root.pause.acknowledged, 0), WAIT_OBJECT_0);
}
