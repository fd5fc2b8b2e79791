// The format readers of TextorCv.dll. Each writes the document's plain text into the
// sink (cut at its capacity) and returns false when the file cannot be read as that
// format: missing, damaged, encrypted with a password, or refused by a safety limit.
#pragma once

class TextSink;

bool pdf_to_text(const wchar_t* path, TextSink* sink);
bool docx_to_text(const wchar_t* path, TextSink* sink);
bool xlsx_to_text(const wchar_t* path, TextSink* sink);
bool pptx_to_text(const wchar_t* path, TextSink* sink);
// odt, ods and odp alike: their text lives in content.xml.
bool opendocument_to_text(const wchar_t* path, TextSink* sink);
bool epub_to_text(const wchar_t* path, TextSink* sink);
bool tex_to_text(const wchar_t* path, TextSink* sink);

// The reader for a file name's extension (compared without regard to case); null for
// a type the library does not read.
using ConverterFn = bool (*)(const wchar_t* path, TextSink* sink);
ConverterFn converter_for(const wchar_t* path);
