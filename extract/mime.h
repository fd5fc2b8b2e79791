// The MIME reader behind web archives (.mht) and mail (.eml): cuts the text into
// parts, reads each part's headers and decodes its body.
//
// A MIME text as read here: parts begin after a separator line, "\r\n\r\n--" for web
// archives and "\r\n----" for mail, followed by the rest of the boundary line. Each
// part is a header block ended by an empty line ("\r\n\r\n"), then the body up to the
// next separator or the end of the bytes. Headers searched (ignoring case, each with
// its space or quote as written): "Content-Type: " (value up to ';' or CR),
// "charset=\"" (up to the next '"'), "Content-Transfer-Encoding: " (base64,
// quoted-printable, or anything else for bytes kept as they are) and
// "Content-Location: " (up to CR). A part without a header end, or whose body decodes
// to nothing, is ignored. A zero byte ends a part's text.
#pragma once

#include <cstdint>

#include "core/buffers.h"

struct MimePart {
    char* content_type;  // heap text; null when the header is absent or empty
    char* charset;       // heap text from charset="..."; null when absent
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

// Cuts count bytes into parts (see above) and appends them. Returns the number of parts
// appended; the bytes are not changed.
int split_mime_parts(const uint8_t* bytes, int count, MimeParts* parts, bool web_archive);

// Reads one part (count bytes, up to the first zero byte) and appends it when it has a
// header end and a body that decodes to at least one byte. True when appended.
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

// The text of the text/plain and text/html parts of a web archive or mail file, one
// after another without separator, html parts stripped by html_to_text. Each part is
// converted with its charset's code page (a UTF-8 mark at the body start means UTF-8;
// otherwise an unknown charset means the ANSI code page). Output contract as in
// text_output.h. False for bad arguments or an unreadable file; true otherwise, even
// when no part gave text.
bool mime_file_to_text(const wchar_t* path, bool web_archive, wchar_t* out, int capacity, int* out_length);
