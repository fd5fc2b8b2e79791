// The notes store: an index file of fixed-size entries and an append-only data file
// of note records (layout in note_format.h), five backup generations, the in-memory
// list of live notes and the view cache.
//
// Crash safety. Every change is ordered so that a process killed at any instant
// leaves files that open with every note whose operation had returned:
// - a record is appended (and, when durable, flushed) before any entry points at it,
//   so an entry never points at a half-written record; a record whose entry was not
//   written yet is unreachable space that the next compaction drops;
// - an entry changes by one aligned 8-byte write, which no kill can tear;
// - an edit writes the new note (with the old creation time already in its record)
//   before the old entry is marked deleted: a kill in between leaves both, never none;
// - compaction writes the new data and index under work names, commits by renaming
//   the index work file to "new-file2.dat", then replaces the two files; an open
//   that finds "new-file2.dat" finishes the replacement, one that finds only the
//   uncommitted work files deletes them.
// Opening checks every entry against its record. A store that no crash of ours can
// leave behind (an entry pointing outside the data file or at something that is not
// a record, an index of odd size, a lost data file) is reported as damaged together
// with the newest backup generation that checks out; nothing is written then.
//
// All operations run on one thread. The writer opens the files without write
// sharing, so a second writer fails; read-only opens share with it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/buffers.h"
#include "core/files.h"
#include "notes/note_format.h"

// One live note in memory (20 bytes). Times are seconds since 1900 in 40 bits.
#pragma pack(push, 1)
struct NoteListItem {
    uint16_t flags;
    uint32_t index;
    uint8_t created[5];
    uint8_t modified[5];
    int32_t match;
};
#pragma pack(pop)
static_assert(sizeof(NoteListItem) == 20, "a list item is 20 bytes");

constexpr uint16_t kNoteItemSelected = 1;
constexpr uint16_t kNoteItemTall = 2;
// Set on an item whose note was deleted until the list is packed.
constexpr uint16_t kNoteItemGone = 0x8000;

uint64_t note_item_time(const uint8_t stored[5]);
void set_note_item_time(uint8_t stored[5], uint64_t file_time);

// Why a store did not open.
enum NoteOpenStatus {
    kNoteOpened = 0,
    kNoteNoFolder = 1,     // the folder could not be made or found
    kNoteInUse = 2,        // another program writes the store
    kNoteDamaged = 3,      // see NoteDamage
    kNoteIoError = 4,      // a read or write of the files failed
    kNoteUnfinished = 5,   // an interrupted compaction could not be finished
};

struct NoteDamage {
    int64_t bad_entries = 0;     // entries that point at no readable record
    int64_t first_bad_index = -1;
    bool index_size_odd = false;
    bool data_missing = false;   // entries exist but the data file is missing or cut
    bool index_missing = false;  // records exist but the index file is missing
    int good_backup = 0;         // newest backup generation that checks out, or 0
    FILETIME good_backup_time{};  // when that generation was written
};

struct NoteOpenOptions {
    const wchar_t* folder = nullptr;  // null: the user's notes folder
    bool read_only = false;           // no backups, no writes, shares with a writer
    bool rotate_backups = true;       // writers only
    bool salvage = false;             // open a damaged store, skipping what is unreadable
    bool durable = true;              // flush the files at every commit point
};

class NoteViewCache;

class NoteStore {
public:
    wchar_t folder[kPathUnits] = {};
    FileHandle index_file;
    FileHandle data_file;
    // The index as on disk, one little-endian entry each (8 bytes per entry): this
    // program is the store's only writer, so the copy stays true.
    GrowArray<uint64_t> entries{0, 1024};
    // The last block read from the data file: listing reads records in file order.
    uint8_t* window = nullptr;
    int64_t window_start = 0;
    int64_t window_length = 0;
    int64_t entry_count = 0;
    int64_t data_size = 0;
    uint32_t dead_bytes = 0;
    uint32_t machine = 0;
    bool is_open = false;
    bool read_only = false;
    bool durable = true;
    // The list of live notes, in index order until the owner sorts it.
    GrowArray<NoteListItem> list{0, 100};
    bool list_in_index_order = true;
    int gone_items = 0;
    // Positions in the list of the window's visible page (tall flags are set there).
    int visible_first = 0;
    int visible_count = 0;
    // Pictures at least this high (pixels) are tall; 0: none is.
    int tall_height = 0;
    NoteViewCache* views = nullptr;

    int status = kNoteOpened;
    DWORD last_error = 0;
    NoteDamage damage;
    int64_t skipped_notes = 0;   // unreadable notes passed over by a salvage open

    NoteStore();
    NoteStore(const NoteStore&) = delete;
    NoteStore& operator=(const NoteStore&) = delete;
    virtual ~NoteStore();
};

// "<application data>\iKorvex\note.dat".
bool notes_folder_path(wchar_t out[kPathUnits]);
// The serial of the fixed drive that holds the Windows folder, else 0.
uint32_t note_machine_id();

bool open_note_store(NoteStore* store, const NoteOpenOptions& options = NoteOpenOptions());
void close_note_store(NoteStore* store);

// The byte offset of the record's data, or -1 (free, deleted, unreadable).
int64_t read_note_header(NoteStore* store, int index, NoteRecordHeader* header_out, uint16_t* flags_out);
// Reads up to max_bytes (-1: all) of the note's data into a new heap block (freed by
// the caller); *length_out gets the bytes read. False for an unreadable note.
bool read_note_data(NoteStore* store, int index, NoteRecordHeader* header_out, uint8_t** data_out,
                    uint32_t* length_out, int64_t max_bytes = -1);

// Appends a record and points an entry at it (-1: a new entry). Returns the index or -1.
int write_note(NoteStore* store, int index, int type, const void* data, uint32_t length);
// The same with the creation time, colour and colour flag of another note's header
// (null: a new note). Replacing the record of a live entry keeps that note's.
int write_note_like(NoteStore* store, int index, int type, const void* data, uint32_t length,
                    const NoteRecordHeader* like);
bool delete_note(NoteStore* store, int index, bool free_entry);
bool set_note_colour(NoteStore* store, int index, bool use_default, uint32_t colour);
// which: 0 created, 1 modified.
bool set_note_time(NoteStore* store, int index, uint64_t file_time, int which);

// Whether the data file is at least minimum_kib KiB and at least minimum_percent of it
// is dead.
bool note_compaction_due(const NoteStore* store, int minimum_kib, int minimum_percent);
// Rewrites the data file without dead records when due; true when it ran and succeeded.
bool compact_note_data(NoteStore* store, int minimum_kib, int minimum_percent);
// The check of the notes window's minute timer: compacts with 1024 KiB and 30 % once
// the user has been away for more than 1,799,999 ms.
constexpr int64_t kNoteIdleBeforeCompaction = 1799999;
bool compact_notes_when_idle(NoteStore* store, int64_t idle_ms);

// Note makers. Each returns the new index or -1.
int add_text_note(NoteStore* store, const wchar_t* text, int length = -1);
int add_file_note(NoteStore* store, const wchar_t* path);
// A new text replaces a text note: the new note keeps the old creation time and
// colour and is written before the old entry is marked deleted. Returns the new
// index or -1.
int edit_text_note(NoteStore* store, int index, const wchar_t* text, int length = -1);

// The list without the items of deleted notes.
GrowArray<NoteListItem>& note_list(NoteStore* store);
// Position of the note's item in the list, or -1.
int find_note_item(NoteStore* store, int index);
// Orders the list by creation or modification time (then by index).
void sort_note_list(NoteStore* store, bool by_modified, bool ascending);

// Backups.
bool note_backup_path(const wchar_t* folder, bool data, int generation, wchar_t out[kPathUnits]);
// Whether a generation's two files form a readable store.
bool note_backup_is_good(const wchar_t* folder, int generation);
// Keeps the current (damaged) files under "file2.dat.damaged-<time>" and
// "file9.dat.damaged-<time>", then puts the generation in their place. The store
// must be closed.
bool restore_note_backup(const wchar_t* folder, int generation);

// Writes every note as UTF-8 text: a head line with the times, type and colour, then
// the text (or the path, or a line describing the picture). Through a work file.
bool export_notes(NoteStore* store, const wchar_t* path);
