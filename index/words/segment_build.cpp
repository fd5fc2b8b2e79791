// build_segment: pending records -> text-work file -> segment file -> records marked.
#include "index/words/segment_build.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/files.h"
#include "core/locks.h"
#include "core/text.h"
#include "index/drives/drive_hooks.h"
#include "index/words/document_text.h"
#include "index/names/name_build.h"
#include "index/names/name_lookup.h"
#include "index/names/name_records.h"
#include "index/words/pending.h"
#include "index/progress_reporter.h"
#include "index/names/record_batch.h"
#include "index/words/segment_set.h"
#include "index/words/segment_format.h"
#include "index/words/text_work.h"
#include "index/words/tokenizer.h"

namespace {

constexpr int kNamesPerLock = 4096;     // name reads per hold of the index lock
constexpr int kProgressMinNames = 1000;
constexpr int kProgressMinDocuments = 100;
constexpr int kNamesPerYield = 100;
constexpr int kMarkRun = 65536;          // record numbers patched in one pass

// The items taken from the front of a pending list: the ones processed (dropped from
// the list) and the content documents that did not fit (kept for the next segment).
struct Taken {
    GrowArray<int32_t> items{0, 1024};
    GrowArray<int32_t> missed{0, 16};
};

// Takes the processed items out of the list. When the list still begins with the
// items taken (the usual case) they are cut off the front, the missed ones put back
// in front; when it was reloaded meanwhile, the processed records are filtered out.
void drop_taken(GrowArray<int32_t>* list, const Taken& taken) {
    int n = taken.items.count;
    if (n == 0) return;
    if (list->count >= n && std::memcmp(list->data, taken.items.data, sizeof(int32_t) * size_t(n)) == 0) {
        drop_pending_front(list, n - taken.missed.count);
        std::memcpy(list->data, taken.missed.data, sizeof(int32_t) * size_t(taken.missed.count));
        return;
    }
    GrowArray<int32_t> done;
    if (!done.reserve(n)) return;
    for (int i = 0; i < n; ++i) {
        int32_t r = taken.items[i];
        bool missed = std::find(taken.missed.data, taken.missed.data + taken.missed.count, r) !=
                      taken.missed.data + taken.missed.count;
        if (!missed) done.data[done.count++] = r;
    }
    std::sort(done.data, done.data + done.count);
    int kept = 0;
    for (int i = 0; i < list->count; ++i) {
        int32_t r = (*list)[i];
        if (!std::binary_search(done.data, done.data + done.count, r)) (*list)[kept++] = r;
    }
    list->count = kept;
}

// Pacing and progress of the collecting loop.
class Progress {
public:
    Progress(const SegmentBuildOptions& options, bool names, wchar_t letter, bool shown, int64_t total)
        : o_(options),
          names_(names),
          shown_(shown),
          total_(total),
          reporter_(shown ? options.progress_window : nullptr, options.progress_interval_ms,
                    names ? kNameSegmentProgressText : kContentSegmentProgressText, letter) {}

    void item(bool is_document) {
        ++done_;
        if (shown_ && o_.background_pacing) {
            if (!names_ && is_document) Sleep(1);
            if (names_ && done_ % kNamesPerYield == 0) Sleep(1);
        }
        if (!reporter_.due()) return;
        reporter_.post(done_);
        if (o_.on_progress) o_.on_progress(o_.progress_context, done_, total_);
    }
    void finish() {
        if (o_.on_progress) o_.on_progress(o_.progress_context, done_, total_);
    }
    int64_t done() const { return done_; }

private:
    const SegmentBuildOptions& o_;
    bool names_;
    bool shown_;
    int64_t total_;
    int64_t done_ = 0;
    ProgressReporter reporter_;
};

bool forbidden(const wchar_t* path, const StringList& list) {
    for (int i = 0; i < list.count; ++i) {
        const wchar_t* entry = list.at(i);
        if (entry && entry[0] && text_find_nocase(path, entry)) return true;
    }
    return false;
}

// A document that was read and gave no text waits for no segment until it changes
// (name maintenance makes it pending again then). Under the index lock.
void mark_without_text(DriveIndex* drive, int32_t record) {
    if (!drive->files.is_open()) return;
    HANDLE table = drive->files.record_table.handle;
    RecordSummary summary;
    if (!read_summary(table, record, true, &summary) || summary.deleted()) return;
    summary.flags = uint8_t((summary.flags & ~kSummaryContentPending) | kSummaryContentEmpty);
    write_summary(table, record, summary, true, false);
}

// The records of the new segment get its number, and only then lose their pending
// flag: a kill in between leaves a record pending (indexed once more), never one
// with no segment that waits for none. The records (increasing) are patched in runs
// of close record numbers.
void mark_indexed(DriveIndex* drive, bool names, int number, const GrowArray<int32_t>& records) {
    HANDLE table = drive->files.record_table.handle;
    HANDLE store = drive->files.name_store.handle;
    uint8_t flag = names ? kSummaryNamePending : kSummaryContentPending;
    for (int i = 0; i < records.count;) {
        int j = i + 1;
        while (j < records.count && records[j] - records[i] < kMarkRun) ++j;
        RecordBatch batch;
        batch.load(table, store, records[i], records[j - 1]);
        for (int k = i; k < j; ++k) {
            RecordView view;
            RecordSummary summary;
            if (!batch.read(records[k], &view, &summary, nullptr)) continue;
            int64_t at = names ? view.record_pos + kNameSegmentFieldOffset : view.content_segment_pos;
            if (at < 0 || !batch.put_field16(at, uint16_t(number))) continue;
            if (summary.flags & flag) batch.put_flags(records[k], uint8_t(summary.flags & ~flag));
        }
        batch.write_back(RecordBatch::Order::kStoreFirst);
        i = j;
    }
}

}  // namespace

bool build_segment(const SegmentBuildOptions& o, bool names, DriveIndex* drive, bool* nothing_pending) {
    *nothing_pending = false;
    GrowArray<int32_t>* list = names ? &drive->pending.names : &drive->pending.contents;
    bool shown = false;
    int64_t total = 0;
    wchar_t folder[kPathUnits];
    {
        AbortableLock lock(o.stop_event, o.hold_event, o.index_lock);
        if (lock.stopped || !drive->has_folder() || !drive->files.is_open() || !drive->segments) return false;
        if (!load_pending(drive, false)) return false;
        if (list->count == 0) {
            *nothing_pending = true;
            return true;
        }
        total = list->count;
        shown = total >= (names ? kProgressMinNames : kProgressMinDocuments);
        text_copy_n(folder, kPathUnits, drive->folder_path.c_str());
    }
    wchar_t letter = drive->volume.letter;

    StringList forbidden_list(20);
    ForbiddenFolderSource forbidden_folders = drive->hooks ? drive->hooks->forbidden_folders : nullptr;
    if (!names && forbidden_folders) forbidden_folders(&forbidden_list, false);

    WideString work_path;
    if (!work_path.join_path(folder, text_work_file(names))) return false;
    TextWorkWriter work;
    if (!work.create(work_path.c_str())) return false;
    TempFilePath work_owner(work_path.c_str());

    WideBuffer text;
    if (!text.set_capacity(names ? kPathUnits : kDocumentTextUnits + 1)) return false;
    Taken taken;
    // Every item of the list may be taken: one reservation instead of growing.
    if (!taken.items.reserve(int(total))) return false;
    Progress progress(o, names, letter, shown, total);
    int units = 0;
    int misses = 0;
    bool full = false;
    while (!full) {
        if (check_stop(o.stop_event, nullptr)) return false;
        wchar_t path[kPathUnits];
        int32_t record = -1;
        int got = 0;
        {
            AbortableLock lock(o.stop_event, o.hold_event, o.index_lock);
            if (lock.stopped || !drive->files.is_open()) return false;
            HANDLE table = drive->files.record_table.handle;
            HANDLE store = drive->files.name_store.handle;
            int64_t records = record_count(table);
            int batch = names ? kNamesPerLock : 1;
            RecordBatch names_read;
            if (names) {
                // The names of the next items come in two reads when they lie close together.
                int end = std::min(list->count, taken.items.count + batch);
                int32_t low = INT32_MAX, high = -1;
                for (int i = taken.items.count; i < end; ++i) {
                    low = std::min(low, (*list)[i]);
                    high = std::max(high, (*list)[i]);
                }
                if (high >= 0 && !names_read.load(table, store, low, high)) return false;
            }
            for (; batch > 0 && !full; --batch) {
                if (taken.items.count >= list->count) {
                    full = true;   // the list is exhausted
                    break;
                }
                int32_t r = (*list)[taken.items.count];
                if (!taken.items.add(r)) return false;
                RecordView view;
                if (names) {
                    progress.item(false);
                    if (r < 0 || r >= records || !names_read.read(r, &view, nullptr, text.data)) continue;
                    if (!work.add(r, text.data, view.name_length)) return false;
                    if (work.count >= kNameBatchLimit) full = true;
                } else {
                    bool is_folder = false;
                    if (r < 0 || r >= records || !full_path(r, table, store, path, &is_folder, &view) || is_folder ||
                        view.content_segment_pos < 0) {
                        progress.item(false);
                        continue;
                    }
                    if (letter) path[0] = letter;
                    if (forbidden(path, forbidden_list)) {
                        progress.item(false);
                        if (o.on_document) o.on_document(o.progress_context, path, kDocumentForbidden);
                        continue;
                    }
                    record = r;
                    break;
                }
            }
        }
        if (record < 0) continue;

        // A content document: its text outside the lock.
        bool have = document_text(o.stop_event, o.hold_event, o.index_lock, false, true, drive, record, path, text.data,
                                  kDocumentTextUnits, &got);
        progress.item(true);
        if (!have || got <= 0) {
            // Not tried (a stop, the drive gone, the extractor missing): it keeps its
            // pending flag and is asked for again once the lists are reloaded.
            if (got < 0 || check_stop(o.stop_event, nullptr)) continue;
            {
                AbortableLock lock(o.stop_event, o.hold_event, o.index_lock);
                if (lock.stopped) return false;
                mark_without_text(drive, record);
            }
            if (o.on_document) o.on_document(o.progress_context, path, kDocumentNoText);
            continue;
        }
        int need = chunk_count(got);
        if (units == 0 && need > kMaxSegmentUnits) need = kMaxSegmentUnits;
        if (units + need > kMaxSegmentUnits) {
            taken.missed.add(record);
            if (o.on_document) o.on_document(o.progress_context, path, kDocumentPutBack);
            if (++misses > kContentMissLimit) full = true;
            continue;
        }
        if (!work.add(record, text.data, got)) return false;
        if (o.on_document) o.on_document(o.progress_context, path, kDocumentIndexed);
        units += need;
        if (units >= kContentUnitTarget || kMaxSegmentUnits - units <= kContentUnitsLeftToClose) full = true;
    }
    progress.finish();

    // The processed items leave the list; the directory completes the work file.
    {
        ScopedLock lock(o.index_lock);
        drop_taken(list, taken);
    }
    if (o.stats) o.stats->items += taken.items.count - taken.missed.count;
    if (work.count == 0) return true;
    if (!work.finish()) return false;

    wchar_t final_path[kPathUnits];
    int number;
    {
        AbortableLock lock(o.stop_event, o.hold_event, o.index_lock);
        if (lock.stopped) return false;
        number = drive->segments->new_name(names, folder, final_path);
    }
    WorkFile segment;
    WideString segment_work;
    if (number < 0 || !work_path_of(final_path, &segment_work) ||
        !segment.create_at(segment_work.c_str(), final_path))
        return false;
    GrowArray<int32_t> included;
    if (!index_text_file(o.stop_event, o.hold_event, &segment, work_path.c_str(), names, &included, o.stats))
        return false;

    // The new file takes its final name before any record points to it.
    AbortableLock lock(o.stop_event, o.hold_event, o.index_lock);
    if (lock.stopped || !drive->files.is_open() || !drive->segments || !segment.commit()) return false;
    if (drive->segments->register_segment(final_path) < 0) return false;
    mark_indexed(drive, names, number, included);
    (names ? drive->name_retry : drive->content_retry) = 0;
    if (o.stats) o.stats->number = number;
    return true;
}

bool build_segment(HWND progress_window, HANDLE stop_event, HANDLE hold_event, CRITICAL_SECTION* index_lock,
                   bool names, DriveIndex* drive, bool* nothing_pending) {
    SegmentBuildOptions options;
    options.progress_window = progress_window;
    options.stop_event = stop_event;
    options.hold_event = hold_event;
    options.index_lock = index_lock;
    return build_segment(options, names, drive, nothing_pending);
}
