// How well a text matches a query, measured on their normalized forms: every common
// run of the query and the text, and every prefix of one that reaches a minimum size,
// is a match; matches of one query substring form a group whose size (bytes: 1 per
// unit up to 0xFF, 2 per wider unit) counts, less a penalty where word boundaries of
// query and text disagree, plus a bonus where the group sits on whole words. The best
// window of 20 text positions adds 5 % and gives the matched range.
//
// A query that matches a text of its own, whole, gets sum over k of k (n - k + 1)
// units = n (n + 1) (n + 2) / 6 (the query normalizer N(n)) plus the boundary bonuses.
#pragma once

#include <cstdint>

#include "core/buffers.h"

// A text in normalized form: dropped units (controls, blanks, "@", 127..255) removed,
// A-Z lowered; run_start[k] is 1 where the kept unit k begins a run of one character
// class (a dropped unit before it also starts one), and run_start[length] is 1.
class NormalizedText {
public:
    wchar_t* units = nullptr;
    uint8_t* run_start = nullptr;
    int length = 0;

    NormalizedText() = default;
    NormalizedText(const NormalizedText&) = delete;
    NormalizedText& operator=(const NormalizedText&) = delete;
    virtual ~NormalizedText();

    // count -1: up to the terminator. False when memory runs out. The buffers of an
    // earlier text are used again when they are large enough.
    bool set(const wchar_t* text, int count = -1);
    void clear();

private:
    int capacity_ = 0;
};

struct MatchRange {
    int start = -1;   // text positions (normalized), inclusive; -1 when empty
    int end = -1;
};

// One common run of query and text (a match of the measure).
struct MeasureMatch {
    int query_start;
    int text_start;
    int length;
    int size;
    int punct;            // punctuation units after the first
    bool has_agreement;
    int mismatch;
    bool start_aligned;
    bool end_aligned;
};

// The state of one group of matches (one query substring) inside the window that
// slides over the text; see match_window.cpp.
struct MeasureGroup {
    int size;
    int length;
    int punct;
    int in_window;        // matches of the group in the window
    int start_aligned;    // of them, how many start on a word boundary of both
    int end_aligned;
    int queue_base;       // the group's part of the minimum queue
    int queue_head;
    int queue_tail;
    bool dirty;
    double gain;          // the group's share of the window score, while not dirty
};

// Working memory of the measure, for callers that measure many texts in a row (the
// rows of a listing), so that each measure allocates nothing.
struct MeasureScratch {
    GrowArray<MeasureMatch> matches{0, 1024};
    GrowArray<const MeasureMatch*> order{0, 1024};
    GrowArray<int> group_of{0, 1024};
    GrowArray<MeasureGroup> groups{0, 256};
    GrowArray<int> queue{0, 1024};
    GrowArray<uint64_t> active{0, 16};
    GrowArray<int> group_starts{0, 1024};
};

// The measure of text T against query Q with a minimum match size in bytes; 0 when
// either is empty or nothing matched. range (optional) gets the matched range of the
// best window; scratch (optional) is working memory to use again.
double match_measure(const NormalizedText& query, const NormalizedText& text, int min_size,
                     MatchRange* range = nullptr, MeasureScratch* scratch = nullptr);

// The query normalizer N(n) = n (n + 1) (n + 2) / 6, n taken at most 100; 0 for n <= 0.
double query_normalizer(int n);
