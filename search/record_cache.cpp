#include "search/record_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "index/byte_order.h"
#include "index/names/name_files.h"
#include "index/names/name_lookup.h"
#include "search/block_pool.h"

RecordPageCache::~RecordPageCache() { reset(); }

namespace {

// The pages of a cache that reads without the views (from the start, or once it let
// go of them) come from the system and go back to it with the cache: that is a reader
// of much of a big file, and kept in the pool or the heap its pages would stay in the
// working set while the rows of a huge answer are made.
uint8_t* system_page(size_t bytes) {
    return static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

}  // namespace

void RecordPageCache::drop_pages(File* file) {
    for (int i = 0; i < kSlots; ++i) {
        if (system_pages_) {
            if (file->pages[i]) VirtualFree(file->pages[i], 0, MEM_RELEASE);
        } else {
            pool_give(file->pages[i], size_t(page_bytes_));
        }
        file->pages[i] = nullptr;
        file->page_of[i] = -1;
        file->lengths[i] = 0;
    }
}

void RecordPageCache::drop(File* file) {
    drop_pages(file);
    file->handle = nullptr;
    file->view = nullptr;
    file->view_checked = false;
}

void RecordPageCache::reset() {
    drop(&table_);
    drop(&store_);
    drop(&children_);
    files_ = nullptr;
    view_records_left_ = -1;
    let_go_ = false;
    failed_ = false;
    system_pages_ = false;
}

void RecordPageCache::attach(NameFiles* files, Views views) {
    reset();
    if (!files) return;
    files_ = files;
    table_.handle = files->record_table.handle;
    store_.handle = files->name_store.handle;
    children_.handle = files->children_index.handle;
    system_pages_ = views == Views::kNone;
    if (views == Views::kNone) return;
    table_.view = &files->table_view;
    store_.view = &files->store_view;
    children_.view = &files->children_view;
    if (views == Views::kUntilMany) view_records_left_ = kViewRecords;
}

void RecordPageCache::count_view_read() {
    if (view_records_left_ < 0 || --view_records_left_ > 0) return;
    // Closed for every reader: a view that stays mapped keeps every page any reader
    // touched. Searches map them anew when they next need them (the caller holds the
    // index lock, as every reader of the views does).
    files_->close_views();
    table_.view = store_.view = children_.view = nullptr;
    view_records_left_ = -1;
    // Pages read so far (beyond the views' ends) go back to the pool.
    drop_pages(&table_);
    drop_pages(&store_);
    drop_pages(&children_);
    let_go_ = system_pages_ = true;
}

const uint8_t* RecordPageCache::in_view(File* file, int64_t offset, int length) {
    if (!file->view) return nullptr;
    // Once per attach: the file may have been replaced or have grown since the last
    // search, and the caller holds the index lock now.
    if (!file->view_checked) {
        file->view_checked = true;
        file->view->refresh(file->handle);
    }
    const ReadView& view = *file->view;
    if (!view.data || offset < 0 || length < 0 || offset + length > view.size) return nullptr;
    return view.data + offset;
}

const uint8_t* RecordPageCache::page(File* file, int64_t page_number, int* length) {
    int slot = int(page_number % slots_);
    if (file->page_of[slot] == page_number && file->pages[slot]) {
        *length = file->lengths[slot];
        return file->pages[slot];
    }
    if (!file->pages[slot]) {
        file->pages[slot] = system_pages_ ? system_page(size_t(page_bytes_))
                                    : static_cast<uint8_t*>(pool_take(size_t(page_bytes_)));
        if (!file->pages[slot]) {
            failed_ = true;
            return nullptr;
        }
    }
    int got = read_span(file->handle, page_number * page_bytes_, file->pages[slot], page_bytes_);
    if (got < 0) {
        file->page_of[slot] = -1;
        failed_ = true;
        return nullptr;
    }
    file->page_of[slot] = page_number;
    file->lengths[slot] = got;
    *length = got;
    return file->pages[slot];
}

int RecordPageCache::read(File* file, int64_t offset, uint8_t* out, int length) {
    if (!file->handle || offset < 0 || length < 0) return -1;
    if (const uint8_t* bytes = in_view(file, offset, length)) {
        std::memcpy(out, bytes, size_t(length));
        return length;
    }
    int done = 0;
    while (done < length) {
        int64_t at = offset + done;
        int64_t number = at / page_bytes_;
        int within = int(at % page_bytes_);
        int page_length = 0;
        const uint8_t* bytes = page(file, number, &page_length);
        if (!bytes) return done > 0 ? done : -1;
        if (within >= page_length) break;
        int take = page_length - within;
        if (take > length - done) take = length - done;
        std::memcpy(out + done, bytes + within, size_t(take));
        done += take;
        if (page_length < page_bytes_) break;   // end of the file
    }
    return done;
}

const uint8_t* RecordPageCache::bytes_at(File* file, int64_t offset, int length, uint8_t* scratch, int* got) {
    if (const uint8_t* bytes = file->handle ? in_view(file, offset, length) : nullptr) {
        *got = length;
        return bytes;
    }
    // Bytes within one page are read in place (a pass over most of a drive's records
    // would otherwise copy each one out of its page).
    if (file->handle && offset >= 0 && length >= 0 && offset % page_bytes_ + length <= page_bytes_) {
        int within = int(offset % page_bytes_);
        int page_length = 0;
        const uint8_t* bytes = page(file, offset / page_bytes_, &page_length);
        if (!bytes) {
            *got = -1;
            return scratch;
        }
        *got = std::max(0, std::min(length, page_length - within));
        return bytes + within;
    }
    *got = read(file, offset, scratch, length);
    return scratch;
}

bool RecordPageCache::summary(int32_t n, RecordSummary* out) {
    if (n < 0) return false;
    if (table_.view) count_view_read();
    uint8_t scratch[kSummaryBytes];
    int got = 0;
    const uint8_t* bytes = bytes_at(&table_, int64_t(n) * kSummaryBytes, kSummaryBytes, scratch, &got);
    if (got != kSummaryBytes) return false;
    *out = decode_summary(bytes);
    return true;
}

bool RecordPageCache::record(int32_t n, RecordView* view, wchar_t* name) {
    RecordSummary s;
    return summary(n, &s) && record_of(s, view, name);
}

bool RecordPageCache::record_of(const RecordSummary& s, RecordView* view, wchar_t* name) {
    if (!s.usable() || s.deleted() || s.offset < kNameStoreHeaderBytes) return false;
    uint8_t scratch[kMaxNameRecordBytes];
    int want = name ? int(sizeof scratch) : kNameRecordFixedBytes + 20;
    int got = 0;
    const uint8_t* bytes = bytes_at(&store_, s.offset, want, scratch, &got);
    return got >= 0 && parse_record(bytes, got, s.offset, view, name);
}

bool RecordPageCache::path(int32_t n, wchar_t* buffer, bool* first_is_folder, RecordView* first_view) {
    auto read = [](void* context, int32_t record, RecordView* view, wchar_t* name) {
        return static_cast<RecordPageCache*>(context)->record(record, view, name);
    };
    return full_path_from(read, this, n, buffer, first_is_folder, first_view);
}

bool RecordPageCache::children(int32_t folder, const RecordView& view, GrowArray<uint32_t>* entries) {
    auto read = [](void* context, int64_t offset, uint8_t* out, int length) {
        auto* cache = static_cast<RecordPageCache*>(context);
        return cache->read(&cache->children_, offset, out, length);
    };
    return decode_children_list(read, this, files_, folder, view, entries);
}
