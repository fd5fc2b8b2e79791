/*
 * Turns XML into plain text. The byte path hands the encoding named by the XML declaration to the
 * shared document decoder. The file path then keeps only the text nodes, folds blank lines and
 * stores the result in the caller's buffer.
 */
#include "extract/xml_text.h"

#include <climits>
#include <cstdlib>

#include "core/files.h"
#include "core/markup.h"
#include "extract/charset.h"
#include "extract/html_text.h"
#include "extract/text_output.h"

bool xml_bytes_to_text(const uint8_t* bytes, int byte_count, wchar_t** text_out, int* length_out) {
    if (!bytes || byte_count < 0) return false;
    return document_bytes_to_text(bytes, byte_count, xml_declared_code_page(bytes, byte_count), text_out, length_out);
}

bool xml_file_to_text(const wchar_t* path, wchar_t* out, int capacity, int* out_length) {
    if (!path || !out || capacity <= 0) return false;
    FileBytes file;
    // The length is passed on as an int, so files of INT_MAX bytes or more are refused.
    if (!file.read(path) || file.length >= INT_MAX) return false;
    static const uint8_t nothing = 0;
    wchar_t* text = nullptr;
    int length = 0;
    // A null data pointer (an empty file) is replaced by a static byte with a count of zero,
    // giving an empty text.
    const bool decoded = xml_bytes_to_text(file.data ? file.data : &nothing, int(file.length), &text, &length);
    // The file bytes are released before the text passes run.
    file.clear();
    if (!decoded) return false;
    length = markup_text_nodes(text, length);
    length = collapse_blank_lines(text, length);
    store_text(text, length, out, capacity, out_length);
    std::free(text);
    return true;
}
