// The change queue without a watcher: entries and their timing, compaction, the
// saved form "wfc.dat" and the notification records of a read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "index/changes/change_file.h"
#include "index/changes/change_queue.h"
#include "index/changes/change_watcher.h"
#include "index/drives/drive_index.h"

namespace {

// One queued change reduced to its action and path; equality compares the path exactly, case
// included, so tests see whether compaction kept the first or the later spelling of a path.
struct Change {
    int action;
    std::wstring path;
    bool operator==(const Change& o) const { return action == o.action && path == o.path; }
};

// Decodes the drive's packed queue bytes, together with its per-entry times, through list_changes,
// and copies each path by its stored length into a Change, in queue order.
std::vector<Change> queued(const DriveIndex& drive) {
    GrowArray<ChangeEntry> list;
    list_changes(drive.changes.data, drive.changes.count, drive.changes.times.data, drive.changes.times.count, &list);
    std::vector<Change> out;
    for (int i = 0; i < list.count; ++i) out.push_back({list[i].action, std::wstring(list[i].path, list[i].length)});
    return out;
}

// Runs compact_changes over entries whose paths point into the strings of `in`; those strings must
// outlive the call, which holds because `in` is held by reference for the whole function.
std::vector<Change> compacted(const std::vector<Change>& in) {
    std::vector<ChangeEntry> entries;
    for (const Change& c : in) {
        ChangeEntry e;
        e.action = c.action;
        e.path = c.path.c_str();
        e.length = int(c.path.size());
        entries.push_back(e);
    }
    // Compaction rewrites the array in place and returns how many entries remain; only the first n
    // are read back.
    int n = compact_changes(entries.data(), int(entries.size()));
    std::vector<Change> out;
    for (int i = 0; i < n; ++i) out.push_back({entries[i].action, std::wstring(entries[i].path, entries[i].length)});
    return out;
}

// Short aliases keep the table rows below on one line each.
constexpr int A = kChangeAdded, R = kChangeRemoved, M = kChangeModified, O = kChangeRenamedOld,
              N = kChangeRenamedNew;

// Path comparisons in these cases ignore case ("R.DOC" and "r.doc", "T\x" and "t\x" match), yet
// paths of equal length with different letters stay apart.
TEST(ChangeQueue, CompactionTable) {
    struct Case {
        const char* what;
        std::vector<Change> in, out;
    } cases[] = {
        {"a document saved several times gives one modification",
         {{M, L"C:\\d\\r.doc"}, {M, L"C:\\d\\r.doc"}, {M, L"C:\\d\\R.DOC"}},
         {{M, L"C:\\d\\r.doc"}}},
        {"only the last modification of a path stays, wherever the earlier ones were",
         {{M, L"C:\\a"}, {A, L"C:\\b"}, {M, L"C:\\c"}, {M, L"C:\\a"}, {M, L"C:\\b"}},
         {{A, L"C:\\b"}, {M, L"C:\\c"}, {M, L"C:\\a"}, {M, L"C:\\b"}}},
        {"equal neighbours collapse, other actions do not",
         {{A, L"C:\\x"}, {A, L"C:\\X"}, {M, L"C:\\x"}, {A, L"C:\\x"}},
         {{A, L"C:\\x"}, {M, L"C:\\x"}, {A, L"C:\\x"}}},
        {"a removal undoes the addition and the changes before it, not what follows",
         {{A, L"C:\\t\\x"}, {M, L"C:\\t\\X"}, {A, L"C:\\y"}, {R, L"C:\\T\\x"}, {A, L"C:\\t\\x"}},
         {{A, L"C:\\y"}, {R, L"C:\\T\\x"}, {A, L"C:\\t\\x"}}},
        {"a removal after a rename leaves what came before the rename",
         {{A, L"C:\\d\\x"}, {O, L"C:\\d"}, {N, L"C:\\e"}, {A, L"C:\\d\\z"}, {R, L"C:\\d\\x"},
          {R, L"C:\\d\\z"}},
         {{A, L"C:\\d\\x"}, {O, L"C:\\d"}, {N, L"C:\\e"}, {R, L"C:\\d\\x"}, {R, L"C:\\d\\z"}}},
        {"a deletion into the recycle bin keeps its pair",
         {{A, L"C:\\f.txt"}, {R, L"C:\\f.txt"}, {A, L"C:\\$Recycle.Bin\\S-1\\$R1.txt"}},
         {{R, L"C:\\f.txt"}, {A, L"C:\\$Recycle.Bin\\S-1\\$R1.txt"}}},
        {"a rename reported twice is applied once",
         {{O, L"C:\\old"}, {N, L"C:\\new"}, {O, L"C:\\old"}, {N, L"C:\\new"}, {M, L"C:\\new"}},
         {{O, L"C:\\old"}, {N, L"C:\\new"}, {M, L"C:\\new"}}},
        {"a rename there and back stays",
         {{O, L"C:\\a"}, {N, L"C:\\b"}, {O, L"C:\\b"}, {N, L"C:\\a"}},
         {{O, L"C:\\a"}, {N, L"C:\\b"}, {O, L"C:\\b"}, {N, L"C:\\a"}}},
        {"different paths of equal length are not equal", {{R, L"C:\\ab"}, {R, L"C:\\ac"}},
         {{R, L"C:\\ab"}, {R, L"C:\\ac"}}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(compacted(c.in), c.out) << c.what;
}

// 20000 additions followed by the same 20000 removals: every addition is cancelled by its later
// removal and counted as short-lived, leaving only the 20000 removals.
TEST(ChangeQueue, ABurstMadeAndDeletedCompactsToItsRemovals) {
    std::vector<Change> in;
    for (int i = 0; i < 20000; ++i) in.push_back({A, L"C:\\burst\\b" + std::to_wstring(i)});
    for (int i = 0; i < 20000; ++i) in.push_back({R, L"C:\\burst\\b" + std::to_wstring(i)});
    std::vector<ChangeEntry> entries;
    for (const Change& c : in) entries.push_back(ChangeEntry{c.action, c.path.c_str(), int(c.path.size()), 0});
    int short_lived = 0;
    // The optional third argument receives the count of additions that a removal cancelled.
    int n = compact_changes(entries.data(), int(entries.size()), &short_lived);
    EXPECT_EQ(short_lived, 20000);
    ASSERT_EQ(n, 20000);
    for (int i = 0; i < n; ++i) ASSERT_EQ(entries[size_t(i)].action, R);
}

// 60000 entries in: each file's first modification is dropped because a later one of the same path
// exists, so 20000 additions and 20000 final modifications remain, 40000 in all.
TEST(ChangeQueue, ManyModificationsCompactInOnePass) {
    // A burst: every file added and modified, then modified again.
    std::vector<std::wstring> paths;
    for (int i = 0; i < 20000; ++i) paths.push_back(L"C:\\burst\\f" + std::to_wstring(i));
    std::vector<Change> in;
    for (auto& p : paths) in.push_back({A, p}), in.push_back({M, p});
    for (auto& p : paths) in.push_back({M, p});
    auto out = compacted(in);
    // out[1] being the second file's addition shows the dropped modifications left no gap between
    // the additions; out[20000] is the first of the trailing modifications.
    ASSERT_EQ(out.size(), 40000u);
    EXPECT_EQ(out[0], (Change{A, paths[0]}));
    EXPECT_EQ(out[1], (Change{A, paths[1]}));
    EXPECT_EQ(out[20000], (Change{M, paths[0]}));
}

// Times are plain numbers handed to append_change, so the waits can be traced exactly without a
// clock.
TEST(ChangeQueue, AnAdditionWaitsOutTheApplierRest) {
    DriveIndex drive;
    // The applier rests until 2000 after a round: an addition or a rename's new name
    // waits for it, a removal keeps its own longer wait.
    drive.changes.rest_until = 2000;
    ASSERT_TRUE(append_change(&drive, A, L"C:\\new.txt", -1, 1900));
    EXPECT_EQ(drive.changes.next_apply, 2000);
    ASSERT_TRUE(append_change(&drive, R, L"C:\\gone.txt", -1, 1910));
    // The removal at 1910 sets its own wait of 500, giving 2410, later than the rest.
    EXPECT_EQ(drive.changes.next_apply, 2410);
    ASSERT_TRUE(append_change(&drive, N, L"C:\\b", -1, 1920));
    EXPECT_EQ(drive.changes.next_apply, 2000);
    // Taking the queue keeps the rest; once it is over an addition is applied at once.
    drive.changes.empty();
    EXPECT_EQ(drive.changes.rest_until, 2000);
    ASSERT_TRUE(append_change(&drive, A, L"C:\\later.txt", -1, 2000));
    // With the rest over at 2000, an addition appended at 2000 sets next_apply to 0, meaning apply
    // now.
    EXPECT_EQ(drive.changes.next_apply, 0);
}

// Each append recomputes next_apply from the new entry's kind and time and from what the queue
// already waits for.
TEST(ChangeQueue, TimingRules) {
    DriveIndex drive;
    // A modification that starts the queue waits 500 ms; one behind others waits no
    // longer than they do.
    ASSERT_TRUE(append_change(&drive, M, L"C:\\doc.txt", -1, 1000));
    EXPECT_EQ(drive.changes.next_apply, 1500);
    ASSERT_TRUE(append_change(&drive, M, L"C:\\doc.txt", -1, 1400));
    EXPECT_EQ(drive.changes.next_apply, 1500);
    // An addition is applied at once; a removal then waits for the move it may start.
    ASSERT_TRUE(append_change(&drive, A, L"C:\\new.txt", -1, 1450));
    EXPECT_EQ(drive.changes.next_apply, 0);
    ASSERT_TRUE(append_change(&drive, R, L"C:\\gone.txt", -1, 1460));
    // The removal at 1460 waits 500, to 1960, overriding the immediate application the addition
    // had asked for.
    EXPECT_EQ(drive.changes.next_apply, 1960);
    ASSERT_TRUE(append_change(&drive, M, L"C:\\doc.txt", -1, 1470));
    EXPECT_EQ(drive.changes.next_apply, 1960);
    ASSERT_TRUE(append_change(&drive, O, L"C:\\a", -1, 1480));
    // A rename's old name at 1480 waits until 1980; its new name at 1481 then sets next_apply to
    // 0.
    EXPECT_EQ(drive.changes.next_apply, 1980);
    ASSERT_TRUE(append_change(&drive, N, L"C:\\b", -1, 1481));
    EXPECT_EQ(drive.changes.next_apply, 0);
    // One time is kept per entry: M, M, A, R, M, O, N gives 7, and index 3 is the removal's 1460.
    EXPECT_EQ(drive.changes.times.count, 7);
    EXPECT_EQ(drive.changes.times[3], 1460);

    // What is not a change is refused and leaves the queue alone.
    int bytes = drive.changes.count;
    // An action of 0 or 6, an empty path and a 260-unit path are each refused; the byte count and
    // the seven entries are checked afterwards to show that nothing was half written.
    EXPECT_FALSE(append_change(&drive, 0, L"C:\\x", -1, 1));
    EXPECT_FALSE(append_change(&drive, 6, L"C:\\x", -1, 1));
    EXPECT_FALSE(append_change(&drive, A, L"", -1, 1));
    EXPECT_FALSE(append_change(&drive, A, std::wstring(260, L'a').c_str(), -1, 1));
    EXPECT_EQ(drive.changes.count, bytes);
    EXPECT_EQ(queued(drive).size(), 7u);
}

// 5000 appends force the packed buffer to grow several times; the last entry is read back intact
// after all that growth.
TEST(ChangeQueue, GrowsAcrossManyEntries) {
    DriveIndex drive;
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE(append_change(&drive, A, (L"C:\\folder\\file-" + std::to_wstring(i)).c_str(), -1, i));
    auto all = queued(drive);
    ASSERT_EQ(all.size(), 5000u);
    EXPECT_EQ(all[4999].path, L"C:\\folder\\file-4999");
}

// The saved form of a queue, decoded into a second drive with another letter.
std::vector<uint8_t> saved_form(const DriveIndex& drive) {
    // The buffer is sized to the queue's byte count, so the test expects the encoded form to take
    // exactly as many bytes as the queue itself.
    std::vector<uint8_t> out(size_t(drive.changes.count));
    EXPECT_TRUE(encode_change_file(drive.changes.data, drive.changes.count, out.data()));
    return out;
}

TEST(ChangeFile, RoundTripTakesTheDrivesCurrentLetter) {
    DriveIndex drive;
    std::vector<Change> changes = {{A, L"C:\\a.txt"}, {R, L"C:\\Ünïcödé\\ß.txt"}, {O, L"C:\\x"}, {N, L"C:\\y"},
                                   {M, L"C:\\a.txt"}};
    for (auto& c : changes) ASSERT_TRUE(append_change(&drive, c.action, c.path.c_str(), -1, 7));
    // The search below looks for the 10 bytes of "a.txt" in UTF-16 little-endian (the literal's
    // own terminating zero supplies the last byte); finding no match shows the path is not stored
    // as plain text.
    auto stored = saved_form(drive);
    // Nothing of the plain text shows in the file.
    EXPECT_EQ(std::search(stored.begin(), stored.end(), "a\0.\0t\0x\0t", "a\0.\0t\0x\0t" + 10), stored.end());

    DriveIndex loaded;
    ChangeFileLoad result;
    // Decoding with L'E' replaces each path's first unit, the drive letter, so "C:\a.txt" comes
    // back as "E:\a.txt".
    decode_change_file(stored.data(), int(stored.size()), L'E', &loaded, 0, &result);
    EXPECT_EQ(result.entries, 5);
    EXPECT_EQ(result.damaged_bytes, 0);
    auto back = queued(loaded);
    ASSERT_EQ(back.size(), changes.size());
    for (size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(back[i].action, changes[i].action);
        EXPECT_EQ(back[i].path, L"E" + changes[i].path.substr(1));
    }
}

TEST(ChangeFile, DamageKeepsEverythingUpToTheLastGoodEntry) {
    DriveIndex drive;
    const wchar_t* paths[] = {L"C:\\one", L"C:\\two\\2", L"C:\\three\\33", L"C:\\four"};
    for (const wchar_t* p : paths) ASSERT_TRUE(append_change(&drive, A, p, -1, 0));
    auto good = saved_form(drive);
    // Entry sizes follow path lengths in units: "C:\one" has 6 and "C:\two\2" has 8, so entry 3
    // begins after both.
    int third = change_entry_bytes(6) + change_entry_bytes(8);  // where entry 3 starts

    // The cases treat an entry's byte 0 as its action, byte 5 as part of its length and its path
    // units as starting at byte 6; entry 3's path "C:\three\33" has 11 units.
    struct Damage {
        const char* what;
        void (*apply)(std::vector<uint8_t>&, int third);
        int kept;
    } damages[] = {
        {"cut inside the third entry's path", [](std::vector<uint8_t>& b, int t) { b.resize(size_t(t + 12)); }, 2},
        {"cut inside the third entry's head", [](std::vector<uint8_t>& b, int t) { b.resize(size_t(t + 3)); }, 2},
        {"unknown action", [](std::vector<uint8_t>& b, int t) { b[size_t(t)] ^= 0x40; }, 2},
        {"length beyond the file", [](std::vector<uint8_t>& b, int t) { b[size_t(t + 5)] ^= 0x70; }, 2},
        {"a path unit turned into 0",
         [](std::vector<uint8_t>& b, int t) {
             // Unit 3 of the path: scrambled low and high bytes back to a 0 unit.
             b[size_t(t + 6 + 6)] = 0x9E;
             b[size_t(t + 6 + 7)] = uint8_t(0x9E ^ 0xA5);
         },
         2},
        {"the terminator overwritten",
         [](std::vector<uint8_t>& b, int t) { b[size_t(t + change_entry_bytes(11) - 2)] ^= 0x01; }, 2},
        {"garbage after the last entry", [](std::vector<uint8_t>& b, int) { b.insert(b.end(), 40, 0xEE); }, 4},
        {"a short tail", [](std::vector<uint8_t>& b, int) { b.insert(b.end(), 10, 0x00); }, 4},
        {"nothing", [](std::vector<uint8_t>& b, int) { b.clear(); }, 0},
    };
    for (const Damage& d : damages) {
        auto bytes = good;
        d.apply(bytes, third);
        DriveIndex loaded;
        ChangeFileLoad result;
        decode_change_file(bytes.data(), int(bytes.size()), L'C', &loaded, 0, &result);
        // Every damage inside entry 3 keeps the two entries before it; damage after the fourth
        // keeps all four; an empty file keeps none.
        EXPECT_EQ(result.entries, d.kept) << d.what;
        auto back = queued(loaded);
        ASSERT_EQ(int(back.size()), d.kept) << d.what;
        for (int i = 0; i < d.kept; ++i) EXPECT_EQ(back[size_t(i)].path, paths[i]) << d.what;
        // Damaged bytes are everything past the last good entry: cut at third + 12, that is 12;
        // for the trailing 40 bytes of garbage, it is 40; for an empty file, 0.
        EXPECT_EQ(result.damaged_bytes, int(bytes.size()) - (d.kept == 4 ? int(good.size()) : third * (d.kept > 0)))
            << d.what;
    }
}

// One notification record in the system's layout.
void add_record(std::vector<uint8_t>& buffer, DWORD action, const std::wstring& name, bool last) {
    // Fields go in the order of FILE_NOTIFY_INFORMATION: next offset, action, name length in
    // bytes, then the name without a terminator.
    size_t start = buffer.size();
    DWORD name_bytes = DWORD(name.size() * 2);
    // Record size rounds up to a multiple of 4: "a" gives 12 + 2 = 14, rounded to 16;
    // "docs\new.txt" gives 12 + 24 = 36.
    DWORD size = (12 + name_bytes + 3) & ~3u;
    buffer.resize(start + size);
    // A next offset of 0 marks the last record, as the system does.
    DWORD next = last ? 0 : size;
    std::memcpy(&buffer[start], &next, 4);
    std::memcpy(&buffer[start + 4], &action, 4);
    std::memcpy(&buffer[start + 8], &name_bytes, 4);
    std::memcpy(&buffer[start + 12], name.data(), name_bytes);
}

TEST(ChangeWatcher, NotificationRecordsBecomePaths) {
    std::vector<uint8_t> buffer;
    add_record(buffer, FILE_ACTION_ADDED, L"docs\\new.txt", false);
    add_record(buffer, FILE_ACTION_RENAMED_OLD_NAME, L"a", false);
    add_record(buffer, FILE_ACTION_RENAMED_NEW_NAME, L"b", false);
    add_record(buffer, 99, L"ignored", false);
    add_record(buffer, FILE_ACTION_REMOVED, L"docs", true);
    std::vector<Change> seen;
    auto sink = [](void* context, int action, const wchar_t* path) {
        static_cast<std::vector<Change>*>(context)->push_back({action, path});
    };
    // The reader prefixes each name with "T:\" and passes it to the sink; the record with action
    // 99 is skipped, so 4 of the 5 records are reported.
    int n = read_notifications(buffer.data(), DWORD(buffer.size()), L"T:\\", sink, &seen);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(seen, (std::vector<Change>{{A, L"T:\\docs\\new.txt"}, {O, L"T:\\a"}, {N, L"T:\\b"}, {R, L"T:\\docs"}}));

    // A record whose name runs past the bytes read, or a next offset that leaves
    // them, ends the list: nothing outside the buffer is read.
    seen.clear();
    // Within 20 bytes the first record's 24-byte name cannot fit, so nothing is reported.
    EXPECT_EQ(read_notifications(buffer.data(), 20, L"T:\\", sink, &seen), 0);
    std::vector<uint8_t> looping;
    add_record(looping, FILE_ACTION_ADDED, L"x", false);
    DWORD beyond = 4096;
    std::memcpy(&looping[0], &beyond, 4);
    seen.clear();
    // The first record is whole and is still reported; only its next offset of 4096, past the
    // buffer, stops the walk.
    EXPECT_EQ(read_notifications(looping.data(), DWORD(looping.size()), L"T:\\", sink, &seen), 1);
    // An odd byte length is rounded down to whole units.
    std::vector<uint8_t> odd;
    add_record(odd, FILE_ACTION_ADDED, L"ab", true);
    DWORD three = 3;
    std::memcpy(&odd[8], &three, 4);
    seen.clear();
    // A name length of 3 bytes keeps one whole unit, so only "a" of "ab" comes through.
    read_notifications(odd.data(), DWORD(odd.size()), L"T:\\", sink, &seen);
    EXPECT_EQ(seen, (std::vector<Change>{{A, L"T:\\a"}}));
}

}  // namespace
