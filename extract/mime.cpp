#include "extract/mime.h"

#include <cstdlib>
#include <cstring>

#include "core/encoding.h"
#include "core/files.h"
#include "core/text.h"
#include "extract/charset.h"
#include "extract/html_text.h"
#include "extract/text_output.h"

namespace {

const char* find_bytes(const char* p, const char* end, const char* needle) {
    const size_t n = std::strlen(needle);
    while (end - p >= ptrdiff_t(n)) {
        const char* hit = static_cast<const char*>(std::memchr(p, needle[0], size_t(end - p) - n + 1));
        if (!hit) return nullptr;
        if (std::memcmp(hit, needle, n) == 0) return hit;
        p = hit + 1;
    }
    return nullptr;
}

const char* find_nocase(const char* p, const char* end, const char* needle) {
    const int n = int(std::strlen(needle));
    for (; end - p >= n; ++p)
        if (text_compare_n_nocase_a(p, needle, n) == 0) return p;
    return nullptr;
}

bool starts_nocase(const char* p, const char* end, const char* prefix) {
    const int n = int(std::strlen(prefix));
    return end - p >= n && text_compare_n_nocase_a(p, prefix, n) == 0;
}

// A heap copy of [start, stop); an empty run gives an empty text.
char* copy_run(const char* start, const char* stop) {
    const size_t n = size_t(stop - start);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, start, n);
    copy[n] = 0;
    return copy;
}

// The end of a header value that starts at value: the first of the stop bytes, or
// the end of the header block.
const char* value_end(const char* value, const char* end, const char* stops) {
    const char* p = value;
    while (p < end && !std::strchr(stops, *p)) ++p;
    return p;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const char* end_of(const char* text, int count) {
    if (count < 0) return text + std::strlen(text);
    const void* zero = std::memchr(text, 0, size_t(count));
    return zero ? static_cast<const char*>(zero) : text + count;
}

bool equal_nocase(const char* a, const char* b) {
    const size_t n = std::strlen(b);
    return a && std::strlen(a) == n && text_compare_n_nocase_a(a, b, int(n)) == 0;
}

// Six-bit values of the base64 alphabet by the low seven bits of a byte; -1 outside it.
struct Base64Values {
    int8_t value[128];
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
        if (end - p >= 3 && hex_value(p[1]) >= 0 && hex_value(p[2]) >= 0) {
            if (out) out[n] = uint8_t(hex_value(p[1]) * 16 + hex_value(p[2]));
            ++n;
            p += 3;
            continue;
        }
        // A soft break ("=" and white space to the line end) goes with its CR LF.
        const char* q = p + 1;
        while (q < end && (*q == ' ' || *q == '\t')) ++q;
        if (q < end && *q == '\r') ++q;
        if (q < end && *q == '\n') ++q;
        p = (q > p + 1 && (q == end || q[-1] == '\r' || q[-1] == '\n')) ? q : p + 1;
    }
    if (out) out[n] = 0;
    return n;
}

bool parse_mime_part(const uint8_t* part_bytes, int count, MimeParts* parts) {
    if (!part_bytes || count <= 0 || !parts) return false;
    const char* part = reinterpret_cast<const char*>(part_bytes);
    const char* end = end_of(part, count);
    const char* header_end = find_bytes(part, end, "\r\n\r\n");
    if (!header_end) return false;
    const char* body = header_end + 4;

    const char* type = find_nocase(part, header_end, "Content-Type: ");
    const char* charset = find_nocase(part, header_end, "charset=\"");
    const char* encoding = find_nocase(part, header_end, "Content-Transfer-Encoding: ");
    const char* location = find_nocase(part, header_end, "Content-Location: ");
    if (type) type += 14;
    if (charset) charset += 9;
    if (encoding) encoding += 27;
    if (location) location += 18;

    const int body_bytes = int(end - body);
    const bool base64 = encoding && starts_nocase(encoding, header_end, "base64");
    const bool quoted = !base64 && encoding && starts_nocase(encoding, header_end, "quoted-printable");
    const int decoded_length = base64   ? decode_base64(body, body_bytes, nullptr)
                               : quoted ? decode_quoted_printable(body, body_bytes, nullptr)
                                        : body_bytes;
    if (decoded_length <= 0) return false;

    MimePart p{};
    p.body = static_cast<uint8_t*>(std::malloc(size_t(decoded_length) + 1));
    if (!p.body) return false;
    if (base64) decode_base64(body, body_bytes, p.body);
    else if (quoted) decode_quoted_printable(body, body_bytes, p.body);
    else std::memcpy(p.body, body, size_t(body_bytes));
    p.body[decoded_length] = 0;
    p.body_length = decoded_length;

    bool ok = true;
    if (type) {
        const char* stop = value_end(type, header_end, ";\r");
        if (stop > type) ok = (p.content_type = copy_run(type, stop)) != nullptr;
    }
    if (ok && charset) ok = (p.charset = copy_run(charset, value_end(charset, header_end, "\""))) != nullptr;
    if (ok && location) ok = (p.location = copy_run(location, value_end(location, header_end, "\r"))) != nullptr;
    if (!ok || !parts->add(p)) {
        std::free(p.content_type);
        std::free(p.charset);
        std::free(p.location);
        std::free(p.body);
        return false;
    }
    return true;
}

int split_mime_parts(const uint8_t* bytes, int count, MimeParts* parts, bool web_archive) {
    if (!bytes || count <= 0 || !parts) return 0;
    const char* text = reinterpret_cast<const char*>(bytes);
    const char* end = text + count;
    const char* separator = web_archive ? "\r\n\r\n--" : "\r\n----";
    const size_t separator_length = std::strlen(separator);
    int added = 0;
    const char* at = find_bytes(text, end, separator);
    while (at) {
        const char* start = find_bytes(at + separator_length, end, "\r\n");
        if (!start) break;
        const char* next = find_bytes(start, end, separator);
        const char* stop = next ? next : end;
        if (parse_mime_part(reinterpret_cast<const uint8_t*>(start), int(stop - start), parts)) ++added;
        at = next;
    }
    return added;
}

bool mime_file_to_text(const wchar_t* path, bool web_archive, wchar_t* out, int capacity, int* out_length) {
    if (!path || !out || capacity <= 0) return false;
    FileBytes file;
    if (!file.read(path) || !file.data || file.length >= INT32_MAX) return false;
    MimeParts parts;
    split_mime_parts(file.data, int(file.length), &parts, web_archive);
    file.clear();

    int stored = 0;
    for (int i = 0; i < parts.count && stored < capacity; ++i) {
        const MimePart& part = parts[i];
        const bool html = equal_nocase(part.content_type, "text/html");
        if (part.body_length < 1 || !(html || equal_nocase(part.content_type, "text/plain"))) continue;
        unsigned code_page = charset_code_page(part.charset);
        const uint8_t* body = part.body;
        // The body is a text: a zero byte (from a decoded binary body) ends it.
        int body_length = int(std::strlen(reinterpret_cast<const char*>(part.body)));
        if (body_length >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF) {
            body += 3;
            body_length -= 3;
            code_page = kCodePageUtf8;
        }
        if (body_length == 0) continue;
        int length = 0;
        wchar_t* text = code_page_to_text(code_page, body, body_length, &length);
        if (!text) continue;
        bool ok = true;
        if (html) ok = html_to_text(text, length, text, length + 1, &length);
        if (ok) stored += store_text(text, length, out + stored, capacity - stored, nullptr);
        std::free(text);
    }
    if (stored < capacity) out[stored] = 0;
    if (out_length) *out_length = stored;
    return true;
}
