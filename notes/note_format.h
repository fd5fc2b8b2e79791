// The two files of the notes store and their byte layout (all little-endian).
//
// Folder: "iKorvex\note.dat" under the user's application-data folder, holding
//   "file2.dat"  the index: one 8-byte entry per note, no header; the note with
//                index i is entry i at byte offset i * 8.
//   "file9.dat"  the data: a 4-byte header, then note records, only ever appended.
//   "bak\file2.dat.N", "bak\file9.dat.N"  backup generations N = 1..5 (5 newest).
//
// Index entry (8 bytes):
//   0  6  record offset in file9.dat (48 bits)
//   6  2  flags: bit 0 deleted (the record stays but no longer counts)
//   All eight bytes 0xFF: a free entry (no note).
//
// Data file header (4 bytes):
//   0  4  dead bytes: total size of the records no live entry points to.
//
// Record: a 34-byte NoteRecordHeader, then data-length bytes of data.
//   0  2  size, always 34 (a record whose first two bytes differ is unreadable)
//   2  2  flags: bit 0 default colour (shown white whatever the colour field holds)
//   4  4  machine: volume serial of the fixed drive holding the Windows folder, or 0
//   8  2  type: 1 text, 2 picture, 3 file reference
//  10  8  created (file time, UTC)
//  18  8  modified (file time, UTC)
//  26  4  colour (0x00BBGGRR)
//  30  4  data length
// Data: type 1 the text, UTF-16 without terminator; type 2 a PNG file image; type 3
// the full path of the referenced file, UTF-16 without terminator.
//
// Work files of compaction (in the notes folder): "tmp-file9.dat" (the compacted
// data), "tmp-file2.dat" (the index that goes with it) and "new-file2.dat" (the
// same index once both are complete: its presence means the compaction is committed
// and must be finished).
#pragma once

#include <cstdint>

constexpr wchar_t kNotesSubfolder[] = L"iKorvex\\note.dat";
constexpr wchar_t kNoteIndexName[] = L"file2.dat";
constexpr wchar_t kNoteDataName[] = L"file9.dat";
constexpr wchar_t kNoteBackupFolder[] = L"bak";
constexpr wchar_t kNoteIndexBackupFormat[] = L"\\file2.dat.%d";
constexpr wchar_t kNoteDataBackupFormat[] = L"\\file9.dat.%d";
constexpr wchar_t kNoteCompactData[] = L"tmp-file9.dat";
constexpr wchar_t kNoteCompactIndex[] = L"tmp-file2.dat";
constexpr wchar_t kNoteCommittedIndex[] = L"new-file2.dat";
constexpr int kNoteBackupGenerations = 5;

constexpr int kNoteEntrySize = 8;
constexpr int kNoteDataHeaderSize = 4;
constexpr int kNoteHeaderSize = 34;
constexpr uint16_t kNoteEntryDeleted = 1;
constexpr uint16_t kNoteDefaultColour = 1;
constexpr uint64_t kNoteOffsetMask = 0xFFFFFFFFFFFFull;
constexpr uint32_t kNoteWhite = 0xFFFFFF;

enum NoteType : uint16_t { kNoteText = 1, kNotePicture = 2, kNoteFile = 3 };

struct NoteRecordHeader {
    uint16_t size = kNoteHeaderSize;
    uint16_t flags = 0;
    uint32_t machine = 0;
    uint16_t type = 0;
    uint64_t created = 0;
    uint64_t modified = 0;
    uint32_t colour = 0;
    uint32_t data_length = 0;
};

// One index entry as read; `free` for the all-0xFF pattern.
struct NoteEntry {
    uint64_t offset = 0;
    uint16_t flags = 0;
    bool free = true;
    bool deleted() const { return !free && (flags & kNoteEntryDeleted) != 0; }
};

void encode_note_header(const NoteRecordHeader& header, uint8_t out[kNoteHeaderSize]);
// False when the size field is not 34.
bool decode_note_header(const uint8_t in[kNoteHeaderSize], NoteRecordHeader* header);
// A header that can belong to a stored record: size 34 and a known type.
bool note_header_plausible(const NoteRecordHeader& header);

void encode_note_entry(const NoteEntry& entry, uint8_t out[kNoteEntrySize]);
NoteEntry decode_note_entry(const uint8_t in[kNoteEntrySize]);
// The same through the entry's eight bytes read as a little-endian number.
uint64_t note_entry_value(const NoteEntry& entry);
NoteEntry note_entry_from_value(uint64_t value);

inline uint32_t read_u32_le(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void write_u32_le(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
