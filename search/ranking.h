// Ranking after the engine: the result list re-scores the rows it shows against the
// actual name (or content text) of each hit, adds extension boosts, marks exact name
// matches, and orders its rows.
//
// Engine score (the gram pass, passes.h): a unit scores the sum of
//   gram weight = key length x (1 + 0.2 x min(1, 0.1 x sqrt(count)))
// over the query grams it holds; T = the query's own sum - 1e-12; admission at 0.2 x T;
// after 1,000 admissions of one segment only scores >= T; with length normalization
// s + 0.2 x s / sqrt(length class + 1).
//
// Row re-scoring (name or content text t, normalized query of n units):
//   m = match_measure(query, t, 1); score = m + 0.2 x min(1, n / |t|) x m when m > 1e-5,
//   else 0. Content: t is the row's best chunk (chunk_text.h); a row without one keeps
//   its engine score; the matched range gives the snippet line and the excerpt
//   (content_snippet.h). Names only: + max(1, N(n) / 2) when the name equals a query word, else
//   + max(1, N(n) / 5) when it begins with the query; x (1 + 0.1 x min(1, (x + 0.2 x /
//   sqrt(folder length)) / N(n))) for a folder-part measure x > 0 (minimum size 3).
//   Then the extension boost: 0.2 x score for an extension named by a ".ext" word of
//   the query or equal to the query's own extension, 0.15 x score for one of the same
//   group ({doc, docx} {ppt, pptx} {xls, xlsx} {jpg, jpeg} {tif, tiff} {wmf, emf}
//   {zip, rar}); computed once per row and added again after each re-scoring.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/buffers.h"

class DataRoot;
struct SearchResult;

// Attribute bits of a row.
constexpr uint8_t kRowFolder = 0x01;
constexpr uint8_t kRowInfoWanted = 0x02;
constexpr uint8_t kRowRescored = 0x04;
constexpr uint8_t kRowInfoRead = 0x08;
constexpr uint8_t kRowFolderRecord = 0x10;   // folder_record holds the record of the row's folder
constexpr uint8_t kRowChecked = 0x20;
// Ranking bits of a row.
constexpr uint8_t kRankTrueMatch = 0x01;   // from a true-match result (search_job.h)
constexpr uint8_t kRankIndexOnly = 0x02;   // content: true by the index alone, text unreadable
constexpr uint8_t kRankBoostDone = 0x04;
constexpr uint8_t kRankExactName = 0x08;
constexpr uint8_t kRankUncommonDone = 0x10;
constexpr uint8_t kRankUncommon = 0x20;
constexpr uint8_t kRankDuplicate = 0x40;
constexpr uint8_t kRankDuplicateRecord = 0x80;

// One hit as the result list holds it. A plain record: its texts are heap blocks
// owned by the row and freed by release_row; the paths of rows read in one batch lie
// in shared blocks that the last of their rows frees (one allocation per few thousand
// rows, not one per row).
struct ResultRow {
    int item_number;
    uint8_t flags;              // bit 0 icon not yet drawn, bit 1 selected
    double score;
    double extension_boost;     // the amount last added
    int drive;
    int32_t record;
    uint16_t unit;              // content rows: the best chunk
    wchar_t* path;              // full path with the drive's current letter
    void* path_block;           // the shared block path lies in (rows read in one batch), or null: its own heap text
    int name_offset;            // where the file name begins in path
    int path_length;            // units of path; 0: not known (counted where needed)
    int32_t folder_record;      // the record of the folder the row lies in (with kRowFolderRecord)
    wchar_t* second_line;       // content rows: the snippet line (content_snippet.h)
    wchar_t* matched_text;      // content rows: the excerpt, the chunk over the snippet's range
    uint8_t attributes;         // kRow*
    uint8_t ranking;            // kRank*
    int arrival;                // place in the job's result order
    FILETIME created;
    FILETIME modified;
    int64_t size;
};

void release_row(ResultRow* row);
// A row for the job's i-th result (its place in the result order is its arrival),
// with the true-match mark of the result; nothing read yet.
ResultRow row_of_result(const SearchResult& result, int i);
// The file name of a row's path (the whole path when it has no backslash).
const wchar_t* row_name(const ResultRow& row);

// Everything re-scoring needs beyond the rows.
struct RescoreOptions {
    DataRoot* root = nullptr;   // drive set and index lock
    // Content rows: the text of the row's best chunk as a heap text (free()), or
    // null when it cannot be had (row_chunk_text of chunk_text.h reads it). Rows
    // without one keep their engine score and get no snippet.
    wchar_t* (*chunk_text)(void* context, const ResultRow& row, int* length) = nullptr;
    // A row whose record can no longer be read (its record is to leave the index).
    void (*record_gone)(void* context, int drive, int32_t record) = nullptr;
    void* context = nullptr;
};

// Reads a row's information (full path with the drive's current letter, folder
// flag, size, times) under the index lock. A record that cannot be read leaves the
// row without a path and with the score 0, so that the list drops it.
bool read_row_info(ResultRow* row, const RescoreOptions& options);

// Re-scores the rows not yet re-scored (see above); query_length -1: up to the
// terminator. With name_mode and not rescore_names only the information is read
// (the rows keep their engine scores). False when memory runs out.
bool rescore_rows(ResultRow* rows, int count, const wchar_t* query, int query_length, bool name_mode,
                  bool rescore_names, bool with_boost, const RescoreOptions& options);

// The query's ".ext" words: a "." at the start or after a blank begins a word of the
// letters and digits that follow (only the first 200 units are read).
bool query_words(const wchar_t* query, StringList* words);
// The extension boost, once per row; also gives the exact-name mark.
void suffix_boost(ResultRow* row, const StringList& words, const wchar_t* query);

// Orders; ties are broken by the arrival index, renumbered 0, 1, 2 ... first when asked.
//   by score: true matches first, then score (highest first), full path ignoring
//             case, arrival
//   by full path: full path ignoring case, score (highest first), arrival
//   by file name: file name ignoring case, score (highest first), arrival
void sort_rows_by_score(ResultRow* rows, int count, bool renumber);
// Drops the rows the list would not show: records that can no longer be read, near
// matches the re-scoring put at 0, and second rows of one path (which keep the
// true-match mark of either), releasing them. The rows must be in path order; the
// kept ones move to the front in order. Returns how many are kept.
int drop_unshown_rows(ResultRow* rows, int count);
void sort_rows_by_path(ResultRow* rows, int count, bool by_full_path, bool renumber);
