// Character sets named in documents (HTML meta elements, XML declarations, MIME
// headers) and the code pages they stand for.
#pragma once

#include <cstdint>

constexpr unsigned kCodePageUtf16Le = 1200;
constexpr unsigned kCodePageUtf16Be = 1201;
constexpr unsigned kCodePageUtf32Le = 12000;
constexpr unsigned kCodePageUtf32Be = 12001;

// The UTF-16 and UTF-32 code pages, which this module decodes itself (the system's
// conversion does not take them).
bool is_wide_code_page(unsigned code_page);

// The code page of a charset name. Leading and trailing blanks and quotes are ignored
// and letters compare ignoring case. The name is looked up in the generated table of
// every standard web encoding label and the names Windows gives its code pages
// (charset_table.inc: "utf-8" 65001, "Shift_JIS" 932, "euc-kr" 949, "gb2312" and
// "gbk" 936, "big5" 950, "windows-1251" 1251, "koi8-r" 20866, "utf-16" 1200, ...);
// a name the table lacks is asked of the platform's own charset information (MLang).
// A code page this system cannot convert, an unknown name, an empty name and a null
// name give 0 (the decoders then apply their automatic rule).
uint16_t charset_code_page(const char* name);
// The same for a counted name (length units, no terminator needed).
uint16_t charset_code_page_n(const char* name, int length);

// The code page named by the first meta element that names a charset, in either form:
// <meta charset=X> (the value quoted or not) or <meta http-equiv content="...;
// charset=X">. The meta elements of the head are searched, or without a head those
// before the body. Comments, processing instructions, scripts and styles are removed
// first in a work copy, so markup inside them never counts. A UTF-16 name counts as
// UTF-8 (a page whose meta element reads as 8-bit text is not UTF-16). 0 when no meta
// element names a known charset, or for bad input.
uint16_t html_meta_code_page(const uint8_t* bytes, int byte_count);

// The code page of the encoding named in an XML declaration (<?xml ... encoding="X"?>
// at the start of the bytes); 0 when there is none or it is not known.
uint16_t xml_declared_code_page(const uint8_t* bytes, int byte_count);

// The code page of bytes without a byte-order mark that are UTF-32 (12000, 12001) or
// UTF-16 (1200, 1201) text, told by their zero bytes (markup and most text has three
// zeros in every four bytes in UTF-32, one in every two in UTF-16); else 0.
unsigned wide_text_by_zero_bytes(const uint8_t* bytes, int byte_count);

// Decodes a document's bytes: a byte-order mark wins, then UTF-32 or UTF-16 told by
// their zero bytes, then declared_code_page, and without one (0) strict UTF-8 when the bytes are
// valid UTF-8, else the ANSI code page. *text_out receives a new heap text (free() it)
// and *length_out its length. False for null arguments, a negative count or a failed
// decoding.
bool document_bytes_to_text(const uint8_t* bytes, int byte_count, unsigned declared_code_page, wchar_t** text_out,
                            int* length_out);

// One plain system conversion of bytes in a code page (0: the system ANSI code page),
// with no UTF-8 detection and no stop at bad sequences; 1200 and 1201 decode UTF-16,
// 12000 and 12001 UTF-32 (values beyond Unicode and surrogates become U+FFFD; a cut
// last unit is dropped). A new heap text (free() it) terminated, with its
// length; null on failure. An empty input gives an empty text.
wchar_t* code_page_to_text(unsigned code_page, const uint8_t* bytes, int byte_count, int* length);
