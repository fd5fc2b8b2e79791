// The MIME reader behind web archives (.mht) and mail (.eml): reads a message's header
// fields, walks its entity tree and decodes each text part.
//
// A message is a header block ended by an empty line (CR LF or bare LF line ends) and
// a body. Header fields compare their names ignoring case and may be folded over lines
// that begin with a blank; parameters (boundary, charset, ...) may be quoted or not.
// A multipart body is cut at the lines that begin with "--" and the boundary of its
// Content-Type (the line break before such a line belongs to it; "--boundary--" ends
// the body); each piece is an entity of its own, so multiparts nest (up to
// kMaxMimeDepth levels). A message/rfc822 part is read as a message. Any other entity
// is a leaf: its body is decoded by its Content-Transfer-Encoding (base64,
// quoted-printable, anything else kept as it is) and kept as a MimePart; an entity
// without a Content-Type is text/plain.
//
// Of a multipart/alternative only one child is read: the text/plain one, else the last
// text/html or multipart one, so that a mail's text is there once, not twice.
//
// Files whose multipart has no boundary parameter (or that have no Content-Type at
// all) are cut by the older separator rule instead: parts begin after "\r\n\r\n--" for
// web archives and "\r\n----" for mail, each a header block and its body up to the next
// separator (split_mime_parts).
#pragma once

#include <cstdint>

#include "core/buffers.h"

constexpr int kMaxMimeDepth = 16;

struct MimePart {
    char* content_type;  // heap text; null when the header is absent or empty
    char* charset;       // heap text from the charset parameter; null when absent
    char* location;      // heap text; null when absent
    int body_length;     // decoded bytes
    uint8_t* body;       // heap block: the decoded bytes and one zero byte
};

// The parts of one MIME text; each part's blocks are freed with the array.
class MimeParts : public GrowArray<MimePart> {
public:
    MimeParts() = default;
    ~MimeParts() override { clear(); }
    void clear();
};

// Walks the message in count bytes (headers, then its body) and appends its leaf parts
// in order, as described above. Returns the number appended; 0 also when the message
// is a multipart without a boundary parameter.
int read_mime_message(const uint8_t* bytes, int count, MimeParts* parts);

// Cuts count bytes into parts by the older separator rule and appends them. Returns
// the number of parts appended; the bytes are not changed.
int split_mime_parts(const uint8_t* bytes, int count, MimeParts* parts, bool web_archive);

// Reads one part of the older separator rule (count bytes, up to the first zero byte,
// beginning with the line break that ends the separator line) and appends it when it
// has a header end and a body that decodes to at least one byte. True when appended.
bool parse_mime_part(const uint8_t* part, int count, MimeParts* parts);

// Base64 with the standard alphabet: each byte is looked up by its low seven bits;
// bytes outside the alphabet ('=', line breaks, anything else) are skipped. Reads count
// bytes (-1: up to the terminator; a zero byte always ends). Returns the number of
// bytes decoded; with a null out it only counts. out needs count * 3 / 4 + 1 bytes.
int decode_base64(const char* text, int count, uint8_t* out);

// Quoted-printable: "=" and two hexadecimal digits (either case) give that byte; "="
// at a line end (spaces and tabs may come between) is a soft break and goes with its
// CR LF; any other "=" is dropped; all other bytes, hard line breaks included, are
// copied. Reads like decode_base64; writes a zero byte after the output (out needs
// count + 1 bytes). Returns the number of bytes decoded; a null out only counts.
int decode_quoted_printable(const char* text, int count, uint8_t* out);

// Header fields (mime_headers.cpp).
// The empty line that ends the header block at p: *headers_end is its start, *body
// the byte after it. False when [p, end) has none.
bool find_header_end(const char* p, const char* end, const char** headers_end, const char** body);
// The unfolded, trimmed value of the first field called name in the header block
// [headers, end): a heap text (free() it), or null when there is none.
char* mime_header_value(const char* headers, const char* end, const char* name);
// The value of the parameter called name in a field value ("text/html; charset=x"),
// quoted or not, as a heap text (free() it); null when absent.
char* mime_header_parameter(const char* value, const char* name);
// The text of a field value with its encoded words ("=?utf-8?Q?J=C3=BCrgen?=", B or Q,
// any known charset) decoded and the blanks between two of them dropped; bytes outside
// them are read as UTF-8 when valid, else in the ANSI code page. A new heap text (free()
// it) of at most as many units as the value has bytes; null for a null value.
wchar_t* decode_header_text(const char* value, int* length);

// The text of a web archive or mail file. A mail's text begins with its Subject, From
// and To lines (encoded words decoded) and an empty line. Then come the text/plain and
// text/html parts in order, each on lines of its own; html parts are stripped by
// html_to_text. A part is converted with the code page of its charset; a part without
// one is decoded like a file of its kind (html: byte-order mark, UTF-16, its own meta
// charset, UTF-8, ANSI; plain: byte-order mark, UTF-8, ANSI); a UTF-8 mark at the body
// start always means UTF-8. A zero byte ends a part's text (except in UTF-16). Output
// contract as in text_output.h. False for bad arguments or an unreadable file; true
// otherwise, even when no part gave text.
bool mime_file_to_text(const wchar_t* path, bool web_archive, wchar_t* out, int capacity, int* out_length);
