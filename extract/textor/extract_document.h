// Textor's work for one document: the converter library for its types first, then
// the platform's document filter (IFilter), with the filter's text folded to ASCII
// forms (fold_characters.h).
//
// The filter's chunks are read until the end of chunks or until the text is full:
//   - a chunk without text is skipped; an embedded object or a link that is not
//     available skips to the next chunk; any other error fails the whole document;
//   - before each text chunk its break is written: a word break as a space, a
//     sentence, paragraph or chapter break as CR and LF (LF only when room is left);
//   - a chunk's text is read until the filter says there is no more or that this was
//     the last piece.
// A fault inside filter code fails the document without ending Textor.
#pragma once

#include <objbase.h>
#include <filter.h>

// The command-1 work of Textor: text of path into out, at most capacity - 1 units and
// a terminator. False for an empty path, a null out, a capacity below 2, when no
// converter or filter serves the type, and when the filter fails.
bool extract_document(const wchar_t* path, wchar_t* out, int capacity, int* out_length);

// The document filter of path: the platform's LoadIFilter, and when that finds none,
// the filter registered for the extension's persistent handler (the same registry
// entries the platform reads), opened on the file. Null when none serves.
IFilter* load_filter(const wchar_t* path);

// The chunk loop over an initialised-or-not filter (Init is called here), guarded
// against faults. Does not release the filter. limit = capacity - 1 units at most.
bool filter_to_text(IFilter* filter, wchar_t* out, int capacity, int* out_length);
