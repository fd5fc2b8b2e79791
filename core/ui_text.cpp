// Stored form of a user-interface text: per UTF-16 unit at position i (counted from
// the start of its constant), four lower-case hex digits of
//     swap_bytes(rotl16(unit, i % 16) ^ key(i)),   key(i) = 0x5A3C + 0x9E37 * i (mod 2^16).
// A decoded unit of 0 would end the text early, so such a constant is refused.
#include "core/ui_text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

uint16_t key(size_t i) { return static_cast<uint16_t>(0x5A3Cu + 0x9E37u * static_cast<uint32_t>(i)); }
uint16_t swap_bytes(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }

uint16_t rotl16(uint16_t v, unsigned n) {
    n &= 15;
    return n ? static_cast<uint16_t>((v << n) | (v >> (16 - n))) : v;
}

uint16_t rotr16(uint16_t v, unsigned n) {
    n &= 15;
    return n ? static_cast<uint16_t>((v >> n) | (v << (16 - n))) : v;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

UiText::UiText(const char* encoded) { append(encoded); }

UiText::~UiText() {
    std::free(text);
    text = nullptr;
    length = 0;
}

bool UiText::reset(const char* encoded) {
    std::free(text);
    text = nullptr;
    length = 0;
    return append(encoded);
}

bool UiText::append(const char* encoded) {
    if (!encoded || !*encoded) return true;
    size_t digits = strlen(encoded);
    if (digits < 4 || digits % 4 != 0) return false;
    size_t units = digits / 4;
    if (units > static_cast<size_t>(INT32_MAX) - 1 - static_cast<size_t>(length)) return false;
    // Decode into a fresh block first so that a bad constant leaves the text unchanged.
    auto* decoded = static_cast<wchar_t*>(std::malloc(units * sizeof(wchar_t)));
    if (!decoded) return false;
    for (size_t i = 0; i < units; ++i) {
        uint32_t stored = 0;
        for (size_t k = 0; k < 4; ++k) {
            int h = hex_value(encoded[i * 4 + k]);
            if (h < 0) {
                std::free(decoded);
                return false;
            }
            stored = (stored << 4) | static_cast<uint32_t>(h);
        }
        uint16_t unit = rotr16(static_cast<uint16_t>(swap_bytes(static_cast<uint16_t>(stored)) ^ key(i)),
                               static_cast<unsigned>(i));
        if (unit == 0) {
            std::free(decoded);
            return false;
        }
        decoded[i] = static_cast<wchar_t>(unit);
    }
    size_t total = static_cast<size_t>(length) + units;
    auto* block = static_cast<wchar_t*>(std::realloc(text, (total + 1) * sizeof(wchar_t)));
    if (!block) {
        std::free(decoded);
        return false;
    }
    std::memcpy(block + length, decoded, units * sizeof(wchar_t));
    block[total] = 0;
    std::free(decoded);
    text = block;
    length = static_cast<int>(total);
    return true;
}

char* encode_ui_text(const wchar_t* text) {
    if (!text) return nullptr;
    size_t units = wcslen(text);
    char* out = static_cast<char*>(std::malloc(units * 4 + 1));
    if (!out) return nullptr;
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < units; ++i) {
        uint16_t stored = swap_bytes(static_cast<uint16_t>(rotl16(static_cast<uint16_t>(text[i]),
                                                                   static_cast<unsigned>(i)) ^
                                                            key(i)));
        for (int k = 0; k < 4; ++k) out[i * 4 + k] = kHex[(stored >> (12 - 4 * k)) & 0xF];
    }
    out[units * 4] = 0;
    return out;
}
