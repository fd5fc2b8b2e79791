// Block compression with zlib.
#pragma once

#include <cstdint>

// Compresses into a new heap block (free() it) of size + size / 1000 + 13 bytes;
// *out_size gets the compressed length. False on failure.
bool deflate_block(const uint8_t* data, int size, uint8_t** out, int* out_size);
// Decompresses into a new heap block of exactly known_size bytes. False unless the
// data inflates to exactly that size.
bool inflate_block(const uint8_t* data, int size, int known_size, uint8_t** out);
// Decompresses the first `want` bytes (0 < want <= known_size) of data that claims to
// inflate to known_size bytes into out, which has room for want bytes. With want
// equal to known_size the data must end exactly there, as for inflate_block; a
// shorter want stops inflating once it is filled, so that a reader of a text's start
// pays for that start only. False on damaged data or when the stream ends early.
bool inflate_prefix(const uint8_t* data, int size, int known_size, uint8_t* out, int want);
