// The whole-file rewrites of name maintenance: the name store without its dead
// bytes, the hash index and the children index rebuilt from every record, and the
// text cache without the entries no record uses. Each goes through work files and
// a replace (index/work_file.h): a stop or a failure keeps the old files. The text
// cache's replace also changes fields of the name store: text_cache_moves.h.
//
// The drive's own handles on the files being replaced are closed for the replace
// and opened again afterwards, whatever the outcome.
#include <cstdlib>

#include "core/files.h"
#include "core/locks.h"
#include "index/byte_order.h"
#include "index/names/extension_buckets.h"
#include "index/names/name_build.h"
#include "index/names/name_caches.h"
#include "index/names/name_maintenance.h"
#include "index/names/name_records.h"
#include "index/names/store_edits.h"
#include "index/names/text_cache_moves.h"
#include "index/words/text_cache.h"
#include "index/work_file.h"

namespace {

constexpr int kRecordsPerStopCheck = 1024;
constexpr int kReaderBytes = 20480;

// Reads records of the name store through one window: a store written mostly in
// record order costs one read per window.
class RecordWindow {
public:
    explicit RecordWindow(HANDLE store) : store_(store) { bytes_.set_capacity(kWindowBytes); }

    // The bytes of the record at offset (its head and name, parsed); null when it is
    // damaged or cut short.
    const uint8_t* record(int64_t offset, RecordView* view) {
        if (offset < kNameStoreHeaderBytes || !bytes_.data) return nullptr;
        if (!covers(offset, kMaxNameRecordBytes)) load(offset);
        if (start_ < 0 || offset < start_) return nullptr;
        const uint8_t* at = bytes_.data + (offset - start_);
        int available = int(start_ + length_ - offset);
        wchar_t name[kPathUnits];
        if (!parse_record(at, available, offset, view, name)) return nullptr;
        return at;
    }

private:
    static constexpr int kWindowBytes = 262144;
    bool covers(int64_t offset, int bytes) const {
        return start_ >= 0 && offset >= start_ && offset + bytes <= start_ + length_;
    }
    void load(int64_t offset) {
        length_ = read_span(store_, offset, bytes_.data, kWindowBytes);
        start_ = length_ > 0 ? offset : -1;
    }
    HANDLE store_;
    int64_t start_ = -1;
    int length_ = 0;
    ByteBuffer bytes_;
};

bool worth_compacting(int64_t size, int64_t dead, int min_kb, int min_percent) {
    return size >= int64_t(min_kb) * 1024 && size > 0 && dead * 100 >= int64_t(min_percent) * size;
}

bool stop_due(HANDLE stop_event, int n) { return n % kRecordsPerStopCheck == 0 && check_stop(stop_event, nullptr); }

// Every record of the drive in order: summary, and for a readable record its view
// and bytes (null otherwise).
template <class Visit>
bool each_record(DriveIndex* drive, HANDLE stop_event, Visit visit) {
    RecordReader reader;
    if (!reader.open(drive->files.record_table.handle, 0, kSummaryBytes, kReaderBytes)) return false;
    RecordWindow window(drive->files.name_store.handle);
    int32_t n = 0;
    for (;;) {
        int got = reader.read_chunk();
        if (got <= 0) break;
        for (int i = 0; i < got; ++i, ++n) {
            if (stop_due(stop_event, n)) return false;
            RecordSummary summary = decode_summary(reader.record(i));
            RecordView view;
            const uint8_t* bytes = nullptr;
            if (summary.usable() && !summary.deleted()) bytes = window.record(summary.offset, &view);
            if (!visit(n, summary, bytes ? &view : nullptr, bytes)) return false;
        }
    }
    return !reader.end_or_error || n == record_count(drive->files.record_table.handle);
}

}  // namespace

bool compact_store(DriveIndex* drive, HANDLE stop_event, int min_kb, int min_percent) {
    if (!drive || !drive->files.is_open() || !drive->has_folder()) return false;
    HANDLE store = drive->files.name_store.handle;
    if (!flush_store_dead(drive)) return false;
    if (!worth_compacting(file_size(store), read_dead_bytes(store), min_kb, min_percent)) return true;
    // Children fields are written by the list flush: they must be in the records
    // before the records are copied.
    if (!flush_lists(drive, false)) return false;
    const wchar_t* folder = drive->folder_path.c_str();
    bool ok;
    {
        WorkFile table, names;
        if (!table.create(folder, kRecordTableWorkFile, kRecordTableFile) ||
            !names.create(folder, kNameStoreWorkFile, kNameStoreFile))
            return false;
        BufferedWriter table_out, store_out;
        ok = table_out.open(table.file.handle, kReaderBytes) && store_out.open(names.file.handle, kReaderBytes);
        const uint8_t header[kNameStoreHeaderBytes] = {0, 0, 0, 0};
        ok = ok && store_out.write(header, kNameStoreHeaderBytes);
        int64_t position = kNameStoreHeaderBytes;
        ok = ok && each_record(drive, stop_event, [&](int32_t, RecordSummary summary, const RecordView* view,
                                                     const uint8_t* bytes) {
                 if (bytes) {
                     summary.offset = int32_t(position);
                     if (!store_out.write(bytes, view->record_length)) return false;
                     position += view->record_length;
                 } else {
                     // Deleted and unreadable records keep their summary, without a record.
                     summary.offset = -1;
                 }
                 uint8_t out[kSummaryBytes];
                 encode_summary(summary, out);
                 return table_out.write(out, kSummaryBytes);
             });
        ok = ok && position <= 0x7FFFFFFFLL && table_out.flush() && store_out.flush() && !table_out.failed &&
             !store_out.failed;
        if (ok) {
            drive->files.close_views();
            drive->files.record_table.close();
            drive->files.name_store.close();
            WorkFile* const set[] = {&table, &names};
            ok = commit_work_files(set, 2);
        }
    }
    drive->files.open(folder);
    if (ok && drive->buckets.buckets) save_buckets(&drive->buckets, folder);
    return ok && drive->files.is_open();
}

bool rebuild_hash_index(DriveIndex* drive, HANDLE stop_event) {
    if (!drive || !drive->files.is_open() || !drive->has_folder()) return false;
    const wchar_t* folder = drive->folder_path.c_str();
    bool ok;
    {
        WorkFile entries;
        if (!entries.create(folder, kHashEntriesFile, kHashEntriesFile)) return false;
        BufferedWriter out;
        ok = out.open(entries.file.handle, kReaderBytes) &&
             each_record(drive, stop_event, [&](int32_t, const RecordSummary&, const RecordView* view,
                                                const uint8_t*) {
                 uint8_t entry[4];
                 hash_work_entry(view ? view->hash : 0, view ? view->parent : -1, view == nullptr, entry);
                 return out.write(entry, 4);
             }) &&
             out.flush() && !out.failed && entries.finish();
        if (ok) {
            drive->files.hash_index.close();
            ok = build_hash_index(folder, stop_event);
        }
    }
    drive->files.open(folder);
    // Every group is in the new file as the records say: the cached ones are out of date.
    if (ok) {
        if (NameCaches* caches = name_caches(&drive->files, false)) caches->groups.clear();
    }
    return ok && drive->files.is_open();
}

bool rebuild_children(DriveIndex* drive, HANDLE stop_event) {
    if (!drive || !drive->files.is_open() || !drive->has_folder()) return false;
    const wchar_t* folder = drive->folder_path.c_str();
    // The build reads and patches the files through handles of its own.
    drive->files.close();
    bool ok = build_children_index(folder, stop_event);
    drive->files.open(folder);
    if (ok) {
        if (NameCaches* caches = name_caches(&drive->files, false)) caches->lists.clear();
    }
    return ok && drive->files.is_open();
}

bool compact_text_cache(DriveIndex* drive, HANDLE stop_event, int min_kb, int min_percent) {
    if (!drive || !drive->files.is_open() || !drive->text_cache.is_open() || !drive->has_folder()) return false;
    HANDLE cache = drive->text_cache.handle;
    if (!worth_compacting(file_size(cache), text_cache_dead_bytes(cache), min_kb, min_percent)) return true;
    const wchar_t* folder = drive->folder_path.c_str();
    HANDLE store = drive->files.name_store.handle;
    GrowArray<StoreField> fields(0, 1024);
    bool ok;
    WorkFile work;
    if (!work.create(folder, kTextCacheWorkFile, kTextCacheFile)) return false;
    {
        BufferedWriter out;
        ok = out.open(work.file.handle, kReaderBytes);
        const uint8_t header[kTextCacheHeaderBytes] = {0, 0, 0, 0};
        ok = ok && out.write(header, kTextCacheHeaderBytes);
        int64_t position = kTextCacheHeaderBytes;
        ByteBuffer entry;
        ok = ok && each_record(drive, stop_event, [&](int32_t, const RecordSummary&, const RecordView* view,
                                                      const uint8_t*) {
                 if (!view || view->text_offset_pos < 0 || view->text_offset < kTextCacheHeaderBytes) return true;
                 int64_t size = text_cache_entry_size(cache, view->text_offset);
                 // An entry that cannot be read is dropped: its record extracts again.
                 int32_t moved = -1;
                 if (size > 0 && size < kTextCacheLimit && position + size < kTextCacheLimit &&
                     entry.set_capacity(int(size)) && file_read_at(cache, view->text_offset, entry.data, size)) {
                     if (!out.write(entry.data, int(size))) return false;
                     moved = int32_t(position);
                     position += size;
                 }
                 return fields.add(StoreField{view->text_offset_pos, moved});
             });
        ok = ok && out.flush() && !out.failed && work.finish();
    }
    if (!ok) return false;
    // The fields change just before the file does, after their new values are on
    // disk in the moves file, so that a kill between the two is finished at the next
    // opening (text_cache_moves.h); when the replace fails they get their old values
    // back.
    if (!write_text_moves(folder, fields.data, fields.count)) return false;
    GrowArray<int32_t> old_values(0, fields.count + 1);
    int set = 0;
    for (; set < fields.count; ++set) {
        uint8_t bytes[4];
        if (!file_read_at(store, fields[set].pos, bytes, 4) || !old_values.add(int32_t(get_le32(bytes))) ||
            !write_field32(store, fields[set].pos, fields[set].value))
            break;
    }
    drive->text_cache.close();
    ok = set == fields.count && work.commit();
    if (!ok)
        for (int i = 0; i < set; ++i) write_field32(store, fields[i].pos, old_values[i]);
    delete_text_moves(folder);
    wchar_t path[kPathUnits];
    if (drive->file_path(kTextCacheFile, path))
        drive->text_cache.open(open_access_security(), path, FileHandle::kReadWrite);
    return ok && drive->text_cache.is_open();
}

bool repair_name_links(DriveIndex* drive, HANDLE stop_event) {
    if (!drive || !drive->files.is_open()) return false;
    free_name_caches(drive);
    bool ok = rebuild_hash_index(drive, stop_event);
    ok = rebuild_children(drive, stop_event) && ok;
    if (drive->files.record_table.is_open()) ok = rebuild_buckets(&drive->buckets, drive->files.record_table.handle) && ok;
    return ok;
}
