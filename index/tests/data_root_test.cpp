/*
 * Tests for choosing the data root folder and for loading the numbered drive folders inside it.
 * The Places fixture points a DataRoot's search folders into a scratch folder and swaps in fake
 * free space, so choose_root picks deterministically among the remembered list, the all-users
 * folder and the current folder. Later tests open that root and check several things: the running
 * marker that flags a crash, how drive folders get their numbers, which signatures are rejected,
 * the cap on drives, and drive lookup.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/files.h"
#include "index/tests/drive_fixture.h"

using namespace drive_testing;

namespace {

// Free space as the tests want it: plenty in folders whose path contains "roomy".
int64_t fake_free_space(const wchar_t* folder) {
    // A folder with "roomy" in its path reports 4 GiB and any other reports 16 MiB; the tests rely
    // on the second counting as too little room and the first as enough.
    return text_find_nocase(folder, L"roomy") ? 0x100000000LL : 0x1000000LL;
}

// A data root that looks for its root in the scratch folder's "all users" and
// "current" folders instead of the system's.
struct Places {
    ScratchDir dir;
    // Both paths lie inside dir, so they are removed along with the scratch folder.
    std::wstring all_users;
    std::wstring current;

    // The folders are created up front so choose_root finds them existing; CreateDirectoryW's
    // result is not checked.
    Places(const wchar_t* all_users_name, const wchar_t* current_name)
        : all_users(dir.file(all_users_name)), current(dir.file(current_name)) {
        CreateDirectoryW(all_users.c_str(), nullptr);
        CreateDirectoryW(current.c_str(), nullptr);
    }
    // Must run before choose_root so that the fake folders and the fake free-space query replace
    // the system's.
    void apply(DataRoot* root) const {
        root->places.all_users_folder.assign(all_users.c_str());
        root->places.current_folder.assign(current.c_str());
        root->places.free_space = fake_free_space;
    }
    // The list sits under the all-users folder, so rewriting it after a fallback lands where
    // remembered() reads it back.
    std::wstring list_path() const { return all_users + L"\\iKorvex\\dataroot.txt"; }
    bool write_list(const std::wstring& text) const {
        CreateDirectoryW((all_users + L"\\iKorvex").c_str(), nullptr);
        // UTF-16LE with its mark, as the list writer does.
        std::string bytes("\xFF\xFE", 2);
        // Copying the raw wchar_t bytes gives UTF-16LE only because wchar_t is two little-endian
        // bytes on Windows.
        bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
        return testing_support::write_file(list_path(), bytes);
    }
    // Returns an empty string when read_remembered_parent fails, so a missing list compares
    // unequal to any real folder.
    std::wstring remembered() const {
        WideString parent;
        return read_remembered_parent(list_path().c_str(), &parent) ? parent.c_str() : L"";
    }
};

}  // namespace

TEST(DataRootChoice, RememberedFolderIsUsedAndTheListKept) {
    Places p(L"roomy-all", L"roomy-cur");
    std::wstring parent = p.dir.file(L"chosen");
    ASSERT_TRUE(p.write_list(L"; comment\r\n\r\n" + parent + L"\\\r\nignored\r\n"));
    std::string before = testing_support::read_file(p.list_path());
    DataRoot root;
    p.apply(&root);
    ASSERT_TRUE(root.choose_root());
    EXPECT_EQ(std::wstring(root.root()), parent + L"\\Korvex.dat");
    EXPECT_EQ(root.root_source, 2);
    EXPECT_TRUE(is_folder(root.root()));
    EXPECT_EQ(testing_support::read_file(p.list_path()), before);
}

// Because blocker is a file, blocker\sub can never be made, so the choice falls back to the roomy
// all-users folder (root_source 3). The failed path is kept without a trailing backslash, and the
// list is rewritten to the new parent with one.
TEST(DataRootChoice, UncreatableRememberedFolderFallsBackAndIsRewritten) {
    Places p(L"roomy-all", L"roomy-cur");
    // A file where a folder of the path should be: the candidate cannot be created.
    std::wstring blocker = p.dir.file(L"blocker");
    ASSERT_TRUE(testing_support::write_file(blocker, "x"));
    ASSERT_TRUE(p.write_list(blocker + L"\\sub\r\n"));
    DataRoot root;
    p.apply(&root);
    ASSERT_TRUE(root.choose_root());
    EXPECT_EQ(std::wstring(root.root()), p.all_users + L"\\Korvex.dat");
    EXPECT_EQ(root.root_source, 3);
    EXPECT_EQ(std::wstring(root.unusable_remembered.c_str()), blocker + L"\\sub");
    EXPECT_EQ(p.remembered(), p.all_users + L"\\");
}

TEST(DataRootChoice, CommentOnlyListCountsAsAbsent) {
    // The cases are empty text, blank lines only, comment lines only, and LF-only line ends.
    // Places is rebuilt on each pass so every case starts from a fresh scratch folder.
    for (const wchar_t* text : {L"", L"\r\n\r\n", L";C:\\somewhere\r\n;\r\n", L"\n;x\n\n"}) {
        Places p(L"small-all", L"roomy-cur");
        ASSERT_TRUE(p.write_list(text));
        DataRoot root;
        p.apply(&root);
        ASSERT_TRUE(root.choose_root()) << text;
        // The all-users folder has too little room; the current folder wins.
        EXPECT_EQ(std::wstring(root.root()), p.current + L"\\Korvex.dat") << text;
        EXPECT_EQ(root.unusable_remembered.length, 0) << text;
        EXPECT_EQ(p.remembered(), p.current + L"\\") << text;
    }
}

TEST(DataRootChoice, DamagedListIsReadAsTextAndReplaced) {
    Places p(L"roomy-all", L"roomy-cur");
    CreateDirectoryW((p.all_users + L"\\iKorvex").c_str(), nullptr);
    // Bytes that are no text list at all: a path can neither be read nor created.
    ASSERT_TRUE(testing_support::write_file(p.list_path(), std::string("\x00\x01\x02*?<>|\x7f\xff\n\x00\x00", 14)));
    DataRoot root;
    p.apply(&root);
    ASSERT_TRUE(root.choose_root());
    EXPECT_EQ(std::wstring(root.root()), p.all_users + L"\\Korvex.dat");
    EXPECT_EQ(p.remembered(), p.all_users + L"\\");
}

// An explicit root_folder is used as is, without Korvex.dat, with its trailing backslash dropped,
// and with every missing level (a and b) created.
TEST(DataRootChoice, ExplicitFolderIsTakenAsTheRootItself) {
    ScratchDir dir;
    DataRoot root;
    root.places.root_folder.assign(dir.file(L"a\\b\\").c_str());
    ASSERT_TRUE(root.choose_root());
    EXPECT_EQ(std::wstring(root.root()), dir.file(L"a\\b"));
    EXPECT_TRUE(is_folder(root.root()));

    ASSERT_TRUE(testing_support::write_file(dir.file(L"file"), "x"));
    DataRoot blocked;
    blocked.places.root_folder.assign(dir.file(L"file").c_str());
    // A file at the explicit path makes the choice fail with kFailNoRoot, and open_data_root then
    // fails as well.
    EXPECT_FALSE(blocked.choose_root());
    EXPECT_EQ(blocked.failure, kFailNoRoot);
    EXPECT_FALSE(blocked.open_data_root());
}

TEST(DataRootChoice, DrivesAreTriedByFreeSpaceAndEarlierOnTies) {
    // The expected order is descending free space, with ties kept in their given order and -1
    // last: D and F (900) come first in their given order, then C and E (500), then G.
    RootDriveCandidate drives[] = {{L'C', 500}, {L'D', 900}, {L'E', 500}, {L'F', 900}, {L'G', -1}};
    order_root_drives(drives, 5);
    std::wstring order;
    for (const auto& d : drives) order += d.letter;
    EXPECT_EQ(order, L"DFCEG");
}

// Expected mapping: a fixed drive on bus 1, bus 11 or a failed bus query (-1) gives 1. A fixed
// drive on USB or 1394 gives 0, as does any removable drive. CD-ROM, remote, RAM disk, unknown and
// no-root drives give -1.
TEST(DataRootChoice, OnlyInternalFixedDrivesCanTakeTheRoot) {
    struct Case {
        UINT type;
        int bus;
        int kind;
    } cases[] = {
        {DRIVE_FIXED, 1, 1},       {DRIVE_FIXED, 11, 1},          {DRIVE_FIXED, -1, 1},  // failed query: internal
        {DRIVE_FIXED, kBusTypeUsb, 0}, {DRIVE_FIXED, kBusType1394, 0}, {DRIVE_REMOVABLE, -1, 0},
        {DRIVE_REMOVABLE, 1, 0},   {DRIVE_CDROM, -1, -1},         {DRIVE_REMOTE, -1, -1},
        {DRIVE_RAMDISK, -1, -1},   {DRIVE_UNKNOWN, -1, -1},       {DRIVE_NO_ROOT_DIR, -1, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(volume_kind(c.type, c.bus), c.kind) << c.type << " bus " << c.bus;
}

// Runs against the real machine's drives. It needs only that the system drive is fixed, that
// letters come out strictly ascending, and that every listed drive is DRIVE_FIXED.
TEST(DataRootChoice, SystemDrivesAreListedInOrder) {
    DataRoot root;
    root.places.free_space = fake_free_space;
    RootDriveCandidate drives[26];
    int count = list_root_drives(&root, drives);
    // The system drive holds the system folder and is an internal fixed drive.
    wchar_t windows[kPathUnits];
    ASSERT_GT(GetWindowsDirectoryW(windows, kPathUnits), 0u);
    bool system_listed = false;
    for (int i = 0; i < count; ++i) {
        if (drives[i].letter == to_upper_ascii(windows[0])) system_listed = true;
        if (i > 0) {
            EXPECT_LT(drives[i - 1].letter, drives[i].letter);
        }
        EXPECT_EQ(GetDriveTypeW((std::wstring(1, drives[i].letter) + L":\\").c_str()), UINT(DRIVE_FIXED));
    }
    EXPECT_TRUE(system_listed);
}

// A normal open creates vorturn.on and reports a clean start, close removes the marker, and a
// second close is harmless. Writing the marker by hand then makes the next open unclean, and every
// loaded drive, plus any merged later, is flagged unclean.
TEST(RunningMarker, LeftoverMarkerMakesEveryDriveUnclean) {
    ScratchDir dir;
    std::wstring root_folder = root_in(dir);
    ASSERT_TRUE(make_drive_folder(root_folder, 0, guid_for(1).c_str()));
    ASSERT_TRUE(make_drive_folder(root_folder, 1, guid_for(2).c_str()));
    std::wstring marker = root_folder + L"\\vorturn.on";
    {
        DataRoot root;
        place_root(&root, dir);
        ASSERT_TRUE(root.open_data_root(L""));
        EXPECT_TRUE(root.clean_start);
        EXPECT_TRUE(exists(marker));
        ASSERT_EQ(root.drive_count, 2);
        EXPECT_FALSE(root.drives[0]->unclean);
        root.close_data_root();
        EXPECT_FALSE(exists(marker));
        root.close_data_root();  // a second close does nothing
    }
    ASSERT_TRUE(testing_support::write_file(marker, ""));  // as a crash leaves it
    DataRoot root;
    place_root(&root, dir);
    ASSERT_TRUE(root.open_data_root(L""));
    EXPECT_FALSE(root.clean_start);
    ASSERT_EQ(root.drive_count, 2);
    EXPECT_TRUE(root.drives[0]->unclean);
    EXPECT_TRUE(root.drives[1]->unclean);
    // A drive that joins in this session gets the same verdict.
    merge_one(&root, make_volume(L'Q', guid_for(3).c_str()));
    ASSERT_EQ(root.drive_count, 3);
    EXPECT_TRUE(root.drives[2]->unclean);
}

// Opening for reading must leave no marker behind, while the drive folder's sig.dat stays in place
// after close.
TEST(RunningMarker, ReadingOnlyWritesNothing) {
    ScratchDir dir;
    ASSERT_TRUE(make_drive_folder(root_in(dir), 0, guid_for(1).c_str()));
    DataRoot root;
    place_root(&root, dir);
    ASSERT_TRUE(root.open_for_reading());
    EXPECT_EQ(root.drive_count, 1);
    EXPECT_FALSE(exists(root_in(dir) + L"\\vorturn.on"));
    root.close_data_root();
    EXPECT_TRUE(exists(root_in(dir) + L"\\drv-0000\\sig.dat"));
}

// With drv-0000, drv-0002 and drv-0003 present, the lowest free number is 1. The merged drive Q
// takes drv-0001, gets a new sig.dat and goes to index 3. Numbers 0 to 3 are then all in use, so
// the next is 4.
TEST(DriveFolders, SmallestFreeNumberIsTaken) {
    ScratchDir dir;
    std::wstring root_folder = root_in(dir);
    for (int n : {0, 2, 3}) ASSERT_TRUE(make_drive_folder(root_folder, n, guid_for(n).c_str()));
    DataRoot root;
    place_root(&root, dir);
    ASSERT_TRUE(root.open_data_root(L""));
    ASSERT_EQ(root.drive_count, 3);
    EXPECT_EQ(root.next_folder_number(), 1);
    merge_one(&root, make_volume(L'Q', guid_for(10).c_str()));
    ASSERT_EQ(root.drive_count, 4);
    EXPECT_STREQ(root.drives[3]->folder_name.c_str(), L"drv-0001");
    EXPECT_EQ(std::wstring(root.drives[3]->folder_path.c_str()), root_folder + L"\\drv-0001");
    EXPECT_TRUE(exists(root_folder + L"\\drv-0001\\sig.dat"));
    EXPECT_EQ(root.next_folder_number(), 4);
}

// Only drv-0000 and drv-0001 load. The empty label reads back as nullptr, and the drive is not
// present because no volume has been merged. Folders 2, 3 and 4 are rejected but stay on disk with
// their files and still hold their numbers, so the next free number is 5.
TEST(DriveFolders, FoldersWithoutGoodSignatureAreNotLoadedButKeepTheirNumber) {
    ScratchDir dir;
    std::wstring root_folder = root_in(dir);
    ASSERT_TRUE(make_drive_folder(root_folder, 0, guid_for(0).c_str()));
    // drv-0001: label empty (loads); drv-0002: empty GUID name (deleted, not loaded);
    // drv-0003: no signature at all (not loaded, left alone); drv-0004: damaged.
    CreateDirectoryW((root_folder + L"\\drv-0001").c_str(), nullptr);
    ASSERT_TRUE(write_signature_file(root_folder + L"\\drv-0001", guid_for(1).c_str(), L""));
    CreateDirectoryW((root_folder + L"\\drv-0002").c_str(), nullptr);
    ASSERT_TRUE(testing_support::write_file(root_folder + L"\\drv-0002\\sig.dat",
                                            std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00", 10)));
    ASSERT_TRUE(testing_support::write_file(root_folder + L"\\drv-0002\\file2.idx", "12345678"));
    CreateDirectoryW((root_folder + L"\\drv-0003").c_str(), nullptr);
    CreateDirectoryW((root_folder + L"\\drv-0004").c_str(), nullptr);
    ASSERT_TRUE(testing_support::write_file(root_folder + L"\\drv-0004\\sig.dat", "garbage"));

    DataRoot root;
    place_root(&root, dir);
    ASSERT_TRUE(root.open_data_root(L""));
    ASSERT_EQ(root.drive_count, 2);
    EXPECT_STREQ(root.drives[0]->folder_name.c_str(), L"drv-0000");
    EXPECT_STREQ(root.drives[1]->folder_name.c_str(), L"drv-0001");
    EXPECT_EQ(root.drives[1]->volume.label, nullptr);
    EXPECT_FALSE(root.drives[1]->present);
    EXPECT_TRUE(exists(root_folder + L"\\drv-0002\\sig.dat")) << "a malformed signature is left for index to repair";
    EXPECT_TRUE(exists(root_folder + L"\\drv-0002\\file2.idx"));
    EXPECT_TRUE(exists(root_folder + L"\\drv-0004\\sig.dat"));
    ASSERT_EQ(root.rejected_folders.count, 3);
    EXPECT_EQ(root.next_folder_number(), 5);
}

// Folders beyond kMaxDrives are not loaded but still reserve their numbers, so the next number is
// kMaxDrives + 3. A merge past the cap sets kFailDriveSetFull and adds nothing.
TEST(DriveFolders, AtMostOneHundredDrivesAreLoaded) {
    ScratchDir dir;
    for (int n = 0; n < kMaxDrives + 3; ++n) ASSERT_TRUE(make_drive_folder(root_in(dir), n, guid_for(n).c_str()));
    DataRoot root;
    place_root(&root, dir);
    ASSERT_TRUE(root.open_data_root(L""));
    EXPECT_EQ(root.drive_count, kMaxDrives);
    // A further volume finds no room and changes nothing.
    merge_one(&root, make_volume(L'Q', guid_for(500).c_str()));
    EXPECT_EQ(root.drive_count, kMaxDrives);
    EXPECT_EQ(root.failure, kFailDriveSetFull);
    EXPECT_EQ(root.next_folder_number(), kMaxDrives + 3);
}

// find_drive upper-cases the letter before comparing, and returns -1 for letter 0 or an unknown
// letter. R, merged with the extra arguments, is still found by letter and by the volume path its
// GUID gives.
TEST(DriveFolders, FindDriveComparesLettersInUpperCase) {
    ScratchDir dir;
    DataRoot root;
    place_root(&root, dir);
    ASSERT_TRUE(root.open_data_root(L""));
    merge_one(&root, make_volume(L'Q', guid_for(1).c_str()));
    merge_one(&root, make_volume(L'R', guid_for(2).c_str(), nullptr, false));
    EXPECT_EQ(root.find_drive(L'q'), 0);
    EXPECT_EQ(root.find_drive(L'R'), 1);
    EXPECT_EQ(root.find_drive(L'S'), -1);
    EXPECT_EQ(root.find_drive(0), -1);
    EXPECT_EQ(root.find_drive_by_volume(L"\\\\?\\VOLUME{00000000-0000-0000-0000-000000000002}\\"), 1);
}
