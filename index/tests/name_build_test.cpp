// The full build over real trees: numbering, names, sizes, children lists, look-ups,
// the replace protocol under stop and hold, progress messages, limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/window_messages.h"
#include "index/names/extension_buckets.h"
#include "index/scramble.h"
#include "index/tests/name_index_fixture.h"

using namespace name_index_testing;

namespace {

// The tree of most build tests. The root holds 8 files (records 1-8) and the folder
// P (9); P holds three files (10-12) and the folder Q (13); Q holds names of several
// scripts and sizes.
struct SampleTree {
    // The folder walked as the volume root. Each test gets its own scratch copy, so the record
    // numbers in the comment above hold for every test that builds from it.
    ScratchDir tree;
    // The drive folder that the index files are written into and opened from.
    ScratchDir drive;

    SampleTree() {
        const wchar_t* root_files[] = {L"a.b.txt", L".profile", L"readme", L"page.html",
                                       L"zero.bin", L"two56.bin", L"caf\u00e9 cr\u00e8me.doc", L"x.c"};
        // Parallel to root_files: zero.bin gets 0 bytes and two56.bin gets 256, so the test below
        // can check how many bytes each size takes in its record.
        size_t sizes[] = {1, 2, 3, 4, 0, 256, 5, 6};
        for (int i = 0; i < 8; ++i) make_file(tree.file(root_files[i]), sizes[i]);
        make_folder(tree.file(L"P"));
        // These use make_file's default size of 0; only the names matter for the children list of
        // P.
        for (const wchar_t* f : {L"f10.txt", L"f11.txt", L"f12.txt"}) make_file(tree.file(std::wstring(L"P\\") + f));
        make_folder(tree.file(L"P\\Q"));
        make_file(tree.file(L"P\\Q\\\u65e5\u672c\u8a9e.txt"), 10);
        make_file(tree.file(L"P\\Q\\\u0141\u00f3d\u017a.pdf"), 11);
    }
    std::wstring drive_file(const wchar_t* name) const { return drive.file(name); }
};

int32_t find(NameFiles* files, const wchar_t* path) { return find_path(files, path); }

}  // namespace

TEST(NameBuild, NumbersRecordsInWalkOrderAndStoresNamesSizesAndLists) {
    SampleTree t;
    NameBuildStats stats;
    ASSERT_TRUE(build_tree_index(t.tree.path(), t.drive.path(), nullptr, &stats));
    // 16 entries are the root, 8 root files, P, its 3 files, Q and its 2 files. The 3 folders are
    // the root, P and Q.
    EXPECT_EQ(16, stats.entries);
    EXPECT_EQ(3, stats.folders);
    // A build that succeeds must leave none of its work files in the drive folder.
    for (const wchar_t* work : {L"tmp-file2.idx", L"tmp-file3.dat", L"file4.tmp", L"tmp-file4.idx",
                                L"tmp-file5.idx", L"file1.idx.tmp"})
        EXPECT_FALSE(testing_support::file_exists(t.drive_file(work))) << "work file left: " << work;

    NameFiles files;
    ASSERT_TRUE(files.open(t.drive.path().c_str()));
    EXPECT_EQ(16, record_count(files.record_table.handle));
    RecordView root;
    ASSERT_TRUE(read_record(0, files.record_table.handle, files.name_store.handle, &root));
    EXPECT_TRUE(root.is_folder());
    // The root has no parent (-1), and it is named "X:" whatever the path of the walked tree.
    EXPECT_EQ(-1, root.parent);
    EXPECT_EQ(L"X:", record_name(&files, 0));
    EXPECT_EQ(L"P", record_name(&files, 9));
    EXPECT_EQ(L"Q", record_name(&files, 13));

    // Children lists with runs: consecutive numbers of one kind collapse.
    EXPECT_EQ((std::vector<uint32_t>{1 | kChildRunStart, 8, 9 | kChildIsFolder}), children_of(&files, 0, true));
    // In the raw list of P, files 10 to 12 are stored as a run: 10 marked as the run start, then
    // 12 as its end. The folder Q follows with the folder bit.
    EXPECT_EQ((std::vector<uint32_t>{10 | kChildRunStart, 12, 13 | kChildIsFolder}), children_of(&files, 9, true));
    // The expanded form lists each member of the run. Q keeps its folder bit.
    EXPECT_EQ((std::vector<uint32_t>{10, 11, 12, 13 | kChildIsFolder}), children_of(&files, 9, false));
    EXPECT_EQ((std::vector<uint32_t>{14, 15}), children_of(&files, 13, false));
    GrowArray<uint32_t> list;
    // Only folders carry a children list, so reading one for file record 10 fails.
    EXPECT_FALSE(read_children_of(&files, 10, &list)) << "a file has no children list";

    // Every record reads back by path, with the name it had on disk.
    const wchar_t* paths[] = {L"X:\\a.b.txt", L"X:\\zero.bin", L"X:\\two56.bin", L"X:\\caf\u00e9 cr\u00e8me.doc",
                              L"X:\\P\\f11.txt", L"X:\\P\\Q\\\u65e5\u672c\u8a9e.txt",
                              L"X:\\P\\Q\\\u0141\u00f3d\u017a.pdf"};
    // For each path, look-up and path rebuilding must be inverses. read_name must return the unit
    // count of the last component and those same units.
    for (const wchar_t* p : paths) {
        int32_t n = find(&files, p);
        ASSERT_GE(n, 0) << p;
        EXPECT_EQ(std::wstring(p), record_path(&files, n));
        RecordView view;
        ASSERT_TRUE(read_record(n, files.record_table.handle, files.name_store.handle, &view));
        wchar_t name[kPathUnits];
        ASSERT_EQ(int(wcslen(wcsrchr(p, L'\\') + 1)), read_name(files.name_store.handle, view, name, kPathUnits, false));
        EXPECT_STREQ(wcsrchr(p, L'\\') + 1, name);
        // The record's narrow flag must agree with fits_8_bit of the name. The names here mix
        // Latin-1 letters with ones outside that range.
        bool narrow = fits_8_bit(name, view.name_length);
        EXPECT_EQ(narrow, view.narrow_name()) << p;
    }
    RecordView zero, two56;
    ASSERT_TRUE(read_record(find(&files, L"X:\\zero.bin"), files.record_table.handle, files.name_store.handle, &zero));
    ASSERT_TRUE(read_record(find(&files, L"X:\\two56.bin"), files.record_table.handle, files.name_store.handle, &two56));
    // An empty file still takes one size byte, and 256 needs two.
    EXPECT_EQ(1, zero.size_bytes);
    EXPECT_EQ(0, zero.size);
    EXPECT_EQ(2, two56.size_bytes);
    EXPECT_EQ(256, two56.size);
    EXPECT_GT(zero.modified, 3000000000ull) << "a recent time in seconds since 1900";

    // Summaries carry the prefix and exact flag of each name.
    RecordSummary s;
    // For page.html the prefix holds the extension's letters (h at 0, m at 2) and the
    // exact-extension flag stays clear. A fresh build leaves the name-pending flag set.
    ASSERT_TRUE(read_summary(files.record_table.handle, find(&files, L"X:\\page.html"), true, &s));
    EXPECT_EQ('h', s.prefix[0]);
    EXPECT_EQ('m', s.prefix[2]);
    EXPECT_FALSE(s.flags & kSummaryExactExtension);
    EXPECT_TRUE(s.flags & kSummaryNamePending);
    // .profile has an empty prefix and counts as an exact extension.
    ASSERT_TRUE(read_summary(files.record_table.handle, find(&files, L"X:\\.profile"), true, &s));
    EXPECT_EQ(0, s.prefix[0]);
    EXPECT_TRUE(s.flags & kSummaryExactExtension);

    // The buckets file holds every record with an extension prefix.
    ExtensionBuckets buckets;
    ASSERT_TRUE(load_buckets(&buckets, t.drive.path().c_str()));
    // A bucket is keyed by two characters, the first in the low byte. Its records come in
    // ascending number order: record 1 (a.b.txt), P's files 10 to 12, then the .txt file in Q.
    const ExtensionBucket* txt = buckets.bucket('t' | ('x' << 8));
    ASSERT_NE(nullptr, txt);
    std::vector<int32_t> txt_records(txt->data, txt->data + txt->count);
    EXPECT_EQ((std::vector<int32_t>{find(&files, L"X:\\a.b.txt"), 10, 11, 12,
                                    find(&files, L"X:\\P\\Q\\\u65e5\u672c\u8a9e.txt")}),
              txt_records);
    // 16 records minus the 5 without an extension prefix gives 11 slots.
    EXPECT_EQ(11, buckets.total_slots()) << "all but the root, .profile, readme, P and Q";
}

TEST(NameBuild, LookUpIgnoresTheDriveLetterAndTheCaseOfAToZOnly) {
    SampleTree t;
    ASSERT_TRUE(build_tree_index(t.tree.path(), t.drive.path()));
    NameFiles files;
    ASSERT_TRUE(files.open(t.drive.path().c_str()));
    int32_t n = find(&files, L"C:\\P\\f10.txt");
    EXPECT_EQ(10, n);
    // Drive letter and ASCII case are both ignored.
    EXPECT_EQ(n, find(&files, L"D:\\p\\F10.TXT"));
    EXPECT_EQ(n, find(&files, L"x:\\P\\\\f10.txt")) << "empty components are passed over";
    // A trailing backslash still finds the folder P (record 9).
    EXPECT_EQ(9, find(&files, L"Z:\\P\\"));
    EXPECT_EQ(0, find(&files, L"C:"));
    EXPECT_EQ(0, find(&files, L"C:\\"));
    EXPECT_EQ(-1, find(&files, L"C:\\P\\f10.tx"));
    EXPECT_EQ(-1, find(&files, L"C:\\Q\\f10.txt")) << "right name, wrong parent";
    EXPECT_EQ(-1, find(&files, L"C:\\CAF\u00c9 CR\u00c8ME.DOC")) << "only a-z fold";
    EXPECT_GE(find(&files, L"C:\\CAF\u00e9 CR\u00e8ME.DOC"), 0);
    // -2 marks a path that cannot be looked up at all, here empty or 260 units long. -1 means a
    // well-formed path that names nothing.
    EXPECT_EQ(-2, find(&files, L""));
    EXPECT_EQ(-2, find(&files, std::wstring(260, L'a').c_str()));

    GrowArray<int32_t> along;
    int32_t pdf = find_path(&files, L"C:\\P\\Q\\\u0141\u00f3d\u017a.pdf", &along);
    // The test does not fix which of Q's two files is 14 and which is 15.
    EXPECT_TRUE(pdf == 14 || pdf == 15) << pdf;
    // along receives each record passed on the way: root, P, Q, then the file itself.
    ASSERT_EQ(4, along.count);
    EXPECT_EQ(0, along[0]);
    EXPECT_EQ(9, along[1]);
    EXPECT_EQ(13, along[2]);
    EXPECT_EQ(pdf, along[3]);
    // find_child folds case too, and it looks only in the given folder.
    EXPECT_EQ(13, find_child(&files, 9, L"q"));
    EXPECT_EQ(-1, find_child(&files, 0, L"q"));
}

TEST(NameBuild, StopInMidWalkLeavesThePreviousFilesUntouched) {
    SampleTree t;
    ASSERT_TRUE(build_tree_index(t.tree.path(), t.drive.path()));
    const wchar_t* finals[] = {kRecordTableFile, kNameStoreFile, kHashIndexFile, kChildrenIndexFile, kBucketsFile};
    std::vector<std::string> before;
    // A snapshot of every final file, to be compared after the stopped build.
    for (const wchar_t* f : finals) before.push_back(testing_support::read_file(t.drive_file(f)));

    // More entries, then a build stopped after five of them: the walk ends at its
    // next look at the stop event, long before the last of the 316 entries.
    for (int i = 0; i < 300; ++i) make_file(t.tree.file(L"more" + std::to_wstring(i) + L".txt"));
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    struct Context {
        HANDLE stop;
        int64_t last;
    } context{stop, 0};
    NameBuildOptions options;
    options.root_folder = t.tree.path().c_str();
    options.stop_event = stop;
    // An interval of 0 lets the callback see each entry count, so the stop is set exactly when 5
    // entries have been walked.
    options.progress_interval_ms = 0;
    options.progress_context = &context;
    options.on_progress = [](void* c, int64_t entries) {
        Context* ctx = static_cast<Context*>(c);
        ctx->last = entries;
        if (entries == 5) SetEvent(ctx->stop);
    };
    NameBuildStats stats;
    options.stats = &stats;
    // A stopped build fails with ERROR_OPERATION_ABORTED. Its stats still report how far the walk
    // got.
    EXPECT_FALSE(build_name_index(options, t.drive.path().c_str()));
    EXPECT_EQ(DWORD(ERROR_OPERATION_ABORTED), GetLastError());
    EXPECT_EQ(context.last, stats.entries);
    EXPECT_GE(context.last, 5);
    // The walk notices the stop only at its next check, so up to 128 further entries are
    // tolerated.
    EXPECT_LE(context.last, 5 + 128) << "the walk was abandoned";
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(before[i], testing_support::read_file(t.drive_file(finals[i]))) << "changed: " << finals[i];
    // The work files of the abandoned build must be removed as well.
    for (const wchar_t* work : {L"tmp-file2.idx", L"tmp-file3.dat", L"file4.tmp"})
        EXPECT_FALSE(testing_support::file_exists(t.drive_file(work))) << work;

    // Without the stop the same build replaces every file.
    ResetEvent(stop);
    options.on_progress = nullptr;
    ASSERT_TRUE(build_name_index(options, t.drive.path().c_str()));
    // The rebuilt record table grows by exactly one summary for each of the 300 added files.
    EXPECT_EQ(int64_t(before[0].size() + 300 * kSummaryBytes),
              int64_t(testing_support::read_file(t.drive_file(kRecordTableFile)).size()));
    CloseHandle(stop);
}

TEST(NameBuild, HoldKeepsTheBuildWaitingUntilStopped) {
    SampleTree t;
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The hold event starts signaled (manual reset), so the build must wait from its very first
    // step.
    HANDLE hold = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    struct Run {
        NameBuildOptions options;
        std::wstring drive;
        int64_t entries = -1;
        bool result = true;
    } run;
    run.options.root_folder = t.tree.path().c_str();
    run.options.stop_event = stop;
    run.options.hold_event = hold;
    run.options.progress_interval_ms = 0;
    run.options.progress_context = &run.entries;
    run.options.on_progress = [](void* c, int64_t entries) { *static_cast<int64_t*>(c) = entries; };
    run.drive = t.drive.path();
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            Run* r = static_cast<Run*>(p);
            r->result = build_name_index(r->options, r->drive.c_str());
            return 0;
        },
        &run, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    // After 150 ms the thread is still running, because the build is held.
    EXPECT_EQ(DWORD(WAIT_TIMEOUT), WaitForSingleObject(thread, 150)) << "held builds wait";
    // Setting the stop ends the held build. The thread must then finish within 5 seconds.
    SetEvent(stop);
    EXPECT_EQ(DWORD(WAIT_OBJECT_0), WaitForSingleObject(thread, 5000));
    CloseHandle(thread);
    EXPECT_FALSE(run.result);
    // entries stays -1 or reaches at most 0, so no entry was walked.
    EXPECT_LE(run.entries, 0) << "nothing was walked while held";
    // No earlier index existed, and the failed build creates no record table.
    EXPECT_FALSE(testing_support::file_exists(t.drive_file(kRecordTableFile)));
    CloseHandle(stop);
    CloseHandle(hold);
}

TEST(NameBuild, PostsProgressTextsNamingTheDriveAndCount) {
    SampleTree t;
    // A message-only window receives the progress texts without being shown.
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, window);
    NameBuildOptions options;
    options.root_folder = t.tree.path().c_str();
    // The letter given in the options is used in the progress text.
    options.letter = L'Q';
    options.progress_window = window;
    options.progress_interval_ms = 0;
    ASSERT_TRUE(build_name_index(options, t.drive.path().c_str()));
    MSG msg;
    int texts = 0;
    std::wstring last;
    // Each MSG_SET_TEXT carries heap text in lParam, and the receiver releases it with free.
    while (PeekMessageW(&msg, window, MSG_SET_TEXT, MSG_SET_TEXT, PM_REMOVE)) {
        wchar_t* text = reinterpret_cast<wchar_t*>(msg.lParam);
        ASSERT_NE(nullptr, text);
        last = text;
        std::free(text);
        ++texts;
    }
    // With an interval of 0, at least one text is posted per entry, so 16 or more for 16 entries.
    EXPECT_GE(texts, 16);
    EXPECT_NE(std::wstring::npos, last.find(L"Q:")) << last;
    EXPECT_NE(std::wstring::npos, last.find(L"16")) << last;
    DestroyWindow(window);
}

TEST(NameBuild, IndexesAPathOf259Characters) {
    ScratchDir tree, drive;
    std::wstring folder = tree.path() + L"\\";
    // The name is sized so the full path on disk is exactly 259 characters: the folder's length
    // plus the backslash, plus this name.
    std::wstring long_name(259 - folder.size(), L'n');
    ASSERT_TRUE(make_file(folder + long_name)) << "the system takes a 259-character path";
    ASSERT_TRUE(build_tree_index(tree.path(), drive.path()));
    NameFiles files;
    ASSERT_TRUE(files.open(drive.path().c_str()));
    int32_t n = find_path(&files, (L"X:\\" + long_name).c_str());
    // The file is the only entry after the root, so it is record 1.
    ASSERT_EQ(1, n);
    EXPECT_EQ(L"X:\\" + long_name, record_path(&files, n));
}

TEST(NameBuild, IndexesAHundredLevels) {
    // 100 nested one-letter folders and a file at the bottom, on the short fixture
    // drive so that the real path fits too.
    if (GetFileAttributesW(L"T:\\") == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "fixture drive T: is not mapped";
    // The process id keeps parallel test runs on the fixture drive apart. Removing the tree first
    // clears what an earlier run may have left.
    std::wstring root = L"T:\\h4-deep-" + std::to_wstring(GetCurrentProcessId());
    testing_support::remove_tree(root);
    ASSERT_TRUE(make_folder(root));
    // The destructor removes the deep tree even when an ASSERT leaves the test early.
    struct Cleanup {
        std::wstring path;
        ~Cleanup() { testing_support::remove_tree(path); }
    } cleanup{root};
    std::wstring deep = root;
    std::wstring index_path = L"X:";
    for (int i = 0; i < 100; ++i) {
        deep += L"\\d";
        index_path += L"\\d";
        ASSERT_TRUE(make_folder(deep)) << i;
    }
    ASSERT_TRUE(make_file(deep + L"\\end.txt"));
    index_path += L"\\end.txt";

    ScratchDir drive;
    ASSERT_TRUE(build_tree_index(root, drive.path()));
    NameFiles files;
    ASSERT_TRUE(files.open(drive.path().c_str()));
    // 102 records are the root, the 100 nested folders and the file.
    EXPECT_EQ(102, record_count(files.record_table.handle));
    int32_t n = find_path(&files, index_path.c_str());
    // The walk numbers in depth order, so the file at the bottom is the last record, 101.
    ASSERT_EQ(101, n);
    EXPECT_EQ(index_path, record_path(&files, n));
}

TEST(NameBuild, FolderLinksAreRecordedButNotWalked) {
    SampleTree t;
    std::wstring link = t.tree.file(L"P\\link");
    if (!make_folder_link(link, t.tree.file(L"P\\Q"))) GTEST_SKIP() << "no directory links here";
    ASSERT_TRUE(build_tree_index(t.tree.path(), t.drive.path()));
    NameFiles files;
    ASSERT_TRUE(files.open(t.drive.path().c_str()));
    // The link adds exactly one record to the 16 of the sample tree.
    EXPECT_EQ(17, record_count(files.record_table.handle)) << "the link is one record, its content is not";
    int32_t n = find_path(&files, L"X:\\P\\link");
    ASSERT_GE(n, 0);
    // The link has an empty children list, and Q's file cannot be reached through it.
    EXPECT_EQ(std::vector<uint32_t>{}, children_of(&files, n, false));
    EXPECT_EQ(-1, find_path(&files, L"X:\\P\\link\\\u65e5\u672c\u8a9e.txt"));
    remove_folder_link(link);
}

TEST(NameBuild, FailsWithoutTouchingFilesWhenTheRootIsMissing) {
    ScratchDir drive;
    // A placeholder record table, which must survive a failed build byte for byte.
    ASSERT_TRUE(testing_support::write_file(drive.file(kRecordTableFile), "12345678"));
    EXPECT_FALSE(build_tree_index(drive.file(L"absent"), drive.path()));
    EXPECT_EQ("12345678", testing_support::read_file(drive.file(kRecordTableFile)));
    NameBuildOptions options;
    // '1' is not a drive letter, so the build is refused.
    options.letter = L'1';
    EXPECT_FALSE(build_name_index(options, drive.path().c_str())) << "not a drive letter";
}
