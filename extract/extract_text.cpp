/*
 * Chooses how a file's text is obtained from its extension and then obtains it. text_route_of
 * tests the extension lists in a fixed order, and any path that matches none of them goes to
 * kTextor. extract_text_why runs the plain-text, HTML, XML and MIME readers on the calling thread.
 * RTF and every unlisted type go to the extraction queue, which blocks until the extractor thread
 * answers. text_route_name and is_in_process_route describe a route without touching the file.
 */
#include "extract/extract_text.h"

#include "core/files.h"
#include "extract/charset.h"
#include "extract/extraction_queue.h"
#include "extract/html_text.h"
#include "extract/mime.h"
#include "extract/text_output.h"
#include "extract/xml_text.h"

namespace {

// In each list the names are separated by zero units, and the literal's own terminator adds a
// second zero after the last name.
constexpr const wchar_t* kHtmlExtensions = L"htm\0html\0shtm\0shtml\0";
constexpr const wchar_t* kNoTextExtensions = L"gif\0tif\0tiff\0dat\0mp3\0";
// Text formats read as they are, without a filter.
constexpr const wchar_t* kPlainTextExtensions =
    L"txt\0md\0markdown\0csv\0tsv\0log\0ini\0cfg\0conf\0json\0yaml\0yml\0toml\0"
    L"c\0cc\0cpp\0cxx\0h\0hh\0hpp\0hxx\0cs\0java\0js\0ts\0py\0rs\0go\0sh\0bat\0cmd\0ps1\0css\0";

// Some of those extensions are shared with binary formats (.ts is also an MPEG
// transport stream, .dat-like logs may be binary): a file whose first block holds zero
// bytes, and is not UTF-16, gives no text rather than noise.
bool looks_binary(const wchar_t* path) {
    // Only the first 4096 bytes are examined, so a zero byte later in the file goes unseen.
    FileBytes head;
    // An unreadable or empty file is not called binary, and read_text_file then decides what it
    // gives.
    if (!head.read(path, 4096) || !head.data || head.length <= 0) return false;
    const int n = int(head.length);
    // A UTF-16 byte-order mark means zero bytes are expected, so the file counts as text.
    if (n >= 2 && ((head.data[0] == 0xFF && head.data[1] == 0xFE) || (head.data[0] == 0xFE && head.data[1] == 0xFF)))
        return false;
    // Wide text without a mark also counts as text. For example, 1024 bytes of ASCII in UTF-16LE
    // have zeros at every odd place and none at the even places, so 1200 is returned and the file
    // is kept.
    if (wide_text_by_zero_bytes(head.data, n)) return false;
    for (int i = 0; i < n; ++i)
        if (head.data[i] == 0) return true;
    return false;
}

bool plain_file_to_text(const wchar_t* path, wchar_t* out, int capacity, int* out_length) {
    // A .txt file skips the binary test and is read whatever its bytes hold. A negative result
    // from read_text_file is the only failure.
    if (!has_extension(path, L"txt") && looks_binary(path)) return false;
    return read_text_file(path, out, capacity, out_length) >= 0;
}

}  // namespace

// Only a null or empty path gives kNone. Because that case is rejected in extract_text_why before
// the switch, the kNone case there is never reached.
TextRoute text_route_of(const wchar_t* path) {
    if (!path || !*path) return TextRoute::kNone;
    if (extension_in_list(path, kPlainTextExtensions)) return TextRoute::kPlainText;
    if (has_extension(path, L"xml")) return TextRoute::kXml;
    if (extension_in_list(path, kHtmlExtensions)) return TextRoute::kHtml;
    if (has_extension(path, L"mht")) return TextRoute::kWebArchive;
    if (has_extension(path, L"eml")) return TextRoute::kMail;
    if (extension_in_list(path, kNoTextExtensions)) return TextRoute::kNoText;
    if (has_extension(path, L"rtf")) return TextRoute::kRtf;
    return TextRoute::kTextor;
}

const wchar_t* text_route_name(TextRoute route) {
    switch (route) {
    case TextRoute::kNone: return L"none";
    case TextRoute::kPlainText: return L"plain text";
    case TextRoute::kHtml: return L"html";
    case TextRoute::kXml: return L"xml";
    case TextRoute::kWebArchive: return L"web archive";
    case TextRoute::kMail: return L"mail";
    case TextRoute::kNoText: return L"no text";
    case TextRoute::kRtf: return L"rtf (queued)";
    case TextRoute::kTextor: return L"textor (queued)";
    }
    // Reached only for a value outside the enumerators.
    return L"none";
}

// kNoText counts as in-process because it is answered without reading the file.
bool is_in_process_route(TextRoute route) {
    return route == TextRoute::kPlainText || route == TextRoute::kHtml || route == TextRoute::kXml ||
           route == TextRoute::kWebArchive ||
           route == TextRoute::kMail || route == TextRoute::kNoText;
}

bool extract_text(const wchar_t* path, bool in_process_only, wchar_t* out, int capacity, int* out_length) {
    return extract_text_why(path, in_process_only, out, capacity, out_length, nullptr);
}

bool extract_text_why(const wchar_t* path, bool in_process_only, wchar_t* out, int capacity, int* out_length,
                      ExtractionFailure* failure) {
    // The reason is cleared first, so every early return and every in-process route leaves kNone.
    if (failure) *failure = ExtractionFailure::kNone;
    if (!path || !*path || !out || capacity <= 0) return false;
    switch (text_route_of(path)) {
    case TextRoute::kPlainText: return plain_file_to_text(path, out, capacity, out_length);
    case TextRoute::kHtml: return html_file_to_text(path, out, capacity, out_length);
    case TextRoute::kXml: return xml_file_to_text(path, out, capacity, out_length);
    case TextRoute::kWebArchive: return mime_file_to_text(path, true, out, capacity, out_length);
    case TextRoute::kMail: return mime_file_to_text(path, false, out, capacity, out_length);
    case TextRoute::kNoText:
        // An empty text is stored and the call succeeds, which tells the caller that the file was
        // handled rather than failed.
        store_text(nullptr, 0, out, capacity, out_length);
        return true;
    case TextRoute::kRtf:
    case TextRoute::kTextor: {
        // The queue is never entered here, and failure stays kNone.
        if (in_process_only) return false;
        ExtractionFailure why = ExtractionFailure::kNone;
        if (queue_extraction(path, out, capacity, out_length, &why)) return true;
        if (failure) *failure = why;
        // A length of -1 marks a failure tied to the extractor's state rather than the file, so
        // the caller can try again later. Other failures leave out_length untouched.
        if (out_length && extraction_may_succeed_later(why)) *out_length = -1;
        return false;
    }
    case TextRoute::kNone: break;
    }
    return false;
}
