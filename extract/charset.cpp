#include "extract/charset.h"

#include <windows.h>
#include <mlang.h>

#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "core/text.h"
#include "extract/html_elements.h"

namespace {

struct CharsetRow {
    const char* name;
    uint16_t code_page;
};

#include "extract/charset_table.inc"

constexpr int kLongestName = 40;

// The interface and class of the platform's charset information; mingw's libraries
// do not export these two identifiers.
constexpr GUID kIidMultiLanguage = {0x275C23E1, 0x3747, 0x11D0, {0x9F, 0xEA, 0x00, 0xAA, 0x00, 0x3F, 0x86, 0x46}};
constexpr GUID kClsidMultiLanguage = {0x275C23E2, 0x3747, 0x11D0, {0x9F, 0xEA, 0x00, 0xAA, 0x00, 0x3F, 0x86, 0x46}};

bool is_label_char(char c) {
    const uint8_t u = uint8_t(c);
    return is_letter(u) || is_digit(u) || c == '-' || c == '_' || c == '.' || c == ':';
}

bool is_trimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\''; }

uint16_t table_code_page(const char* lower_name) {
    int low = 0;
    int high = kCharsetRowCount - 1;
    while (low <= high) {
        const int mid = (low + high) / 2;
        const int order = std::strcmp(kCharsetRows[mid].name, lower_name);
        if (order == 0) return kCharsetRows[mid].code_page;
        if (order < 0) low = mid + 1;
        else high = mid - 1;
    }
    return 0;
}

// The platform's charset information for a name the table lacks. COM is entered for
// the call when this thread has not entered it yet.
uint16_t platform_code_page(const char* name, int length) {
    wchar_t wide[kLongestName + 1];
    for (int i = 0; i < length; ++i) wide[i] = wchar_t(uint8_t(name[i]));
    wide[length] = 0;
    const HRESULT entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    uint16_t code_page = 0;
    IMultiLanguage* languages = nullptr;
    if (SUCCEEDED(CoCreateInstance(kClsidMultiLanguage, nullptr, CLSCTX_INPROC_SERVER, kIidMultiLanguage,
                                   reinterpret_cast<void**>(&languages))) &&
        languages) {
        BSTR charset = SysAllocStringLen(wide, UINT(length));
        MIMECSETINFO info{};
        if (charset && SUCCEEDED(languages->GetCharsetInfo(charset, &info)))
            code_page = uint16_t(info.uiInternetEncoding);
        SysFreeString(charset);
        languages->Release();
    }
    if (SUCCEEDED(entered)) CoUninitialize();
    return code_page;
}

bool is_convertible(unsigned code_page) { return is_wide_code_page(code_page) || IsValidCodePage(code_page); }

// Decodes UTF-32 bytes in the given order into a new heap text.
wchar_t* utf32_to_text(bool big_endian, const uint8_t* bytes, int byte_count, int* length) {
    const int count = byte_count / 4;
    wchar_t* text = static_cast<wchar_t*>(std::malloc((size_t(count) * 2 + 1) * sizeof(wchar_t)));
    if (!text) return nullptr;
    int units = 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t* b = bytes + 4 * i;
        uint32_t value = big_endian ? (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3])
                                    : (uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]);
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
        if (value >= 0x10000) {
            value -= 0x10000;
            text[units++] = wchar_t(0xD800 + (value >> 10));
            text[units++] = wchar_t(0xDC00 + (value & 0x3FF));
        } else {
            text[units++] = wchar_t(value);
        }
    }
    text[units] = 0;
    if (length) *length = units;
    return text;
}

// Decodes UTF-16 bytes in the given order into a new heap text.
wchar_t* utf16_to_text(bool big_endian, const uint8_t* bytes, int byte_count, int* length) {
    const int units = byte_count / 2;
    wchar_t* text = static_cast<wchar_t*>(std::malloc((size_t(units) + 1) * sizeof(wchar_t)));
    if (!text) return nullptr;
    for (int i = 0; i < units; ++i) {
        const uint8_t a = bytes[2 * i], b = bytes[2 * i + 1];
        text[i] = big_endian ? wchar_t((a << 8) | b) : wchar_t((b << 8) | a);
    }
    text[units] = 0;
    if (length) *length = units;
    return text;
}

// The charset value after "charset" at p inside one tag: optional blanks, '=',
// optional blanks and quote, then the label. Its start and length, or false.
bool charset_value(const char* p, const char** value, int* length) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p != '=') return false;
    ++p;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '"' || *p == '\'') ++p;
    int n = 0;
    while (is_label_char(p[n])) ++n;
    *value = p;
    *length = n;
    return n > 0;
}

}  // namespace

uint16_t charset_code_page_n(const char* name, int length) {
    if (!name || length <= 0) return 0;
    while (length > 0 && is_trimmed(*name)) {
        ++name;
        --length;
    }
    while (length > 0 && is_trimmed(name[length - 1])) --length;
    if (length <= 0 || length > kLongestName) return 0;
    char lower[kLongestName + 1];
    for (int i = 0; i < length; ++i) {
        if (!is_label_char(name[i])) return 0;
        lower[i] = to_lower_ascii_a(name[i]);
    }
    lower[length] = 0;
    uint16_t code_page = table_code_page(lower);
    if (code_page == 0) code_page = platform_code_page(lower, length);
    return (code_page != 0 && is_convertible(code_page)) ? code_page : 0;
}

uint16_t charset_code_page(const char* name) {
    return name ? charset_code_page_n(name, int(std::strlen(name))) : 0;
}

namespace {

// Where the charset search may stop: just past the first "</head" or "<body" (either
// case), or the end. Only the head can name the charset, so the rest of a long page is
// neither copied nor scanned.
int head_limit(const uint8_t* bytes, int byte_count) {
    const uint8_t* end = bytes + byte_count;
    for (const uint8_t* p = bytes; end - p >= 6;) {
        const uint8_t* lt = static_cast<const uint8_t*>(std::memchr(p, '<', size_t(end - p - 5)));
        if (!lt) break;
        const char* tag = reinterpret_cast<const char*>(lt);
        if (text_compare_n_nocase_a(tag, "</head", 6) == 0 || text_compare_n_nocase_a(tag, "<body", 5) == 0) {
            const int stop = int(lt - bytes) + 6;
            return stop < byte_count ? stop : byte_count;
        }
        p = lt + 1;
    }
    return byte_count;
}

}  // namespace

uint16_t html_meta_code_page(const uint8_t* bytes, int byte_count) {
    if (!bytes || byte_count <= 0) return 0;
    byte_count = head_limit(bytes, byte_count);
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

    // The meta elements of the head, or, for a page without one, those before its body.
    char* area = work;
    int start = 0;
    int extent = 0;
    if (find_html_element(work, "head", &start, &extent)) {
        area = work + start;
        area[extent] = 0;
    } else if (find_html_start_tag(work, "body", &start, &extent)) {
        work[start] = 0;
    }

    uint16_t code_page = 0;
    const char* at = area;
    int tag_start = 0;
    int tag_length = 0;
    // Each meta start tag is examined in turn. A meta element rarely has an end tag, so
    // its extent would run on over the rest of the head and hide the meta elements
    // after it.
    while (find_html_start_tag(at, "meta", &tag_start, &tag_length)) {
        char* tag = const_cast<char*>(at) + tag_start;
        const char saved = tag[tag_length];
        tag[tag_length] = 0;
        const char* value = nullptr;
        int n = 0;
        bool named = false;
        for (const char* found = text_find_nocase_a(tag, "charset"); found && !named;
             found = text_find_nocase_a(found + 7, "charset"))
            named = charset_value(found + 7, &value, &n);
        tag[tag_length] = saved;
        if (named) {
            code_page = charset_code_page_n(value, n);
            if (is_wide_code_page(code_page)) code_page = 65001;
            if (code_page != 0) break;
        }
        at = tag + tag_length;
    }
    std::free(work);
    return code_page;
}

uint16_t xml_declared_code_page(const uint8_t* bytes, int byte_count) {
    if (!bytes || byte_count < 6) return 0;
    const char* text = reinterpret_cast<const char*>(bytes);
    int skip = (byte_count >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) ? 3 : 0;
    if (std::memcmp(text + skip, "<?xml", 5) != 0) return 0;
    // The declaration: up to its "?>", within the first few hundred bytes.
    char declaration[256];
    int n = 0;
    for (int i = skip; i < byte_count && n < int(sizeof(declaration)) - 1; ++i) {
        if (text[i] == 0 || (text[i] == '>' && n > 0 && declaration[n - 1] == '?')) break;
        declaration[n++] = text[i];
    }
    declaration[n] = 0;
    const char* found = text_find_nocase_a(declaration, "encoding");
    const char* value = nullptr;
    int length = 0;
    if (!found || !charset_value(found + 8, &value, &length)) return 0;
    return charset_code_page_n(value, length);
}

bool is_wide_code_page(unsigned code_page) {
    return code_page == kCodePageUtf16Le || code_page == kCodePageUtf16Be || code_page == kCodePageUtf32Le ||
           code_page == kCodePageUtf32Be;
}

unsigned wide_text_by_zero_bytes(const uint8_t* bytes, int byte_count) {
    if (!bytes || byte_count < 4) return 0;
    if ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)) return 0;
    // Zero bytes counted by their place in each group of four.
    const int sample = (byte_count < 1024 ? byte_count : 1024) & ~3;
    int zeros[4] = {};
    for (int i = 0; i < sample; ++i) zeros[i & 3] += bytes[i] == 0;
    const int groups = sample / 4;
    auto most = [groups](int n) { return n * 10 >= groups * 9; };
    auto many = [groups](int n) { return n * 10 >= groups * 4; };
    auto few = [groups](int n) { return n * 10 < groups; };
    if (most(zeros[3]) && many(zeros[2]) && few(zeros[0])) return kCodePageUtf32Le;
    if (most(zeros[0]) && many(zeros[1]) && few(zeros[3])) return kCodePageUtf32Be;
    // Mostly ASCII text in UTF-16 has a zero in nearly every pair on one side and almost
    // none on the other; 8-bit text has hardly any zero bytes at all.
    const int even_zeros = zeros[0] + zeros[2];
    const int odd_zeros = zeros[1] + zeros[3];
    const int pairs = groups * 2;
    if (odd_zeros * 10 >= pairs * 4 && even_zeros * 10 < pairs) return kCodePageUtf16Le;
    if (even_zeros * 10 >= pairs * 4 && odd_zeros * 10 < pairs) return kCodePageUtf16Be;
    return 0;
}

bool document_bytes_to_text(const uint8_t* bytes, int byte_count, unsigned declared_code_page, wchar_t** text_out,
                            int* length_out) {
    if (!bytes || byte_count < 0 || !text_out || !length_out) return false;
    if (const unsigned wide = wide_text_by_zero_bytes(bytes, byte_count)) {
        *text_out = code_page_to_text(wide, bytes, byte_count, length_out);
        return *text_out != nullptr;
    }
    DecodedText decoded;
    if (!decoded.decode(bytes, byte_count, -1, declared_code_page) || !decoded.text) return false;
    *text_out = decoded.text;
    *length_out = decoded.length;
    decoded.text = nullptr;
    return true;
}

wchar_t* code_page_to_text(unsigned code_page, const uint8_t* bytes, int byte_count, int* length) {
    if (length) *length = 0;
    if (!bytes || byte_count < 0) return nullptr;
    if (code_page == kCodePageUtf16Le || code_page == kCodePageUtf16Be)
        return utf16_to_text(code_page == kCodePageUtf16Be, bytes, byte_count, length);
    if (code_page == kCodePageUtf32Le || code_page == kCodePageUtf32Be)
        return utf32_to_text(code_page == kCodePageUtf32Be, bytes, byte_count, length);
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
