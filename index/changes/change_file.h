// "wfc.dat": the change queue saved at exit and loaded when the watcher opens.
//
// The queue's entries one after another (change_queue.h), each stored as:
//   0  4     action XOR kChangeFileMask (a little-endian 32-bit value)
//   4  2     n XOR the low 16 bits of the plain action
//   6  2n+2  the path and its terminator, scrambled as UTF-16 text (index/scramble.h)
// The file holds nothing else. A reader takes entries while at least 11 bytes remain
// and stops at the first entry that is not sound (unknown action, a length of 0 or
// beyond 259, a path that does not fit, a terminator that is not 0 or a 0 inside the
// path): what came before it is kept, the rest is reported as damaged.
#pragma once

#include <cstdint>

#include "core/buffers.h"

class DataRoot;
class DriveIndex;

constexpr uint8_t kChangeFileMask = 0x6B;
constexpr int kChangeFileMinimumEntry = 11;

// Scrambles raw queue bytes (whole entries) into the stored form; out gets as many
// bytes. False when the bytes do not hold whole entries.
bool encode_change_file(const uint8_t* queue, int byte_count, uint8_t* out);

struct ChangeFileLoad {
    int entries = 0;        // entries appended to the queue
    int damaged_bytes = 0;  // bytes after the last good entry
    bool found = false;     // the file existed
    bool read_failed = false;
};

// Decodes stored bytes and appends each good entry to the drive's queue (the caller
// holds the drive-list lock); a path "X:..." gets the letter as its first unit.
void decode_change_file(const uint8_t* stored, int byte_count, wchar_t letter, DriveIndex* drive, int64_t now,
                        ChangeFileLoad* result);

// Writes the queue to "wfc.dat" through a work file and a replace, then empties it.
// When the file cannot be written the queue is kept and false returned. An empty
// queue leaves no file behind.
bool save_queue(DataRoot* root, DriveIndex* drive);
// Appends the entries of "wfc.dat" (when it exists) to the queue; the file stays until
// the next save. result (optional) tells what was read.
bool load_queue(DataRoot* root, DriveIndex* drive, ChangeFileLoad* result = nullptr);
