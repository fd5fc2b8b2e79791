// The one way the index store is plugged together: a table of hooks owned by the
// data root (DataRoot::hooks), which gives every drive record it holds a pointer to
// it (DriveIndex::hooks). The drive code calls what it was given and never reaches
// up into the data root.
//
// Two kinds of entries:
// - parts of the index library that the drive life cycle calls but that are built on
//   top of the drives (the segment set and pending lists of the word index): the
//   data root installs them itself when it is created (install_index_hooks), so that
//   no program can forget them;
// - what lives outside the index library: a document's plain text (text
//   extraction), the forbidden-folder list (ranking), and the change watcher, name
//   maintenance caches and stage rules of the indexer. A program plugs these in
//   before it opens the data root.
// Every hook is optional: a missing one does nothing (and advance_stage changes
// nothing; a missing document text source yields no text, so the content stage
// indexes nothing; no folder is forbidden).
#pragma once

#include "core/buffers.h"

class DataRoot;
class DriveIndex;

// The document text contract: true with the document's plain text in buffer (at
// most capacity UTF-16 units, terminated when room is left) and its length, or false
// when the document yields no text. in_process_only: do not hand the document to the
// out-of-process extractor. A false with *length set to -1 says the document could
// not be tried now (the extractor does not run or was stopped, memory was short) and
// should be asked for again later, not taken for one without text.
using DocumentTextSource = bool (*)(const wchar_t* path, bool in_process_only, wchar_t* buffer, int capacity,
                                    int* length);
// Fills the forbidden-folder list (built-in entries unless files_only).
using ForbiddenFolderSource = bool (*)(StringList* list, bool files_only);

struct DriveHooks {
    // Word index (installed by the data root): (re)load and free the drive's segment
    // set; fill the pending lists; repair the segment references of a drive loaded
    // after an unclean shutdown.
    void (*load_segments)(DriveIndex* drive) = nullptr;
    void (*free_segments)(DriveIndex* drive) = nullptr;
    void (*load_pending)(DriveIndex* drive) = nullptr;
    void (*check_segment_refs)(DriveIndex* drive) = nullptr;

    // Content sources (plugged in by the program).
    DocumentTextSource document_text = nullptr;
    ForbiddenFolderSource forbidden_folders = nullptr;

    // Change watcher.
    bool (*open_watcher)(DataRoot* root, DriveIndex* drive) = nullptr;
    void (*close_watcher)(DataRoot* root, DriveIndex* drive) = nullptr;
    bool (*save_queue)(DataRoot* root, DriveIndex* drive) = nullptr;
    // Name maintenance: write back and free the modified-group caches.
    void (*flush_caches)(DataRoot* root, DriveIndex* drive) = nullptr;
    void (*free_caches)(DataRoot* root, DriveIndex* drive) = nullptr;
    // Change watcher: queue every entry of a folder (a disk path) as an addition;
    // name maintenance calls it for a folder added with its contents.
    void (*queue_folder_contents)(DriveIndex* drive, const wchar_t* folder) = nullptr;
    // Name maintenance: after an unclean end the hash index, the children index and
    // the extension buckets lag behind the record table (their changes lived in
    // memory); this makes them follow it again.
    void (*repair_name_links)(DriveIndex* drive) = nullptr;
    // Scheduling: apply the stage rules; true when the stage changed.
    bool (*advance_stage)(DataRoot* root, DriveIndex* drive) = nullptr;
};

// Installs the word-index hooks (implemented beside them, in pending.cpp). A data root opened only for looking
// (for_writing false) gets the segment sets but neither loads nor changes pending
// lists or segment references.
void install_index_hooks(DriveHooks* hooks, bool for_writing);
