// The text of one document for the content index and the preview: from the drive's
// text cache "file9.dat" when the record has an entry there, else from the document
// text source of the drive's hooks (drive_hooks.h), which is then cached for records that have a
// text-cache field.
#pragma once

#include <windows.h>

#include <cstdint>

#include "index/drives/drive_index.h"

// Under the index lock (taken through AbortableLock with the stop and hold events)
// the record must be readable and have a content-segment field.
//  - A cached entry is returned (cut to capacity) unless use_cache is set and the
//    record is text pending: then the old entry is counted dead, the record's
//    text-cache field reset to -1, and the text extracted anew.
//  - Otherwise, when the drive is present, the source gives the text (outside the
//    lock; no_extraction keeps it to in-process extraction). A record with a
//    text-cache field gets a new cache entry (while the cache stays below 2 GiB), its
//    text-pending flag cleared and the entry's offset.
// path is the document's full path with the drive's current letter. False when no
// text could be had: length 0 when the document was tried and gave none, -1 when it
// could not be tried now (the drive is not mounted, the source said so), so that it
// is asked for again later.
bool document_text(HANDLE stop_event, HANDLE hold_event, CRITICAL_SECTION* index_lock, bool no_extraction,
                   bool use_cache, DriveIndex* drive, int32_t record, const wchar_t* path, wchar_t* buffer,
                   int capacity, int* length);
