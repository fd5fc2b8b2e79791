#include "extract/extract_text.h"

#include "core/files.h"
#include "extract/html_text.h"
#include "extract/mime.h"
#include "extract/text_output.h"

namespace {

constexpr const wchar_t* kHtmlExtensions = L"htm\0html\0shtm\0shtml\0";
constexpr const wchar_t* kNoTextExtensions = L"gif\0tif\0tiff\0dat\0mp3\0";

// The extraction queue and its extractor thread (rich-edit conversion of RTF, the
// Textor helper for every other type) are not built yet; until they are, queued
// types give no text.
bool extract_through_queue(const wchar_t* path, wchar_t* out, int capacity, int* out_length) {
    (void)path;
    (void)out;
    (void)capacity;
    (void)out_length;
    return false;
}

}  // namespace

TextRoute text_route_of(const wchar_t* path) {
    if (!path || !*path) return TextRoute::kNone;
    if (has_extension(path, L"txt")) return TextRoute::kPlainText;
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
    case TextRoute::kWebArchive: return L"web archive";
    case TextRoute::kMail: return L"mail";
    case TextRoute::kNoText: return L"no text";
    case TextRoute::kRtf: return L"rtf (queued)";
    case TextRoute::kTextor: return L"textor (queued)";
    }
    return L"none";
}

bool is_in_process_route(TextRoute route) {
    return route == TextRoute::kPlainText || route == TextRoute::kHtml || route == TextRoute::kWebArchive ||
           route == TextRoute::kMail || route == TextRoute::kNoText;
}

bool extract_text(const wchar_t* path, bool in_process_only, wchar_t* out, int capacity, int* out_length) {
    if (!path || !*path || !out || capacity <= 0) return false;
    switch (text_route_of(path)) {
    case TextRoute::kPlainText: return read_text_file(path, out, capacity, out_length) >= 0;
    case TextRoute::kHtml: return html_file_to_text(path, out, capacity, out_length);
    case TextRoute::kWebArchive: return mime_file_to_text(path, true, out, capacity, out_length);
    case TextRoute::kMail: return mime_file_to_text(path, false, out, capacity, out_length);
    case TextRoute::kNoText:
        store_text(nullptr, 0, out, capacity, out_length);
        return true;
    case TextRoute::kRtf:
    case TextRoute::kTextor:
        if (in_process_only) return false;
        return extract_through_queue(path, out, capacity, out_length);
    case TextRoute::kNone: break;
    }
    return false;
}
