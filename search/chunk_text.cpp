/*
 * Produces the text a result row shows. read_display_text tries the drive's text cache under the
 * index lock, then falls back to an in-process reader outside the lock. DocumentTextCache holds
 * the last document read and reuses it while the same drive and record are asked for. chunk_text
 * cuts one chunk from that held text. ChunkStore keeps copies of chunks a search already read,
 * looked up by drive, record and chunk. row_chunk tries the store first and falls back to
 * chunk_text.
 */
#include "search/chunk_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/buffers.h"
#include "core/locks.h"
#include "core/files.h"
#include "core/text.h"
#include "index/drives/data_root.h"
#include "index/drives/drive_hooks.h"
#include "index/drives/drive_index.h"
#include "index/names/name_records.h"
#include "index/words/text_cache.h"
#include "search/ranking.h"

const wchar_t* text_missing_reason(TextMissing why) {
    switch (why) {
    case TextMissing::kNothing:
        return L"its text was read";
    case TextMissing::kNoRecord:
        return L"its index record cannot be read";
    case TextMissing::kNotCached:
        return L"its text is not cached and cannot be read in process";
    case TextMissing::kDriveAbsent:
        return L"its text is not cached and its drive is not mounted";
    case TextMissing::kOutOfMemory:
        return L"out of memory";
    }
    return L"";
}

// *why starts as kNoRecord, so every return before the cache check reports an unreadable record.
TextOrigin read_display_text(CRITICAL_SECTION* index_lock, DriveIndex* drive, int32_t record, const wchar_t* path,
                             wchar_t* buffer, int capacity, int* length, TextMissing* why) {
    *length = 0;
    *why = TextMissing::kNoRecord;
    if (!drive || !buffer || capacity <= 0) return TextOrigin::kNone;
    buffer[0] = 0;
    {
        ScopedLock lock(index_lock);
        if (!drive->files.record_table.is_open() || !drive->files.name_store.is_open()) return TextOrigin::kNone;
        RecordView view;
        if (!read_record(record, drive->files.record_table.handle, drive->files.name_store.handle, &view) ||
            view.content_segment_pos < 0)
            return TextOrigin::kNone;
        // A damaged entry reads as none: the file itself may still be readable.
        if (view.text_offset_pos >= 0 && view.text_offset >= 0 && drive->text_cache.is_open() &&
            text_cache_read(drive->text_cache.handle, view.text_offset, buffer, capacity, length) && *length > 0) {
            *why = TextMissing::kNothing;
            return TextOrigin::kCached;
        }
    }
    *length = 0;
    if (!drive->present) {
        *why = TextMissing::kDriveAbsent;
        return TextOrigin::kNone;
    }
    *why = TextMissing::kNotCached;
    DocumentTextSource source = drive->hooks ? drive->hooks->document_text : nullptr;
    int got = 0;
    // A source that reports no units counts as no text, just like a failed call.
    if (!source || !path || !source(path, true, buffer, capacity, &got) || got <= 0) {
        buffer[0] = 0;
        return TextOrigin::kNone;
    }
    *length = got < capacity ? got : capacity;
    if (*length < capacity) buffer[*length] = 0;
    *why = TextMissing::kNothing;
    return TextOrigin::kInProcess;
}

DocumentTextCache::~DocumentTextCache() { std::free(text); }

void DocumentTextCache::forget() {
    drive = -1;
    record = -1;
    length = 0;
    origin = TextOrigin::kNone;
    missing = TextMissing::kNothing;
}

// The buffer is allocated once and kept across documents; forget does not release it.
bool DocumentTextCache::reserve() {
    if (text) return true;
    // One terminator past the room the text may fill.
    text = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * (size_t(kDisplayTextUnits) + 1)));
    if (!text) missing = TextMissing::kOutOfMemory;
    return text != nullptr;
}

bool DocumentTextCache::load(CRITICAL_SECTION* index_lock, DriveIndex* index, int drive_number, int32_t record_number,
                             const wchar_t* path, int limit) {
    // A limit of zero or less, or one above the buffer, means the whole text.
    if (limit <= 0 || limit > kDisplayTextUnits) limit = kDisplayTextUnits;
    // The held text is reused when it is complete or was read with at least this limit. After a
    // load with limit 2000 that filled all 2000 units, a request for 1000 reuses it, while a
    // request for 5000 reads again.
    if (text && drive == drive_number && record == record_number && (complete || limit <= limit_)) return true;
    forget();
    if (!reserve()) return false;
    origin = read_display_text(index_lock, index, record_number, path, text, limit, &length, &missing);
    // length never exceeds limit, which is at most kDisplayTextUnits, so the extra unit from
    // reserve always has room.
    text[length] = 0;
    // Text shorter than the limit means the document ended. A full-size load counts as complete
    // because no more could be held.
    complete = length < limit || limit == kDisplayTextUnits;
    limit_ = limit;
    drive = drive_number;
    record = record_number;
    ++reads;
    return true;
}

// Chunk k ends no later than kChunkStep·k + kUnitMaxChars. The product is formed in 64 bits and
// capped at the buffer size, and a negative chunk is treated as chunk 0.
int chunk_prefix_units(int chunk) {
    int64_t units = int64_t(kChunkStep) * (chunk < 0 ? 0 : chunk) + kUnitMaxChars;
    return units < kDisplayTextUnits ? int(units) : kDisplayTextUnits;
}

// Only the counts are reset, so both arrays keep their memory for the next search.
void ChunkStore::clear() {
    entries_.count = 0;
    pool_.count = 0;
    sorted_ = true;
}

bool ChunkStore::keep(int drive, int32_t record, int chunk, const wchar_t* text, int length, TextMissing missing) {
    if (!text) length = 0;
    // The budget is checked before anything grows. A null text is stored as a zero-length entry
    // that records only why the text is missing.
    if (length < 0 || pool_.count + length > kBudgetUnits) return false;
    if (!entries_.grow(1) || (length > 0 && !pool_.grow(length))) return false;
    StoredChunk entry{drive, record, chunk, pool_.count, length, missing};
    if (length > 0) std::memcpy(pool_.data + pool_.count, text, sizeof(wchar_t) * size_t(length));
    pool_.count += length;
    if (entries_.count > 0) {
        const StoredChunk& last = entries_.data[entries_.count - 1];
        // Any entry that does not come strictly after the last one by drive, then record, marks
        // the list unsorted. That includes a second chunk of the same record.
        if (last.drive > drive || (last.drive == drive && last.record >= record)) sorted_ = false;
    }
    entries_.data[entries_.count++] = entry;
    return true;
}

const StoredChunk* ChunkStore::find(int drive, int32_t record, int chunk) {
    auto before = [](const StoredChunk& a, const StoredChunk& b) {
        if (a.drive != b.drive) return a.drive < b.drive;
        return a.record < b.record;
    };
    // Sorting is deferred to the first lookup after new entries. stable_sort moves only entries,
    // so the pool offsets stay valid, and chunks of one record keep the order they were added in.
    if (!sorted_) {
        std::stable_sort(entries_.data, entries_.data + entries_.count, before);
        sorted_ = true;
    }
    StoredChunk key{drive, record, 0, 0, 0, TextMissing::kNothing};
    const StoredChunk* end = entries_.data + entries_.count;
    // lower_bound finds the first entry of the record. The walk then checks each of that record's
    // entries for the chunk.
    for (const StoredChunk* e = std::lower_bound(static_cast<const StoredChunk*>(entries_.data), end, key, before);
         e < end && e->drive == drive && e->record == record; ++e)
        if (e->chunk == chunk) return e;
    return nullptr;
}

int chunk_text(const wchar_t* path, DataRoot* root, int drive, int32_t record, int chunk, wchar_t* buffer,
               DocumentTextCache* cache) {
    if (!buffer) return 0;
    buffer[0] = 0;
    if (!root || !cache || drive < 0 || drive >= root->drive_count || !root->drives[drive] || chunk < 0) return 0;
    if (!cache->load(&root->index_lock, root->drives[drive], drive, record, path)) return 0;
    // A chunk past the text returns 0 while missing stays kNothing from the successful load. kNone
    // returns 0 with the reason load recorded.
    if (cache->origin == TextOrigin::kNone || chunk >= chunk_count(cache->length)) return 0;
    int start = 0, count = 0;
    chunk_span(cache->length, chunk, &start, &count);
    if (count <= 0) return 0;
    // The cap keeps the copy plus its terminator within kChunkBufferUnits.
    if (count > kUnitMaxChars) count = kUnitMaxChars;
    std::memcpy(buffer, cache->text + start, sizeof(wchar_t) * size_t(count));
    buffer[count] = 0;
    return count;
}

int name_text(const wchar_t* path, wchar_t* buffer) {
    if (!buffer) return 0;
    buffer[0] = 0;
    if (!path) return 0;
    const wchar_t* name = path_file_name(path);
    text_copy_n(buffer, kPathUnits, name);
    return text_length(buffer);
}

int row_chunk(RowChunkSource* source, const ResultRow& row, wchar_t* buffer, TextMissing* missing) {
    *missing = TextMissing::kNothing;
    buffer[0] = 0;
    if (!source || !row.path) return 0;
    // A stored entry answers even with length 0, so a recorded missing reason is reported without
    // reading the document. Pool text is not terminated, so the terminator is added here.
    if (const StoredChunk* kept = source->store ? source->store->find(row.drive, row.record, row.unit) : nullptr) {
        *missing = kept->missing;
        std::memcpy(buffer, source->store->text_of(*kept), sizeof(wchar_t) * size_t(kept->length));
        buffer[kept->length] = 0;
        return kept->length;
    }
    int n = chunk_text(row.path, source->root, row.drive, row.record, row.unit, buffer, source->cache);
    // missing is taken from the cache only for an empty result. For a chunk beyond the text, the
    // cache still says kNothing.
    if (n == 0 && source->cache) *missing = source->cache->missing;
    return n;
}

wchar_t* row_chunk_text(void* context, const ResultRow& row, int* length) {
    *length = 0;
    // The chunk is built on the stack, and only its exact length is copied to the heap for the
    // caller.
    wchar_t chunk[kChunkBufferUnits];
    TextMissing missing;
    int n = row_chunk(static_cast<RowChunkSource*>(context), row, chunk, &missing);
    if (n <= 0) return nullptr;
    *length = n;
    return text_dup_n(chunk, n);
}
