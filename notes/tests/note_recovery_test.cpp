// Backups, compaction and what opening does with files that a crash or a fault left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/support/test_support.h"
#include "notes/note_store.h"
#include "notes/tests/note_fixture.h"

using namespace notes_testing;
using testing_support::file_exists;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

namespace {

std::wstring backup(const std::wstring& folder, const wchar_t* file, int generation) {
    return folder + L"\\bak\\" + file + L"." + std::to_wstring(generation);
}

// A store of `count` notes "note i" with every third deleted.
void fill(const std::wstring& folder, int count) {
    NoteStore store;
    ASSERT_TRUE(open_in(&store, folder));
    // Each add returns the new note's index, so the notes take indices 0 to count-1 in order.
    for (int i = 0; i < count; ++i) ASSERT_EQ(add_text_note(&store, (L"note " + std::to_wstring(i)).c_str()), i);
    // Deletes indices 0, 3, 6 and so on; for example, a count of 12 deletes 0, 3, 6 and 9, and
    // leaves 8 live notes.
    for (int i = 0; i < count; i += 3) ASSERT_TRUE(delete_note(&store, i, false));
}

// Opens the store read-only, so checking the content never takes the writer's place. A deleted
// note reads as "<unreadable>" through note_bytes.
void expect_filled(const std::wstring& folder, int count) {
    NoteStore store;
    ASSERT_TRUE(open_in(&store, folder, true)) << store.status;
    for (int i = 0; i < count; ++i) {
        // The i % 3 == 0 test matches the notes that fill deleted.
        const std::string expected = i % 3 == 0 ? "<unreadable>" : wide_bytes(L"note " + std::to_wstring(i));
        EXPECT_EQ(note_bytes(&store, i), expected) << i;
    }
}

}  // namespace

TEST(NoteBackups, SixStartsLeaveFiveGenerationsAndDropTheOldest) {
    ScratchDir dir;
    const std::wstring folder = dir.file(L"n");
    std::vector<std::string> data_before_open;
    for (int start = 0; start < 6; ++start) {
        // Taken before each writer start, so data_before_open[g] is the data file as start g found
        // it. Entry 0, taken before the very first start, is never compared.
        data_before_open.push_back(read_file(folder + L"\\file9.dat"));
        NoteStore store;
        ASSERT_TRUE(open_in(&store, folder));
        ASSERT_EQ(add_text_note(&store, (L"start " + std::to_wstring(start)).c_str()), start);
    }
    // Generation 5 is the state at the sixth start, generation 1 that at the second.
    for (int g = 1; g <= 5; ++g) {
        // Generation g holds exactly the data file that start g found.
        EXPECT_EQ(read_file(backup(folder, L"file9.dat", g)), data_before_open[g]) << g;
        // Each index entry takes 8 bytes, and start g found g notes, so backup g of file2.dat is g
        // * 8 bytes long; for example, generation 3 is 24 bytes.
        EXPECT_EQ(read_file(backup(folder, L"file2.dat", g)).size(), size_t(g) * 8) << g;
        EXPECT_TRUE(note_backup_is_good(folder.c_str(), g));
    }
    // Only five generations are kept: nothing is numbered past 5, and nothing is numbered 0.
    EXPECT_FALSE(file_exists(backup(folder, L"file9.dat", 6)));
    EXPECT_FALSE(file_exists(backup(folder, L"file9.dat", 0)));
}

TEST(NoteCompaction, RunsOnlyWhenIdleLargeAndDeadEnough) {
    ScratchDir dir;
    const std::wstring folder = dir.file(L"n");
    NoteStore store;
    ASSERT_TRUE(open_in(&store, folder));
    // About 2 MiB in 100 notes, 40 % of it deleted.
    std::vector<std::wstring> texts;
    for (int i = 0; i < 100; ++i) {
        // Each text is 10480 UTF-16 units plus its number, about 20960 bytes plus a 34-byte
        // header, so 100 notes come to a little over 2 MiB.
        texts.push_back(std::wstring(10480, wchar_t(L'A' + i % 26)) + std::to_wstring(i));
        ASSERT_EQ(add_text_note(&store, texts.back().c_str()), i);
    }
    // Deletes i and i + 1 for each multiple of 5, which makes 40 dead notes out of 100; the notes
    // with i % 5 < 2 are the dead ones.
    for (int i = 0; i < 100; i += 5) {
        ASSERT_TRUE(delete_note(&store, i, false));
        ASSERT_TRUE(delete_note(&store, i + 1, false));
    }
    // Note 2 survives (2 % 5 == 2), so it can show that a changed colour lives through compaction.
    ASSERT_TRUE(set_note_colour(&store, 2, false, 0x123456));
    const int64_t before = store.data_size;
    EXPECT_GE(before, 2 * 1024 * 1024);
    EXPECT_FALSE(compact_notes_when_idle(&store, kNoteIdleBeforeCompaction));
    EXPECT_FALSE(compact_note_data(&store, 4096, 30));  // too small
    EXPECT_FALSE(compact_note_data(&store, 1024, 50));  // not dead enough
    // The refused attempts leave the data file at its old size.
    EXPECT_EQ(store.data_size, before);
    ASSERT_TRUE(compact_notes_when_idle(&store, kNoteIdleBeforeCompaction + 1));
    EXPECT_EQ(store.dead_bytes, 0u);
    // About 60 % of the data is live, so the compacted file must be at most 61 % of the old size.
    EXPECT_LT(store.data_size, before * 61 / 100 + 1);
    // Deleted notes keep their index slots, so the count stays at 100 and the live notes keep
    // their indices.
    EXPECT_EQ(store.entry_count, 100);
    // The store goes on working on the new files.
    ASSERT_EQ(add_text_note(&store, L"after"), 100);
    close_note_store(&store);

    const std::string index = read_file(folder + L"\\file2.dat");
    const std::string data = read_file(folder + L"\\file9.dat");
    // The first 4 bytes of the data file hold the dead-byte count (see the deletion test in
    // note_store_test.cpp), which compaction resets to zero.
    EXPECT_EQ(data.substr(0, 4), std::string(4, '\0'));
    // Neither work file of the switch is left behind.
    EXPECT_FALSE(file_exists(folder + L"\\tmp-file9.dat"));
    EXPECT_FALSE(file_exists(folder + L"\\new-file2.dat"));
    ASSERT_TRUE(open_in(&store, folder, true));
    for (int i = 0; i < 100; ++i) {
        if (i % 5 < 2) {
            // Each entry of a dead note is 8 bytes of 0xFF in the compacted index.
            EXPECT_EQ(index.substr(size_t(i) * 8, 8), std::string(8, '\xFF')) << i;
        } else {
            NoteRecordHeader header;
            EXPECT_EQ(note_bytes(&store, i, &header), wide_bytes(texts[i])) << i;
            if (i == 2) {
                EXPECT_EQ(header.colour, 0x123456u);
            }
        }
    }
    EXPECT_EQ(note_bytes(&store, 100), wide_bytes(L"after"));
    // 60 survivors plus the note "after" make 61.
    EXPECT_EQ(note_list(&store).count, 61);
}

// The states a kill can leave during the switch to compacted files.
TEST(NoteCompaction, OpenFinishesACommittedCompactionAndDropsAnUncommittedOne) {
    ScratchDir dir;
    const std::wstring done = dir.file(L"done");
    fill(done, 30);
    std::string old_index, old_data;
    {
        NoteStore store;
        ASSERT_TRUE(open_in(&store, done));
        old_index = read_file(done + L"\\file2.dat");
        old_data = read_file(done + L"\\file9.dat");
        // Bars of zero make the compaction run no matter the size or the dead share.
        ASSERT_TRUE(compact_note_data(&store, 0, 0));
    }
    const std::string new_index = read_file(done + L"\\file2.dat");
    const std::string new_data = read_file(done + L"\\file9.dat");
    ASSERT_LT(new_data.size(), old_data.size());

    // Each case names the files to write into an empty folder, each one paired with the content it
    // gets.
    struct Case {
        const char* name;
        std::vector<std::pair<std::wstring, const std::string*>> files;
    };
    const std::string garbage = "half a record";
    // The three cases: work files half written beside the old pair (uncommitted); complete
    // tmp-file9.dat and new-file2.dat beside the old pair (committed); and the data file already
    // swapped in while new-file2.dat still waits. Each of them must read as the 30 filled notes.
    const std::vector<Case> cases = {
        {"work files only", {{L"file2.dat", &old_index}, {L"file9.dat", &old_data},
                             {L"tmp-file9.dat", &garbage}, {L"tmp-file2.dat", &garbage}}},
        {"committed", {{L"file2.dat", &old_index}, {L"file9.dat", &old_data},
                       {L"tmp-file9.dat", &new_data}, {L"new-file2.dat", &new_index}}},
        {"data switched", {{L"file2.dat", &old_index}, {L"file9.dat", &new_data}, {L"new-file2.dat", &new_index}}},
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        const std::wstring folder = scratch.file(L"n");
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        for (const auto& f : c.files) ASSERT_TRUE(write_file(folder + L"\\" + f.first, *f.second));
        // A reader sees the committed content before any writer finished the switch.
        expect_filled(folder, 30);
        {
            NoteStore store;
            // A writer open is the step that finishes or drops the switch; the read-only opens
            // around it only check the content.
            ASSERT_TRUE(open_in(&store, folder)) << c.name << " status " << store.status;
        }
        expect_filled(folder, 30);
        // Whatever the state, no work file survives a writer open.
        for (const wchar_t* work : {L"tmp-file9.dat", L"tmp-file2.dat", L"new-file2.dat"})
            EXPECT_FALSE(file_exists(folder + L"\\" + work)) << c.name;
    }
}

TEST(NoteDamage, DamagedFilesAreReportedLeftAloneAndRestoredFromTheNewestGoodBackup) {
    struct Case {
        const char* name;
        const wchar_t* file;
        int keep_bytes;        // -1: delete the file
        bool index_size_odd;
        bool data_missing;
    };
    // Each record of "note i" is 34 + 12 = 46 bytes behind the 4-byte header, so a cut at 100
    // falls inside the third record. A cut at 13 is not a multiple of the 8-byte entry size, and
    // only the lost data file sets data_missing.
    const Case cases[] = {
        {"data cut inside a record", L"file9.dat", 100, false, false},
        {"index cut inside an entry", L"file2.dat", 13, true, false},
        {"data file lost", L"file9.dat", -1, false, true},
        {"index file lost", L"file2.dat", -1, false, false},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::wstring folder = dir.file(L"n");
        fill(folder, 12);
        {
            NoteStore store;  // a second start: generation 5 holds the 12 notes
            ASSERT_TRUE(open_in(&store, folder));
        }
        const std::wstring damaged = folder + L"\\" + c.file;
        if (c.keep_bytes < 0) {
            ASSERT_TRUE(DeleteFileW(damaged.c_str()));
        } else {
            ASSERT_TRUE(write_file(damaged, read_file(damaged).substr(0, size_t(c.keep_bytes))));
        }
        // Snapshots taken so the code can show that the refused open wrote nothing.
        const std::string index_then = read_file(folder + L"\\file2.dat");
        const std::string data_then = read_file(folder + L"\\file9.dat");
        const std::string backup_then = read_file(backup(folder, L"file9.dat", 5));
        const std::string older_then = read_file(backup(folder, L"file9.dat", 4));

        NoteStore store;
        // A damaged store is not opened. Instead, the store reports kNoteDamaged and names
        // generation 5 as the newest backup that is still good.
        EXPECT_FALSE(open_in(&store, folder)) << c.name;
        EXPECT_EQ(store.status, kNoteDamaged) << c.name;
        EXPECT_EQ(store.damage.good_backup, 5) << c.name;
        EXPECT_EQ(store.damage.index_size_odd, c.index_size_odd) << c.name;
        EXPECT_EQ(store.damage.data_missing, c.data_missing) << c.name;
        // Nothing written: neither the files nor the backups moved.
        EXPECT_EQ(read_file(folder + L"\\file2.dat"), index_then) << c.name;
        EXPECT_EQ(read_file(folder + L"\\file9.dat"), data_then) << c.name;
        // A deleted file stays deleted; a cut file keeps its cut length.
        EXPECT_EQ(file_exists(damaged), c.keep_bytes >= 0) << c.name;
        EXPECT_EQ(read_file(backup(folder, L"file9.dat", 5)), backup_then) << c.name;
        EXPECT_EQ(read_file(backup(folder, L"file9.dat", 4)), older_then) << c.name;

        // Restoring generation 5 brings back all 12 filled notes.
        ASSERT_TRUE(restore_note_backup(folder.c_str(), 5)) << c.name;
        expect_filled(folder, 12);
    }
}

TEST(NoteDamage, SalvageOpensWithoutTheUnreadableNotesAndKeepsTheBackups) {
    ScratchDir dir;
    const std::wstring folder = dir.file(L"n");
    fill(folder, 6);
    std::string data = read_file(folder + L"\\file9.dat");
    // Note 4's record loses its size field.
    const size_t note4 = 4 + 4 * (34 + 12);
    // The record's first field is its 2-byte header size (34 in the layout test), so zeroing its
    // low byte leaves it at 0.
    data[note4] = 0;
    ASSERT_TRUE(write_file(folder + L"\\file9.dat", data));
    const std::string generation5 = read_file(backup(folder, L"file9.dat", 5));

    NoteStore store;
    // A plain open refuses the store, but it still counts one bad entry at index 4.
    ASSERT_FALSE(open_in(&store, folder));
    EXPECT_EQ(store.damage.bad_entries, 1);
    EXPECT_EQ(store.damage.first_bad_index, 4);
    // The fourth argument asks for salvage.
    ASSERT_TRUE(open_in(&store, folder, false, true));
    EXPECT_EQ(store.skipped_notes, 1);
    // Notes 0 and 3 were deleted by fill, and note 4 is skipped.
    EXPECT_EQ(note_list(&store).count, 3);  // 1, 2, 5
    EXPECT_EQ(note_bytes(&store, 5), wide_bytes(L"note 5"));
    // Backup generation 5 is byte for byte what it was before the salvage open.
    EXPECT_EQ(read_file(backup(folder, L"file9.dat", 5)), generation5);
}

TEST(NoteDamage, ABackupOfHalfAPairIsNotGood) {
    ScratchDir dir;
    const std::wstring folder = dir.file(L"n");
    fill(folder, 3);
    {
        NoteStore store;
        ASSERT_TRUE(open_in(&store, folder));
    }
    ASSERT_TRUE(note_backup_is_good(folder.c_str(), 5));
    // A generation needs both files; removing only the data copy spoils generation 5 while
    // generation 4 stays good.
    ASSERT_TRUE(DeleteFileW(backup(folder, L"file9.dat", 5).c_str()));
    EXPECT_FALSE(note_backup_is_good(folder.c_str(), 5));
    EXPECT_TRUE(note_backup_is_good(folder.c_str(), 4));
    // A generation that is not good is refused for a restore.
    EXPECT_FALSE(restore_note_backup(folder.c_str(), 5));
}

TEST(NoteCompaction, AFailedCompactionLeavesTheStoreWorking) {
    ScratchDir dir;
    const std::wstring folder = dir.file(L"n");
    fill(folder, 9);
    NoteStore store;
    ASSERT_TRUE(open_in(&store, folder));
    // A folder where the work file must go: the compaction cannot write it.
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\tmp-file9.dat").c_str(), nullptr));
    const std::string data_before = read_file(folder + L"\\file9.dat");
    // With a zero bar the compaction is forced, so it fails only because its work file cannot be
    // created.
    EXPECT_FALSE(compact_note_data(&store, 0, 0));
    EXPECT_TRUE(store.is_open);
    EXPECT_EQ(read_file(folder + L"\\file9.dat"), data_before);
    EXPECT_FALSE(file_exists(folder + L"\\new-file2.dat"));
    // After the failure, the next index is still 9 and writing still works.
    ASSERT_EQ(add_text_note(&store, L"still writable"), 9);
    close_note_store(&store);
    // Indices 0 to 8 still read as filled; note 9 is checked on its own below.
    expect_filled(folder, 9);
    ASSERT_TRUE(open_in(&store, folder, true));
    EXPECT_EQ(note_bytes(&store, 9), wide_bytes(L"still writable"));
}
