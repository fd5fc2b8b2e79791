#include "index/words/document_text.h"

#include "core/files.h"
#include "core/locks.h"
#include "index/drives/drive_hooks.h"
#include "index/names/name_records.h"
#include "index/words/text_cache.h"

namespace {
// The hooks' document text source; false (no text) while none is plugged in.
bool source_document_text(const DriveHooks* hooks, const wchar_t* path, bool in_process_only, wchar_t* buffer,
                          int capacity, int* length) {
    *length = 0;
    DocumentTextSource source = hooks ? hooks->document_text : nullptr;
    if (!source || !path || !buffer || capacity <= 0) return false;
    int got = 0;
    if (!source(path, in_process_only, buffer, capacity, &got) || got <= 0) {
        // The source could not try the document now: the caller hears it as -1.
        if (got < 0) *length = -1;
        return false;
    }
    *length = got > capacity ? capacity : got;
    return true;
}

}  // namespace

bool document_text(HANDLE stop_event, HANDLE hold_event, CRITICAL_SECTION* index_lock, bool no_extraction,
                   bool use_cache, DriveIndex* drive, int32_t record, const wchar_t* path, wchar_t* buffer,
                   int capacity, int* length) {
    *length = 0;
    if (!drive || !buffer || capacity <= 0) return false;
    bool has_cache_field = false;
    {
        AbortableLock lock(stop_event, hold_event, index_lock);
        if (lock.stopped) *length = -1;
        if (lock.stopped || !drive->files.is_open()) return false;
        HANDLE table = drive->files.record_table.handle;
        HANDLE store = drive->files.name_store.handle;
        RecordView view;
        RecordSummary summary;
        if (!read_record(record, table, store, &view, &summary) || view.content_segment_pos < 0) return false;
        // The media test of name maintenance looks only at picture and disc-video
        // types, none of which has a content-segment field, so there is none to run here.
        has_cache_field = view.text_offset_pos >= 0;
        HANDLE cache = drive->text_cache.handle;
        if (has_cache_field && view.text_offset >= 0 && drive->text_cache.is_open()) {
            if (use_cache && (summary.flags & kSummaryTextPending)) {
                // The old text is out of date: count it dead and let the field say
                // "none" until the new entry exists, so that a failed extraction
                // leaves no reference to a dead entry.
                text_cache_release(cache, view.text_offset);
                write_field32(store, view.text_offset_pos, -1);
            } else if (text_cache_read(cache, view.text_offset, buffer, capacity, length) && *length > 0) {
                return true;
            }
        }
    }
    if (!drive->present) {
        *length = -1;
        return false;
    }
    if (!source_document_text(drive->hooks, path, no_extraction, buffer, capacity, length)) return false;
    if (!has_cache_field) return true;

    AbortableLock lock(stop_event, hold_event, index_lock);
    if (lock.stopped || !drive->files.is_open() || !drive->text_cache.is_open()) return true;
    HANDLE table = drive->files.record_table.handle;
    HANDLE store = drive->files.name_store.handle;
    RecordView view;
    RecordSummary summary;
    // The record may have changed while the text was extracted.
    if (!read_record(record, table, store, &view, &summary) || view.text_offset_pos < 0) return true;
    int32_t offset = -1;
    if (text_cache_append(drive->text_cache.handle, buffer, *length, &offset) &&
        write_field32(store, view.text_offset_pos, offset)) {
        if (view.text_offset >= 0 && view.text_offset != offset) text_cache_release(drive->text_cache.handle, view.text_offset);
        summary.flags &= uint8_t(~kSummaryTextPending);
        write_summary(table, record, summary, true, false);
    }
    return true;
}
