// Block compression with zlib.
#pragma once

#include <cstdint>

// Compresses into a new heap block (free() it) of size + size / 1000 + 13 bytes;
// *out_size gets the compressed length. False on failure.
bool deflate_block(const uint8_t* data, int size, uint8_t** out, int* out_size);
// Decompresses into a new heap block of exactly known_size bytes. False unless the
// data inflates to exactly that size.
bool inflate_block(const uint8_t* data, int size, int known_size, uint8_t** out);
