/*
 * Keeps one process-wide set of plugged-in sources and wraps the document text call with argument
 * checks.
 */
#include "index/content_sources.h"

ContentSources* content_sources() {
    static ContentSources sources;
    return &sources;
}

bool source_document_text(const wchar_t* path, bool in_process_only, wchar_t* buffer, int capacity, int* length) {
    *length = 0;
    DocumentTextSource source = content_sources()->document_text;
    if (!source || !path || !buffer || capacity <= 0) return false;
    int got = 0;
    if (!source(path, in_process_only, buffer, capacity, &got) || got <= 0) return false;
    *length = got > capacity ? capacity : got;
    return true;
}
