// Conversions between 8-bit text (files, network) and the UTF-16 used inside.
#pragma once

#include <cstdint>

constexpr unsigned kCodePageUtf8 = 65001;

// What a conversion found; filled when the caller asks for it.
struct ConversionReport {
    unsigned code_page = 0;       // the code page used (65001 for UTF-8)
    bool stopped_early = false;   // strict UTF-8 met a bad or cut sequence
    int input_bytes = -1;         // bytes offered
    int consumed_bytes = 0;       // bytes turned into text
    int multibyte_chars = 0;      // characters of more than one byte
};

// Returns a new heap text (free() it), or null. Code page 65001 decodes strict UTF-8
// (four-byte forms fold into one unit; the text so far is kept when it stops early).
// Code page 0 with a report tries strict UTF-8 and falls back to the ANSI code page
// on any error. max_units < 0 means no limit. out_length may be null.
wchar_t* bytes_to_text(unsigned code_page, const uint8_t* bytes, int byte_count, int* out_length,
                       int max_units = -1, ConversionReport* report = nullptr);

// Strict UTF-8 (as bytes_to_text with code page 65001) decoded straight into out, at
// most capacity units, terminated when room is left; a zero byte ends the text.
// Returns the units written, or -1 when the bytes met before the limit are not
// strict UTF-8 (nothing is kept then: the caller decodes them another way).
int utf8_to_text_into(const uint8_t* bytes, int byte_count, wchar_t* out, int capacity);

// Returns a new heap block of 3 bytes per unit plus one with the zero-terminated
// converted bytes (free() it), or null. count -1 means up to the terminator.
char* text_to_bytes(unsigned code_page, const wchar_t* text, int count, int* out_length);
