// Zero-terminated texts kept end to end in one growing block and found by their offset:
// the names, ids and strings a package reader collects while its XML streams past.
#pragma once

#include <cstring>

#include "core/buffers.h"

class StringPool {
public:
    // Appends a whole text (length -1: up to its terminator); its offset, or -1 when
    // memory runs out.
    int add(const char* text, int length = -1) {
        const int at = pool_.count;
        return append(text, length < 0 ? int(std::strlen(text)) : length) && finish() ? at : -1;
    }
    // Builds a text in pieces: the offset it starts at is count() before the first piece.
    bool append(const char* text, int length) {
        // Growing by a quarter keeps large pools linear.
        pool_.step = pool_.count / 4 + 1024;
        if (!pool_.grow(length)) return false;
        std::memcpy(pool_.data + pool_.count, text, size_t(length));
        pool_.count += length;
        return true;
    }
    bool finish() { return append("", 1); }

    int count() const { return pool_.count; }
    const char* at(int offset) const { return pool_.data + offset; }
    void clear() { pool_.count = 0; }

private:
    GrowArray<char> pool_;
};
