/*
 * Builds a one-line snippet around a match inside one chunk. The match's ends are given in kept
 * units, that is, characters not in the dropped class. They are first mapped to text positions,
 * and then snippet_line runs seven steps on a SnippetRange. Step by step, it reaches back and
 * forward for a sentence end, clause mark or blank, widens a short piece toward 80 columns, moves
 * the ends to word edges and trims blanks. The last step cleans the copied line. Each step ends
 * with commit, which clamps the range to the text and undoes the step when start passes end.
 * Characters below 256 count as one column and others as two.
 */
#include "search/content_snippet.h"

#include <cstdlib>
#include <cstring>

#include "core/text.h"
#include "index/words/tokenizer.h"

namespace {

// kScanColumns limits each backward or forward search for a boundary. The two fallbacks move a
// fixed number of columns when no boundary is found.
constexpr int kScanColumns = 30;
constexpr int kStartFallbackColumns = 10;
constexpr int kEndFallbackColumns = 15;
constexpr int kLineColumns = 80;
constexpr int kWordEdgeSteps = 8;
constexpr int kDroppedRunToDots = 5;

inline int width(wchar_t c) { return unsigned(c) < 256 ? 1 : 2; }

bool in_set(wchar_t c, const wchar_t* set) {
    for (; *set; ++set)
        if (*set == c) return true;
    return false;
}

// The ASCII full stop is deliberately absent: "e.g." and "3.5" end no sentence.
bool is_sentence_end(wchar_t c) { return in_set(c, L"!?\u3002\uFF01\uFF1F"); }
bool is_clause_mark(wchar_t c) { return in_set(c, L",:\uFF0C\uFF1A\"\u201C\u201D"); }
bool is_snippet_blank(wchar_t c) { return in_set(c, L" \t\r\n\u3000"); }
bool is_opening_mark(wchar_t c) { return in_set(c, L"\u201C\u2018\u3010\u300E\u300A"); }
bool is_closing_mark(wchar_t c) { return in_set(c, L"\u3000\u201D\u2019\uFF1B\uFF0C\u3002\u3001\uFF01\uFF1F\u3011\u300F\u300B"); }
bool is_trimmed(wchar_t c) { return in_set(c, L"\r\n \t\u3000\uE5E5"); }

// The range with the rule that an end passing the other undoes the step.
class SnippetRange {
public:
    int start, end;

    // kept_start_ and kept_end_ hold the last committed pair, which commit restores.
    SnippetRange(int s, int e, int length) : start(s), end(e), length_(length), kept_start_(s), kept_end_(e) {}

    void commit() {
        // An end past the text (a closing mark just before the terminator) stays on it.
        if (end > length_ - 1) end = length_ - 1;
        if (start < 0) start = 0;
        if (start > end) {
            start = kept_start_;
            end = kept_end_;
            return;
        }
        kept_start_ = start;
        kept_end_ = end;
    }

private:
    int length_;
    int kept_start_, kept_end_;
};

// Step 1: where the piece should begin, looking back from the match.
void find_start(const wchar_t* t, SnippetRange* r) {
    // Boundaries are tried in order: sentence end, then clause mark, then blank run, then a fixed
    // fallback. found is p + 1, so the mark itself stays outside the piece.
    int found = -1;
    int passed = 0;
    for (int p = r->start; p >= 0 && passed < kScanColumns; --p) {
        if (is_sentence_end(t[p])) {
            found = p + 1;
            break;
        }
        passed += width(t[p]);
    }
    passed = 0;
    for (int p = r->start; found < 0 && p >= 0 && passed < kScanColumns; --p) {
        if (is_clause_mark(t[p])) {
            found = p + 1;
            break;
        }
        passed += width(t[p]);
    }
    if (found < 0) {
        // Every blank run entered counts; the farthest one wins.
        passed = 0;
        for (int p = r->start; p >= 0 && passed < kScanColumns; --p) {
            // Walking left, a blank is entered at the scan origin or when its right neighbour is
            // not blank. Later runs overwrite found, so the farthest run within reach wins. t[p +
            // 1] is read only when p is below start.
            bool entered = is_snippet_blank(t[p]) && (p == r->start || !is_snippet_blank(t[p + 1]));
            if (entered) found = p + 1;
            passed += width(t[p]);
        }
    }
    if (found < 0) {
        // i ends one before the last counted character. Starting at 20 in single-column text, ten
        // steps leave i at 9, and the start becomes 9.
        int i = r->start - 1, w = 0;
        while (i >= 0 && w < kStartFallbackColumns) w += width(t[i--]);
        found = i < 0 ? 0 : i;
    }
    r->start = found;
    r->commit();
}

// Step 2: where the piece should end, looking on from the match.
void find_end(const wchar_t* t, SnippetRange* r) {
    int found = -1;
    bool set = false;
    int passed = 0;
    // A sentence end stays in the piece (found = p), while a clause mark or blank is left out (p -
    // 1). The scans stop at the terminator.
    for (int p = r->end; t[p] && passed < kScanColumns; ++p) {
        if (is_sentence_end(t[p])) {
            found = p;
            set = true;
            break;
        }
        passed += width(t[p]);
    }
    passed = 0;
    for (int p = r->end; !set && t[p] && passed < kScanColumns; ++p) {
        if (is_clause_mark(t[p])) {
            found = p - 1;
            set = true;
            break;
        }
        passed += width(t[p]);
    }
    if (!set) {
        passed = 0;
        for (int p = r->end; t[p] && passed < kScanColumns; ++p) {
            // As in find_start, each blank run entered sets found and the loop does not break, so
            // the end falls before the farthest run within kScanColumns.
            bool entered = is_snippet_blank(t[p]) && (p == r->end || !is_snippet_blank(t[p - 1]));
            if (entered) {
                found = p - 1;
                set = true;
            }
            passed += width(t[p]);
        }
    }
    if (!set) {
        // Fifteen columns past the end are added. i stops after the last counted character, so i -
        // 1 is that character.
        int i = r->end + 1, w = 0;
        while (t[i] && w < kEndFallbackColumns) w += width(t[i++]);
        found = i - 1;
    }
    r->end = found;
    r->commit();
}

// Step 3: a short piece grows by half the missing columns on each side.
void widen(const wchar_t* t, SnippetRange* r) {
    // v is the piece's width in columns. A 50-column piece gives f = 15, so each side grows by
    // about 15 columns, and each side is committed on its own.
    int v = 0;
    for (int p = r->start; p <= r->end; ++p) v += width(t[p]);
    if (v >= kLineColumns) return;
    int f = (kLineColumns - v) / 2;
    if (f <= 0) return;
    int i = r->start - 1, w = 0;
    while (i >= 0 && w < f) w += width(t[i--]);
    r->start = i < 0 ? 0 : i;
    r->commit();
    i = r->end + 1;
    w = 0;
    while (w < f && t[i]) w += width(t[i++]);
    r->end = i - 1;
    r->commit();
}

// Step 4: the start moves back to the beginning of its word, or onto an opening
// mark, or past a closing one.
void start_word_edge(const wchar_t* t, SnippetRange* r) {
    // The walk goes left at most kWordEdgeSteps steps, and a wide character costs two. An opening
    // mark puts the start on it and a closing mark puts it after it, and the walk goes on. An
    // ASCII non-name character stops the walk with the start just after it. Any other wide
    // character stops it without moving the start. Only name characters for all steps leave the
    // start unchanged.
    if (r->start < 0) return;
    int i = r->start, j = 0;
    while (j < kWordEdgeSteps) {
        if (i <= 0) {
            r->start = 0;
            break;
        }
        wchar_t c = t[i];
        if (!c) break;
        if (unsigned(c) >= 256) {
            ++j;
            if (is_opening_mark(c)) {
                r->start = i;
            } else if (is_closing_mark(c)) {
                r->start = i + 1;
            } else {
                break;
            }
        } else if (!is_name_char(c)) {
            r->start = i + 1;
            break;
        }
        --i;
        ++j;
    }
    r->commit();
}

// Step 5: the end moves on to the end of its word, or before an opening mark, or past
// a closing one.
void end_word_edge(const wchar_t* t, SnippetRange* r) {
    // The walk mirrors start_word_edge to the right. The terminator puts the end on the last
    // character, an opening mark or ASCII non-name character puts it just before them, and a
    // closing mark puts it past the mark.
    int i = r->end;
    for (int j = 0; j < kWordEdgeSteps; ++i, ++j) {
        wchar_t c = t[i];
        if (!c) {
            r->end = i - 1;
            break;
        }
        if (unsigned(c) >= 256) {
            ++j;
            if (is_opening_mark(c)) {
                r->end = i - 1 < 0 ? 0 : i - 1;
                break;
            }
            if (is_closing_mark(c)) {
                r->end = i + 1;
                break;
            }
        } else if (!is_name_char(c)) {
            r->end = i - 1 < 0 ? 0 : i - 1;
            break;
        }
    }
    r->commit();
}

// Step 6.
void trim(const wchar_t* t, SnippetRange* r) {
    // Each step is committed, and the loops stop when start meets end, so at least one character
    // remains.
    while (r->start < r->end && is_trimmed(t[r->start])) {
        ++r->start;
        r->commit();
    }
    while (r->start < r->end && is_trimmed(t[r->end])) {
        --r->end;
        r->commit();
    }
}

// Step 7, in place on a copy of the piece.
void clean_line(wchar_t* s) {
    // The first pass turns line breaks, tabs and ideographic spaces into spaces and keeps one
    // space of each run.
    int n = 0;
    for (int i = 0; s[i]; ++i) {
        wchar_t c = s[i];
        if (c == L'\r' || c == L'\n' || c == L'\t' || c == L'\u3000') c = L' ';
        if (c == L' ' && n > 0 && s[n - 1] == L' ') continue;
        s[n++] = c;
    }
    s[n] = 0;
    int out = 0;
    for (int i = 0; i < n;) {
        int run = 0;
        while (i + run < n && char_class(s[i + run]) == kClassDropped) ++run;
        // A run of five or more dropped-class characters becomes three dots. A run never grows, so
        // writing in place cannot overtake the reading position.
        if (run >= kDroppedRunToDots) {
            s[out++] = L'.';
            s[out++] = L'.';
            s[out++] = L'.';
            i += run;
        } else if (run > 0) {
            while (run-- > 0) s[out++] = s[i++];
        } else {
            s[out++] = s[i++];
        }
    }
    s[out] = 0;
}

}  // namespace

// k counts only characters outside the dropped class. If the two middle characters of a
// four-character text are dropped, k = 1 maps to position 3. A k past the kept characters gives
// -1.
int kept_unit_position(const wchar_t* text, int length, int k) {
    if (!text || k < 0) return -1;
    for (int p = 0; p < length; ++p) {
        if (char_class(text[p]) == kClassDropped) continue;
        if (k-- == 0) return p;
    }
    return -1;
}

wchar_t* snippet_line(const wchar_t* text, int range[2]) {
    if (!text || !range) return nullptr;
    int length = text_length(text);
    // Both ends must lie inside the text. On success range receives the final bounds, measured
    // before the line is cleaned.
    if (range[0] < 0 || range[1] < range[0] || range[1] >= length) return nullptr;
    SnippetRange r(range[0], range[1], length);
    find_start(text, &r);
    find_end(text, &r);
    widen(text, &r);
    start_word_edge(text, &r);
    end_word_edge(text, &r);
    trim(text, &r);
    range[0] = r.start;
    range[1] = r.end;
    int count = r.end - r.start + 1;
    auto* line = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * size_t(count + 1)));
    if (!line) return nullptr;
    std::memcpy(line, text + r.start, sizeof(wchar_t) * size_t(count));
    line[count] = 0;
    clean_line(line);
    return line;
}

bool make_snippet(const wchar_t* chunk, int length, const MatchRange& range, wchar_t** line, wchar_t** excerpt) {
    *line = nullptr;
    *excerpt = nullptr;
    if (!chunk || range.start < 0 || range.end < range.start) return false;
    // The match's ends are in kept units and are mapped to positions in the chunk before the
    // snippet steps.
    int ends[2] = {kept_unit_position(chunk, length, range.start), kept_unit_position(chunk, length, range.end)};
    if (ends[0] < 0 || ends[1] < ends[0]) return false;
    // The walks below stop at the terminator: the chunk must end there.
    WideString text(chunk, length);
    if (!text.data) return false;
    *line = snippet_line(text.data, ends);
    if (!*line) return false;
    *excerpt = text_dup_n(text.data + ends[0], ends[1] - ends[0] + 1);
    if (!*excerpt) {
        // On a failure both outputs end up null, so the caller never receives half a result.
        std::free(*line);
        *line = nullptr;
        return false;
    }
    return true;
}
