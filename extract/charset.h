// Character sets named in documents (HTML meta elements, MIME part headers) and the
// code pages they stand for.
#pragma once

#include <cstdint>

// The code page of a charset name, compared ignoring case:
//   utf-8 65001, shift-jis 932, euc-kr 949, gb2312 936, big5 950, Johab 1361.
// Any other name, an empty name and a null name give 0 (not known; the decoders then
// apply their automatic rule).
uint16_t charset_code_page(const char* name);
// The same for a counted name (length units, no terminator needed).
uint16_t charset_code_page_n(const char* name, int length);

// The code page named by the first meta element of the head that holds "charset="
// (ignoring case): the name is the run of ASCII letters, digits and '-' right after
// the '=', so a quoted value gives an empty name and 0. Comments, processing
// instructions, scripts and styles are removed first in a work copy, so markup inside
// them never counts. 0 without a head, without such a meta element, or for bad input.
uint16_t html_meta_code_page(const uint8_t* bytes, int byte_count);

// One plain system conversion of bytes in a code page (0: the system ANSI code page),
// with no UTF-8 detection and no stop at bad sequences. A new heap text (free() it)
// terminated, with its length; null on failure. An empty input gives an empty text.
wchar_t* code_page_to_text(unsigned code_page, const uint8_t* bytes, int byte_count, int* length);
