/*
 * Scrambles and unscrambles text for index files with a 6-entry key cycled by position and a fixed
 * mask. In the wide form, the low byte is mixed into the high byte, so restoring the high byte
 * needs the stored low byte. The 8-bit form is a plain XOR with key and mask, which is its own
 * inverse.
 */
#include "index/scramble.h"

void scramble_text(wchar_t* text, int count) {
    for (int i = 0; i < count; ++i) {
        unsigned u = text[i];
        // The key index restarts at each call, so a text must be scrambled and unscrambled from
        // the same starting unit.
        unsigned k = kScrambleKey[i % 6];
        unsigned low = u & 0xFF, high = u >> 8;
        unsigned s_low = low ^ k;
        // The high byte depends on the low byte, and & 0xFF keeps the result within one byte.
        unsigned s_high = (high ^ low ^ k ^ kScrambleMask) & 0xFF;
        text[i] = wchar_t(s_low | (s_high << 8));
    }
}

void unscramble_text(wchar_t* text, int count) {
    for (int i = 0; i < count; ++i) {
        unsigned s = text[i];
        unsigned s_low = s & 0xFF, s_high = s >> 8;
        unsigned low = s_low ^ kScrambleKey[i % 6];
        // s_high ^ s_low = (high ^ low ^ k ^ m) ^ (low ^ k) = high ^ m, so one more ^ m gives back
        // high.
        unsigned high = (s_high ^ s_low ^ kScrambleMask) & 0xFF;
        text[i] = wchar_t(low | (high << 8));
    }
}

void scramble_text_to(const wchar_t* text, int count, uint8_t* out) {
    for (int i = 0; i < count; ++i) {
        unsigned u = text[i];
        unsigned k = kScrambleKey[i % 6];
        unsigned low = u & 0xFF, high = u >> 8;
        out[2 * i] = uint8_t(low ^ k);
        // Stored low byte first, then high, as two bytes per unit.
        out[2 * i + 1] = uint8_t(high ^ low ^ k ^ kScrambleMask);
    }
}

void unscramble_text_from(const uint8_t* stored, int count, wchar_t* out) {
    for (int i = 0; i < count; ++i) {
        unsigned s_low = stored[2 * i], s_high = stored[2 * i + 1];
        unsigned low = s_low ^ kScrambleKey[i % 6];
        unsigned high = (s_high ^ s_low ^ kScrambleMask) & 0xFF;
        out[i] = wchar_t(low | (high << 8));
    }
}

void scramble_bytes(uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) bytes[i] = uint8_t(bytes[i] ^ kScrambleKey8[i % 6] ^ kScrambleMask8);
}

void scramble_text_to_8bit(const wchar_t* text, int count, uint8_t* out) {
    // Units above 0xFF lose their high byte. This is why callers check fits_8_bit first.
    for (int i = 0; i < count; ++i) out[i] = uint8_t((unsigned(text[i]) & 0xFF) ^ kScrambleKey8[i % 6] ^ kScrambleMask8);
}

void unscramble_8bit_to_text(const uint8_t* stored, int count, wchar_t* out) {
    for (int i = 0; i < count; ++i) out[i] = wchar_t(stored[i] ^ kScrambleKey8[i % 6] ^ kScrambleMask8);
}

bool fits_8_bit(const wchar_t* text, int count) {
    for (int i = 0; i < count; ++i)
        if (unsigned(text[i]) > 0xFF) return false;
    return true;
}
