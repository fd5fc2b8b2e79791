/*
 * Holds texts in normalized form in reusable buffers and collects every common run of a normalized
 * query and text, handing the runs to score_matches for grouping and the window score.
 * match_measure walks the text positions in order and, at each, every query position with the same
 * unit, so the matches are recorded in text order. Each match carries its word-boundary agreement
 * from the run_start flags, computed when it is recorded. A MeasureScratch given by the caller
 * keeps every array between calls.
 */
#include "search/match_measure.h"

#include "search/match_window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/text.h"
#include "index/words/tokenizer.h"

namespace {

inline bool is_alnum_unit(unsigned c) {
    CharClass k = char_class(c);
    return k == kClassLetter || k == kClassDigit;
}
inline bool is_punct_unit(unsigned c) { return char_class(c) == kClassPunct; }
inline int unit_bytes(unsigned c) { return c <= 0xFF ? 1 : 2; }

// A pathological pair (a long run of one letter against another) would otherwise
// record millions of prefixes; the measure then rests on the first matches found.
constexpr int kMaxMatches = 32768;

using Match = MeasureMatch;

// d skips a leading non-alphanumeric unit and c leaves out a last one; mismatch counts the inner
// positions where only one side starts a run. For a length-4 all-alphanumeric match, c is 4,
// positions 1 to 3 are compared and end_aligned reads the flags just past the match.
void agreement(const NormalizedText& q, const NormalizedText& t, bool first_alnum, bool has_alnum, Match* m) {
    int d = first_alnum ? 0 : 1;
    int c = m->length - d - (has_alnum ? 0 : 1);
    m->has_agreement = c >= 1;
    m->mismatch = 0;
    m->start_aligned = false;
    m->end_aligned = false;
    if (!m->has_agreement) return;
    const uint8_t* ts = t.run_start + m->text_start + d;
    const uint8_t* qs = q.run_start + m->query_start + d;
    for (int p = 1; p < c; ++p)
        if ((ts[p] != 0) != (qs[p] != 0)) ++m->mismatch;
    m->start_aligned = first_alnum && ts[0] && qs[0];
    m->end_aligned = has_alnum && ts[c] && qs[c];
}

}  // namespace

NormalizedText::~NormalizedText() { clear(); }

void NormalizedText::clear() {
    std::free(units);
    std::free(run_start);
    units = nullptr;
    run_start = nullptr;
    length = 0;
    capacity_ = 0;
}

bool NormalizedText::set(const wchar_t* text, int count) {
    if (count < 0) count = text_length(text);
    // The extra unit holds run_start[length]; buffers are reused while count + 1 fits, and after a
    // failed allocation both are freed and the text is empty.
    if (count + 1 > capacity_ || !units || !run_start) {
        clear();
        units = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * (size_t(count) + 1)));
        run_start = static_cast<uint8_t*>(std::malloc(size_t(count) + 1));
        if (!units || !run_start) {
            clear();
            return false;
        }
        capacity_ = count + 1;
    }
    length = normalize_text(text, count, units, run_start);
    return true;
}

// E.g. n = 3 gives 3 * 4 * 5 / 6 = 10; the cap at 100 gives at most 171700.
double query_normalizer(int n) {
    if (n <= 0) return 0;
    if (n > 100) n = 100;
    return double(n) * (n + 1) * (n + 2) / 6.0;
}

double match_measure(const NormalizedText& q, const NormalizedText& t, int min_size, MatchRange* range,
                     MeasureScratch* scratch) {
    if (range) *range = MatchRange();
    int n = q.length, L = t.length;
    if (n <= 0 || L <= 0) return 0;

    // A quick filter by low byte only; the exact unit comparison follows in the query loop.
    bool possible[256] = {};
    for (int i = 0; i < n; ++i) possible[uint16_t(q.units[i]) & 0xFF] = true;

    MeasureScratch own;
    if (!scratch) scratch = &own;
    GrowArray<Match>& matches = scratch->matches;
    matches.count = 0;
    bool full = false;
    for (int j = 0; j < L && !full; ++j) {
        unsigned tj = uint16_t(t.units[j]);
        if (!possible[tj & 0xFF]) continue;
        for (int i = 0; i < n && !full; ++i) {
            if (uint16_t(q.units[i]) != tj) continue;
            int limit = std::min(n - i, L - j);
            int size = 0, punct = 0;
            bool has_alnum = false;
            bool first_alnum = is_alnum_unit(tj);
            // A run may not begin with punctuation; prefixes below min_size are not recorded, and
            // once the size reaches min_size a punctuation unit ends the run unrecorded. With
            // min_size 2 and the common text "ab.", only "ab" is recorded.
            for (int k = 0; k < limit && q.units[i + k] == t.units[j + k]; ++k) {
                unsigned u = uint16_t(q.units[i + k]);
                bool p = is_punct_unit(u);
                if (p && k == 0) break;
                if (p) ++punct;
                size += unit_bytes(u);
                has_alnum = has_alnum || is_alnum_unit(u);
                if (size < min_size) continue;
                if (p) break;
                Match m;
                m.query_start = i;
                m.text_start = j;
                m.length = k + 1;
                m.size = size;
                m.punct = punct;
                agreement(q, t, first_alnum, has_alnum, &m);
                // A failed add or reaching kMaxMatches stops all three loops, and the measure
                // rests on the matches already found.
                if (!matches.add(m) || matches.count >= kMaxMatches) {
                    full = true;
                    break;
                }
            }
        }
    }
    int count = matches.count;
    // With no match the range stays empty, as set on entry.
    if (count == 0) return 0;

    return score_matches(matches.data, count, range, scratch);
}
