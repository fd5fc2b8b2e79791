/*
 * Checks text and path arguments and turns them into stored notes of the matching type, each as a
 * new index entry. Editing a text note writes a new note that carries over the old note's creation
 * time, flags and colour. Only then is the old note marked deleted.
 */
#include "core/text.h"
#include "notes/note_store.h"

namespace {

// Caps the length so its byte count fits a signed 32-bit size; with 2-byte wide characters that is
// 1073741823 units.
bool text_fits(int length) { return length >= 0 && length <= int(0x7FFFFFFF / sizeof(wchar_t)); }

}  // namespace

int add_text_note(NoteStore* store, const wchar_t* text, int length) {
    if (!text) return -1;
    // A negative length means measure up to the terminator.
    if (length < 0) length = text_length(text);
    if (!text_fits(length)) return -1;
    return write_note(store, -1, kNoteText, text, uint32_t(length) * sizeof(wchar_t));
}

int add_file_note(NoteStore* store, const wchar_t* path) {
    const int length = text_length(path);
    if (length == 0 || length > kMaxPathLength) return -1;
    return write_note(store, -1, kNoteFile, path, uint32_t(length) * sizeof(wchar_t));
}

int edit_text_note(NoteStore* store, int index, const wchar_t* text, int length) {
    if (!text) return -1;
    if (length < 0) length = text_length(text);
    if (!text_fits(length)) return -1;
    NoteRecordHeader old_header;
    if (read_note_header(store, index, &old_header, nullptr) < 0 || old_header.type != kNoteText) return -1;
    // New note first: a crash before the old one is marked deleted leaves both.
    const int new_index =
        write_note_like(store, -1, kNoteText, text, uint32_t(length) * sizeof(wchar_t), &old_header);
    if (new_index < 0) return -1;
    // The new note stays even when the delete fails; the error is kept and the new index is still
    // returned.
    if (!delete_note(store, index, false)) store->last_error = GetLastError();
    return new_index;
}
