/*
 * Copies text into a caller's buffer under the output contract, cutting at capacity and
 * terminating only when room remains.
 */
#include "extract/text_output.h"

#include <cstring>

int store_text(const wchar_t* text, int length, wchar_t* out, int capacity, int* out_length) {
    if (!out || capacity <= 0) return 0;
    int n = (text && length > 0) ? length : 0;
    if (n > capacity) n = capacity;
    if (n > 0) std::memmove(out, text, size_t(n) * sizeof(wchar_t));
    if (n < capacity) out[n] = 0;
    if (out_length) *out_length = n;
    return n;
}
