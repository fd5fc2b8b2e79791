// The small steps every change of name maintenance is made of: writing a record
// into the name store, counting dead bytes, and linking a record into (or out of)
// its extension bucket, hash group and parent's children list through the caches.
// Used by name_maintenance.cpp; every function runs under the index lock.
#pragma once

#include <cstdint>

#include "index/drives/drive_index.h"
#include "index/names/name_caches.h"
#include "index/names/name_records.h"

// Bytes a stored list of count entries takes (varint count and the entries).
int64_t stored_list_bytes(int64_t count);
// Adds to the 4-byte dead-byte count at the start of a file (name store, hash
// index, children index).
bool add_dead_bytes(HANDLE file, int64_t bytes);
int64_t read_dead_bytes(HANDLE file);

// Counts a record's bytes dead in the name store: kept with the caches and added to
// the store's header when they are flushed (the header is read and rewritten once
// per flush, not once per change).
void count_store_dead(DriveIndex* drive, int64_t bytes);

// The record of a view, name and optional field values kept (name not copied).
NameRecord record_from_view(const RecordView& view, const wchar_t* name);
// Appends the record at the end of the name store and writes the summary of record
// n with its offset.
bool append_record(DriveIndex* drive, int32_t n, const NameRecord& record, RecordSummary* summary);
// Writes the record of n anew: in place when it has exactly the old length (so that
// a torn write leaves a record of the old layout), else appended (the summary then
// gets the new offset); the bytes it no longer uses count dead.
bool rewrite_record(DriveIndex* drive, int32_t n, const RecordView& old, const NameRecord& record,
                    RecordSummary* summary);
// Adds the pending flags `waits` to record n, whose summary flags are `flags`, unless
// it has them. A record is marked as waiting for a new segment before it leaves its
// old one: a kill in between leaves it pending (indexed once more), never out of every
// segment with nothing to bring it back.
bool mark_waiting(HANDLE record_table, int32_t n, uint8_t flags, uint8_t waits);

// The cached hash group of key / children list of folder, loaded from the file on
// first use; null when memory is short or the folder cannot be read.
CachedList* cached_group(DriveIndex* drive, uint16_t key);
CachedList* cached_list(DriveIndex* drive, int32_t folder);

// Into / out of the extension bucket (link only), the hash group and the parent's
// children list.
void link_record(DriveIndex* drive, int32_t n, int32_t parent, uint32_t hash, uint8_t record_flags,
                 const RecordSummary& summary);
void unlink_record(DriveIndex* drive, int32_t n, int32_t parent, uint32_t hash, uint8_t record_flags);
// A deleted folder's own children list: counted dead and out of the cache.
void drop_children_list(DriveIndex* drive, int32_t folder, const RecordView& view);
