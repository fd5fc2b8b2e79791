// The extension rules of the name index: which part of a name is its extension,
// the 3-byte extension prefix kept in every record summary, the document types whose
// content is indexed and the types the media test looks at.
//
// The document extension list is the one list of content-indexed types: the content
// index and the text extractor take it from here.
#pragma once

#include <cstdint>

// Document types whose content is indexed (lower case, without the dot). "txt" is
// read directly and never goes to the text cache.
inline constexpr const wchar_t* kDocumentExtensions[] = {
    L"txt", L"htm", L"html", L"shtm", L"shtml", L"mht", L"eml", L"rtf", L"xml", L"csv", L"md",
    L"doc", L"docx", L"xls", L"xlsx", L"ppt", L"pptx", L"odt", L"ods", L"odp", L"pdf", L"epub", L"tex",
};
inline constexpr int kDocumentExtensionCount = int(sizeof(kDocumentExtensions) / sizeof(kDocumentExtensions[0]));

// Types the media test of name maintenance examines (multi-frame pictures, disc video).
inline constexpr const wchar_t* kMediaTestExtensions[] = {L"gif", L"tif", L"tiff", L"dat"};
inline constexpr int kMediaTestExtensionCount = int(sizeof(kMediaTestExtensions) / sizeof(kMediaTestExtensions[0]));

// The extension of a name: the text after its last ".", unless a backslash follows
// that dot. Returns the extension's length (0: none) and sets *start to its first
// unit (null when there is none). count -1 means up to the terminator.
int name_extension(const wchar_t* name, int count, const wchar_t** start);

// True when the extension (length units, case of A-Z ignored) is in the list.
bool is_document_extension(const wchar_t* extension, int length);
bool is_media_test_extension(const wchar_t* extension, int length);
// True for "txt" (any case of A-Z): a document whose text is never cached.
bool is_plain_text_extension(const wchar_t* extension, int length);

// The extension prefix of a record summary and whether it holds the whole extension:
//   no extension            -> 0,0,0  exact
//   1 to 3 units            -> each unit A-Z lowered, cut to 8 bits, zero-filled;
//                              exact unless a unit is above 0xFF after lowering
//   4 or 5 units            -> the first three units as above, never exact
//   more than 5 units       -> 0,0,0  exact
void extension_prefix(const wchar_t* extension, int length, uint8_t prefix[3], bool* exact);

// The extension-bucket number of a prefix (first byte + 256 * second byte), or -1
// when the prefix's first byte is 0 (no extension: no bucket).
inline int bucket_of_prefix(const uint8_t prefix[3]) {
    return prefix[0] == 0 ? -1 : int(prefix[0]) | (int(prefix[1]) << 8);
}
