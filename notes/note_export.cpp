/*
 * Writes every note in the store's current list to a UTF-8 text file, in the list's present order.
 * write_one emits one bracketed header line per note, with the creation and modification times,
 * the type name and the colour. The body follows: text notes as stored, file references as their
 * path, and pictures as a one-line summary. Three line breaks follow each note. export_notes
 * writes into a work file beside the target and replaces the target only after every note was
 * written and the close succeeded.
 */
#include <cstdio>
#include <cstdlib>

#include "core/clock.h"
#include "core/files.h"
#include "core/text.h"
#include "notes/note_picture.h"
#include "notes/note_store.h"
#include "notes/note_view.h"

namespace {

// "<<<<< [创建时间：...]  [修改时间：...]  [type]  [colour] >>>>>" and the content.
bool write_one(TextFileWriter* out, NoteStore* store, int index) {
    NoteRecordHeader header;
    uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!read_note_content(store, index, &header, &data, &length)) return false;
    // Takes over the data block so it is freed on every return below.
    HeapPtr owned(data);
    wchar_t created[40], modified[40], colour[16], head[200];
    // A time that cannot be formatted shows as a question mark instead of failing the note.
    if (format_file_date_time(file_time_from_value(header.created), true, created) < 0) text_copy(created, L"?");
    if (format_file_date_time(file_time_from_value(header.modified), true, modified) < 0) text_copy(modified, L"?");
    format_note_colour(header, true, colour);
    _snwprintf(head, 200, L"<<<<< [\x521B\x5EFA\x65F6\x95F4\xFF1A%ls]  [\x4FEE\x6539\x65F6\x95F4\xFF1A%ls]  [%ls]  [%ls] >>>>>\r\n",
               created, modified, note_type_name(header.type), colour);
    head[199] = 0;
    if (!out->write(head)) return false;
    // The picture bytes themselves are not exported; the line gives the decoded size, such as 640
    // x 480, or says that decoding failed, along with the stored byte count.
    if (header.type == kNotePicture) {
        NotePicture picture;
        wchar_t line[100];
        if (decode_picture(data, length, &picture)) {
            _snwprintf(line, 100, L"[picture %d x %d, %u bytes PNG]", picture.width, picture.height, length);
        } else {
            _snwprintf(line, 100, L"[picture that cannot be decoded, %u bytes]", length);
        }
        line[99] = 0;
        if (!out->write(line)) return false;
    } else if (!out->write(reinterpret_cast<const wchar_t*>(data), int(length / sizeof(wchar_t)))) {
        return false;
    }
    return out->write(L"\r\n\r\n\r\n");
}

}  // namespace

bool export_notes(NoteStore* store, const wchar_t* path) {
    if (!store->is_open || !path) return false;
    wchar_t work[kPathUnits];
    if (_snwprintf(work, kPathUnits, L"%ls.tmp", path) >= kPathUnits - 1) return false;
    work[kPathUnits - 1] = 0;
    TextFileWriter out;
    if (!out.open(nullptr, work, TextFileWriter::kUtf8)) return false;
    // note_list packs out deleted items first, so only current notes are written.
    GrowArray<NoteListItem>& list = note_list(store);
    bool ok = true;
    // The loop stops at the first note that fails to write.
    for (int i = 0; i < list.count && ok; ++i) ok = write_one(&out, store, int(list[i].index));
    // close runs even after a failed write, so the handle is released before the work file is
    // deleted.
    ok = out.close() && ok;
    // On any failure the work file is removed and the existing target file is left as it was.
    if (!ok || !replace_file(work, path)) {
        DeleteFileW(work);
        return false;
    }
    return true;
}
