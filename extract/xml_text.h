// Plain text from XML files: the text nodes, read by the core markup reader, with the
// line structure folded like HTML text. Output contract as in text_output.h.
#pragma once

#include <cstdint>

// Decodes XML bytes: a byte-order mark wins, then UTF-32 or UTF-16 told by their zero
// bytes, then the encoding of the XML declaration, then strict UTF-8 when valid, else
// the ANSI code page. A new heap text (free() it) and its length; false for bad arguments or a
// failed decoding.
bool xml_bytes_to_text(const uint8_t* bytes, int byte_count, wchar_t** text_out, int* length_out);

// Reads the whole file and stores the text of its text nodes (markup_text_nodes, then
// collapse_blank_lines) into out. False when out is null, capacity is not positive, or
// the file cannot be read or decoded; an empty file gives an empty text.
bool xml_file_to_text(const wchar_t* path, wchar_t* out, int capacity, int* out_length);
