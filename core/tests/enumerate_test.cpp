// The wildcard finder, folder listing, the tree walk and sibling stepping.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/tests/support/test_support.h"

using testing_support::ScratchDir;
using testing_support::write_file;

namespace {

// Copies the list's items and sorts them, so that comparisons do not depend on the order in which
// the system returns folder entries.
std::vector<std::wstring> sorted_items(const StringList& list) {
    std::vector<std::wstring> v = testing_support::list_items(list);
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

// The folder holds one 70000-byte file and one sub-folder. The finder must report both, plus the
// two dot entries, and must fail cleanly both on a pattern with no match and on a pattern too long
// for its buffer.
TEST(FileFinder, EntriesAndFoundPath) {
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file(L"big.bin"), std::string(70000, 'x')));
    ASSERT_TRUE(CreateDirectoryW(dir.file(L"sub").c_str(), nullptr));
    FileFinder f;
    // A pattern that matches nothing makes first return false and leaves the handle null.
    EXPECT_FALSE(f.first(dir.file(L"*.none").c_str()));
    EXPECT_EQ(f.handle, nullptr);
    ASSERT_TRUE(f.first(dir.file(L"*").c_str()));
    int files = 0, folders = 0, dots = 0;
    do {
        // In a do-while loop, continue jumps to the while condition, so f.next() still advances
        // past the dot entry.
        if (f.is_dot_entry()) {
            ++dots;
            continue;
        }
        if (f.is_folder()) {
            ++folders;
            EXPECT_STREQ(f.name(), L"sub");
        } else {
            ++files;
            EXPECT_EQ(f.size(), 70000);
            // found_path joins the pattern's folder with the current entry's name, so it must
            // equal the full path the test built.
            ASSERT_NE(f.found_path(), nullptr);
            EXPECT_EQ(std::wstring(f.found_path()), dir.file(L"big.bin"));
        }
    } while (f.next());
    EXPECT_EQ(files, 1);
    EXPECT_EQ(folders, 1);
    // "." and ".." are both reported, giving two dot entries.
    EXPECT_EQ(dots, 2);
    f.close();
    // close resets the handle to null, just as a failed first does.
    EXPECT_EQ(f.handle, nullptr);
    EXPECT_FALSE(f.first((std::wstring(300, L'a') + L"\\*").c_str()));  // longer than a path buffer
}

TEST(ListFolder, KindsNamesAndPaths) {
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file(L"a.txt"), "x"));
    ASSERT_TRUE(write_file(dir.file(L"b.txt"), "x"));
    ASSERT_TRUE(CreateDirectoryW(dir.file(L"c").c_str(), nullptr));
    std::wstring all = dir.file(L"*");

    StringList list;
    // With names only, and with files and folders both asked for, each item begins with a kind
    // letter, 'd' for a folder or 'f' for a file, followed by the name.
    EXPECT_EQ(list_folder(all.c_str(), &list, false, true, true), 3);
    EXPECT_EQ(sorted_items(list), (std::vector<std::wstring>{L"dc", L"fa.txt", L"fb.txt"}));
    // The list is cleared so that the next call's single folder lands at items[0].
    list.clear();
    // With full paths and folders only, the one item is the folder's whole path and carries no
    // kind letter.
    EXPECT_EQ(list_folder(all.c_str(), &list, true, false, true), 1);
    EXPECT_EQ(std::wstring(list.items[0]), dir.file(L"c"));
    list.clear();
    EXPECT_EQ(list_folder(all.c_str(), &list, false, true, false, 1), 2);
    // The list still holds two items from the call before, yet this returns 0, so the result
    // counts only what this call matched.
    EXPECT_EQ(list_folder(all.c_str(), &list, false, false, false), 0);
    // A folder that does not exist yields a count of 0 rather than an error value.
    EXPECT_EQ(list_folder(dir.file(L"none\\*").c_str(), &list, false, true, true), 0);

    // A signalled stop event ends the listing before the first entry.
    HANDLE stop = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    list.clear();
    // The event is manual-reset and created already signalled, so it stays set for the whole call.
    EXPECT_EQ(list_folder(all.c_str(), &list, false, true, true, 0, stop), 0);
    CloseHandle(stop);
}

// A system wildcard "*.htm" can also match names ending in ".html" through their short names. Only
// the true match may be kept.
TEST(ListFolder, ShortNameMatchesAreDropped) {
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file(L"page.htm"), "x"));
    ASSERT_TRUE(write_file(dir.file(L"other.html"), "x"));
    ASSERT_TRUE(write_file(dir.file(L"long file name.html"), "x"));
    StringList list;
    // Files only, as names: only page.htm survives.
    EXPECT_EQ(list_folder(dir.file(L"*.htm").c_str(), &list, false, true, false), 1);
    EXPECT_EQ(sorted_items(list), (std::vector<std::wstring>{L"page.htm"}));
}

namespace {

// Context passed through walk_tree's void pointer to record. events holds one line per callback,
// and base is the walk root, which is stripped from each reported path.
struct Recorded {
    std::vector<std::wstring> events;
    std::wstring base;
    std::wstring skip_folder;   // enter notice of this folder answers "do not search"
    std::wstring abort_at;      // an entry with this name returns false
    std::wstring stop_at;       // an entry with this name sets the stop flag
};

// Walk callback. Each call is recorded as its kind label plus the path relative to base; files
// also get their size and links get a marker. The return value and the stop flag drive the skip,
// abort and stop cases.
bool record(int kind, const wchar_t* path, const WalkEntry* entry, void* context, volatile bool* stop) {
    Recorded* r = static_cast<Recorded*>(context);
    std::wstring rel = path;
    // A path longer than base loses base and its separator; the root itself becomes ".". For
    // example, base C:\t and path C:\t\d1\g.txt give d1\g.txt.
    rel = rel.size() > r->base.size() ? rel.substr(r->base.size() + 1) : L".";
    // kind is used directly as an index into these five labels.
    static const wchar_t* kinds[] = {L"entry ", L"enter ", L"leave ", L"unreadable ", L"too-long "};
    std::wstring e = kinds[kind] + rel;
    // entry is dereferenced only for kWalkEntry calls.
    if (kind == kWalkEntry && entry->is_reparse_point) e += L" (link)";
    if (kind == kWalkEntry && !entry->is_folder) e += L" " + std::to_wstring(entry->size);
    r->events.push_back(e);
    // Answering false to an enter notice keeps the walk out of that folder, but its leave notice
    // still follows.
    if (kind == kWalkEnter && rel == r->skip_folder) return false;
    // Returning false for an entry makes walk_tree itself return false, and no further callbacks
    // come.
    if (kind == kWalkEntry && rel == r->abort_at) return false;
    // Setting the stop flag ends the walk after this entry, yet walk_tree still returns true.
    if (kind == kWalkEntry && rel == r->stop_at) *stop = true;
    return true;
}

// root: f1.txt (3 bytes), f2.log, d1\ (g.txt), d1\d2\ (h.txt), e\ (empty)
void make_tree(const ScratchDir& dir) {
    // A failing ASSERT returns from this helper only, not from the calling test.
    ASSERT_TRUE(write_file(dir.file(L"f1.txt"), "abc"));
    ASSERT_TRUE(write_file(dir.file(L"f2.log"), "ab"));
    // One call creates both d1 and d1\d2.
    ASSERT_TRUE(create_folder_tree(dir.file(L"d1\\d2").c_str()));
    ASSERT_TRUE(CreateDirectoryW(dir.file(L"e").c_str(), nullptr));
    ASSERT_TRUE(write_file(dir.file(L"d1\\g.txt"), "g"));
    ASSERT_TRUE(write_file(dir.file(L"d1\\d2\\h.txt"), "hh"));
}

}  // namespace

TEST(WalkTree, OrderWithRootReportAndFiles) {
    ScratchDir dir;
    make_tree(dir);
    Recorded r;
    r.base = dir.path();
    // The root is reported and files are reported. The pattern filters files only: folders d1 and
    // e still appear, while f2.log does not.
    ASSERT_TRUE(walk_tree(dir.path().c_str(), L"*.txt", true, true, record, &r));
    // Files of a folder come before its sub-folders; each sub-folder gets its own
    // report, then enter ... leave. Only "*.txt" files are reported.
    std::vector<std::wstring> expected_d1 = {L"entry d1",      L"enter d1",      L"entry d1\\g.txt 1",
                                             L"entry d1\\d2",  L"enter d1\\d2",  L"entry d1\\d2\\h.txt 2",
                                             L"leave d1\\d2",  L"leave d1"};
    std::vector<std::wstring> expected_e = {L"entry e", L"enter e", L"leave e"};
    // The root's own entry, its enter, f1.txt and the final leave must all be present.
    ASSERT_GE(r.events.size(), 4u);
    EXPECT_EQ(r.events[0], L"entry .");
    EXPECT_EQ(r.events[1], L"enter .");
    EXPECT_EQ(r.events[2], L"entry f1.txt 3");
    EXPECT_EQ(r.events.back(), L"leave .");
    // The two sub-folders follow in the system's order.
    std::vector<std::wstring> middle(r.events.begin() + 3, r.events.end() - 1);
    // Builds both possible sibling orders, d1 then e and e then d1, and accepts either.
    std::vector<std::wstring> d1_first = expected_d1, e_first = expected_e;
    d1_first.insert(d1_first.end(), expected_e.begin(), expected_e.end());
    e_first.insert(e_first.end(), expected_d1.begin(), expected_d1.end());
    EXPECT_TRUE(middle == d1_first || middle == e_first) << ::testing::PrintToString(middle).c_str();
}

TEST(WalkTree, WithoutRootReportOrFiles) {
    ScratchDir dir;
    make_tree(dir);
    Recorded r;
    r.base = dir.path();
    // With a null pattern and both flags false, only enter and leave notices come. They are sorted
    // because sibling order varies, while the first and last events stay fixed as the root's.
    ASSERT_TRUE(walk_tree(dir.path().c_str(), nullptr, false, false, record, &r));
    std::vector<std::wstring> sorted = r.events;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::wstring>{L"enter .", L"enter d1", L"enter d1\\d2", L"enter e", L"leave .",
                                                 L"leave d1", L"leave d1\\d2", L"leave e"}));
    EXPECT_EQ(r.events.front(), L"enter .");
    EXPECT_EQ(r.events.back(), L"leave .");
}

TEST(WalkTree, SkipAbortAndStop) {
    ScratchDir dir;
    make_tree(dir);
    {
        Recorded r;
        r.base = dir.path();
        r.skip_folder = L"d1";  // not searched, but still left
        ASSERT_TRUE(walk_tree(dir.path().c_str(), L"*", true, true, record, &r));
        // No event may name anything beneath d1.
        for (const std::wstring& e : r.events) EXPECT_EQ(e.find(L"d1\\"), std::wstring::npos) << e;
        auto enter = std::find(r.events.begin(), r.events.end(), L"enter d1");
        ASSERT_NE(enter, r.events.end());
        // The skipped folder's leave comes straight after its enter.
        EXPECT_EQ(*(enter + 1), L"leave d1");
    }
    {
        Recorded r;
        r.base = dir.path();
        r.abort_at = L"d1\\g.txt";
        EXPECT_FALSE(walk_tree(dir.path().c_str(), L"*", true, true, record, &r));
        // The abort leaves this entry as the last event.
        EXPECT_EQ(r.events.back(), L"entry d1\\g.txt 1");
    }
    {
        Recorded r;
        r.base = dir.path();
        r.stop_at = L"d1\\g.txt";
        EXPECT_TRUE(walk_tree(dir.path().c_str(), L"*", true, true, record, &r));
        // The stop flag also ends the walk at this entry, but the result stays true.
        EXPECT_EQ(r.events.back(), L"entry d1\\g.txt 1");
    }
    Recorded r;
    // A missing root and a root that is a file both fail, and neither calls the callback.
    EXPECT_FALSE(walk_tree(dir.file(L"missing").c_str(), L"*", true, true, record, &r));
    EXPECT_FALSE(walk_tree(dir.file(L"f1.txt").c_str(), L"*", true, true, record, &r));
    EXPECT_TRUE(r.events.empty());
}

TEST(WalkTree, PathsOf260OrMoreCharactersAreToldNotLeftOutSilently) {
    ScratchDir dir;
    // A chain of folders to just below the limit, a file whose path passes it, and a
    // folder so deep that every entry of it would.
    std::wstring folder = dir.path();
    const std::wstring part(40, L'd');
    while (folder.size() + 1 + part.size() < 250) {
        folder += L"\\" + part;
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr)) << GetLastError();
    }
    // folder plus a separator plus 265 minus folder.size() characters gives a file path of 266
    // characters, past the limit.
    std::wstring name(265 - folder.size(), L'f');
    // deep is exactly 258 characters, so its child "x" has a path of 258 + 2 = 260 characters.
    std::wstring deep = folder + L"\\" + std::wstring(258 - folder.size() - 1, L'e');
    ASSERT_EQ(deep.size(), 258u);
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr)) << GetLastError();
    for (const std::wstring& file : {folder + L"\\" + name, deep + L"\\x"}) {
        HANDLE h = CreateFileW((L"\\\\?\\" + file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        CloseHandle(h);
    }
    Recorded r;
    r.base = dir.path();
    // The root is not reported; files are reported with pattern "*".
    ASSERT_TRUE(walk_tree(dir.path().c_str(), L"*", false, true, record, &r));
    std::wstring long_file = (folder + L"\\" + name).substr(dir.path().size() + 1);
    std::wstring deep_folder = deep.substr(dir.path().size() + 1);
    // The long file is told as too-long instead of as an entry.
    EXPECT_NE(std::find(r.events.begin(), r.events.end(), L"too-long " + long_file), r.events.end());
    // The deep folder is itself told as too-long, because its entries would pass the limit, yet it
    // is still entered.
    EXPECT_NE(std::find(r.events.begin(), r.events.end(), L"too-long " + deep_folder), r.events.end());
    EXPECT_NE(std::find(r.events.begin(), r.events.end(), L"enter " + deep_folder), r.events.end());
    for (const std::wstring& e : r.events) {
        EXPECT_EQ(e.find(L"entry " + long_file), std::wstring::npos) << e;
        // Nothing inside the deep folder is reported.
        EXPECT_EQ(e.find(L"\\x"), std::wstring::npos) << e;
    }
}

TEST(WalkTree, FolderLinksAreReportedButNotEntered) {
    ScratchDir target;  // outlives the folder holding the link
    ScratchDir dir;
    ASSERT_TRUE(write_file(target.file(L"inside.txt"), "x"));
    ASSERT_TRUE(CreateDirectoryW(dir.file(L"real").c_str(), nullptr));
    // Skips the test when the helper cannot create a folder link.
    if (!testing_support::make_folder_link(dir.file(L"link"), target.path())) {
        GTEST_SKIP() << "this system makes neither folder links nor junctions";
    }
    // The link resolves: the file is visible through it.
    ASSERT_TRUE(testing_support::file_exists(dir.file(L"link\\inside.txt")));
    // The result must hold both with and without the root report.
    for (bool report_root : {true, false}) {
        Recorded r;
        r.base = dir.path();
        ASSERT_TRUE(walk_tree(dir.path().c_str(), L"*", report_root, true, record, &r));
        // The link shows up as an entry flagged as a reparse point.
        EXPECT_NE(std::find(r.events.begin(), r.events.end(), L"entry link (link)"), r.events.end());
        for (const std::wstring& e : r.events) {
            // The target's file never appears, and the link is never entered.
            EXPECT_EQ(e.find(L"inside"), std::wstring::npos) << e;
            EXPECT_NE(e, L"enter link");
        }
        // The ordinary folder is entered, for contrast.
        EXPECT_NE(std::find(r.events.begin(), r.events.end(), L"enter real"), r.events.end());
    }
}

TEST(WalkTree, FolderNamesEndingInADotOrBlankAreWalkedAsThemselves) {
    ScratchDir dir;
    // "pkg" and its twins "pkg." and "pkg " are three folders; an ordinary path trims
    // the twins' endings, so a walk that used one would list "pkg" three times.
    for (const wchar_t* name : {L"pkg", L"pkg.", L"pkg "}) {
        std::wstring literal = L"\\\\?\\" + dir.file(name);
        ASSERT_TRUE(CreateDirectoryW(literal.c_str(), nullptr)) << GetLastError();
        // Each file name holds its folder name's length: "pkg" gives in-3.txt, while "pkg." and
        // "pkg " give in-4.txt. That ties each file to its own folder.
        std::wstring file = literal + L"\\in-" + std::to_wstring(std::wstring(name).size()) + L".txt";
        HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
    Recorded r;
    r.base = dir.path();
    ASSERT_TRUE(walk_tree(dir.path().c_str(), L"*", false, true, record, &r));
    std::vector<std::wstring> files;
    for (const std::wstring& e : r.events) {
        // rfind with position 0 tests whether the event starts with "entry ".
        if (e.rfind(L"entry ", 0) == 0 && e.find(L".txt") != std::wstring::npos) files.push_back(e);
    }
    std::sort(files.begin(), files.end());
    // The sorted order follows character codes: blank, then dot, then backslash. Each file has
    // size 0.
    EXPECT_EQ(files, (std::vector<std::wstring>{L"entry pkg \\in-4.txt 0", L"entry pkg.\\in-4.txt 0",
                                                L"entry pkg\\in-3.txt 0"}));
}

TEST(FindSiblingFile, StepsInNaturalOrder) {
    ScratchDir dir;
    // a1.txt and b.gif lack a wanted extension. a4.PNG$ tests case and a trailing dollar sign, and
    // a10 tests numeric order.
    for (const wchar_t* name : {L"a2.jpg", L"a10.jpg", L"a3.png", L"a1.txt", L"b.gif", L"a4.PNG$", L"a5.jpg"})
        ASSERT_TRUE(write_file(dir.file(name), "x"));
    ASSERT_TRUE(CreateDirectoryW(dir.file(L"a6.jpg").c_str(), nullptr));  // folders never count
    // The string literal's own terminator follows the last listed name, so the list ends in two
    // zero characters.
    const wchar_t* wanted = L"jpg\0png\0";
    wchar_t out[kPathUnits];
    std::wstring at = dir.file(L"a2.jpg");
    std::vector<std::wstring> forward;
    // Each step starts from the full path found by the step before and continues until no further
    // sibling exists.
    while (find_sibling_file(false, at.c_str(), out, wanted, nullptr)) {
        at = out;
        forward.push_back(path_file_name(out));
    }
    // Natural order puts a10 after a5, and the folder a6.jpg is passed over.
    EXPECT_EQ(forward, (std::vector<std::wstring>{L"a3.png", L"a4.PNG$", L"a5.jpg", L"a10.jpg"}));
    std::vector<std::wstring> backward;
    while (find_sibling_file(true, at.c_str(), out, wanted, nullptr)) {
        at = out;
        backward.push_back(path_file_name(out));
    }
    // Going back from a10.jpg stops at a2.jpg, because a1.txt has no wanted extension.
    EXPECT_EQ(backward, (std::vector<std::wstring>{L"a5.jpg", L"a4.PNG$", L"a3.png", L"a2.jpg"}));
    EXPECT_EQ(at, dir.file(L"a2.jpg"));  // the full path is written

    // Excluded names are passed over.
    ASSERT_TRUE(find_sibling_file(false, dir.file(L"a2.jpg").c_str(), out, wanted, L"A3.PNG\0a4.png$\0"));
    EXPECT_STREQ(path_file_name(out), L"a5.jpg");
}

TEST(FindSiblingFile, PlainFileWinsOverItsDollarTwin) {
    ScratchDir dir;
    for (const wchar_t* name : {L"a1.jpg", L"a2.jpg$", L"a2.jpg"}) ASSERT_TRUE(write_file(dir.file(name), "x"));
    wchar_t out[kPathUnits];
    ASSERT_TRUE(find_sibling_file(false, dir.file(L"a1.jpg").c_str(), out, L"jpg\0", nullptr));
    // a2.jpg$ and a2.jpg both exist, and the step yields the plain name.
    EXPECT_STREQ(path_file_name(out), L"a2.jpg");
    // Nothing wanted precedes a1.jpg, and a missing folder also fails.
    EXPECT_FALSE(find_sibling_file(true, dir.file(L"a1.jpg").c_str(), out, L"jpg\0", nullptr));
    EXPECT_FALSE(find_sibling_file(false, dir.file(L"none\\a1.jpg").c_str(), out, L"jpg\0", nullptr));
}
