/*
 * Finds a name's extension and tests extensions against the header's lists, folding only A-Z to
 * lower case. extension_prefix turns an extension into the 3-byte record-summary prefix. Each test
 * takes an extension as a pointer plus a unit count, so the extension needs no terminator.
 */
#include "index/names/extensions.h"

#include "core/text.h"

int name_extension(const wchar_t* name, int count, const wchar_t** start) {
    *start = nullptr;
    if (!name) return 0;
    // Any negative count, not only -1, measures the name up to its terminator.
    if (count < 0) count = text_length(name);
    int dot = -1;
    for (int i = count - 1; i >= 0; --i) {
        if (name[i] == L'.') {
            dot = i;
            break;
        }
    }
    // A name with no dot has no extension. For "a.b\c" the last dot is followed by a backslash, so
    // the function returns 0 below.
    if (dot < 0) return 0;
    // A dot followed by a backslash belongs to a folder part, not to an extension.
    for (int i = dot + 1; i < count; ++i)
        if (name[i] == L'\\') return 0;
    // A trailing dot counts as no extension. For "report." the dot is at 6 and count is 7, so this
    // returns 0 with *start still null.
    if (dot + 1 >= count) return 0;
    *start = name + dot + 1;
    return count - dot - 1;
}

// Only a is bounded by length; lower must be lower case and terminated. Both must end together, so
// "tx" against "txt" fails on lower[2] != 0.
static bool equal_ignoring_ascii_case(const wchar_t* a, int length, const wchar_t* lower) {
    int i = 0;
    for (; i < length; ++i) {
        if (lower[i] == 0 || to_lower_ascii(a[i]) != lower[i]) return false;
    }
    return lower[i] == 0;
}

static bool in_list(const wchar_t* extension, int length, const wchar_t* const* list, int count) {
    if (!extension || length <= 0) return false;
    for (int i = 0; i < count; ++i)
        if (equal_ignoring_ascii_case(extension, length, list[i])) return true;
    return false;
}

bool is_document_extension(const wchar_t* extension, int length) {
    return in_list(extension, length, kDocumentExtensions, kDocumentExtensionCount);
}

bool is_media_test_extension(const wchar_t* extension, int length) {
    return in_list(extension, length, kMediaTestExtensions, kMediaTestExtensionCount);
}

bool is_plain_text_extension(const wchar_t* extension, int length) {
    return extension && length == 3 && equal_ignoring_ascii_case(extension, length, L"txt");
}

void extension_prefix(const wchar_t* extension, int length, uint8_t prefix[3], bool* exact) {
    prefix[0] = prefix[1] = prefix[2] = 0;
    *exact = true;
    if (!extension || length <= 0 || length > 5) return;
    *exact = length <= 3;
    for (int i = 0; i < length && i < 3; ++i) {
        unsigned c = unsigned(to_lower_ascii(extension[i]));
        // A unit above 0xFF keeps only its low byte in the prefix, so the prefix no longer stands
        // for the extension exactly.
        if (c > 0xFF) *exact = false;
        prefix[i] = uint8_t(c & 0xFF);
    }
}
