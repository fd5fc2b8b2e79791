// Name index maintenance: the file-name index of a drive changed record by record
// after the full build, as the watcher and the crawl report changes.
//
// Records are added, refreshed, renamed or moved and deleted in place:
// - a new or grown record is appended at the end of the name store and its summary
//   (re)written at its record number; a record that does not grow is rewritten in
//   place. Replaced and deleted bytes are counted in the store's dead-byte header.
// - deleted records keep their number, marked deleted, and their slot goes to the
//   free-slot list; the next addition reuses the last freed slot first.
// - hash groups ("file4.idx") and children lists ("file5.idx") that a change touches
//   are loaded into the drive's modified-group and modified-list caches
//   (name_caches.h), changed in memory and consulted by every reader until
//   flush_groups / flush_lists write them back (cache_flush.cpp).
// The whole-file rewrites (compaction of the name store and the text cache, the
// hash and children index rebuilds) are in store_compaction.cpp.
//
// Paths are full disk paths with a drive letter ("C:\a\b.txt"), or, for a drive
// whose DriveIndex::disk_root is set (tests, benchmarks), paths under that folder.
// Every function runs under the index lock, on the drive's open files, and reports
// success as a bool; a failure leaves the index readable.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/buffers.h"
#include "index/drives/drive_index.h"

// The flush pace of the indexer (per drive with modified caches) and the compaction
// thresholds it passes to compact_store and compact_text_cache.
constexpr int64_t kCacheFlushIntervalMs = 120000;
constexpr int kCompactionMinKb = 200;
constexpr int kCompactionMinPercent = 30;
constexpr int64_t kRebuildIntervalMs = 86400000;
constexpr int64_t kRebuildRetryMs = 600000;
constexpr int64_t kFirstRebuildMs = 7200000;

// The index path ("X:\a\b.txt") of a disk path of the drive into out (kPathUnits
// units); false when the path is not on the drive or does not fit.
bool index_path_of(const DriveIndex* drive, const wchar_t* path, wchar_t* out);
// The disk path of an index path ("X:\..." or any letter) into out (kPathUnits).
bool disk_path_of(const DriveIndex* drive, const wchar_t* index_path, wchar_t* out);

// The record of a disk path through the caches, -1 when absent, -2 for a path that
// is not the drive's; along (optional) gets the records found on the way.
int32_t find_record(DriveIndex* drive, const wchar_t* path, GrowArray<int32_t>* along = nullptr);
// The children of a folder record through the caches, runs expanded (kChildIsFolder
// set for folders). False when the folder is unreadable or its list damaged.
bool list_children(DriveIndex* drive, int32_t folder, GrowArray<uint32_t>* children);

// Adds the path and every missing folder above it (the first missing component
// first). When the whole path exists nothing changes. queue_contents: a new folder,
// or an existing one, has its contents queued as additions through the drive's
// queue_folder_contents hook. is_new tells whether a record was written for the
// last component; record gets its number. False when a component cannot be read on
// disk (nothing is written for it) or a write fails.
bool add_path(DriveIndex* drive, const wchar_t* path, bool queue_contents, bool* is_new, int32_t* record);
// Adds one entry that a listing of a folder found, under that folder's record and
// with the listing's data, without looking its name up first: a folder may hold
// names that differ only in case, or (as a system that shows foreign names in a
// short form may list them) the same name twice, and each is an entry of its own, as
// the full build records it. record gets the new number. False when the name does
// not fit a record or a write fails (nothing is linked then).
bool add_listed_entry(DriveIndex* drive, int32_t parent, const wchar_t* name, int name_length,
                      const WIN32_FILE_ATTRIBUTE_DATA& data, int32_t* record);
// Reads the path's attributes, size and times again: a path gone from disk has its
// record deleted (recursive); a changed size or time rebuilds the record under the
// same number (the content of a document becomes pending again). A path without a
// record is not an error: nothing changes and true is returned.
bool refresh_path(DriveIndex* drive, const wchar_t* path);
// refresh_path for a record already found; known (optional) is the entry's data as
// a listing gave it, so that the file is not looked at again. A last component of
// path that differs from the record's name in the case of a-z only is the entry's
// name now: the record takes it (and waits for a new name segment).
bool refresh_record(DriveIndex* drive, int32_t record, const wchar_t* path, const WIN32_FILE_ATTRIBUTE_DATA* known);
// Renames or moves the record of old_path to new_path (the record keeps its number;
// a missing parent folder is added first); without a record for old_path the new
// path is added with its contents queued.
bool rename_path(DriveIndex* drive, const wchar_t* old_path, const wchar_t* new_path);
// Deletes a record (with recursive and a folder: its whole subtree first). A record
// already deleted is left alone (true).
bool delete_record(DriveIndex* drive, int32_t record, bool recursive);
// delete_record for the record of a path; a path without a record gives true.
bool delete_path(DriveIndex* drive, const wchar_t* path, bool recursive);

// The media test of a record (gif, tif, tiff: several frames; dat: a RIFF/CDXA disc
// video): decodes outside the lock, then under index_lock (may be null) sets the
// media-checked summary flag and the record's two media flags. False when the
// record is deleted, checked already, not a media type, a folder or gone.
bool media_test(DriveIndex* drive, CRITICAL_SECTION* index_lock, int32_t record, const wchar_t* path);
// The frame count of a picture through the platform's imaging component; -1 when
// it cannot be decoded.
int picture_frame_count(const wchar_t* path);

// Writes the modified groups / lists back into "file4.idx" / "file5.idx". With
// release the cache is freed afterwards. A group or list whose write fails stays in
// the cache (the next flush tries again) and false is returned.
bool flush_groups(DriveIndex* drive, bool release);
bool flush_lists(DriveIndex* drive, bool release);
// The name store's dead bytes counted since the last flush, into its header.
bool flush_store_dead(DriveIndex* drive);
// Both caches and the store's dead bytes flushed (the indexer's two-minute step and the hook at close).
bool flush_name_caches(DriveIndex* drive, bool release);
// Drops both caches unwritten (a drive whose files are dropped or rebuilt).
void free_name_caches(DriveIndex* drive);
// True while a cache holds modified groups or lists.
bool name_caches_dirty(const DriveIndex* drive);

// Rewrites the name store without its dead bytes when it is at least min_kb KB and
// at least min_percent of it is dead. True when compacted or not needed; false when
// stopped or failed (the old files stay).
bool compact_store(DriveIndex* drive, HANDLE stop_event, int min_kb, int min_percent);
// Rebuilds "file4.idx" / "file5.idx" from every record (caches flushed first).
bool rebuild_hash_index(DriveIndex* drive, HANDLE stop_event);
bool rebuild_children(DriveIndex* drive, HANDLE stop_event);
// Rewrites "file9.dat" with the entries records still use, under the same
// thresholds as compact_store.
bool compact_text_cache(DriveIndex* drive, HANDLE stop_event, int min_kb, int min_percent);

// The indexer's flush round of one drive, under the index lock (taken without
// waiting): due when the caches hold changes and the last flush is at least
// kCacheFlushIntervalMs ago (a drive seen for the first time starts its wait now).
// The round flushes both caches, compacts the name store, rebuilds the hash and
// children indexes when the next-compaction time is reached (then a day later, or
// 10 minutes after a failure; a first round sets it 2 hours ahead), compacts the
// text cache and flushes the five files to disk. False when the round is not due or
// a step failed (the round still sets the last-flush time).
bool flush_round_due(DriveIndex* drive, int64_t now);
bool flush_round(DriveIndex* drive, HANDLE stop_event, int64_t now);

// After an unclean end: the caches (if any) dropped, the hash index and the
// children index rebuilt from the records, the extension buckets from the record
// table. The changes of the last moments before the end are then all reachable.
bool repair_name_links(DriveIndex* drive, HANDLE stop_event);

// The name-maintenance entries of the drive hooks (flush_caches, free_caches,
// repair_name_links); the data root installs them with the word-index hooks.
struct DriveHooks;
void install_maintenance_hooks(DriveHooks* hooks);
