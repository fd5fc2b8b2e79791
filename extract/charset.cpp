#include "extract/charset.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "core/text.h"
#include "extract/html_elements.h"

namespace {

struct CharsetRow {
    const char* name;
    uint16_t code_page;
};

constexpr CharsetRow kCharsets[] = {
    {"utf-8", 65001}, {"shift-jis", 932}, {"euc-kr", 949}, {"gb2312", 936}, {"big5", 950}, {"Johab", 1361},
};

bool is_charset_name_char(char c) { return is_letter(uint8_t(c)) || is_digit(uint8_t(c)) || c == '-'; }

}  // namespace

uint16_t charset_code_page_n(const char* name, int length) {
    if (!name || length <= 0) return 0;
    for (const CharsetRow& row : kCharsets) {
        if (int(std::strlen(row.name)) == length && text_compare_n_nocase_a(row.name, name, length) == 0)
            return row.code_page;
    }
    return 0;
}

uint16_t charset_code_page(const char* name) {
    return name ? charset_code_page_n(name, int(std::strlen(name))) : 0;
}

uint16_t html_meta_code_page(const uint8_t* bytes, int byte_count) {
    if (!bytes || byte_count <= 0) return 0;
    char* work = static_cast<char*>(std::malloc(size_t(byte_count) + 1));
    if (!work) return 0;
    std::memcpy(work, bytes, size_t(byte_count));
    work[byte_count] = 0;
    // Zero bytes (UTF-16 pages) end the 8-bit text early; that only hides markup.
    int length = int(std::strlen(work));
    length = remove_spans_n(work, length, "<!--", "-->");
    length = remove_spans_n(work, length, "<?", "?>");
    length = remove_elements_n(work, length, "script");
    length = remove_elements_n(work, length, "style");

    uint16_t code_page = 0;
    int head_start = 0;
    int head_length = 0;
    if (find_html_element(work, "head", &head_start, &head_length)) {
        char* head = work + head_start;
        head[head_length] = 0;
        // Each meta start tag is examined in turn. A meta element rarely has an end
        // tag, so its extent would run on over the rest of the head and hide the meta
        // elements after it.
        const char* at = head;
        int tag_start = 0;
        int tag_length = 0;
        while (find_html_start_tag(at, "meta", &tag_start, &tag_length)) {
            char* tag = const_cast<char*>(at) + tag_start;
            const char saved = tag[tag_length];
            tag[tag_length] = 0;
            const char* found = text_find_nocase_a(tag, "charset=");
            int n = 0;
            if (found)
                while (is_charset_name_char(found[8 + n])) ++n;
            tag[tag_length] = saved;
            if (found) {
                code_page = charset_code_page_n(found + 8, n);
                break;
            }
            at = tag + tag_length;
        }
    }
    std::free(work);
    return code_page;
}

wchar_t* code_page_to_text(unsigned code_page, const uint8_t* bytes, int byte_count, int* length) {
    if (length) *length = 0;
    if (!bytes || byte_count < 0) return nullptr;
    const unsigned cp = code_page == 0 ? CP_ACP : code_page;
    const char* src = reinterpret_cast<const char*>(bytes);
    int units = 0;
    if (byte_count > 0) {
        units = MultiByteToWideChar(cp, 0, src, byte_count, nullptr, 0);
        if (units <= 0) return nullptr;
    }
    wchar_t* text = static_cast<wchar_t*>(std::malloc((size_t(units) + 1) * sizeof(wchar_t)));
    if (!text) return nullptr;
    if (units > 0 && MultiByteToWideChar(cp, 0, src, byte_count, text, units) != units) {
        std::free(text);
        return nullptr;
    }
    text[units] = 0;
    if (length) *length = units;
    return text;
}
