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

// The unit a tag leaves behind, from the units after its '<' (0: none). Only the
// lower-case names count; a word unit after the name means another tag.
wchar_t break_for_tag(const wchar_t* n) {
    const bool closing = *n == '/';
    if (closing) ++n;
    wchar_t unit = 0;
    int length = 0;
    if (n[0] == 'p') {
        unit = '\n';
        length = 1;
    } else if (n[0] == 'h' && n[1] >= '1' && n[1] <= '6') {
        unit = '\n';
        length = 2;
    } else if (!closing && (n[0] == 'b' || n[0] == 'h' || n[0] == 't') && n[1] == 'r') {
        unit = '\n';
        length = 2;
    } else if (!closing && n[0] == 't' && n[1] == 'd') {
        unit = '\t';
        length = 2;
    }
    if (unit == 0 || is_token_char(n[length])) return 0;
    return unit;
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
        if (const wchar_t unit = break_for_tag(lt + 1)) *w++ = unit;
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
    DecodedText decoded;
    if (!decoded.decode(bytes, byte_count, -1, html_meta_code_page(bytes, byte_count)) || !decoded.text)
        return false;
    *text_out = decoded.text;
    *length_out = decoded.length;
    decoded.text = nullptr;
    decoded.length = 0;
    return true;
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
