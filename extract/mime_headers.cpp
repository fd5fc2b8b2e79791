// Header fields of MIME entities: finding a field in a header block, unfolding it,
// reading its parameters and decoding the encoded words of its text.
#include <cstdlib>
#include <cstring>

#include "core/encoding.h"
#include "core/text.h"
#include "extract/charset.h"
#include "extract/mime.h"

namespace {

bool is_blank_byte(char c) { return c == ' ' || c == '\t'; }

// The end of the line that starts at p: its '\n', or end.
const char* line_break(const char* p, const char* end) {
    const void* nl = std::memchr(p, '\n', size_t(end - p));
    return nl ? static_cast<const char*>(nl) : end;
}

// The line's content without its CR.
const char* content_end(const char* line, const char* nl) { return (nl > line && nl[-1] == '\r') ? nl - 1 : nl; }

char* copy_trimmed(const char* start, const char* stop) {
    while (start < stop && is_blank_byte(*start)) ++start;
    while (stop > start && is_blank_byte(stop[-1])) --stop;
    const size_t n = size_t(stop - start);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, start, n);
    copy[n] = 0;
    return copy;
}

// Appends decoded units; the buffer was sized for the whole value.
struct WideBuilder {
    wchar_t* out;
    int length = 0;
    void add(const wchar_t* text, int n) {
        std::memcpy(out + length, text, size_t(n) * sizeof(wchar_t));
        length += n;
    }
};

// Raw header bytes: mail programs that skip encoded words write UTF-8 or the sender's
// ANSI code page; valid UTF-8 is taken as such.
void add_raw(WideBuilder* builder, const char* start, const char* stop) {
    if (stop <= start) return;
    int units = 0;
    ConversionReport report;
    wchar_t* text = bytes_to_text(0, reinterpret_cast<const uint8_t*>(start), int(stop - start), &units, -1, &report);
    if (!text) return;
    if (units > int(stop - start)) units = int(stop - start);
    builder->add(text, units);
    std::free(text);
}

// One encoded word "=?charset?B|Q?text?=" at p: its decoded text added; the position
// after it, or null when p does not start one.
const char* add_encoded_word(WideBuilder* builder, const char* p, const char* end) {
    const char* charset = p + 2;
    const char* q1 = static_cast<const char*>(std::memchr(charset, '?', size_t(end - charset)));
    if (!q1 || end - q1 < 4 || q1[2] != '?') return nullptr;
    const char kind = to_lower_ascii_a(q1[1]);
    if (kind != 'b' && kind != 'q') return nullptr;
    const char* text = q1 + 3;
    const char* close = text;
    while (close + 1 < end && !(close[0] == '?' && close[1] == '=')) ++close;
    if (close + 1 >= end) return nullptr;
    // The charset may carry a language after '*' (RFC 2231).
    const char* charset_end = charset;
    while (charset_end < q1 && *charset_end != '*') ++charset_end;
    const int code_page = charset_code_page_n(charset, int(charset_end - charset));
    // A word in a charset this system does not know stays as written.
    if (code_page == 0) return nullptr;

    const int count = int(close - text);
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size_t(count) + 1));
    if (!bytes) return nullptr;
    int n = 0;
    if (kind == 'b') {
        n = decode_base64(text, count, bytes);
    } else {
        for (const char* c = text; c < close; ++c) {
            int high = 0, low = 0;
            if (*c == '_') {
                bytes[n++] = ' ';
            } else if (*c == '=' && close - c >= 3 && (high = digit_value(uint8_t(c[1]), true)) >= 0 &&
                       (low = digit_value(uint8_t(c[2]), true)) >= 0) {
                bytes[n++] = uint8_t(high * 16 + low);
                c += 2;
            } else {
                bytes[n++] = uint8_t(*c);
            }
        }
    }
    int units = 0;
    wchar_t* decoded = code_page_to_text(unsigned(code_page), bytes, n, &units);
    std::free(bytes);
    // A text that cannot be decoded stays as written.
    if (!decoded) return nullptr;
    // Never more units than the bytes of the word, for which the buffer was sized.
    if (units > int(close + 2 - p)) units = int(close + 2 - p);
    builder->add(decoded, units);
    std::free(decoded);
    return close + 2;
}

}  // namespace

bool find_header_end(const char* p, const char* end, const char** headers_end, const char** body) {
    for (const char* line = p; line < end;) {
        const char* nl = line_break(line, end);
        if (nl == end) return false;
        if (content_end(line, nl) == line) {
            *headers_end = line;
            *body = nl + 1;
            return true;
        }
        line = nl + 1;
    }
    return false;
}

char* mime_header_value(const char* headers, const char* end, const char* name) {
    if (!headers || !name) return nullptr;
    const int name_length = int(std::strlen(name));
    for (const char* line = headers; line < end;) {
        const char* nl = line_break(line, end);
        const char* colon = line + name_length;
        if (end - line > name_length && text_compare_n_nocase_a(line, name, name_length) == 0) {
            while (colon < nl && is_blank_byte(*colon)) ++colon;
        }
        if (colon < nl && *colon == ':' && text_compare_n_nocase_a(line, name, name_length) == 0) {
            // The field runs on over the lines that begin with a blank; unfolding drops
            // their line breaks.
            const char* stop = nl;
            while (stop < end && stop + 1 < end && is_blank_byte(stop[1])) stop = line_break(stop + 1, end);
            char* value = static_cast<char*>(std::malloc(size_t(stop - colon) + 1));
            if (!value) return nullptr;
            int n = 0;
            for (const char* c = colon + 1; c < stop; ++c)
                if (*c != '\r' && *c != '\n') value[n++] = *c;
            char* trimmed = copy_trimmed(value, value + n);
            std::free(value);
            return trimmed;
        }
        line = nl < end ? nl + 1 : end;
    }
    return nullptr;
}

char* mime_header_parameter(const char* value, const char* name) {
    if (!value || !name) return nullptr;
    const int name_length = int(std::strlen(name));
    const char* p = value;
    // Quoted strings are stepped over, so that a ';' inside one does not count.
    while (*p && *p != ';') {
        if (*p == '"')
            for (++p; *p && *p != '"'; ++p)
                if (*p == '\\' && p[1]) ++p;
        if (*p) ++p;
    }
    while (*p == ';') {
        ++p;
        while (is_blank_byte(*p)) ++p;
        const char* attribute = p;
        while (*p && *p != '=' && *p != ';' && !is_blank_byte(*p)) ++p;
        const char* attribute_end = p;
        while (is_blank_byte(*p)) ++p;
        if (*p != '=') {
            while (*p && *p != ';') ++p;
            continue;
        }
        ++p;
        while (is_blank_byte(*p)) ++p;
        const bool wanted = attribute_end - attribute == name_length &&
                            text_compare_n_nocase_a(attribute, name, name_length) == 0;
        if (*p == '"') {
            ++p;
            char* copy = static_cast<char*>(std::malloc(std::strlen(p) + 1));
            if (!copy) return nullptr;
            int n = 0;
            for (; *p && *p != '"'; ++p) {
                if (*p == '\\' && p[1]) ++p;
                copy[n++] = *p;
            }
            copy[n] = 0;
            if (*p == '"') ++p;
            if (wanted) return copy;
            std::free(copy);
        } else {
            const char* start = p;
            while (*p && *p != ';' && !is_blank_byte(*p)) ++p;
            if (wanted) return copy_trimmed(start, p);
        }
        while (*p && *p != ';') ++p;
    }
    return nullptr;
}

wchar_t* decode_header_text(const char* value, int* length) {
    if (length) *length = 0;
    if (!value) return nullptr;
    const int bytes = int(std::strlen(value));
    wchar_t* out = static_cast<wchar_t*>(std::malloc((size_t(bytes) + 1) * sizeof(wchar_t)));
    if (!out) return nullptr;
    WideBuilder builder{out};
    const char* end = value + bytes;
    const char* raw = value;  // start of the text not yet added
    for (const char* p = value; p < end;) {
        if (p[0] == '=' && p + 1 < end && p[1] == '?') {
            // Blanks between two encoded words belong to neither and are dropped.
            bool blank_gap = raw != value;
            for (const char* gap = raw; blank_gap && gap < p; ++gap)
                if (!is_blank_byte(*gap)) blank_gap = false;
            const int mark = builder.length;
            if (!blank_gap) add_raw(&builder, raw, p);
            if (const char* next = add_encoded_word(&builder, p, end)) {
                p = raw = next;
                continue;
            }
            builder.length = mark;
        }
        ++p;
    }
    add_raw(&builder, raw, end);
    out[builder.length] = 0;
    if (length) *length = builder.length;
    return out;
}
