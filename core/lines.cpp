// Lines, multi-strings, tokens and shortened paths.
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "core/text.h"

namespace {

bool is_break(wchar_t c) { return c == L'\r' || c == L'\n'; }

// Skips one line break at p (CR, LF, CR LF or LF CR) and returns what follows it.
const wchar_t* skip_break(const wchar_t* p) {
    if (*p == L'\r') return p[1] == L'\n' ? p + 2 : p + 1;
    if (*p == L'\n') return p[1] == L'\r' ? p + 2 : p + 1;
    return p;
}

}  // namespace

wchar_t* next_line(wchar_t* input, wchar_t* output, bool skip_empty) {
    if (!input) return nullptr;
    wchar_t* out = output ? output : input;
    const wchar_t* p = input;
    for (;;) {
        if (!*p) {
            // Only when the output is separate: in place the input's own end stays.
            if (output) *output = 0;
            return nullptr;
        }
        const wchar_t* start = p;
        while (*p && !is_break(*p)) ++p;
        size_t len = static_cast<size_t>(p - start);
        const wchar_t* next = skip_break(p);
        if (len == 0 && skip_empty) {
            p = next;
            continue;
        }
        std::memmove(out, start, len * sizeof(wchar_t));
        out[len] = 0;
        return const_cast<wchar_t*>(next);
    }
}

int split_lines_in_place(wchar_t* text, int capacity, bool skip_empty) {
    if (!text) return 0;
    // Writing never overtakes reading: every break read gives at most one terminator.
    size_t r = 0;
    size_t w = 0;
    size_t line_start = 0;
    int lines = 0;
    while (text[r]) {
        if (is_break(text[r])) {
            r = static_cast<size_t>(skip_break(text + r) - text);
            if (w == line_start && skip_empty) continue;
            text[w++] = 0;
            line_start = w;
            ++lines;
        } else {
            text[w++] = text[r++];
        }
    }
    if (w > line_start) {
        text[w++] = 0;
        ++lines;
    }
    // The closing empty entry; past the old terminator only when the buffer has room.
    if (w <= r || (capacity > 0 && w < static_cast<size_t>(capacity))) text[w] = 0;
    return lines;
}

int convert_line_breaks(const wchar_t* text, int count, wchar_t** out, bool to_crlf, bool terminate) {
    if (!text || !out || count < -1) return -1;
    size_t n = count == -1 ? wcslen(text) : static_cast<size_t>(count);
    size_t out_len = 0;
    for (size_t i = 0; i < n; ++i) {
        if (to_crlf && text[i] == L'\r')
            out_len += 2;
        else if (!to_crlf && text[i] == L'\r' && i + 1 < n && text[i + 1] == L'\n')
            out_len += 1, ++i;
        else
            out_len += 1;
    }
    if (out_len + 1 > static_cast<size_t>(INT32_MAX)) return -1;
    wchar_t* dst = *out;
    if (!dst) {
        dst = static_cast<wchar_t*>(std::malloc((out_len + 1) * sizeof(wchar_t)));
        if (!dst) return -1;
        *out = dst;
    }
    size_t w = 0;
    for (size_t i = 0; i < n; ++i) {
        wchar_t c = text[i];
        dst[w++] = c;
        if (c != L'\r') continue;
        if (to_crlf)
            dst[w++] = L'\n';
        else if (i + 1 < n && text[i + 1] == L'\n')
            ++i;
    }
    if (terminate) dst[w] = 0;
    return static_cast<int>(w);
}

int multi_length(const wchar_t* multi, bool with_final_terminator) {
    if (!multi) return 0;
    const wchar_t* p = multi;
    while (*p) p += wcslen(p) + 1;
    return static_cast<int>(p - multi) + (with_final_terminator ? 1 : 0);
}

const wchar_t* multi_entry(const wchar_t* multi, int n) {
    if (!multi || n < 0) return nullptr;
    for (const wchar_t* p = multi; *p; p += wcslen(p) + 1) {
        if (n-- == 0) return p;
    }
    return nullptr;
}

int multi_find(const wchar_t* multi, const wchar_t* text, bool match_case) {
    if (!multi || !text) return -1;
    int i = 0;
    for (const wchar_t* p = multi; *p; p += wcslen(p) + 1, ++i) {
        if (text_compare_case(p, text, match_case) == 0) return i;
    }
    return -1;
}

bool next_token(const wchar_t* text, int count, int* start, int* length) {
    if (!text || count < -1) return false;
    size_t n = count == -1 ? wcslen(text) : wcsnlen(text, static_cast<size_t>(count));
    size_t i = 0;
    while (i < n && is_blank(text[i])) ++i;
    size_t j = i;
    while (j < n && is_token_char(text[j])) ++j;
    if (j == i) return false;
    if (start) *start = static_cast<int>(i);
    if (length) *length = static_cast<int>(j - i);
    return true;
}

namespace {

// Writes the shortened form of source (length len > width) into out, which may be
// source itself: the head stays where it is and the name only moves left.
void shorten_into(const wchar_t* source, size_t len, wchar_t* out, size_t width) {
    const wchar_t* slash = wcsrchr(source, L'\\');
    size_t tail = slash ? len - static_cast<size_t>(slash - source) : 0;  // "\name"
    if (slash && tail + 3 <= width) {
        size_t head = width - 3 - tail;
        if (out != source) std::memcpy(out, source, head * sizeof(wchar_t));
        std::memmove(out + head + 3, slash, tail * sizeof(wchar_t));
        out[head] = out[head + 1] = out[head + 2] = L'.';
    } else {
        // The name may be up to three units shorter than the width here.
        const wchar_t* name = slash ? slash + 1 : source;
        size_t name_len = len - static_cast<size_t>(name - source);
        if (name_len < width) width = name_len;
        std::memmove(out, name, width * sizeof(wchar_t));
    }
    out[width] = 0;
}

}  // namespace

void shorten_path(wchar_t* path, int width) {
    if (!path || width < 0) return;
    size_t len = wcslen(path);
    if (len <= static_cast<size_t>(width)) return;
    shorten_into(path, len, path, static_cast<size_t>(width));
}

void shorten_path_to(const wchar_t* source, wchar_t* out, int width) {
    if (!out || width < 0) return;
    if (!source) {
        out[0] = 0;
        return;
    }
    size_t len = wcslen(source);
    if (len <= static_cast<size_t>(width)) {
        std::memcpy(out, source, (len + 1) * sizeof(wchar_t));
        return;
    }
    shorten_into(source, len, out, static_cast<size_t>(width));
}
