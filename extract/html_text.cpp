#include "extract/html_text.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "core/entities.h"
#include "core/files.h"
#include "core/text.h"
#include "extract/charset.h"
#include "extract/html_elements.h"
#include "extract/text_output.h"

namespace {

// Elements whose start and end tags end a line (or, for table cells, leave a tab), by
// their lower-case name. Every other element (a, b, span, em, code, ...) runs inline,
// so that its words join the text around it.
struct BreakingElement {
    const char* name;
    wchar_t unit;
    bool at_end_tag;  // the end tag breaks too
    bool merges;      // no second line feed right after one ("</div><div>" ends one line)
};

constexpr BreakingElement kBreakingElements[] = {
    {"p", '\n', true, false},          {"br", '\n', true, false},         {"hr", '\n', true, false},
    {"h1", '\n', true, false},         {"h2", '\n', true, false},         {"h3", '\n', true, false},
    {"h4", '\n', true, false},         {"h5", '\n', true, false},         {"h6", '\n', true, false},
    {"tr", '\n', true, false},         {"td", '\t', false, false},        {"th", '\t', false, false},
    {"div", '\n', true, true},        {"li", '\n', true, true},         {"dt", '\n', true, true},
    {"dd", '\n', true, true},         {"caption", '\n', true, true},    {"title", '\n', true, true},
    {"blockquote", '\n', true, true}, {"pre", '\n', true, true},        {"section", '\n', true, true},
    {"article", '\n', true, true},    {"header", '\n', true, true},     {"footer", '\n', true, true},
    {"nav", '\n', true, true},        {"aside", '\n', true, true},      {"main", '\n', true, true},
    {"figure", '\n', true, true},     {"figcaption", '\n', true, true}, {"address", '\n', true, true},
    {"table", '\n', true, true},      {"thead", '\n', true, true},      {"tbody", '\n', true, true},
    {"tfoot", '\n', true, true},      {"ul", '\n', true, true},         {"ol", '\n', true, true},
    {"dl", '\n', true, true},         {"form", '\n', true, true},       {"fieldset", '\n', true, true},
    {"legend", '\n', true, true},     {"option", '\n', true, true},     {"details", '\n', true, true},
    {"summary", '\n', true, true},    {"center", '\n', true, true},     {"menu", '\n', true, true},
    {"dir", '\n', true, true},        {"body", '\n', true, true},       {"hgroup", '\n', true, true},
};

constexpr int kLongestBreakingName = 10;

// The element of a tag, from the units after its '<' (null: none that breaks). Names
// compare ignoring the case of A-Z; the name runs to the first unit that is not a word
// unit.
const BreakingElement* breaking_element(const wchar_t* n, const wchar_t* end) {
    const bool closing = n < end && *n == '/';
    if (closing) ++n;
    char name[kLongestBreakingName + 1];
    int length = 0;
    for (; n < end && is_token_char(*n); ++n) {
        if (length == kLongestBreakingName) return nullptr;
        const wchar_t c = to_lower_ascii(*n);
        if (c > 0x7F) return nullptr;
        name[length++] = char(c);
    }
    if (length == 0) return nullptr;
    for (const BreakingElement& e : kBreakingElements) {
        if (e.name[0] != name[0] || std::strlen(e.name) != size_t(length) ||
            std::memcmp(e.name, name, size_t(length)) != 0)
            continue;
        return (closing && !e.at_end_tag) ? nullptr : &e;
    }
    return nullptr;
}

bool is_blank_unit(wchar_t c) { return c == ' ' || c == '\t' || c == 0x00A0 || c == 0x3000; }

}  // namespace

int tags_to_breaks(wchar_t* text, int length) {
    if (!text) return 0;
    const wchar_t* end = text + length;
    wchar_t* w = text;
    const wchar_t* r = text;
    while (r < end) {
        const wchar_t* lt = std::wmemchr(r, '<', size_t(end - r));
        if (!lt) lt = end;
        if (w != r) std::memmove(w, r, size_t(lt - r) * sizeof(wchar_t));
        w += lt - r;
        if (lt == end) break;
        const wchar_t* gt = std::wmemchr(lt + 1, '>', size_t(end - lt - 1));
        if (!gt) break;
        if (const BreakingElement* e = breaking_element(lt + 1, gt))
            if (!e->merges || w == text || w[-1] != '\n') *w++ = e->unit;
        r = gt + 1;
    }
    *w = 0;
    return int(w - text);
}

int collapse_blank_lines(wchar_t* text, int length) {
    if (!text) return 0;
    const wchar_t* end = text + length;
    wchar_t* w = text;
    const wchar_t* r = text;
    bool kept_text = false;
    wchar_t* kept_break = nullptr;  // where the break of a kept blank line was written
    while (r < end) {
        const wchar_t* line = r;
        bool blank = true;
        while (r < end && *r != '\r' && *r != '\n') {
            if (blank && !is_blank_unit(*r)) blank = false;
            ++r;
        }
        const wchar_t* content_end = r;
        if (r < end) {
            const wchar_t first = *r++;
            if (r < end && (*r == '\r' || *r == '\n') && *r != first) ++r;
        }
        if (!blank) {
            if (w != line) std::memmove(w, line, size_t(r - line) * sizeof(wchar_t));
            w += r - line;
            kept_text = true;
            kept_break = nullptr;
        } else if (kept_text && !kept_break) {
            kept_break = w;
            for (const wchar_t* b = content_end; b < r; ++b) *w++ = *b;
        }
    }
    if (kept_break) w = kept_break;
    *w = 0;
    return int(w - text);
}

bool html_to_text(wchar_t* text, int text_length, wchar_t* out, int capacity, int* out_length) {
    (void)text_length;  // the work always runs to the terminator
    if (!text || !out || capacity <= 0) return false;
    int length = int(std::wcslen(text));
    length = remove_spans_n(text, length, L"<!--", L"-->");
    length = remove_spans_n(text, length, L"<?", L"?>");
    length = remove_elements_n(text, length, L"script");
    length = remove_elements_n(text, length, L"style");
    length = tags_to_breaks(text, length);
    decode_entities(text, text);
    length = collapse_blank_lines(text, int(std::wcslen(text)));
    store_text(text, length, out, capacity, out_length);
    return true;
}

bool html_bytes_to_text(const uint8_t* bytes, int byte_count, wchar_t** text_out, int* length_out) {
    if (!bytes || byte_count <= 0 || !text_out || !length_out) return false;
    // A UTF-16 or UTF-32 page is told by its zero bytes before its meta elements are
    // searched: read as 8-bit text they would end at the first zero.
    const unsigned code_page = wide_text_by_zero_bytes(bytes, byte_count) ? 0 : html_meta_code_page(bytes, byte_count);
    return document_bytes_to_text(bytes, byte_count, code_page, text_out, length_out);
}

bool html_file_to_text(const wchar_t* path, wchar_t* out, int capacity, int* out_length) {
    if (!path || !out || capacity <= 0) return false;
    MappedFile file;
    if (!file.open(nullptr, path)) return false;
    // The text is worked on in a heap copy so that the file is not held open meanwhile.
    file.close(true);
    if (!file.view || file.size <= 0 || file.size >= INT_MAX) return false;
    wchar_t* text = nullptr;
    int length = 0;
    if (!html_bytes_to_text(file.view, int(file.size), &text, &length)) return false;
    const bool ok = html_to_text(text, length, out, capacity, out_length);
    std::free(text);
    return ok;
}
