// Additions found gone, and the removals that explain them (vanished_additions.h).
#include "index/changes/vanished_additions.h"

#include <cstdlib>

#include "core/files.h"
#include "core/text.h"
#include "index/changes/path_keys.h"
#include "index/drives/drive_index.h"
#include "index/names/name_maintenance.h"

namespace {

bool same_path(const wchar_t* a, const wchar_t* b, int b_length) {
    return text_length(a) == b_length && text_compare_n_nocase(a, b, b_length) == 0;
}

void drop(VanishedAdditions* v, int i) {
    std::free(v->entries[i].path);
    v->entries[i].path = nullptr;
    --v->live;
}

// The slot of path, or of the first empty slot on its probe run (-1: no table).
int find_slot(const VanishedAdditions* v, const wchar_t* path, int length, uint64_t key, int* found) {
    *found = -1;
    if (v->slots.count == 0) return -1;
    uint32_t mask = uint32_t(v->slots.count - 1);
    for (uint32_t s = uint32_t(key) & mask;; s = (s + 1) & mask) {
        int32_t e = v->slots[int(s)];
        if (e < 0) return int(s);
        const VanishedAdditions::Entry& entry = v->entries[e];
        if (entry.path && entry.key == key && same_path(entry.path, path, length)) {
            *found = e;
            return int(s);
        }
    }
}

// Drops explained entries and lays the table out again for room for one more.
bool rehash(VanishedAdditions* v) {
    int kept = 0;
    for (int i = 0; i < v->entries.count; ++i)
        if (v->entries[i].path) v->entries[kept++] = v->entries[i];
    v->entries.count = kept;
    int size = 64;
    while (size < 2 * (kept + 1) + v->entries.step) size *= 2;
    if (!v->slots.reserve(size)) return false;
    v->slots.count = size;
    for (int i = 0; i < size; ++i) v->slots[i] = -1;
    uint32_t mask = uint32_t(size - 1);
    for (int i = 0; i < kept; ++i) {
        uint32_t s = uint32_t(v->entries[i].key) & mask;
        while (v->slots[int(s)] >= 0) s = (s + 1) & mask;
        v->slots[int(s)] = i;
    }
    return true;
}

// The folder part of a path ("P:\a\b.txt" gives "P:\a") into out; false for a root.
bool parent_of(const wchar_t* path, wchar_t* out) {
    int n = text_length(path);
    while (n > 0 && path[n - 1] != L'\\') --n;
    if (n <= 1) return false;
    text_copy_n(out, kPathUnits, path, n - 1);
    return true;
}

// Whether the disappearance of path is explained by what the index shows: its folder
// is gone from disk and from the index alike (its removal or rename was seen).
bool explained(DriveIndex* drive, const wchar_t* path) {
    // Made again since, and indexed by its own addition.
    if (path_exists(path)) return find_record(drive, path) >= 0;
    wchar_t folder[kPathUnits];
    if (!parent_of(path, folder)) return false;
    if (path_exists(folder)) return false;
    return find_record(drive, folder) < 0;
}

}  // namespace

void note_vanished(DriveIndex* drive, const wchar_t* path, int64_t now) {
    VanishedAdditions* v = &drive->vanished;
    int length = text_length(path);
    uint64_t key = folded_path_key(path, length);
    int found = -1;
    int slot = find_slot(v, path, length, key, &found);
    if (found >= 0) {
        v->entries[found].at = now;
        return;
    }
    if (v->live >= kMaxVanished) {
        v->overfull = true;
        return;
    }
    // The table keeps at least half of its slots free, explained entries counted.
    if (slot < 0 || 2 * (v->entries.count + 1) > v->slots.count) {
        if (!rehash(v)) {
            v->overfull = true;
            return;
        }
        slot = find_slot(v, path, length, key, &found);
    }
    wchar_t* copy = text_dup_n(path, length);
    if (!copy || !v->entries.add(VanishedAdditions::Entry{key, now, copy})) {
        std::free(copy);
        v->overfull = true;
        return;
    }
    v->slots[slot] = v->entries.count - 1;
    ++v->live;
}

bool explain_vanished(DriveIndex* drive, const wchar_t* path) {
    VanishedAdditions* v = &drive->vanished;
    if (v->live == 0) return false;
    int length = text_length(path);
    int found = -1;
    find_slot(v, path, length, folded_path_key(path, length), &found);
    if (found < 0) return false;
    drop(v, found);
    return true;
}

int explain_vanished_below(DriveIndex* drive, const wchar_t* folder) {
    VanishedAdditions* v = &drive->vanished;
    if (v->live == 0) return 0;
    int n = text_length(folder);
    int explained_count = 0;
    for (int i = 0; i < v->entries.count; ++i) {
        const wchar_t* p = v->entries[i].path;
        if (p && text_compare_n_nocase(p, folder, n) == 0 && p[n] == L'\\') {
            drop(v, i);
            ++explained_count;
        }
    }
    return explained_count;
}

int judge_vanished(DriveIndex* drive, int64_t now, int64_t grace_ms) {
    VanishedAdditions* v = &drive->vanished;
    int lost = v->overfull ? 1 : 0;
    v->overfull = false;
    if (now < v->next_judge && !lost) return 0;
    v->next_judge = now + grace_ms / 4;
    // One unexplained addition is proof enough: the caller has the drive crawled and
    // forgets the rest, so the judging stops there (each judgement looks at the disk).
    for (int i = 0; i < v->entries.count && v->live > 0 && !lost; ++i) {
        const VanishedAdditions::Entry& e = v->entries[i];
        if (!e.path || now - e.at < grace_ms) continue;
        if (!explained(drive, e.path)) ++lost;
        drop(v, i);
    }
    if (v->live == 0) {
        v->entries.count = 0;
        v->slots.count = 0;
    }
    return lost;
}

int vanished_count(const DriveIndex* drive) { return drive->vanished.live + (drive->vanished.overfull ? 1 : 0); }

void forget_vanished(DriveIndex* drive) { drive->vanished.free_all(); }
