// String scrambling shared by every index file that stores text: the drive
// signature, the name store, the text cache and the saved change queue.
//
// Wide form, unit i of a text, k = kScrambleKey[i % 6], m = kScrambleMask:
//   stored low  = low(unit) ^ k
//   stored high = high(unit) ^ low(unit) ^ k ^ m
// and back: low = stored low ^ k, high = stored high ^ stored low ^ m.
// Stored as two bytes per unit, low byte first.
//
// 8-bit form (names whose every unit is at most 0xFF), byte i:
//   stored = byte ^ kScrambleKey8[i % 6] ^ kScrambleMask8   (its own inverse)
//
// The index files scramble a text together with its terminator (length + 1 units or
// bytes), so a stored terminator reads back as 0 only after unscrambling.
//
// The tables are part of the file formats: changing a value makes every existing
// index unreadable.
#pragma once

#include <cstdint>

inline constexpr uint8_t kScrambleKey[6] = {0x5A, 0xC3, 0x17, 0x9E, 0x64, 0x2B};
inline constexpr uint8_t kScrambleMask = 0xA5;
inline constexpr uint8_t kScrambleKey8[6] = {0x3C, 0x71, 0xE8, 0x0D, 0xB6, 0x4F};
inline constexpr uint8_t kScrambleMask8 = 0x96;

// In place, unit by unit (count units, position 0 at text[0]).
void scramble_text(wchar_t* text, int count);
void unscramble_text(wchar_t* text, int count);

// Into stored bytes (2 * count bytes out) and back; the source is left unchanged.
void scramble_text_to(const wchar_t* text, int count, uint8_t* out);
void unscramble_text_from(const uint8_t* stored, int count, wchar_t* out);

// The 8-bit form, in place (scrambling and unscrambling are the same step).
void scramble_bytes(uint8_t* bytes, int count);
inline void unscramble_bytes(uint8_t* bytes, int count) { scramble_bytes(bytes, count); }

// The 8-bit form between UTF-16 text whose units are all at most 0xFF and stored
// bytes (count bytes out). Units above 0xFF are cut to their low byte: callers
// check the text with fits_8_bit first.
void scramble_text_to_8bit(const wchar_t* text, int count, uint8_t* out);
void unscramble_8bit_to_text(const uint8_t* stored, int count, wchar_t* out);

// True when every unit of the text is at most 0xFF.
bool fits_8_bit(const wchar_t* text, int count);
