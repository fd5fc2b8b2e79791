// The moves of a text-cache compaction ("file9-moves.dat"), so that a kill at any
// moment leaves every record's text field pointing into the cache it was written for.
//
// Compaction writes the new cache under "tmp-file9.dat"; the records' text fields in
// the name store must change to the new offsets in the same step as the file is
// replaced, which no single write can do. So the new field values are written first,
// as one file, through a work file and a replace (whole or absent); then the fields,
// then the cache is replaced, then the moves file is deleted. Opening the drive to
// write finishes a compaction whose moves file is present (finish_text_moves): every
// field is written again and a waiting "tmp-file9.dat" replaces the cache. Without a
// moves file a leftover "tmp-file9.dat" is a compaction cut short before any field
// changed, and is deleted.
//
// "file9-moves.dat", little-endian:
//   0   4  magic "KXTM"
//   4   4  n, the number of fields
//   8  12n n times: i64 position of the field in the name store, i32 its new value
//   ..  4  FNV-1a 32-bit hash of every byte before it
// A file of another length, magic or hash is damaged: nothing is rolled forward from
// it (it can only be a write cut short before any field changed).
#pragma once

#include <windows.h>

#include "index/names/name_build.h"

inline constexpr wchar_t kTextMovesFile[] = L"file9-moves.dat";
inline constexpr wchar_t kTextMovesWorkFile[] = L"tmp-file9-moves.dat";

// Writes and flushes the moves file of count fields. False when it cannot be written
// (nothing may change then).
bool write_text_moves(const wchar_t* folder, const StoreField* fields, int count);
// Finishes or clears whatever a compaction left in the drive folder (the name store
// open for writing, the cache closed). False when a pending compaction could not be
// finished now (the moves file stays for the next opening).
bool finish_text_moves(const wchar_t* folder, HANDLE name_store);
// Deletes the moves file (the compaction is complete or undone).
void delete_text_moves(const wchar_t* folder);
