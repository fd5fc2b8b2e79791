/*
 * Converts record headers and index entries to and from their fixed little-endian byte layouts.
 * Each field is written at a fixed offset, so the result depends on neither struct padding nor
 * host byte order. Index entries can also pass as one 64-bit number built from their eight bytes,
 * which is how the store keeps them in memory.
 */
#include "notes/note_format.h"

namespace {

uint64_t read_le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    // Builds the value from the highest byte down: bytes 34 12 read with bytes 2 give 0x1234.
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void write_le(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

void encode_note_header(const NoteRecordHeader& h, uint8_t out[kNoteHeaderSize]) {
    write_le(out + 0, h.size, 2);
    write_le(out + 2, h.flags, 2);
    write_le(out + 4, h.machine, 4);
    write_le(out + 8, h.type, 2);
    write_le(out + 10, h.created, 8);
    write_le(out + 18, h.modified, 8);
    write_le(out + 26, h.colour, 4);
    write_le(out + 30, h.data_length, 4);
}

bool decode_note_header(const uint8_t in[kNoteHeaderSize], NoteRecordHeader* h) {
    h->size = uint16_t(read_le(in + 0, 2));
    h->flags = uint16_t(read_le(in + 2, 2));
    h->machine = uint32_t(read_le(in + 4, 4));
    h->type = uint16_t(read_le(in + 8, 2));
    h->created = read_le(in + 10, 8);
    h->modified = read_le(in + 18, 8);
    h->colour = uint32_t(read_le(in + 26, 4));
    h->data_length = uint32_t(read_le(in + 30, 4));
    // All the other fields are filled even when this returns false.
    return h->size == kNoteHeaderSize;
}

bool note_header_plausible(const NoteRecordHeader& h) {
    return h.size == kNoteHeaderSize && h.type >= kNoteText && h.type <= kNoteFile;
}

void encode_note_entry(const NoteEntry& e, uint8_t out[kNoteEntrySize]) {
    if (e.free) {
        for (int i = 0; i < kNoteEntrySize; ++i) out[i] = 0xFF;
        return;
    }
    // Only the low 48 bits of the offset fit in bytes 0 to 5.
    write_le(out, e.offset & kNoteOffsetMask, 6);
    write_le(out + 6, e.flags, 2);
}

NoteEntry decode_note_entry(const uint8_t in[kNoteEntrySize]) {
    NoteEntry e;
    bool all_ff = true;
    for (int i = 0; i < kNoteEntrySize; ++i) all_ff = all_ff && in[i] == 0xFF;
    e.free = all_ff;
    // A free entry keeps offset 0 and flags 0.
    if (all_ff) return e;
    e.offset = read_le(in, 6);
    e.flags = uint16_t(read_le(in + 6, 2));
    return e;
}

// A free entry becomes 0xFFFFFFFFFFFFFFFF, and note_entry_from_value turns that value back into a
// free entry.
uint64_t note_entry_value(const NoteEntry& entry) {
    uint8_t bytes[kNoteEntrySize];
    encode_note_entry(entry, bytes);
    return read_le(bytes, kNoteEntrySize);
}

NoteEntry note_entry_from_value(uint64_t value) {
    uint8_t bytes[kNoteEntrySize];
    write_le(bytes, value, kNoteEntrySize);
    return decode_note_entry(bytes);
}
