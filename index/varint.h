// The varint of the name hash and children indexes (index/names/name_records.h), which the
// segment files also use for their length codes (the byte count - 1, segment_format.h).
// Big-endian: 0..127 one byte; up to 0x3FFF two bytes with top bits 10; up to
// 0x3FFFFFFF four bytes with top bits 11.
#pragma once

#include <cstdint>

// Returns 1, 2 or 4 (out needs 4 bytes), or -1 above 0x3FFFFFFF.
inline int encode_varint(uint32_t value, uint8_t* out) {
    if (value <= 0x7F) {
        out[0] = uint8_t(value);
        return 1;
    }
    if (value <= 0x3FFF) {
        out[0] = uint8_t(0x80 | (value >> 8));
        out[1] = uint8_t(value);
        return 2;
    }
    if (value <= 0x3FFFFFFF) {
        out[0] = uint8_t(0xC0 | (value >> 24));
        out[1] = uint8_t(value >> 16);
        out[2] = uint8_t(value >> 8);
        out[3] = uint8_t(value);
        return 4;
    }
    return -1;
}

// Returns the bytes used, or -1 when they are not all available.
inline int decode_varint(const uint8_t* bytes, int available, uint32_t* value) {
    if (!bytes || available < 1) return -1;
    uint8_t b = bytes[0];
    if (b < 0x80) {
        *value = b;
        return 1;
    }
    if (b < 0xC0) {
        if (available < 2) return -1;
        *value = (uint32_t(b & 0x3F) << 8) | bytes[1];
        return 2;
    }
    if (available < 4) return -1;
    *value = (uint32_t(b & 0x3F) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    return 4;
}
