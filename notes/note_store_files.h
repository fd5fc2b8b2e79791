// Helpers the parts of the store share: paths inside the notes folder, single
// entries, the commit-point flush, backups and the recovery of a compaction.
#pragma once

#include <windows.h>

#include "notes/note_store.h"

// A seek then a transfer: the store's handles serve one thread, and positioned
// transfers on synchronous handles are the slow path on some systems.
bool note_read_at(HANDLE file, int64_t offset, void* data, int64_t length);
bool note_write_at(HANDLE file, int64_t offset, const void* data, int64_t length);
// Reads from the data file through the store's window (small reads) or directly.
bool read_note_bytes(NoteStore* store, int64_t offset, void* data, int64_t length);
// Drops the window: the bytes under it changed or the file was replaced.
void forget_note_window(NoteStore* store);

bool note_store_path(const NoteStore* store, const wchar_t* name, wchar_t out[kPathUnits]);
// FlushFileBuffers when the store is durable.
bool flush_note_file(const NoteStore* store, HANDLE file);
bool read_note_entry(NoteStore* store, int index, NoteEntry* entry);
// One aligned 8-byte write, flushed when durable.
bool write_note_entry(NoteStore* store, int index, const NoteEntry& entry);

// Finishes a committed compaction ("new-file2.dat" present) or drops the work files
// of an uncommitted one. False when a committed one cannot be finished.
bool finish_interrupted_compaction(const NoteStore* store);
// Moves generations 2..5 down by one (dropping 1), then copies the open files to 5.
void rotate_note_backups(NoteStore* store);
// Sets damage->good_backup to the newest generation that checks out.
void find_good_backup(const wchar_t* folder, NoteDamage* damage);
