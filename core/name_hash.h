// MD5 (RFC 1321) and the 32-bit name hash that the index data uses.
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5 {
    uint32_t state[4];
    uint64_t bit_count;
    uint8_t block[64];

    Md5();
    void update(const void* data, size_t length);
    void finish(uint8_t digest[16]);
};

// MD5 of the UTF-16LE bytes of the text with a-z upper-cased (at most 260 units are
// taken; count -1 means up to the terminator); the first four digest bytes read as a
// little-endian number. A null or empty text hashes to 0.
uint32_t name_hash(const wchar_t* text, int count = -1);
