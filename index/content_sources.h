// What the content index takes from outside the index library: a document's plain
// text and the forbidden-folder list. Both belong to other subsystems (text
// extraction and ranking), which build on the index, so the program that links them
// plugs them in here once at start-up:
//
//     content_sources()->document_text = extract_text;      // extract/extract_text.h
//     content_sources()->forbidden_folders = load_forbidden; // search/folder_lists.h
//
// Until then a document yields no text (the content stage indexes nothing) and no
// folder is forbidden.
#pragma once

#include "core/buffers.h"

// The document text contract: true with the document's plain text in buffer (at
// most capacity UTF-16 units, terminated when room is left) and its length, or false
// when the document yields no text. in_process_only: do not hand the document to the
// out-of-process extractor.
using DocumentTextSource = bool (*)(const wchar_t* path, bool in_process_only, wchar_t* buffer, int capacity,
                                    int* length);
// Fills the forbidden-folder list (built-in entries unless files_only).
using ForbiddenFolderSource = bool (*)(StringList* list, bool files_only);

struct ContentSources {
    DocumentTextSource document_text = nullptr;
    ForbiddenFolderSource forbidden_folders = nullptr;
};

// The process-wide sources (set before the indexer starts, read by it afterwards).
ContentSources* content_sources();

// Calls the document text source; false (no text) while none is plugged in.
bool source_document_text(const wchar_t* path, bool in_process_only, wchar_t* buffer, int capacity, int* length);
