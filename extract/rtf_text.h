// RTF to plain text through the platform's rich-edit control (Riched20.dll, class
// "RichEdit20W"), run on the extractor thread. The control lives in a message-only
// window created and destroyed for each document.
#pragma once

// Fills out with the document's text under the output contract of text_output.h
// (paragraphs end in CR LF). False when the library or the
// window cannot be had, the file cannot be opened, or the stream fails before any
// text was read.
bool rtf_to_text(const wchar_t* path, wchar_t* out, int capacity, int* out_length);
