// Keys and parts of the full paths the change queue holds ("P:\a\b.txt"), shared by
// the applier's per-round tables. Letters a-z compare folded, as the index compares
// names.
#pragma once

#include <cstdint>

#include "core/text.h"

// A 64-bit hash of length units of s, a-z folded.
inline uint64_t folded_path_key(const wchar_t* s, int length) {
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < length; ++i) h = (h ^ uint64_t(to_upper_ascii(s[i]))) * 1099511628211ull;
    return h;
}

// Length of the folder part of a path (before its last backslash; "P:" for an entry
// of the root), 0 when it has none.
inline int folder_part_length(const wchar_t* path, int length) {
    int n = length;
    while (n > 0 && path[n - 1] != L'\\') --n;
    return n > 1 ? n - 1 : 0;
}
