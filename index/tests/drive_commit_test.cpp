// The commit of a rebuilt drive index: the record round trip and its damage, rolling
// forward from every point a kill can leave, rolling back, and the rebuild lock.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "core/files.h"
#include "core/tests/support/test_support.h"
#include "index/drives/drive_commit.h"
#include "index/drives/drive_lock.h"

using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

namespace {

// A drive folder with an old index (file2.idx "old", two old segments) and a work
// folder holding a new one (file2.idx "new", segment 0 new).
struct CommitFolder {
    // The drive folder itself; files written straight into it form the old index that a commit
    // replaces.
    ScratchDir dir;
    std::wstring work() const { return dir.file(kRebuildFolder); }
    std::wstring staged(const wchar_t* name) const { return work() + L"\\" + name; }

    // The old index has segments file7-0000 and file7-0001 plus file8-0000, but only file7-0000 is
    // staged, so a finished commit must also delete file7-0001 and file8-0000. The work folder is
    // created before the staged files go into it.
    CommitFolder() {
        write_file(dir.file(L"file2.idx"), "old");
        write_file(dir.file(L"file7-0000.dat"), "old0");
        write_file(dir.file(L"file7-0001.dat"), "old1");
        write_file(dir.file(L"file8-0000.dat"), "oldc");
        CreateDirectoryW(work().c_str(), nullptr);
        write_file(staged(L"file2.idx"), "new");
        write_file(staged(L"file7-0000.dat"), "new0");
    }
    // Only writes the commit record naming the two staged files; nothing is moved here, which lets
    // the tests do the moves by hand to stand for a kill at each point.
    bool commit() {
        StringList names;
        names.append(L"file2.idx");
        names.append(L"file7-0000.dat");
        return write_commit_record(dir.path().c_str(), names);
    }
    const wchar_t* folder() const { return dir.path().c_str(); }
};

TEST(DriveCommit, RecordRoundTripAndDamage) {
    CommitFolder f;
    ASSERT_TRUE(f.commit());
    StringList names;
    ASSERT_EQ(read_commit_record(f.folder(), &names), 1);
    ASSERT_EQ(names.count, 2);
    EXPECT_STREQ(names.at(1), L"file7-0000.dat");
    // Each byte is XORed with 0x40, so it always differs from the original, and each prefix of
    // length i, from the empty file up to one byte short, is tried.
    std::string record = read_file(f.dir.file(kCommitRecordFile));
    // Every single-byte change and every cut is found.
    for (size_t i = 0; i < record.size(); ++i) {
        std::string bad = record;
        bad[i] = char(bad[i] ^ 0x40);
        write_file(f.dir.file(kCommitRecordFile), bad);
        EXPECT_EQ(read_commit_record(f.folder(), &names), -1) << "byte " << i;
        write_file(f.dir.file(kCommitRecordFile), record.substr(0, i));
        EXPECT_EQ(read_commit_record(f.folder(), &names), -1) << "cut at " << i;
    }
    // A damaged record is never rolled forward.
    EXPECT_EQ(settle_drive_folder(f.folder(), true), kCommitDamaged);
    EXPECT_EQ(read_file(f.dir.file(L"file2.idx")), "old");
}

TEST(DriveCommit, RollForwardFromEveryPoint) {
    // 0: nothing moved yet; 1: file2.idx moved; 2: both moved, old segments still there.
    for (int moved = 0; moved <= 2; ++moved) {
        // A fresh folder per pass, so each kill point starts from the same old and staged files.
        CommitFolder f;
        ASSERT_TRUE(f.commit());
        if (moved >= 1) {
            // replace_file moves the staged copy over the old one, as the commit itself would
            // before a kill.
            ASSERT_TRUE(replace_file(f.staged(L"file2.idx").c_str(), f.dir.file(L"file2.idx").c_str()));
        }
        if (moved >= 2) {
            ASSERT_TRUE(replace_file(f.staged(L"file7-0000.dat").c_str(), f.dir.file(L"file7-0000.dat").c_str()));
        }
        // A reader sees the new index wherever its files are.
        wchar_t path[kPathUnits];
        // With moved = 0 the new file7-0000 still sits in the work folder and with moved = 2 in
        // the drive folder; committed_file_path must find it either way once the record exists.
        ASSERT_TRUE(committed_file_path(f.folder(), L"file7-0000.dat", path));
        EXPECT_EQ(read_file(path), "new0") << moved;
        ASSERT_TRUE(committed_file_path(f.folder(), L"file2.idx", path));
        EXPECT_EQ(read_file(path), "new") << moved;

        // A valid record is finished even by a caller without the lock (false), and afterwards no
        // record or work folder is left.
        EXPECT_EQ(settle_drive_folder(f.folder(), false), kCommitFinished) << moved;
        EXPECT_EQ(read_file(f.dir.file(L"file2.idx")), "new");
        EXPECT_EQ(read_file(f.dir.file(L"file7-0000.dat")), "new0");
        EXPECT_FALSE(path_exists(f.dir.file(L"file7-0001.dat").c_str())) << "old segment outlived the commit";
        EXPECT_FALSE(path_exists(f.dir.file(L"file8-0000.dat").c_str())) << "old content segment kept";
        EXPECT_FALSE(commit_pending(f.folder()));
        EXPECT_FALSE(rebuild_folder_present(f.folder()));
    }
}

// With no record a work folder may belong to a rebuild still running, so a caller without the lock
// leaves it (kCommitNone), and only the lock holder deletes it, leaving the old files untouched.
TEST(DriveCommit, WorkFolderWithoutRecordRollsBackOnlyForTheLockHolder) {
    CommitFolder f;
    EXPECT_EQ(settle_drive_folder(f.folder(), false), kCommitNone);
    EXPECT_TRUE(rebuild_folder_present(f.folder()));
    EXPECT_EQ(settle_drive_folder(f.folder(), true), kCommitRolledBack);
    EXPECT_FALSE(rebuild_folder_present(f.folder()));
    EXPECT_EQ(read_file(f.dir.file(L"file2.idx")), "old");
    EXPECT_EQ(read_file(f.dir.file(L"file7-0001.dat")), "old1");
}

// The thread's exit code carries acquire's result plus one; the test subtracts one again to read
// it back.
DWORD WINAPI try_lock(void* folder) {
    DriveRunLock lock;
    return DWORD(lock.acquire(static_cast<const wchar_t*>(folder)) + 1);
}

TEST(DriveRunLock, SecondHolderIsRefusedUntilRelease) {
    ScratchDir dir;
    std::wstring folder = dir.file(L"drv-0000");
    DriveRunLock lock;
    // 1 means the lock was taken, 0 that it was refused.
    ASSERT_EQ(lock.acquire(folder.c_str()), 1);
    EXPECT_FALSE(drive_rebuild_running(folder.c_str())) << "the holder's own thread is not another run";
    // A second thread of the same process is refused too, so the lock is held per holder and not
    // per process.
    HANDLE thread = CreateThread(nullptr, 0, try_lock, const_cast<wchar_t*>(folder.c_str()), 0, nullptr);
    ASSERT_TRUE(thread);
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    EXPECT_EQ(int(code) - 1, 0) << "another holder got the lock";
    lock.release();
    // After release the same attempt from another thread succeeds with 1.
    thread = CreateThread(nullptr, 0, try_lock, const_cast<wchar_t*>(folder.c_str()), 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    EXPECT_EQ(int(code) - 1, 1);
}

}  // namespace
