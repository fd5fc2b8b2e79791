// The text a content row shows: the characters of one chunk of a document, read for
// display and for the true-match test, never extracted for them.
//
// A document's text comes from its drive's text cache "file9.dat" when the record has
// an entry there, else from the in-process routes of text extraction (plain text,
// HTML, XML, web archives, mail: the drive hooks' document text source with
// in_process_only). Types that only the Textor helper (or the rich-edit conversion)
// can read have no text here until the indexer has cached it. Nothing is written:
// neither a new cache entry nor a pending flag changes, so a search never alters the
// index it reads.
//
// Chunks follow the content index's chunk rule (tokenizer.h, chunk_span): chunk k
// starts at 1,024 k and is at most 1,124 characters long; a short last chunk is
// moved back to 200 characters. A chunk index beyond the current text (the document
// changed since it was indexed) gives an empty chunk.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/buffers.h"
#include "index/words/tokenizer.h"

class DataRoot;
class DriveIndex;

// Where a document's text came from.
enum class TextOrigin : uint8_t {
    kNone,        // no text: see TextMissing
    kCached,      // the drive's text cache
    kInProcess,   // read from the file by an in-process route
};

// Why a document has no text for display.
enum class TextMissing : uint8_t {
    kNothing,       // it has text
    kNoRecord,      // the record cannot be read or has no content field
    kNotCached,     // no cache entry, and no in-process route read the file (a type only
                    // the extractor reads, or a file that cannot be read now)
    kDriveAbsent,   // no cache entry, and the drive is not mounted
    kOutOfMemory,
};

// A short phrase for the output ("its text is not cached and cannot be read
// in process").
const wchar_t* text_missing_reason(TextMissing why);

// Room of the one-document text buffer: 0xC00000 bytes.
inline constexpr int kDisplayTextUnits = 0xC00000 / 2;
// A chunk buffer: the longest chunk and its terminator.
inline constexpr int kChunkBufferUnits = kUnitMaxChars + 1;

// Reads the document's text as described above into buffer (capacity units,
// terminated when room is left). The record is read under index_lock (may be null);
// the file itself is read outside it. path: the full path with the drive's current
// letter. Returns the origin; kNone with *why set when there is no text.
TextOrigin read_display_text(CRITICAL_SECTION* index_lock, DriveIndex* drive, int32_t record, const wchar_t* path,
                             wchar_t* buffer, int capacity, int* length, TextMissing* why);

// The text of the document last read, for the rows of one result list (used on one
// thread). Reading another document replaces it.
class DocumentTextCache {
public:
    int drive = -1;
    int32_t record = -1;
    wchar_t* text = nullptr;   // kDisplayTextUnits units, allocated on first use
    int length = 0;
    // The text held is the document's whole text (up to kDisplayTextUnits), not only
    // the start that a limited load asked for.
    bool complete = false;
    TextOrigin origin = TextOrigin::kNone;
    TextMissing missing = TextMissing::kNothing;
    int reads = 0;             // documents read so far (each read of a new document)

    DocumentTextCache() = default;
    DocumentTextCache(const DocumentTextCache&) = delete;
    DocumentTextCache& operator=(const DocumentTextCache&) = delete;
    virtual ~DocumentTextCache();

    // Forgets the document (its text may have changed).
    void forget();
    // Makes sure the text buffer exists. False when memory is short (missing says so).
    bool reserve();
    // Reads the document's text (read_display_text; the record under index_lock)
    // unless it is the one held: drive (an index in the data root's drive set) and
    // record name it. False only when the buffer cannot be had; origin and missing
    // tell whether there is text.
    // With a limit only the text's first `limit` units are read (a cached text is
    // inflated that far, a plain file read that far): complete tells whether that was
    // all of it.
    bool load(CRITICAL_SECTION* index_lock, DriveIndex* index, int drive, int32_t record, const wchar_t* path,
              int limit = kDisplayTextUnits);

private:
    int limit_ = 0;   // the limit the held text was read with
};

// The units of a document's start that hold chunk `chunk` whole, whatever the
// document's length.
int chunk_prefix_units(int chunk);

// The best chunks of the documents a content search has read to confirm its true
// matches, kept for the rows, so that a query reads each document once: the rows'
// re-scoring and snippets take the chunk from here instead of reading the document
// again. An entry may also record that the text could not be had (and why), or that
// the chunk lies beyond the text (length 0). The search worker adds entries under the
// job's results lock; the list looks them up once the search is done. Texts beyond a
// budget are not kept: those rows read their document as before.
struct StoredChunk {
    int drive;
    int32_t record;
    int chunk;
    int offset;   // in the text pool
    int length;
    TextMissing missing;
};

class ChunkStore {
public:
    // About 32 MB of chunk text: some 14,000 documents' best chunks.
    static constexpr int kBudgetUnits = 16 * 1024 * 1024;

    ChunkStore() = default;
    ChunkStore(const ChunkStore&) = delete;
    ChunkStore& operator=(const ChunkStore&) = delete;
    virtual ~ChunkStore() = default;

    void clear();
    // Keeps a copy of the chunk (length units of text; null with missing set when
    // there is none). False when the budget is spent or memory is short.
    bool keep(int drive, int32_t record, int chunk, const wchar_t* text, int length, TextMissing missing);
    // The entry of the document's chunk, or null.
    const StoredChunk* find(int drive, int32_t record, int chunk);
    const wchar_t* text_of(const StoredChunk& entry) const { return pool_.data + entry.offset; }
    int count() const { return entries_.count; }

private:
    GrowArray<StoredChunk> entries_{0, 256};
    GrowArray<wchar_t> pool_{0, 65536};
    bool sorted_ = true;
};

// Copies chunk `chunk` of the document (drive index in root's drive set, record)
// into buffer (kChunkBufferUnits units, terminated) and returns its length: 0 when
// the text cannot be read (cache->missing says why) or the chunk lies beyond it
// (cache->missing is kNothing then).
int chunk_text(const wchar_t* path, DataRoot* root, int drive, int32_t record, int chunk, wchar_t* buffer,
               DocumentTextCache* cache);

// The file-name part of path into buffer (kPathUnits units); its length.
int name_text(const wchar_t* path, wchar_t* buffer);

// The chunk source of content re-scoring (RescoreOptions::chunk_text of ranking.h):
// context is a RowChunkSource; the row's best chunk as a heap text, or null.
struct ResultRow;
struct RowChunkSource {
    DataRoot* root = nullptr;
    DocumentTextCache* cache = nullptr;
    ChunkStore* store = nullptr;   // the search's kept chunks; may be null
};
wchar_t* row_chunk_text(void* context, const ResultRow& row, int* length);
// The row's best chunk into buffer (kChunkBufferUnits units): from the store when it
// has the row's chunk, else chunk_text. Its length; 0 with *missing saying why when
// the text could not be had (kNothing: the chunk lies beyond the text).
int row_chunk(RowChunkSource* source, const ResultRow& row, wchar_t* buffer, TextMissing* missing);
