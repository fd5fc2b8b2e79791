// The view cache: what the notes window shows of a note, built from its record on
// first use and kept for the 50 most recently built notes.
#pragma once

#include <cstdint>

#include "core/files.h"
#include "notes/note_format.h"
#include "notes/note_picture.h"

constexpr int kNoteViewCapacity = 50;
constexpr int kNoteDisplayUnits = 260;
constexpr int kNoteFileDisplayUnits = 100;
constexpr int kNoteFullTextUnits = 0x100000;

class NoteView {
public:
    int index = -1;
    NoteRecordHeader header;
    bool tall = false;
    uint32_t display_colour = kNoteWhite;
    // Types 1 and 3: the first units of the text (a file path shortened).
    wchar_t display_text[kNoteDisplayUnits + 1] = {};
    // Type 2: the decoded picture; empty when decoding failed.
    NotePicture picture;
    bool has_picture = false;
    // Types 1 and 3: the text with a terminator, at most kNoteFullTextUnits units.
    wchar_t* full_text = nullptr;
    int text_length = 0;
    // Type 2: a temporary PNG copy once one was asked for; deleted with the view.
    TempFilePath view_file;

    NoteView() = default;
    NoteView(const NoteView&) = delete;
    NoteView& operator=(const NoteView&) = delete;
    virtual ~NoteView();

    void set_header(const NoteRecordHeader& h);
};

class NoteStore;

class NoteViewCache {
public:
    NoteView* views[kNoteViewCapacity] = {};
    int count = 0;
    // The note shown in the window's pane stays cached.
    int shown_index = -1;

    NoteViewCache() = default;
    NoteViewCache(const NoteViewCache&) = delete;
    NoteViewCache& operator=(const NoteViewCache&) = delete;
    virtual ~NoteViewCache() { clear(); }

    NoteView* find(int index) const;
    void drop(int index);
    void update_header(int index, const NoteRecordHeader& header);
    void clear();
    // Makes room for one more view (dropping the oldest unless it is the shown one).
    void make_room();
};

// A note's data as the window uses it: texts and paths up to kNoteFullTextUnits
// units, pictures whole. The block is the caller's to free.
bool read_note_content(NoteStore* store, int index, NoteRecordHeader* header, uint8_t** data, uint32_t* length);
// "text", "picture" or "file".
const wchar_t* note_type_name(int type);
// "default", or the colour as RRGGBB (with a leading "#" when asked); out: 16 units.
void format_note_colour(const NoteRecordHeader& header, bool with_hash, wchar_t* out);

// The cached view of a note, building it when needed; null for an unreadable note.
NoteView* note_view(NoteStore* store, int index);
// The path of a temporary PNG copy of a picture note's view, written on first use.
const wchar_t* note_view_picture_file(NoteStore* store, NoteView* view);
