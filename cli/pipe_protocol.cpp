// Pipe name and request framing of the engine pipe (pipe_protocol.h).
#include "cli/pipe_protocol.h"

#include <cwchar>

#include "core/text.h"

// Writes v little-endian whatever the host's byte order, e.g. 0x5152564B becomes the bytes 4B 56
// 52 51.
void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint32_t get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// 40 units leave room for the 32-unit name (the 16-unit prefix and 16 hex digits) and its
// terminator.
bool engine_pipe_name(const wchar_t* root_path, wchar_t* out, int capacity) {
    int length = root_path ? text_length(root_path) : 0;
    if (length == 0 || length > kMaxPathLength || capacity < 40) return false;
    wchar_t folded[kPathUnits];
    text_copy_n(folded, kPathUnits, root_path);
    // The same folder named in another case or with a trailing backslash is the
    // same root.
    text_to_upper(folded, length);
    while (length > 3 && folded[length - 1] == L'\\') --length;
    // FNV-1a over each UTF-16 unit of the folded path: xor the unit, then multiply by the 64-bit
    // prime.
    uint64_t hash = 0xCBF29CE484222325ULL;
    for (int i = 0; i < length; ++i) {
        hash ^= uint16_t(folded[i]);
        hash *= 0x100000001B3ULL;
    }
    swprintf(out, capacity, L"\\\\.\\pipe\\Korvex-%016llx", (unsigned long long)hash);
    return true;
}

bool encode_request(const EngineRequest& request, ByteBuffer* out, int* byte_count) {
    int n = request.texts.count;
    if (n < 2 || n > kMaxRequestTexts) return false;
    // The size is summed in 64 bits before the bound check, e.g. texts of 4, 6 and 7 units give 24
    // + (4+8) + (4+12) + (4+14) = 70 bytes.
    int64_t total = kRequestHeadBytes;
    for (int i = 0; i < n; ++i) total += 4 + 2 * int64_t(text_length(request.texts.at(i)));
    if (total > kMaxRequestBytes || !out->set_capacity(int(total))) return false;
    uint8_t* p = out->data;
    put_u32(p, kRequestMagic);
    put_u32(p + 4, uint32_t(total));
    put_u32(p + 8, kProtocolVersion);
    put_u32(p + 12, request.flags);
    put_u32(p + 16, uint32_t(request.console_width));
    put_u32(p + 20, uint32_t(n));
    p += kRequestHeadBytes;
    for (int i = 0; i < n; ++i) {
        const wchar_t* t = request.texts.at(i);
        int units = text_length(t);
        put_u32(p, uint32_t(units));
        p += 4;
        for (int k = 0; k < units; ++k) {
            // Each unit goes low byte first.
            p[2 * k] = uint8_t(t[k]);
            p[2 * k + 1] = uint8_t(t[k] >> 8);
        }
        p += 2 * units;
    }
    *byte_count = int(total);
    return true;
}

bool decode_request(const uint8_t* bytes, int byte_count, EngineRequest* out) {
    out->texts.clear();
    if (byte_count < kRequestHeadBytes || byte_count > kMaxRequestBytes) return false;
    if (get_u32(bytes) != kRequestMagic || get_u32(bytes + 4) != uint32_t(byte_count) ||
        get_u32(bytes + 8) != kProtocolVersion)
        return false;
    out->flags = get_u32(bytes + 12);
    uint32_t width = get_u32(bytes + 16);
    // A width above 10000 is treated as no console width, 0.
    out->console_width = width > 10000 ? 0 : int(width);
    uint32_t n = get_u32(bytes + 20);
    if (n < 2 || n > uint32_t(kMaxRequestTexts)) return false;
    int at = kRequestHeadBytes;
    // Any text fits: its units are bounded by the bytes left, at most half of kMaxRequestBytes.
    wchar_t text[kMaxRequestBytes / 2];
    for (uint32_t i = 0; i < n; ++i) {
        if (byte_count - at < 4) return false;
        uint32_t units = get_u32(bytes + at);
        at += 4;
        // Dividing the remaining bytes, not multiplying units, keeps a huge count from
        // overflowing.
        if (units > uint32_t(byte_count - at) / 2) return false;
        for (uint32_t k = 0; k < units; ++k) {
            text[k] = wchar_t(bytes[at + 2 * k] | bytes[at + 2 * k + 1] << 8);
            // A single 0 unit makes the whole request malformed.
            if (text[k] == 0) return false;
        }
        at += 2 * int(units);
        if (!out->texts.append(text, int(units))) return false;
    }
    // Bytes left after the n-th text make the request malformed, even though the head's total
    // matched.
    return at == byte_count;
}
