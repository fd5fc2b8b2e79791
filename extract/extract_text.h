// The one entry point through which the content index obtains the plain text of a
// file. The route is chosen by extension (ignoring case):
//   txt and the text formats  the text file decoded (byte-order mark, UTF-8, ANSI):
//   that need no filter       md csv tsv log ini cfg conf json yaml yml toml, source
//                             code (c cc cpp cxx h hh hpp hxx cs java js ts py rs go
//                             sh bat cmd ps1 css); apart from txt, a file with zero
//                             bytes in its first block (and not UTF-16) gives no text
//   htm html shtm shtml       html_file_to_text
//   xml                       xml_file_to_text (text nodes only)
//   mht                       the web archive's text and HTML parts
//   eml                       the mail's text and HTML parts
//   gif tif tiff dat mp3      known to hold no text: empty result, success
//   rtf                       the extraction queue (rich-edit conversion)
//   anything else             the extraction queue (the Textor helper program)
// The first five run on the calling thread. Results follow the output contract of
// text_output.h.
#pragma once

#include "extract/extraction_queue.h"

enum class TextRoute {
    kNone,        // no usable path
    kPlainText,
    kHtml,
    kXml,
    kWebArchive,
    kMail,
    kNoText,
    kRtf,         // queued
    kTextor,      // queued
};

TextRoute text_route_of(const wchar_t* path);
// A short lower-case name of a route ("plain text", "html", ...).
const wchar_t* text_route_name(TextRoute route);
// True for the routes read on the calling thread (no text included).
bool is_in_process_route(TextRoute route);

// Fills out with the file's text. False for an empty path, a null out or a capacity
// that is not positive, when a route fails, and for queued types when in_process_only
// is set (nothing is queued then).
bool extract_text(const wchar_t* path, bool in_process_only, wchar_t* out, int capacity, int* out_length);
// The same, telling why a queued type gave no text (kNone for the in-process routes).
// Queued types need the extractor thread (extraction_queue.h) to run.
bool extract_text_why(const wchar_t* path, bool in_process_only, wchar_t* out, int capacity, int* out_length,
                      ExtractionFailure* failure);
