// Saving and loading the change queue ("wfc.dat", format in change_file.h).
#include "index/changes/change_file.h"

#include <cstring>

#include "core/clock.h"
#include "core/files.h"
#include "core/locks.h"
#include "index/changes/change_queue.h"
#include "index/drive_files.h"
#include "index/drives/data_root.h"
#include "index/scramble.h"
#include "index/work_file.h"

namespace {

constexpr wchar_t kChangeFileWork[] = L"tmp-wfc.dat";
constexpr int64_t kChangeFileReadLimit = 256LL << 20;

}  // namespace

// Walks the queue entry by entry, writing each at the same offset in out, so the stored form is
// exactly byte_count bytes; a trailing partial entry returns false and save_queue then writes
// nothing.
bool encode_change_file(const uint8_t* queue, int byte_count, uint8_t* out) {
    int at = 0;
    while (at < byte_count) {
        if (at + kChangeHeadBytes > byte_count) return false;
        uint32_t action;
        uint16_t n;
        std::memcpy(&action, queue + at, 4);
        std::memcpy(&n, queue + at + 4, 2);
        int bytes = change_entry_bytes(n);
        // An entry's size follows from its length: a path of n = 3 units takes 6 + 2 × 4 = 14
        // bytes.
        if (n < 1 || at + bytes > byte_count) return false;
        uint32_t stored_action = action ^ kChangeFileMask;
        // The length is keyed by the plain action, not the masked one, so a reader must unmask the
        // action before the length.
        uint16_t stored_length = uint16_t(n ^ uint16_t(action & 0xFFFF));
        std::memcpy(out + at, &stored_action, 4);
        std::memcpy(out + at + 4, &stored_length, 2);
        // The queue's path bytes may be unaligned: copy them into units first.
        wchar_t path[kPathUnits];
        std::memcpy(path, queue + at + kChangeHeadBytes, size_t(n + 1) * 2);
        scramble_text_to(path, n + 1, out + at + kChangeHeadBytes);
        at += bytes;
    }
    return true;
}

// Stops at the first unsound entry; everything decoded before it is already appended to the queue.
void decode_change_file(const uint8_t* stored, int byte_count, wchar_t letter, DriveIndex* drive, int64_t now,
                        ChangeFileLoad* result) {
    int at = 0;
    while (byte_count - at >= kChangeFileMinimumEntry) {
        uint32_t action;
        uint16_t n;
        std::memcpy(&action, stored + at, 4);
        std::memcpy(&n, stored + at + 4, 2);
        action ^= kChangeFileMask;
        // This must follow the action's unmasking, since the length's key is the plain action.
        n = uint16_t(n ^ uint16_t(action & 0xFFFF));
        if (action < kChangeAdded || action > kChangeRenamedNew || n < 1 || n > kMaxPathLength) break;
        int bytes = change_entry_bytes(n);
        if (at + bytes > byte_count) break;
        wchar_t path[kPathUnits];
        unscramble_text_from(stored + at + kChangeHeadBytes, n + 1, path);
        // A terminator that is not 0, or a 0 found inside the first n units, marks the entry as
        // unsound.
        if (path[n] != 0 || int(wcsnlen(path, size_t(n))) != n) break;
        // With a letter of 0 (a drive on a folder) the stored path is kept as it is.
        if (n >= 2 && path[1] == L':' && letter) path[0] = letter;
        // When the queue cannot grow, decoding stops and the rest of the file counts as damaged.
        if (!append_change(drive, int(action), path, n, now)) break;
        ++result->entries;
        at += bytes;
    }
    result->damaged_bytes = byte_count - at;
}

// The bytes are encoded under the lock but written outside it; afterwards only the saved prefix is
// removed, because the queue may have grown meanwhile.
bool save_queue(DataRoot* root, DriveIndex* drive) {
    if (!drive->has_folder()) return false;
    wchar_t final_path[kPathUnits];
    if (!drive->file_path(kChangeQueueFile, final_path)) return false;
    ByteBuffer stored;
    int byte_count = 0;
    {
        ScopedLock lock(&root->drive_list_lock);
        byte_count = drive->changes.count;
        if (byte_count > 0) {
            if (!stored.set_capacity(byte_count)) return false;
            if (!encode_change_file(drive->changes.data, byte_count, stored.data)) return false;
        }
    }
    if (byte_count == 0) {
        // Nothing waits: an old file would replay changes already applied.
        DeleteFileW(final_path);
        // True only when no file is left behind.
        return !path_exists(final_path);
    }
    WorkFile work;
    if (!work.create(drive->folder_path.c_str(), kChangeFileWork, kChangeQueueFile) ||
        !work.write(stored.data, byte_count) || !work.commit())
        return false;
    // Only what was saved leaves the queue: changes queued meanwhile stay in it.
    ScopedLock lock(&root->drive_list_lock);
    ChangeQueue& q = drive->changes;
    // When the queue now holds fewer bytes than were saved, nothing is removed.
    if (q.count >= byte_count) {
        int saved_entries = 0;
        // Counts the saved entries so the same number of times can be dropped: entries of n = 3
        // and n = 5 take 14 + 18 = 32 bytes, giving 2.
        for (int at = 0; at < byte_count; ++saved_entries) {
            uint16_t n;
            std::memcpy(&n, q.data + at + 4, 2);
            at += change_entry_bytes(n);
        }
        std::memmove(q.data, q.data + byte_count, size_t(q.count - byte_count));
        q.count -= byte_count;
        if (saved_entries <= q.times.count) {
            std::memmove(q.times.data, q.times.data + saved_entries,
                         sizeof(int64_t) * size_t(q.times.count - saved_entries));
            q.times.count -= saved_entries;
        }
        // A queue emptied by the save is reset as a whole.
        if (q.count == 0) q.empty();
    }
    return true;
}

// Returns true when there is no file or the whole file decoded; false when the read fails or any
// bytes are damaged.
bool load_queue(DataRoot* root, DriveIndex* drive, ChangeFileLoad* result) {
    ChangeFileLoad local;
    if (!result) result = &local;
    *result = ChangeFileLoad();
    wchar_t path[kPathUnits];
    if (!drive->has_folder() || !drive->file_path(kChangeQueueFile, path)) return false;
    if (!path_exists(path)) return true;
    result->found = true;
    FileBytes file;
    // A queue of a few hundred thousand changes is a few tens of MB; anything far
    // beyond is not a queue this program wrote.
    if (!file.read(path, kChangeFileReadLimit)) {
        result->read_failed = true;
        return false;
    }
    // Every loaded entry is given this same tick.
    int64_t now = tick64();
    ScopedLock lock(&root->drive_list_lock);
    // A drive that stands on a folder keeps its paths as they are; a volume's paths
    // take the letter it has now.
    wchar_t letter = drive->disk_root.length > 0 ? 0 : drive->volume.letter;
    decode_change_file(file.data, int(file.length), letter, drive, now, result);
    // Bytes of the file beyond what was read are counted as damaged too.
    if (file.file_size > file.length) result->damaged_bytes += int(file.file_size - file.length);
    return result->damaged_bytes == 0;
}
