// The replace protocol of every whole-file rewrite of the index store, under the file
// layer's fault injection: each create, write, flush and rename of a rewrite fails in
// turn, and every time the old files stay byte for byte, still read, and no work file
// is left behind; once the faults run out, the rewrite succeeds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/text.h"
#include "index/drive_files.h"
#include "index/names/extension_buckets.h"
#include "index/words/segment_build.h"
#include "index/words/segment_reader.h"
#include "index/drives/signature.h"
#include "index/tests/name_index_fixture.h"
#include "index/words/text_work.h"

using namespace name_index_testing;

namespace {

// Every file of the folder with its bytes.
std::map<std::wstring, std::string> folder_files(const ScratchDir& dir) {
    // Takes a snapshot mapping each file name to its bytes. Each failed rewrite is judged by
    // comparing the snapshot taken before it with the one taken after. If the folder cannot be
    // listed, the snapshot is empty.
    std::map<std::wstring, std::string> files;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(dir.file(L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return files;
    do {
        // Folders are skipped, so only file contents are compared.
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            files[data.cFileName] = testing_support::read_file(dir.file(data.cFileName));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return files;
}

// One kind of index file: how its old version is made, what is done just before the
// rewrite (outside the faults), the rewrite itself, and how a reader checks the
// folder's files afterwards.
struct FileKind {
    // name labels the trace. make_old runs once per fault kind in a fresh folder, and prepare runs
    // before every attempt. prepare and check_old_reads may be null and are then skipped.
    const char* name;
    std::function<bool(const ScratchDir& drive)> make_old;
    std::function<bool(const ScratchDir& drive)> prepare;
    std::function<bool(const ScratchDir& drive)> rewrite;
    std::function<void(const ScratchDir& drive)> check_old_reads;
};

// The tree of the name index and a second version of it with one more file.
struct Trees {
    // Both trees hold a.txt and sub\b.html, and only the new one has sub\c.doc. A reader that
    // still finds 4 records and no c.doc is therefore reading the old index.
    ScratchDir old_tree;
    ScratchDir new_tree;
    Trees() {
        for (ScratchDir* t : {&old_tree, &new_tree}) {
            make_file(t->file(L"a.txt"), 3);
            make_folder(t->file(L"sub"));
            make_file(t->file(L"sub\\b.html"), 5);
        }
        make_file(new_tree.file(L"sub\\c.doc"), 7);
    }
};

// Each entry's parent is an index into the same list. two.doc has parent 2, "dir", so
// "X:\dir\two.doc" resolves to record 3.
std::vector<Entry> entries_a() {
    return {{L"X:", -1, true, 0}, {L"one.txt", 0, false, 1}, {L"dir", 0, true, 0}, {L"two.doc", 2, false, 2}};
}
// Five entries with names that differ from entries_a, so any rewrite built from them can be told
// apart from the old files.
std::vector<Entry> entries_b() {
    return {{L"X:", -1, true, 0}, {L"uno.txt", 0, false, 1}, {L"d", 0, true, 0}, {L"dos.doc", 2, false, 2},
            {L"tres.pdf", 2, false, 3}};
}

// "file4.tmp" of entries, as the name build writes it.
std::string hash_entries_of(const std::vector<Entry>& entries) {
    // Appends 4 bytes per entry in list order, so the five entries of entries_b give 20 bytes.
    std::string bytes;
    for (const Entry& e : entries) {
        uint8_t h[4];
        hash_work_entry(name_hash(e.name.c_str(), int(e.name.size())), e.parent, false, h);
        bytes.append(reinterpret_cast<const char*>(h), 4);
    }
    return bytes;
}

// The old guid name and label are freed before the copies replace them. It always returns true, so
// it can be chained with && before write_signature.
bool set_label(DriveIndex* drive, const ScratchDir& dir, const wchar_t* label) {
    drive->folder_name.assign(L"drv-0000");
    drive->folder_path.assign(dir.path().c_str());
    std::free(drive->volume.guid_name);
    std::free(drive->volume.label);
    drive->volume.guid_name = text_dup(L"\\\\?\\Volume{1}\\");
    drive->volume.label = text_dup(label);
    return true;
}

// Each text gets its position as its document id. The first failing add ends the write, and the
// result of finish is returned.
bool write_texts(const std::wstring& path, const std::vector<std::wstring>& texts) {
    TextWorkWriter work;
    if (!work.create(path.c_str())) return false;
    for (size_t i = 0; i < texts.size(); ++i)
        if (!work.add(int32_t(i), texts[i].c_str(), int(texts[i].size()))) return false;
    return work.finish();
}

std::vector<FileKind> file_kinds(Trees* trees) {
    std::vector<FileKind> kinds;
    // The check reads the signature with a placeholder label and must get "Old" back. The new
    // label never becomes visible while the rewrite fails.
    kinds.push_back({"signature",
                     [](const ScratchDir& d) {
                         DriveIndex drive;
                         return set_label(&drive, d, L"Old") && write_signature(&drive);
                     },
                     nullptr,
                     [](const ScratchDir& d) {
                         DriveIndex drive;
                         return set_label(&drive, d, L"New") && write_signature(&drive);
                     },
                     [](const ScratchDir& d) {
                         DriveIndex drive;
                         set_label(&drive, d, L"?");
                         ASSERT_TRUE(read_signature(&drive, false));
                         EXPECT_STREQ(drive.volume.label, L"Old");
                     }});
    kinds.push_back({"extension buckets",
                     [](const ScratchDir& d) {
                         ExtensionBuckets b;
                         // The old file holds two values in one bucket. The check expects that
                         // count of 2 and no values in the bucket that only the rewrite adds.
                         return bucket_add(&b, 0x7874, 5) && bucket_add(&b, 0x7874, 9) && save_buckets(&b, d.path().c_str());
                     },
                     nullptr,
                     [](const ScratchDir& d) {
                         ExtensionBuckets b;
                         return bucket_add(&b, 0x6f64, 7) && save_buckets(&b, d.path().c_str());
                     },
                     [](const ScratchDir& d) {
                         ExtensionBuckets b;
                         ASSERT_TRUE(load_buckets(&b, d.path().c_str()));
                         ASSERT_NE(b.bucket(0x7874), nullptr);
                         EXPECT_EQ(b.bucket(0x7874)->count, 2);
                         EXPECT_EQ(b.bucket(0x6f64)->count, 0);
                     }});
    // prepare writes the hash work file of entries_b outside the faults. Only build_hash_index
    // runs under them, and the old index must still resolve its path to record 3.
    kinds.push_back({"hash index",
                     [](const ScratchDir& d) { return write_index(d.path(), entries_a()); },
                     [](const ScratchDir& d) {
                         return testing_support::write_file(d.file(kHashEntriesFile), hash_entries_of(entries_b()));
                     },
                     [](const ScratchDir& d) { return build_hash_index(d.path().c_str(), nullptr); },
                     [](const ScratchDir& d) {
                         NameFiles files;
                         ASSERT_TRUE(files.open(d.path().c_str()));
                         EXPECT_EQ(find_path(&files, L"X:\\dir\\two.doc"), 3);
                     }});
    kinds.push_back({"children index",
                     [](const ScratchDir& d) { return write_index(d.path(), entries_a()); },
                     [](const ScratchDir& d) {
                         // The record table and name store of another tree: a new list.
                         ScratchDir other;
                         return write_index(other.path(), entries_b()) &&
                                CopyFileW(other.file(kRecordTableFile).c_str(), d.file(kRecordTableFile).c_str(), FALSE) &&
                                CopyFileW(other.file(kNameStoreFile).c_str(), d.file(kNameStoreFile).c_str(), FALSE);
                     },
                     [](const ScratchDir& d) { return build_children_index(d.path().c_str(), nullptr); },
                     nullptr});
    kinds.push_back({"name index",
                     [trees](const ScratchDir& d) { return build_tree_index(trees->old_tree.path(), d.path()); },
                     nullptr,
                     [trees](const ScratchDir& d) { return build_tree_index(trees->new_tree.path(), d.path()); },
                     [](const ScratchDir& d) {
                         NameFiles files;
                         ASSERT_TRUE(files.open(d.path().c_str()));
                         EXPECT_EQ(record_count(files.record_table.handle), 4);
                         EXPECT_GE(find_path(&files, L"X:\\sub\\b.html"), 0);
                         EXPECT_LT(find_path(&files, L"X:\\sub\\c.doc"), 0);
                         ExtensionBuckets b;
                         EXPECT_TRUE(load_buckets(&b, d.path().c_str()));
                     }});
    kinds.push_back({"segment",
                     [](const ScratchDir& d) {
                         // old.txt exists only to feed the old segment and is deleted, so it stays
                         // out of every snapshot.
                         return write_texts(d.file(L"old.txt"), {L"alpha", L"beta"}) &&
                                index_text_file(nullptr, nullptr, d.file(L"file7-0000.dat").c_str(),
                                                d.file(L"old.txt").c_str(), true) &&
                                DeleteFileW(d.file(L"old.txt").c_str());
                     },
                     [](const ScratchDir& d) { return write_texts(d.file(kNameTextWorkFile), {L"gamma", L"delta", L"eps"}); },
                     [](const ScratchDir& d) {
                         // The rewrite goes over the same file7-0000.dat with three documents. The
                         // check expects the old count of 2, not 3.
                         bool ok = index_text_file(nullptr, nullptr, d.file(L"file7-0000.dat").c_str(),
                                                   d.file(kNameTextWorkFile).c_str(), true);
                         // The text-work file is the builder's; here it goes either way.
                         DeleteFileW(d.file(kNameTextWorkFile).c_str());
                         return ok;
                     },
                     [](const ScratchDir& d) {
                         std::string bytes = testing_support::read_file(d.file(L"file7-0000.dat"));
                         SegmentView view;
                         ASSERT_TRUE(view.open(reinterpret_cast<const uint8_t*>(bytes.data()), int64_t(bytes.size())));
                         EXPECT_EQ(view.document_count, 2u);
                     }});
    return kinds;
}

struct Fault {
    int kind;
    const char* name;
};

}  // namespace

// For each file kind and fault kind, attempt nth fails on the nth call of that kind with
// ERROR_DISK_FULL. Every call the rewrite makes fails in turn, until nth passes the number of
// calls and the rewrite succeeds. The cap of 400 keeps a rewrite that never succeeds from looping
// forever.
TEST(ReplaceProtocol, EveryStepThatFailsKeepsTheOldFiles) {
    Trees trees;
    const Fault faults[] = {{kFaultCreate, "create"}, {kFaultWrite, "write"}, {kFaultFlush, "flush"},
                            {kFaultReplace, "rename"}};
    for (const FileKind& file : file_kinds(&trees)) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(file.name) + ", failing " + fault.name);
            ScratchDir drive;
            ASSERT_TRUE(file.make_old(drive));
            int failed = 0;
            bool done = false;
            for (int nth = 1; nth <= 400 && !done; ++nth) {
                SCOPED_TRACE("call " + std::to_string(nth));
                if (file.prepare) {
                    ASSERT_TRUE(file.prepare(drive));
                }
                // The snapshot is taken after prepare, so the inputs written there count as
                // present before the rewrite.
                std::map<std::wstring, std::string> before = folder_files(drive);
                set_file_fault(fault.kind, nth, ERROR_DISK_FULL);
                done = file.rewrite(drive);
                // The fired count is read before the faults are cleared.
                int fired = file_faults_fired(fault.kind);
                clear_file_faults();
                if (done) break;
                // Exactly one fired fault ties the failure to the planted fault rather than to
                // some other error.
                EXPECT_EQ(fired, 1) << "the rewrite failed without the planned fault";
                ++failed;
                // The old files are all there, unchanged, and nothing else is.
                std::map<std::wstring, std::string> after = folder_files(drive);
                for (const auto& [name, bytes] : before) {
                    // The inputs are skipped because a rewrite may consume them; the segment
                    // rewrite deletes its text work file.
                    if (name == kHashEntriesFile || name == kNameTextWorkFile) continue;   // inputs
                    auto found = after.find(name);
                    ASSERT_NE(found, after.end()) << "lost: " << testing_support::code_page_bytes(CP_UTF8, name);
                    EXPECT_EQ(found->second, bytes) << "changed: " << testing_support::code_page_bytes(CP_UTF8, name);
                }
                // Every file present after the attempt must have existed before it, so no work
                // file of the rewrite may remain.
                for (const auto& [name, bytes] : after)
                    EXPECT_NE(before.find(name), before.end()) << "left behind: " << testing_support::code_page_bytes(CP_UTF8, name);
                if (file.check_old_reads) file.check_old_reads(drive);
            }
            EXPECT_TRUE(done) << "the rewrite never succeeded";
            // At least one failure proves the rewrite made a call of this kind at all.
            EXPECT_GE(failed, 1) << "no call of this kind was made";
        }
    }
}

// The named fault sets change the file layer's behaviour. Under "disk-full", files open and create
// but every write fails. Under "read-only", creating files and new folders fails while reads and
// existing folders still work. An unknown name is refused.
TEST(ReplaceProtocol, NamedFaultsActAsAFullOrReadOnlyDisk) {
    ScratchDir dir;
    ASSERT_TRUE(set_file_faults_by_name(L"disk-full"));
    FileHandle file;
    // Opening with create still succeeds under "disk-full"; only the writes fail.
    EXPECT_TRUE(file.open(nullptr, dir.file(L"a").c_str(), FileHandle::kReadWrite, true));
    EXPECT_EQ(file_write(file.handle, "x", 1), -1);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
    EXPECT_EQ(file_write(file.handle, "x", 1), -1) << "a full disk stays full";
    file.close();
    clear_file_faults();
    ASSERT_TRUE(set_file_faults_by_name(L"read-only"));
    // "b" is not created here, which the last line relies on once the faults are cleared.
    EXPECT_FALSE(file.open(nullptr, dir.file(L"b").c_str(), FileHandle::kReadWrite, true));
    EXPECT_FALSE(create_folder_tree(dir.file(L"c\\d").c_str()));
    EXPECT_TRUE(create_folder_tree(dir.path().c_str())) << "an existing folder is there";
    EXPECT_TRUE(file.open(nullptr, dir.file(L"a").c_str(), FileHandle::kRead)) << "reading goes on";
    clear_file_faults();
    // The unknown name returns false and plants no fault, so the create below succeeds.
    EXPECT_FALSE(set_file_faults_by_name(L"bogus"));
    EXPECT_TRUE(file.open(nullptr, dir.file(L"b").c_str(), FileHandle::kReadWrite, true));
}
