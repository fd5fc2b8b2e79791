// The three passes of a search job (search_job.h), run in order by the search
// worker from pass 0 to the job's last pass. Each returns false when it was stopped
// (or ran out of memory); results published before that stay in the job.
//
// Pass 0, scope: every drive starts with all records as candidates. A scope "X:\..."
// applies to the drive whose letter is X; a drive root leaves the drive unrestricted,
// any other folder contributes every record below it (not the folder itself). With a
// browse folder, that folder alone is the scope. When pass 0 is the last pass, the
// candidates are the results, in record order.
//
// Pass 1, extension filter: the job's extension list is cut into tokens (A-Z
// lowered; ".tar.gz" -> "gz"). A token's records come from the extension bucket of its
// first two characters and are confirmed by the three prefix bytes and the
// exact-extension flag of the record table, a token longer than three characters (or
// with a character above 255) also by the record's full name. Media options drop
// single-frame pictures and data files that are not disc video when the media test
// has looked at them.
//
// Pass 2, gram matching: the query's grams are looked up in each segment; a unit's
// score is the sum of the weights of the grams it holds (with its own counts). Units
// scoring at least 0.2 x T (T: the query's own total) are admitted in score order;
// after 1,000 admitted records of one segment only those scoring T or more follow.
// Each segment's admissions are merged into the results by score (earlier results
// first on equal scores) under the results lock.
#pragma once

#include <cstdint>

#include "core/buffers.h"

class NameFiles;
class RecordPageCache;
class SearchJob;

bool pass_scope(SearchJob* job);
// With extension_waits_for_true_matches, pass 1 leaves the filter to pass 2.
bool pass_extension(SearchJob* job);
bool pass_match(SearchJob* job);

// Pass 1's filter over the job's drives: the candidates of a later pass, or the
// results when pass 1 is the last.
bool filter_extensions(SearchJob* job);
// A search for true matches alone (true_matches_only) with a query after the
// extension filter: the gram pass tests its few true matches against the filter
// (ExtensionFilter) instead of filtering every record of the extensions first, and
// runs filter_extensions itself when it needs the candidates after all (the full
// pass). The true matches are the same either way.
bool extension_waits_for_true_matches(const SearchJob& job);

// One extension of the filter and what a matching record's summary holds for it.
struct ExtensionToken {
    const wchar_t* text;
    int length;
    uint8_t c[3];     // the summary's prefix bytes
    bool exact;       // the summary's exact-extension flag
    bool read_name;   // the prefix does not hold the whole extension: compare names
    int bucket;       // -1: extensions too long for a prefix are in no bucket
};

// The extension filter's test of one record.
class ExtensionFilter {
public:
    StringList texts{8};
    GrowArray<ExtensionToken> tokens{0, 8};

    // The tokens of the list (extension_tokens). False when memory runs out.
    bool set(const wchar_t* list);
    bool empty() const { return tokens.count == 0; }
    // Whether record n passes: it has one of the extensions, is a folder exactly when
    // the job lists folders only, and the media options keep it. Read through the
    // cache (attached to the record's drive) under the index lock.
    bool passes(SearchJob* job, RecordPageCache* cache, int32_t n) const;
};
// Runs pass i (0, 1 or 2).
bool run_pass(SearchJob* job, int pass);
// The job's progress (under the results lock) once step (from 0) of the current
// pass's steps is done: the passes up to the last share 0 to 100 evenly.
void set_pass_progress(SearchJob* job, int step, int steps);

// Sets in bits (bytes long, cleared first) every record below the folder at path
// ("X:\..."; the folder itself is not set). The folder must exist and be a folder.
// Children lists come from the list cache of name maintenance when it holds them.
// Must be called under the index lock. False when the folder is missing, is not a
// folder, or a list cannot be read.
bool subtree(NameFiles* files, const wchar_t* path, uint8_t* bits, int bytes);

// The extension filter's tokens: lower-cased (A-Z only), cut at " ,;\t\r\n", a
// leading "." replaced by the text after the token's last ".", empty tokens and
// repeats dropped. Appends them to out and returns the count, -1 when memory runs out.
int extension_tokens(const wchar_t* list, StringList* out);

// The gram pass's thresholds for a query: *total = T (the sum of the query's gram
// weights minus 1e-12), *admission = 0.2 x T. False when the query has no grams.
bool match_thresholds(const wchar_t* query, int length, double* total, double* admission);
