// Textor's side of the converter library (call in converter_call.h): loading it once
// from Textor's own folder and asking it for a document's text.
#pragma once

// Loads the library (with its folder as the current directory, so that it finds its
// own dependencies) unless it is loaded; a missing library or export is tried again
// on the next call. folder null means the folder of the running program.
bool load_converter(const wchar_t* folder = nullptr);
// Asks the converter for path's text into out (at most capacity units, without a
// terminator); the text comes back unmasked. False when the library is missing, the
// path is empty or too long, or the converter fails.
bool convert_document(const wchar_t* path, wchar_t* out, int capacity, int* out_length);
