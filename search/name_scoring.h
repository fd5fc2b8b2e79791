// The re-scoring of a name row against the query (the formulas are given in
// ranking.h), shared by the result list's rows and the lean rows of long listings
// (name_listing.h).
#pragma once

#include <cstdint>

#include "core/buffers.h"
#include "search/match_measure.h"
#include "search/row_memo.h"

// The minimum match size (bytes) of the folder part's measure.
constexpr int kFolderMinimumSize = 3;

// What re-scoring a batch of names keeps between rows: working memory of the measure,
// the factor of each folder part (by the folder's record when the row knows it, else
// by the folder's text) and the part each file name gives (a listing of thousands of
// rows holds far fewer distinct folders and names than rows). One per thread.
struct NameScoring {
    explicit NameScoring(int name_limit = 0) : names(name_limit) {}
    MeasureScratch scratch;
    NormalizedText text;
    TextMemo folders;          // folder part -> its factor
    KeyMemo folder_records;    // drive and folder record -> its factor
    TextMemo names;            // file name -> its part of the score
    // A folder part matches only through a common run of at least 3 bytes (a unit up
    // to 0xFF counts 1, a wider one 2): a shorter query ("a", "py") gives every folder
    // the factor 1, which is then not measured.
    bool folder_may_match = true;
};

// Whether any folder part can match the query (see folder_may_match above).
bool folder_part_may_match(const NormalizedText& query);

// The part of a row's score its file name gives; name is terminated. A name equal to
// the query itself counts as equal to a query word. Remembered in s->names. -1 when
// memory is short.
double name_part(const NormalizedText& query, const wchar_t* raw_query, const wchar_t* name, int name_length,
                 const StringList& words, NameScoring* s);

// The factor of the folder part of a path (without "X:\" and without the backslash
// before the name), measured (nothing remembered); -1 when memory is short.
double measure_folder_part(const NormalizedText& query, const wchar_t* folder, int length, NameScoring* s);

// The extension boost's factor for a file name (terminated): 0.2, 0.15 or 0; *exact
// says whether the name is an exact name match of the query (kRankExactName).
double extension_factor(const wchar_t* name, const StringList& words, const wchar_t* query, bool* exact);
