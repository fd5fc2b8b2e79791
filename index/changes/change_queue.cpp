// The change queue: appending with the timing rules, taking it out, listing and
// compacting it.
#include "index/changes/change_queue.h"

#include <cstring>

#include "core/clock.h"
#include "core/files.h"
#include "core/locks.h"
#include "core/text.h"
#include "index/drives/data_root.h"

bool append_change(DriveIndex* drive, int action, const wchar_t* path, int length, int64_t now) {
    if (action < kChangeAdded || action > kChangeRenamedNew || !path) return false;
    if (length < 0) length = text_length(path);
    if (length < 1 || length > kMaxPathLength) return false;
    ChangeQueue& q = drive->changes;
    int bytes = change_entry_bytes(length);
    if (!grow_to_fit(reinterpret_cast<void**>(&q.data), q.count, bytes, &q.capacity, kChangeQueueGrowStep, 1))
        return false;
    // The time array is kept in step with the entries: the entry counts only once
    // both have room.
    if (!q.times.grow(1)) return false;
    bool was_empty = q.count == 0;
    uint8_t* at = q.data + q.count;
    uint32_t a = uint32_t(action);
    uint16_t n = uint16_t(length);
    std::memcpy(at, &a, 4);
    std::memcpy(at + 4, &n, 2);
    std::memcpy(at + kChangeHeadBytes, path, size_t(length) * 2);
    at[kChangeHeadBytes + 2 * length] = 0;
    at[kChangeHeadBytes + 2 * length + 1] = 0;
    q.count += bytes;
    q.times.add(now);

    if (was_empty) q.next_apply = 0;
    switch (action) {
    case kChangeAdded:
    case kChangeRenamedNew:
        q.next_apply = now < q.rest_until ? q.rest_until : 0;
        break;
    case kChangeRemoved:
    case kChangeRenamedOld:
        q.next_apply = now + kRemovalDelayMs;
        break;
    case kChangeModified:
        if (was_empty) q.next_apply = now + kModifiedDelayMs;
        break;
    }
    return true;
}

bool queue_change(DataRoot* root, wchar_t letter, int action, const wchar_t* path) {
    if (!root || !path) return false;
    // The index's own files change with every applied change: queuing them would
    // make the applier feed itself.
    if (root->root()[0] && path_is_within(path, root->root())) return false;
    ScopedLock lock(&root->drive_list_lock);
    int index = root->find_drive(letter);
    if (index < 0) return false;
    DriveIndex* drive = root->drives[index];
    if (!drive->present || !drive->index_names || !drive->files_open()) return false;
    return append_change(drive, action, path, -1, tick64());
}

int take_changes(DataRoot* root, DriveIndex* drive, TakenChanges* out) {
    out->byte_count = 0;
    out->times.count = 0;
    ScopedLock lock(&root->drive_list_lock);
    ChangeQueue& q = drive->changes;
    if (q.count == 0) return 0;
    if (q.capacity > kChangeQueueKeepBytes) {
        // Hand the large buffer over instead of copying it; the next change starts a
        // small one.
        std::free(out->bytes.data);
        out->bytes.data = q.data;
        out->bytes.capacity = q.capacity;
        out->byte_count = q.count;
        q.data = nullptr;
        q.capacity = 0;
    } else {
        if (out->bytes.capacity < q.count && !out->bytes.set_capacity(q.count)) return 0;
        std::memcpy(out->bytes.data, q.data, size_t(q.count));
        out->byte_count = q.count;
    }
    if (out->times.reserve(q.times.count)) {
        std::memcpy(out->times.data, q.times.data, sizeof(int64_t) * size_t(q.times.count));
        out->times.count = q.times.count;
    }
    int entries = q.times.count;
    if (q.times.capacity > kChangeQueueKeepBytes / 8) q.times.free_all();
    q.empty();
    return entries;
}

int list_changes(const uint8_t* bytes, int byte_count, const int64_t* times, int time_count,
                 GrowArray<ChangeEntry>* out) {
    out->count = 0;
    int at = 0;
    while (at + kChangeHeadBytes <= byte_count) {
        uint32_t action;
        uint16_t n;
        std::memcpy(&action, bytes + at, 4);
        std::memcpy(&n, bytes + at + 4, 2);
        if (action < kChangeAdded || action > kChangeRenamedNew || n < 1 || n > kMaxPathLength) break;
        if (at + change_entry_bytes(n) > byte_count) break;
        ChangeEntry e;
        e.action = int(action);
        e.path = reinterpret_cast<const wchar_t*>(bytes + at + kChangeHeadBytes);
        e.length = n;
        e.queued_at = out->count < time_count && times ? times[out->count] : 0;
        if (!out->add(e)) break;
        at += change_entry_bytes(n);
    }
    return out->count;
}

namespace {

bool same_path(const ChangeEntry& a, const ChangeEntry& b) {
    return a.length == b.length && text_compare_n_nocase(a.path, b.path, a.length) == 0;
}

bool same_entry(const ChangeEntry& a, const ChangeEntry& b) { return a.action == b.action && same_path(a, b); }

uint32_t path_key(const ChangeEntry& e) {
    uint32_t h = 2166136261u;
    for (int i = 0; i < e.length; ++i) h = (h ^ uint32_t(to_upper_ascii(e.path[i]))) * 16777619u;
    return h;
}

// The entries of a listed queue by path: an open-addressing table of entry indexes,
// since a burst holds tens of thousands of entries and pairwise scans would not do.
// A slot whose mark differs from the table's current mark counts as empty, so that
// the table is emptied in one step.
class PathTable {
public:
    // Room for up to n paths; false without memory.
    bool open(int n) {
        int slots = 4;
        while (slots < 2 * n) slots *= 2;
        if (!slots_.reserve(slots)) return false;
        slots_.count = slots;
        for (int i = 0; i < slots; ++i) slots_.data[i] = Slot{-1, 0};
        return true;
    }
    void clear() { ++mark_; }
    // The entry last put for e's path, or -1; put makes it entry i.
    int find(const ChangeEntry* entries, int i) const {
        int at = slot_of(entries, i);
        return slots_.data[at].mark == mark_ ? slots_.data[at].entry : -1;
    }
    void put(const ChangeEntry* entries, int i) { slots_.data[slot_of(entries, i)] = Slot{i, mark_}; }

private:
    struct Slot {
        int32_t entry;
        uint32_t mark;
    };
    int slot_of(const ChangeEntry* e, int i) const {
        uint32_t mask = uint32_t(slots_.count - 1);
        for (uint32_t s = path_key(e[i]) & mask;; s = (s + 1) & mask) {
            const Slot& slot = slots_.data[s];
            if (slot.mark != mark_ || slot.entry < 0 || same_path(e[slot.entry], e[i])) return int(s);
        }
    }
    GrowArray<Slot> slots_{0, 0};
    uint32_t mark_ = 1;
};

// Marks (action 0) every modification that a later modification of the same path
// makes pointless.
void drop_superseded_modifications(ChangeEntry* e, int count) {
    int modified = 0;
    for (int i = 0; i < count; ++i) modified += e[i].action == kChangeModified;
    if (modified < 2) return;
    PathTable later;
    // No memory for the table: every modification is kept (refreshing twice is only
    // slower).
    if (!later.open(modified)) return;
    for (int i = count - 1; i >= 0; --i) {
        if (e[i].action != kChangeModified) continue;
        if (later.find(e, i) >= 0)
            e[i].action = 0;
        else
            later.put(e, i);
    }
}

// Marks (action 0) every addition and modification that a later removal of the same
// path undoes: the file came and went before the round, and asking the disk for it
// would only find it gone (a costly question in a large folder). The removal stays,
// for a record the path may have had before. A rename anywhere in between ends the
// pairing: an addition below a renamed folder must still be looked for, since the
// entry may live on under the new name. Returns the entries marked.
int drop_short_lived(ChangeEntry* e, int count) {
    int removals = 0;
    for (int i = 0; i < count; ++i) removals += e[i].action == kChangeRemoved;
    if (removals == 0) return 0;
    PathTable removed_later;
    if (!removed_later.open(removals)) return 0;
    int dropped = 0;
    for (int i = count - 1; i >= 0; --i) {
        switch (e[i].action) {
        case kChangeRemoved:
            removed_later.put(e, i);
            break;
        case kChangeRenamedOld:
        case kChangeRenamedNew:
            removed_later.clear();
            break;
        case kChangeAdded:
        case kChangeModified:
            if (removed_later.find(e, i) >= 0) {
                e[i].action = 0;
                ++dropped;
            }
            break;
        }
    }
    return dropped;
}

int drop_marked(ChangeEntry* e, int count) {
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (e[i].action != 0) e[kept++] = e[i];
    return kept;
}

}  // namespace

int compact_changes(ChangeEntry* e, int count, int* short_lived) {
    // Equal neighbours.
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        if (kept > 0 && same_entry(e[kept - 1], e[i])) continue;
        e[kept++] = e[i];
    }
    count = kept;
    // Only the last modification of a path counts.
    drop_superseded_modifications(e, count);
    count = drop_marked(e, count);
    // What a later removal undoes.
    int undone = drop_short_lived(e, count);
    if (short_lived) *short_lived = undone;
    count = drop_marked(e, count);
    // A rename reported twice in a row.
    kept = 0;
    for (int i = 0; i < count; ++i) {
        if (i + 3 < count && e[i].action == kChangeRenamedOld && e[i + 1].action == kChangeRenamedNew &&
            same_entry(e[i], e[i + 2]) && same_entry(e[i + 1], e[i + 3])) {
            e[kept++] = e[i];
            e[kept++] = e[i + 1];
            i += 3;
            continue;
        }
        e[kept++] = e[i];
    }
    return kept;
}

int queued_change_count(DataRoot* root, DriveIndex* drive) {
    ScopedLock lock(&root->drive_list_lock);
    return drive->changes.times.count;
}
