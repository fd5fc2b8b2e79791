// The snippet of a content row: the line of text around the match that the result
// list draws under the path, and the excerpt (the chunk's characters over the same
// range) that the preview pane looks for in the document.
//
// The match measure reports its matched range in the normalized chunk text (dropped
// units removed); kept_unit_position maps each end back to the chunk. snippet_line
// then grows the range to a readable piece of about 80 columns (a character below
// 256 counts one column, any other two), in seven steps:
//   1. start: back to just after a sentence end ("!", "?" and their CJK forms; never
//      the ASCII full stop), else a clause mark, else the farthest blank run, all
//      within 30 columns; else 10 columns back
//   2. end: forward to a sentence end (kept), else before a clause mark, else before
//      the farthest blank run, all within 30 columns; else 15 columns on
//   3. widening: a range under 80 columns grows by half the missing columns on each
//      side (less at the chunk's start or end)
//   4. and 5. word edges: the ends move out to whole words (at most 8 characters),
//      and onto or past CJK opening and closing marks
//   6. blanks are trimmed from both ends
//   7. the line: line breaks, tabs and U+3000 become spaces, space runs one space,
//      and runs of five or more dropped characters (controls, "@", 127 to 255) "..."
// After every step that moves an end the range is checked: an end that passed the
// other puts both back to where they stood before that step.
#pragma once

#include "search/match_measure.h"

// The position in text (length units) of the k-th unit that normalization keeps, or
// -1 when the text keeps fewer.
int kept_unit_position(const wchar_t* text, int length, int k);

// The snippet line of the zero-terminated text around range[0]..range[1] (inclusive
// positions in text), which is changed in place to the final range. A heap text
// (free()), or null when the range is empty or memory runs out.
wchar_t* snippet_line(const wchar_t* text, int range[2]);

// The snippet of a chunk (length units) whose normalized form has the matched range:
// *line and *excerpt become heap texts (free()). False, with both null, when the
// range is empty or does not lie in the chunk, or memory runs out.
bool make_snippet(const wchar_t* chunk, int length, const MatchRange& range, wchar_t** line, wchar_t** excerpt);
