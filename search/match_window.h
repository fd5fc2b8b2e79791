// The score of a list of matches of the match measure: the base score of all of them
// plus 5 % of the base score of the best window of 20 text positions.
//
// Matches of one query substring (same query start and length) form a group; a
// group's gain is its size, less 0.2 per boundary mismatch of its best agreeing match
// and its punctuation units (when longer than 2), plus a whole-word bonus, times a
// small factor for repeats. The base score adds the positive gains in the order of
// query start, then length.
#pragma once

#include "search/match_measure.h"

// matches: sorted by text position (non-decreasing text_start), as the measure finds
// them. range (optional) gets the best window's text range. 0 when count <= 0 or
// memory runs out.
double score_matches(const MeasureMatch* matches, int count, MatchRange* range, MeasureScratch* scratch);
