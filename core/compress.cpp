// Block compression with zlib (the zlib stream format, default level).
#include "core/compress.h"

#include <zlib.h>

#include <cstdlib>

bool deflate_block(const uint8_t* data, int size, uint8_t** out, int* out_size) {
    if (out) *out = nullptr;
    if (out_size) *out_size = 0;
    if (!out || !out_size || size < 0 || (!data && size > 0)) return false;
    int64_t room = int64_t(size) + size / 1000 + 13;
    if (room > 0x7FFFFFFF) return false;
    uint8_t* block = static_cast<uint8_t*>(std::malloc(size_t(room)));
    if (!block) return false;
    static const uint8_t nothing = 0;
    uLongf length = uLongf(room);
    if (compress(block, &length, data ? data : &nothing, uLong(size)) != Z_OK) {
        std::free(block);
        return false;
    }
    *out = block;
    *out_size = int(length);
    return true;
}

bool inflate_block(const uint8_t* data, int size, int known_size, uint8_t** out) {
    if (out) *out = nullptr;
    if (!out || !data || size <= 0 || known_size < 0) return false;
    uint8_t* block = static_cast<uint8_t*>(std::malloc(size_t(known_size) + 1));
    if (!block) return false;
    uLongf length = uLongf(known_size);
    // uncompress fails on damaged data and on output that would not fit; a stream
    // that ends early shows as a shorter length.
    if (uncompress(block, &length, data, uLong(size)) != Z_OK || length != uLongf(known_size)) {
        std::free(block);
        return false;
    }
    *out = block;
    return true;
}

bool inflate_prefix(const uint8_t* data, int size, int known_size, uint8_t* out, int want) {
    if (!data || !out || size <= 0 || want <= 0 || want > known_size) return false;
    if (want == known_size) {
        uLongf length = uLongf(known_size);
        return uncompress(out, &length, data, uLong(size)) == Z_OK && length == uLongf(known_size);
    }
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(size);
    stream.next_out = out;
    stream.avail_out = uInt(want);
    int code = Z_OK;
    while (stream.avail_out > 0 && code == Z_OK) code = inflate(&stream, Z_NO_FLUSH);
    inflateEnd(&stream);
    // Filled before the end: the stream is sound so far. Ending early (or an error)
    // means the data does not hold what its length claims.
    return stream.avail_out == 0 && (code == Z_OK || code == Z_BUF_ERROR);
}
