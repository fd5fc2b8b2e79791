// Plain text from HTML: the page's character set is found, the bytes decoded, and
// comments, processing instructions, scripts, styles and all tags removed; block
// tags become line feeds and table cells tabs, character references are decoded and
// runs of blank lines folded. Every routine works in memory on the calling thread and
// follows the output contract of text_output.h.
#pragma once

#include <cstdint>

// Strips the zero-terminated wide HTML text into out (at most capacity units; see
// text_output.h). The text is the work area and is changed in place. text_length may
// be -1; the work always runs to the terminator. False when text or out is null or
// capacity is not positive; otherwise true.
bool html_to_text(wchar_t* text, int text_length, wchar_t* out, int capacity, int* out_length);

// Decodes raw HTML bytes: a byte-order mark wins, then UTF-32 or UTF-16 told by their
// zero bytes,
// then the charset of a meta element (html_meta_code_page), then strict UTF-8 when the
// bytes are valid UTF-8, else the ANSI code page.
// *text_out receives a new heap text (free() it) and *length_out its length. False for
// null bytes or outputs, a byte count that is not positive, or a failed allocation.
bool html_bytes_to_text(const uint8_t* bytes, int byte_count, wchar_t** text_out, int* length_out);

// Reads the whole file and runs html_bytes_to_text and html_to_text into out. False
// when out is null, capacity is not positive, the file cannot be read or is empty, or
// a step fails.
bool html_file_to_text(const wchar_t* path, wchar_t* out, int capacity, int* out_length);

// The steps of html_to_text, exposed for tests; each works in place on a text whose
// terminator is at text[length] and returns the new length.
//
// Removes every tag. The start and end tags of block elements (p, br, hr, h1-h6, tr,
// div, li, dt, dd, title, pre, blockquote, section, table, ul, ol, option, ... in any
// case of letters; the name ends at a unit that is not a letter, digit, '!', '-' or
// '_') leave a line feed, the start tags of table cells (td, th) a tab; inline
// elements leave nothing. A '<' without a later '>' ends the text.
int tags_to_breaks(wchar_t* text, int length);
// Drops blank lines (only spaces, tabs, U+00A0, U+3000) at the start and at the end,
// and keeps one empty line for each run of blank lines between text. CR LF and LF CR
// are one line break; CR CR and LF LF two.
int collapse_blank_lines(wchar_t* text, int length);
