// The full build of a drive's name index: one walk over the volume writes the record
// table, the name store and the hash work entries; the hash index, the children index
// and the extension buckets follow from them; then every file is replaced at once.
#include "index/names/name_build.h"

#include <cstdio>
#include <cstdlib>

#include "core/buffers.h"
#include "core/files.h"
#include "core/locks.h"
#include "core/name_hash.h"
#include "core/text.h"
#include "index/names/extension_buckets.h"
#include "index/names/name_files.h"
#include "index/names/name_records.h"
#include "index/progress_reporter.h"
#include "index/work_file.h"

namespace {

constexpr int kWriterBytes = 20480;
constexpr int kMaxSavedParents = 255;
// Entries between two looks at the stop and hold events. A look costs a server call
// (about 60 us under Wine, more than an entry's whole build), so it is spread out;
// 128 entries take a few milliseconds.
constexpr int kEntriesPerStopCheck = 128;

struct WalkState {
    explicit WalkState(const NameBuildOptions* o, wchar_t drive_letter)
        : options(o), progress(o->progress_window, o->progress_interval_ms, kNameBuildProgressText, drive_letter) {}

    const NameBuildOptions* options;
    ProgressReporter progress;
    BufferedWriter table;
    BufferedWriter store;
    BufferedWriter hash_entries;
    int64_t store_position = 0;
    int32_t records = 0;
    int32_t current_parent = -1;
    int32_t last_folder = -1;
    bool last_entry_skipped_folder = false;
    int32_t saved_parents[kMaxSavedParents];
    int saved_count = 0;
    int depth = 0;
    int since_yield = 0;
    int since_stop_check = kEntriesPerStopCheck;
    bool stopped = false;
    bool failed = false;
    NameBuildStats stats;
};

void report_progress(WalkState* s, bool force) {
    const NameBuildOptions& o = *s->options;
    if ((!o.progress_window && !o.on_progress) || !s->progress.due(force)) return;
    if (o.on_progress) o.on_progress(o.progress_context, s->stats.entries);
    s->progress.post(s->stats.entries);
}

bool write_entry(WalkState* s, const wchar_t* name, int length, const WalkEntry* entry) {
    uint32_t hash = name_hash(name, length);
    NameRecord record;
    RecordSummary summary;
    if (!make_name_record(name, length, hash, entry->is_folder, entry->size, entry->last_write_time,
                          entry->creation_time, s->current_parent, s->options->content_on, &record, &summary))
        return false;
    NameSegmentSink* segments = s->options->segments;
    if (segments) {
        record.name_segment = uint16_t(segments->next_segment());
        summary.flags = uint8_t(summary.flags & ~kSummaryNamePending);
    }
    uint8_t bytes[kMaxNameRecordBytes];
    int record_length = encode_name_record(record, bytes, int(sizeof bytes));
    if (record_length < 0) return false;
    summary.offset = int32_t(s->store_position);
    uint8_t summary_bytes[kSummaryBytes];
    encode_summary(summary, summary_bytes);
    uint8_t hash_entry[4];
    hash_work_entry(hash, s->current_parent, false, hash_entry);
    if (!s->store.write(bytes, record_length) || !s->table.write(summary_bytes, kSummaryBytes) ||
        !s->hash_entries.write(hash_entry, 4)) {
        s->failed = true;
        return false;
    }
    s->store_position += record_length;
    if (segments && !segments->add(s->records, name, length)) {
        s->failed = true;
        return false;
    }
    return true;
}

bool on_walk(int kind, const wchar_t* path, const WalkEntry* entry, void* context, volatile bool* stop) {
    WalkState* s = static_cast<WalkState*>(context);
    const NameBuildOptions& o = *s->options;
    if (kind == kWalkEnter) {
        // Every enter notice gets a leave notice: the stack stays balanced even when
        // a folder is not searched. Beyond the saved depth the parent stays as it is.
        if (s->depth < kMaxSavedParents) s->saved_parents[s->saved_count++] = s->current_parent;
        ++s->depth;
        if (s->last_entry_skipped_folder) return false;
        s->current_parent = s->last_folder;
        return true;
    }
    if (kind == kWalkLeave) {
        --s->depth;
        if (s->depth < kMaxSavedParents && s->saved_count > 0) s->current_parent = s->saved_parents[--s->saved_count];
        s->last_entry_skipped_folder = false;
        return true;
    }
    if (kind == kWalkUnreadable || kind == kWalkTooLong || kind == kWalkUnnamable) {
        DWORD error = kind == kWalkUnreadable ? GetLastError()
                      : kind == kWalkTooLong  ? DWORD(ERROR_FILENAME_EXCED_RANGE)
                                              : DWORD(ERROR_INVALID_NAME);
        ++(kind == kWalkUnreadable ? s->stats.unreadable_folders
           : kind == kWalkTooLong  ? s->stats.long_paths
                                   : s->stats.unnamable);
        if (o.on_left_out) o.on_left_out(o.progress_context, kind, path, error);
        return true;
    }

    if (++s->since_stop_check >= kEntriesPerStopCheck) {
        s->since_stop_check = 0;
        if (check_stop(o.stop_event, o.hold_event)) {
            s->stopped = true;
            *stop = true;
            return false;
        }
    }
    if (o.yield_every > 0 && ++s->since_yield >= o.yield_every) {
        s->since_yield = 0;
        Sleep(DWORD(o.yield_ms));
    }
    const wchar_t* name = s->records == 0 ? kRootName : path_file_name(path);
    int length = text_length(name);
    s->last_entry_skipped_folder = entry->is_folder;
    if (s->records >= kMaxRecords || length < 1 || length > kMaxNameLength) {
        ++s->stats.skipped;
        return true;
    }
    if (!write_entry(s, name, length, entry)) {
        if (s->failed) return false;
        ++s->stats.skipped;
        return true;
    }
    if (entry->is_folder) {
        s->last_folder = s->records;
        s->last_entry_skipped_folder = false;
        ++s->stats.folders;
    }
    ++s->records;
    ++s->stats.entries;
    report_progress(s, false);
    return true;
}

int64_t folder_file_size(const wchar_t* folder, const wchar_t* name) {
    WideString path;
    if (!path.join_path(folder, name)) return 0;
    int64_t size = file_size_by_path(path.c_str());
    return size < 0 ? 0 : size;
}

}  // namespace

void hash_work_entry(uint32_t hash, int32_t parent, bool skip, uint8_t out[4]) {
    uint16_t key = hash_group_key(parent, hash);
    out[0] = skip ? 1 : 0;
    out[1] = uint8_t(hash >> 16);
    out[2] = uint8_t(key);
    out[3] = uint8_t(key >> 8);
}

namespace {

struct BuildFiles {
    WorkFile table, store, hash_entries, hash_index, children, buckets;
};

// Fails with the system's error of the step that failed, or ERROR_OPERATION_ABORTED
// when stopped.
bool build_files(const NameBuildOptions& options, const wchar_t* root, const wchar_t* drive_folder, BuildFiles* f,
                 NameBuildStats* stats) {
    // The hash entries are input of the hash index only: never renamed, deleted when
    // the work files go.
    if (!f->table.create(drive_folder, kRecordTableWorkFile, kRecordTableFile) ||
        !f->store.create(drive_folder, kNameStoreWorkFile, kNameStoreFile) ||
        !f->hash_entries.create(drive_folder, kHashEntriesFile, kHashEntriesFile))
        return false;

    WalkState state(&options, options.letter ? options.letter : (root[0] && root[1] == L':' ? root[0] : L'?'));
    WalkState* s = &state;
    if (options.segments && !options.segments->begin(drive_folder, options.stop_event)) return false;
    bool ok = s->table.open(f->table.file.handle, kWriterBytes) && s->store.open(f->store.file.handle, kWriterBytes) &&
              s->hash_entries.open(f->hash_entries.file.handle, kWriterBytes);
    const uint8_t header[kNameStoreHeaderBytes] = {0, 0, 0, 0};
    ok = ok && s->store.write(header, kNameStoreHeaderBytes);
    s->store_position = kNameStoreHeaderBytes;
    ok = ok && walk_tree(root, L"*", true, true, on_walk, s);
    if (s->stopped) SetLastError(ERROR_OPERATION_ABORTED);
    ok = ok && !s->stopped && !s->failed && s->records > 0;
    ok = ok && s->table.flush() && s->store.flush() && s->hash_entries.flush();
    report_progress(s, true);
    *stats = s->stats;
    if (!ok) return false;
    f->hash_entries.file.close();

    // The hash index, the children index and the buckets come from the work files, so
    // that nothing is replaced before everything is complete.
    if (!f->hash_index.create(drive_folder, kHashIndexWorkFile, kHashIndexFile) ||
        !f->children.create(drive_folder, kChildrenIndexWorkFile, kChildrenIndexFile) ||
        !f->buckets.create(drive_folder, kBucketsWorkFile, kBucketsFile))
        return false;
    ExtensionBuckets buckets;
    ok = write_hash_index_file(f->hash_entries.work_path.c_str(), f->hash_index.file.handle, options.stop_event) &&
         f->table.reopen() && f->store.reopen() &&
         write_children_file(f->table.file.handle, f->store.file.handle, f->children.file.handle,
                             options.stop_event) &&
         !check_stop(options.stop_event, nullptr) && rebuild_buckets(&buckets, f->table.file.handle) &&
         write_buckets_file(&buckets, f->buckets.file.handle);
    if (check_stop(options.stop_event, nullptr)) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return false;
    }
    // The segments beside the walk had the whole time of the steps above to catch up.
    if (ok && options.segments && !options.segments->finish()) return false;
    // The record table first: while it is away the drive reads as not built.
    WorkFile* const set[] = {&f->table, &f->store, &f->hash_index, &f->children, &f->buckets};
    return ok && commit_work_files(set, 5);
}

}  // namespace

bool build_name_index(const NameBuildOptions& options, const wchar_t* drive_folder) {
    wchar_t root[kPathUnits];
    if (options.root_folder) {
        if (text_copy_n(root, kPathUnits, options.root_folder) != text_length(options.root_folder)) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return false;
        }
    } else {
        if (!is_letter(options.letter)) {
            SetLastError(ERROR_INVALID_DRIVE);
            return false;
        }
        _snwprintf(root, kPathUnits, L"%c:\\", options.letter);
    }
    NameBuildStats stats;
    bool ok;
    DWORD error;
    {
        BuildFiles files;  // work files left behind are deleted when it goes
        ok = build_files(options, root, drive_folder, &files, &stats);
        error = GetLastError();
        if (!ok && options.segments) options.segments->abandon();
    }
    if (ok) {
        stats.name_store_bytes = folder_file_size(drive_folder, kNameStoreFile);
        stats.index_bytes = folder_file_size(drive_folder, kRecordTableFile) + stats.name_store_bytes +
                            folder_file_size(drive_folder, kHashIndexFile) +
                            folder_file_size(drive_folder, kChildrenIndexFile) +
                            folder_file_size(drive_folder, kBucketsFile);
    }
    if (options.stats) *options.stats = stats;
    SetLastError(ok ? ERROR_SUCCESS : (error ? error : ERROR_GEN_FAILURE));
    return ok;
}

bool build_name_index(HWND progress_window, HANDLE stop_event, HANDLE hold_event, wchar_t letter, bool content_on,
                      const wchar_t* drive_folder) {
    NameBuildOptions options;
    options.progress_window = progress_window;
    options.stop_event = stop_event;
    options.hold_event = hold_event;
    options.letter = letter;
    options.content_on = content_on;
    options.yield_every = kBackgroundYieldEvery;
    options.yield_ms = kBackgroundYieldMs;
    return build_name_index(options, drive_folder);
}
