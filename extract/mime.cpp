/*
 * Turns MIME messages, mail and web archives, into decoded parts and joins their text parts into
 * one wide text. read_entity walks an entity recursively: a multipart body is cut at its boundary
 * lines, multipart/alternative gives one chosen child, an unencoded message/rfc822 is read again
 * as an entity, and any other entity becomes a part through add_part, which decodes the transfer
 * encoding and moves the header texts into the part. split_mime_parts instead cuts at fixed
 * separator lines. mime_file_to_text picks between the two, writes Subject, From and To for mail
 * and appends each text part through TextSink; MimeParts::clear frees what the parts own.
 */
#include "extract/mime.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "core/encoding.h"
#include "core/files.h"
#include "core/buffers.h"
#include "core/text.h"
#include "extract/charset.h"
#include "extract/html_text.h"
#include "extract/text_output.h"

namespace {

const char* find_bytes(const char* p, const char* end, const char* needle) {
    const size_t n = std::strlen(needle);
    while (end - p >= ptrdiff_t(n)) {
        // Candidates are searched only where the whole needle still fits: with 10 bytes left and a
        // 4-byte needle, that is 7 start positions.
        const char* hit = static_cast<const char*>(std::memchr(p, needle[0], size_t(end - p) - n + 1));
        if (!hit) return nullptr;
        if (std::memcmp(hit, needle, n) == 0) return hit;
        p = hit + 1;
    }
    return nullptr;
}






const char* end_of(const char* text, int count) {
    // A negative count means a zero-terminated text; otherwise the end is the first zero within
    // count. Example: "ab\0cd" with 5 ends after "ab".
    if (count < 0) return text + std::strlen(text);
    const void* zero = std::memchr(text, 0, size_t(count));
    return zero ? static_cast<const char*>(zero) : text + count;
}

bool equal_nocase(const char* a, const char* b) {
    const size_t n = std::strlen(b);
    return a && std::strlen(a) == n && text_compare_n_nocase_a(a, b, int(n)) == 0;
}

bool starts_nocase(const char* text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return text && std::strlen(text) >= n && text_compare_n_nocase_a(text, prefix, int(n)) == 0;
}

// The media type of a Content-Type value: up to ';', trimmed, lower case; null when
// empty.
char* media_type_of(const char* value) {
    if (!value) return nullptr;
    const char* start = value;
    while (*start == ' ' || *start == '\t') ++start;
    const char* stop = start;
    while (*stop && *stop != ';' && *stop != ' ' && *stop != '\t') ++stop;
    if (stop == start) return nullptr;
    char* type = static_cast<char*>(std::malloc(size_t(stop - start) + 1));
    if (!type) return nullptr;
    for (const char* c = start; c < stop; ++c) type[c - start] = to_lower_ascii_a(*c);
    type[stop - start] = 0;
    return type;
}

// The header fields of one entity that the reader uses, each a heap text or null.
struct EntityHeaders {
    char* type = nullptr;       // media type, lower case
    char* content_type = nullptr;  // the whole field
    char* encoding = nullptr;
    char* location = nullptr;
    EntityHeaders() = default;
    // Copies are deleted so each header text is freed once, by the destructor or by the part it
    // moves into.
    EntityHeaders(const EntityHeaders&) = delete;
    EntityHeaders& operator=(const EntityHeaders&) = delete;
    ~EntityHeaders() {
        std::free(type);
        std::free(content_type);
        std::free(encoding);
        std::free(location);
    }
    void read(const char* headers, const char* end) {
        content_type = mime_header_value(headers, end, "Content-Type");
        // type is derived from the whole Content-Type field and is null when the field is missing
        // or empty.
        type = media_type_of(content_type);
        encoding = mime_header_value(headers, end, "Content-Transfer-Encoding");
        location = mime_header_value(headers, end, "Content-Location");
    }
};

// Decodes a body by its transfer encoding and appends it as a part; the header texts
// move into the part. False when the body decodes to nothing or memory runs out.
bool add_part(const char* body, const char* end, EntityHeaders* headers, char** charset, MimeParts* parts) {
    const int body_bytes = int(end - body);
    const bool base64 = starts_nocase(headers->encoding, "base64");
    const bool quoted = !base64 && starts_nocase(headers->encoding, "quoted-printable");
    // A first pass with a null output only counts bytes, sizing the buffer that the second pass
    // fills.
    const int decoded_length = base64   ? decode_base64(body, body_bytes, nullptr)
                               : quoted ? decode_quoted_printable(body, body_bytes, nullptr)
                                        : body_bytes;
    // An empty or undecodable body adds no part, so an entity with headers only yields nothing.
    if (decoded_length <= 0) return false;
    MimePart p{};
    // One byte more for the terminator that part_text relies on when it measures text bodies with
    // strlen.
    p.body = static_cast<uint8_t*>(std::malloc(size_t(decoded_length) + 1));
    if (!p.body) return false;
    if (base64) decode_base64(body, body_bytes, p.body);
    else if (quoted) decode_quoted_printable(body, body_bytes, p.body);
    else std::memcpy(p.body, body, size_t(body_bytes));
    p.body[decoded_length] = 0;
    p.body_length = decoded_length;
    // The part takes type, location and charset; they are nulled in their sources below so that
    // neither the destructor nor the caller frees them again. content_type and encoding stay with
    // headers.
    p.content_type = headers->type;
    p.charset = *charset;
    p.location = headers->location;
    if (!parts->add(p)) {
        std::free(p.body);
        return false;
    }
    headers->type = nullptr;
    headers->location = nullptr;
    *charset = nullptr;
    return true;
}

struct Span {
    const char* start;
    const char* end;
};

// The pieces of a multipart body between its boundary lines.
void cut_at_boundaries(const char* body, const char* end, const char* boundary, GrowArray<Span>* pieces) {
    const int n = int(std::strlen(boundary));
    const char* piece = nullptr;
    for (const char* line = body; line < end;) {
        const void* nl = std::memchr(line, '\n', size_t(end - line));
        const char* line_end = nl ? static_cast<const char*>(nl) : end;
        // A line that starts with "--" and the boundary is a boundary line; "--" right after the
        // boundary closes the multipart.
        if (line_end - line >= n + 2 && line[0] == '-' && line[1] == '-' && std::memcmp(line + 2, boundary, size_t(n)) == 0) {
            const char* after = line + 2 + n;
            const bool closing = line_end - after >= 2 && after[0] == '-' && after[1] == '-';
            // Text before the first boundary line has no open piece and is skipped.
            if (piece) {
                // The line break before the boundary line belongs to the boundary.
                const char* stop = line;
                if (stop > piece && stop[-1] == '\n') --stop;
                if (stop > piece && stop[-1] == '\r') --stop;
                pieces->add(Span{piece, stop});
            }
            if (closing) return;
            piece = nl ? line_end + 1 : end;
        }
        line = nl ? line_end + 1 : end;
    }
    // Without a closing line, the last piece runs to the end. Example: "x\r\n--b\r\nA\r\n--b--"
    // gives one piece, "A".
    if (piece && piece < end) pieces->add(Span{piece, end});
}


// The media type of a piece, read from its header block (lower case; text/plain when
// it has none); a heap text or null.
char* piece_type(const Span& piece) {
    const char* headers_end = piece.end;
    const char* body = piece.end;
    // Without a blank line ending the headers, headers_end stays at piece.end and the whole piece
    // is searched.
    find_header_end(piece.start, piece.end, &headers_end, &body);
    char* value = mime_header_value(piece.start, headers_end, "Content-Type");
    char* type = media_type_of(value);
    std::free(value);
    return type;
}

// Of the children of a multipart/alternative, the one to read.
int alternative_choice(const GrowArray<Span>& pieces) {
    int chosen = -1;
    for (int i = 0; i < pieces.count; ++i) {
        char* type = piece_type(pieces[i]);
        const bool plain = !type || equal_nocase(type, "text/plain");
        const bool rich = type && (equal_nocase(type, "text/html") || starts_nocase(type, "multipart/"));
        std::free(type);
        // The first plain piece wins at once; else the last HTML or multipart piece; else the last
        // piece. Example: [text/html, text/plain] gives 1, [text/html, image/png] 0, [image/png]
        // 0.
        if (plain) return i;
        if (rich) chosen = i;
    }
    return chosen >= 0 ? chosen : pieces.count - 1;
}

int read_entity(const char* start, const char* end, int depth, MimeParts* parts) {
    // Nesting deeper than kMaxMimeDepth adds nothing, which bounds the recursion.
    if (depth > kMaxMimeDepth) return 0;
    const char* headers_end = end;
    const char* body = end;
    if (!find_header_end(start, end, &headers_end, &body)) {
        // An entity without a blank line is all headers, with an empty body.
        headers_end = end;
        body = end;
    }
    EntityHeaders headers;
    headers.read(start, headers_end);
    if (starts_nocase(headers.type, "multipart/")) {
        char* boundary = mime_header_parameter(headers.content_type, "boundary");
        if (!boundary || !*boundary) {
            std::free(boundary);
            return 0;
        }
        GrowArray<Span> pieces(0, 16);
        cut_at_boundaries(body, end, boundary, &pieces);
        std::free(boundary);
        int added = 0;
        if (equal_nocase(headers.type, "multipart/alternative") && pieces.count > 0) {
            const Span& chosen = pieces[alternative_choice(pieces)];
            added += read_entity(chosen.start, chosen.end, depth + 1, parts);
        } else {
            for (int i = 0; i < pieces.count; ++i) added += read_entity(pieces[i].start, pieces[i].end, depth + 1, parts);
        }
        return added;
    }
    // An encapsulated message is read as an entity one level down; with a transfer encoding it
    // stays a part of type message/rfc822.
    if (equal_nocase(headers.type, "message/rfc822") && !headers.encoding)
        return read_entity(body, end, depth + 1, parts);
    if (!headers.type) headers.type = media_type_of("text/plain");
    char* charset = mime_header_parameter(headers.content_type, "charset");
    const bool added = add_part(body, end, &headers, &charset, parts);
    std::free(charset);
    return added ? 1 : 0;
}

// Six-bit values of the base64 alphabet by the low seven bits of a byte; -1 outside it.
struct Base64Values {
    int8_t value[128];
    // Built at compile time; every byte value not in the alphabet, '=' included, stays -1.
    constexpr Base64Values() : value() {
        for (int i = 0; i < 128; ++i) value[i] = -1;
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) value[int(alphabet[i])] = int8_t(i);
    }
    constexpr int operator[](int i) const { return value[i]; }
};
constexpr Base64Values kBase64Values;

}  // namespace

void MimeParts::clear() {
    for (int i = 0; i < count; ++i) {
        std::free(data[i].content_type);
        std::free(data[i].charset);
        std::free(data[i].location);
        std::free(data[i].body);
    }
    free_all();
}

int decode_base64(const char* text, int count, uint8_t* out) {
    if (!text) return 0;
    const char* end = end_of(text, count);
    uint32_t bits = 0;
    int pending = 0;
    int n = 0;
    for (const char* p = text; p < end; ++p) {
        // Units outside the alphabet (line breaks, '=' padding) are skipped. Each value adds six
        // bits, and a byte is due once eight are pending: "TWE=" gives 'M' after "TW" and 'a'
        // after "E", returning 2.
        const int v = kBase64Values[uint8_t(*p) & 0x7F];
        if (v < 0) continue;
        bits = (bits << 6) | uint32_t(v);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            if (out) out[n] = uint8_t(bits >> pending);
            ++n;
        }
    }
    return n;
}

int decode_quoted_printable(const char* text, int count, uint8_t* out) {
    if (!text) return 0;
    const char* end = end_of(text, count);
    int n = 0;
    for (const char* p = text; p < end;) {
        if (*p != '=') {
            if (out) out[n] = uint8_t(*p);
            ++n;
            ++p;
            continue;
        }
        // An escape needs two hex digits before end; "=41" gives 'A'.
        const int high = end - p >= 3 ? digit_value(uint8_t(p[1]), true) : -1;
        const int low = end - p >= 3 ? digit_value(uint8_t(p[2]), true) : -1;
        if (high >= 0 && low >= 0) {
            if (out) out[n] = uint8_t(high * 16 + low);
            ++n;
            p += 3;
            continue;
        }
        // A soft break ("=" and white space to the line end) goes with its CR LF.
        const char* q = p + 1;
        while (q < end && (*q == ' ' || *q == '\t')) ++q;
        if (q < end && *q == '\r') ++q;
        if (q < end && *q == '\n') ++q;
        // The run after '=' is consumed only when it ends in a line break or at the end of the
        // text; otherwise only the '=' is dropped. Example: "a=\r\nb" gives "ab", and "x=zz" gives
        // "xzz".
        p = (q > p + 1 && (q == end || q[-1] == '\r' || q[-1] == '\n')) ? q : p + 1;
    }
    if (out) out[n] = 0;
    return n;
}

bool parse_mime_part(const uint8_t* part_bytes, int count, MimeParts* parts) {
    if (!part_bytes || count <= 0 || !parts) return false;
    const char* part = reinterpret_cast<const char*>(part_bytes);
    const char* end = end_of(part, count);
    // The part begins with the line break that ends its separator line.
    const char* start = part;
    if (start < end && *start == '\r') ++start;
    if (start < end && *start == '\n') ++start;
    const char* headers_end = nullptr;
    const char* body = nullptr;
    // A part without a blank line after its headers is refused; a part is never split into
    // children here.
    if (!find_header_end(start, end, &headers_end, &body)) return false;
    EntityHeaders headers;
    headers.read(start, headers_end);
    char* charset = mime_header_parameter(headers.content_type, "charset");
    const bool added = add_part(body, end, &headers, &charset, parts);
    std::free(charset);
    return added;
}

int split_mime_parts(const uint8_t* bytes, int count, MimeParts* parts, bool web_archive) {
    if (!bytes || count <= 0 || !parts) return 0;
    const char* text = reinterpret_cast<const char*>(bytes);
    const char* end = text + count;
    // Web archives separate parts by a blank line and "--", other files by a line starting with
    // "----"; the part begins at the line break that ends the separator line.
    const char* separator = web_archive ? "\r\n\r\n--" : "\r\n----";
    const size_t separator_length = std::strlen(separator);
    int added = 0;
    const char* at = find_bytes(text, end, separator);
    while (at) {
        const char* start = find_bytes(at + separator_length, end, "\r\n");
        if (!start) break;
        // Each part runs to the next separator or to the end; the return counts the parts that
        // were added.
        const char* next = find_bytes(start, end, separator);
        const char* stop = next ? next : end;
        if (parse_mime_part(reinterpret_cast<const uint8_t*>(start), int(stop - start), parts)) ++added;
        at = next;
    }
    return added;
}

int read_mime_message(const uint8_t* bytes, int count, MimeParts* parts) {
    if (!bytes || count <= 0 || !parts) return 0;
    const char* text = reinterpret_cast<const char*>(bytes);
    return read_entity(text, text + count, 0, parts);
}

namespace {

// Appends texts to the caller's buffer under the output contract.
struct TextSink {
    wchar_t* out;
    int capacity;
    int stored = 0;
    bool full() const { return stored >= capacity; }
    void add(const wchar_t* text, int length) {
        // stored advances by what store_text reports, and full() tells the caller once capacity is
        // reached.
        stored += store_text(text, length, out + stored, capacity - stored, nullptr);
    }
    // Starts a new line unless the text so far ends one.
    void new_line() {
        if (stored > 0 && out[stored - 1] != '\n' && out[stored - 1] != '\r') add(L"\r\n", 2);
    }
};

void add_header_line(TextSink* sink, const char* headers, const char* end, const char* name, const wchar_t* label) {
    char* value = mime_header_value(headers, end, name);
    int length = 0;
    wchar_t* text = decode_header_text(value, &length);
    std::free(value);
    // A missing or empty field writes nothing, not even the label.
    if (text && length > 0) {
        sink->add(label, int(std::wcslen(label)));
        sink->add(text, length);
        sink->add(L"\r\n", 2);
    }
    std::free(text);
}

// The text of one text/plain or text/html part in a new heap text; null when it has
// none.
wchar_t* part_text(const MimePart& part, bool html, int* length) {
    *length = 0;
    unsigned code_page = charset_code_page(part.charset);
    const uint8_t* body = part.body;
    int body_length = part.body_length;
    // A UTF-8 byte-order mark overrides the charset parameter and is dropped.
    if (body_length >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF) {
        body += 3;
        body_length -= 3;
        code_page = kCodePageUtf8;
    }
    // The body is a text: a zero byte (from a decoded binary body) ends it, except in
    // UTF-16 and UTF-32, where zero bytes belong to the characters.
    if (!is_wide_code_page(code_page))
        body_length = int(std::strlen(reinterpret_cast<const char*>(body)));
    if (body_length <= 0) return nullptr;
    wchar_t* text = nullptr;
    // A nonzero code page from the charset or the mark decides; otherwise HTML goes through
    // html_bytes_to_text, which weighs its mark and meta element, and plain text goes through
    // DecodedText.
    if (code_page != 0) {
        text = code_page_to_text(code_page, body, body_length, length);
    } else if (html) {
        if (!html_bytes_to_text(body, body_length, &text, length)) text = nullptr;
    } else {
        DecodedText decoded;
        if (decoded.decode(body, body_length) && decoded.text) {
            text = decoded.text;
            *length = decoded.length;
            // Nulled so that the text leaves decoded with this function's result.
            decoded.text = nullptr;
        }
    }
    if (!text) return nullptr;
    // The text is stripped in place: it is both work area and output, with room for its length and
    // a terminator.
    if (html && !html_to_text(text, *length, text, *length + 1, length)) {
        std::free(text);
        return nullptr;
    }
    return text;
}

}  // namespace

bool mime_file_to_text(const wchar_t* path, bool web_archive, wchar_t* out, int capacity, int* out_length) {
    if (!path || !out || capacity <= 0) return false;
    FileBytes file;
    // Sizes from INT32_MAX up are refused, as the lengths here are int.
    if (!file.read(path) || !file.data || file.length >= INT32_MAX) return false;
    const char* bytes = reinterpret_cast<const char*>(file.data);
    const int count = int(file.length);
    TextSink sink{out, capacity};

    const char* headers_end = bytes + count;
    const char* body = headers_end;
    find_header_end(bytes, bytes + count, &headers_end, &body);
    if (!web_archive) {
        add_header_line(&sink, bytes, headers_end, "Subject", L"Subject: ");
        add_header_line(&sink, bytes, headers_end, "From", L"From: ");
        add_header_line(&sink, bytes, headers_end, "To", L"To: ");
        if (sink.stored > 0) sink.add(L"\r\n", 2);
    }

    MimeParts parts;
    // Without a Content-Type whose boundary tells the parts apart, the older separator
    // rule is tried; when it finds no typed part the message is one text part.
    char* content_type = mime_header_value(bytes, headers_end, "Content-Type");
    char* boundary = mime_header_parameter(content_type, "boundary");
    // Structured means a Content-Type that is not multipart, or a multipart one with a non-empty
    // boundary; "multipart/mixed" without a boundary, or no Content-Type at all, tries the
    // separator rule first.
    const bool structured = content_type && (!starts_nocase(content_type, "multipart/") || (boundary && *boundary));
    std::free(content_type);
    std::free(boundary);
    if (!structured) {
        split_mime_parts(file.data, count, &parts, web_archive);
        bool typed = false;
        // A part is typed when its own headers gave a Content-Type; parse_mime_part sets no
        // default.
        for (int i = 0; i < parts.count; ++i) typed = typed || parts[i].content_type;
        if (!typed) parts.clear();
    }
    // When no parts are left, the message is read as one entity; a structured message that gives
    // no part is then cut by the separator rule.
    if (parts.count == 0 && read_mime_message(file.data, count, &parts) == 0 && structured)
        split_mime_parts(file.data, count, &parts, web_archive);  // a boundary that matches no line
    // The parts hold their own copies of the bodies, so the file bytes can go before decoding.
    file.clear();

    for (int i = 0; i < parts.count && !sink.full(); ++i) {
        const MimePart& part = parts[i];
        const bool html = equal_nocase(part.content_type, "text/html");
        // Only non-empty text/plain and text/html parts are read; others, such as images, are
        // skipped.
        if (part.body_length < 1 || !(html || equal_nocase(part.content_type, "text/plain"))) continue;
        int length = 0;
        wchar_t* text = part_text(part, html, &length);
        if (!text) continue;
        if (length > 0) {
            sink.new_line();
            sink.add(text, length);
        }
        std::free(text);
    }
    // The terminator is written only when there is room; true is returned even when no text was
    // found.
    if (sink.stored < capacity) out[sink.stored] = 0;
    if (out_length) *out_length = sink.stored;
    return true;
}
