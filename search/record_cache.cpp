#include "search/record_cache.h"

#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "index/name_files.h"

RecordPageCache::~RecordPageCache() { reset(); }

void RecordPageCache::drop(File* file) {
    for (int i = 0; i < kSlots; ++i) {
        std::free(file->pages[i]);
        file->pages[i] = nullptr;
        file->page_of[i] = -1;
        file->lengths[i] = 0;
    }
    file->handle = nullptr;
    file->size = 0;
}

void RecordPageCache::reset() {
    drop(&table_);
    drop(&store_);
}

void RecordPageCache::attach(NameFiles* files) {
    reset();
    if (!files) return;
    table_.handle = files->record_table.handle;
    store_.handle = files->name_store.handle;
    table_.size = table_.handle ? file_size(table_.handle) : -1;
    store_.size = store_.handle ? file_size(store_.handle) : -1;
}

const uint8_t* RecordPageCache::page(File* file, int64_t page_number, int* length) {
    int slot = int(page_number % kSlots);
    if (file->page_of[slot] == page_number && file->pages[slot]) {
        *length = file->lengths[slot];
        return file->pages[slot];
    }
    if (!file->pages[slot]) {
        file->pages[slot] = static_cast<uint8_t*>(std::malloc(kPageBytes));
        if (!file->pages[slot]) return nullptr;
    }
    int got = read_span(file->handle, page_number * kPageBytes, file->pages[slot], kPageBytes);
    if (got < 0) {
        file->page_of[slot] = -1;
        return nullptr;
    }
    file->page_of[slot] = page_number;
    file->lengths[slot] = got;
    *length = got;
    return file->pages[slot];
}

int RecordPageCache::read(File* file, int64_t offset, uint8_t* out, int length) {
    if (!file->handle || offset < 0 || length < 0) return -1;
    int done = 0;
    while (done < length) {
        int64_t at = offset + done;
        int64_t number = at / kPageBytes;
        int within = int(at % kPageBytes);
        int page_length = 0;
        const uint8_t* bytes = page(file, number, &page_length);
        if (!bytes) return done > 0 ? done : -1;
        if (within >= page_length) break;
        int take = page_length - within;
        if (take > length - done) take = length - done;
        std::memcpy(out + done, bytes + within, size_t(take));
        done += take;
        if (page_length < kPageBytes) break;   // end of the file
    }
    return done;
}

bool RecordPageCache::summary(int32_t n, RecordSummary* out) {
    if (n < 0) return false;
    uint8_t bytes[kSummaryBytes];
    if (read(&table_, int64_t(n) * kSummaryBytes, bytes, kSummaryBytes) != kSummaryBytes) return false;
    *out = decode_summary(bytes);
    return true;
}

bool RecordPageCache::record(int32_t n, RecordView* view, wchar_t* name, RecordSummary* summary_out) {
    RecordSummary s;
    if (!summary(n, &s) || !s.usable() || s.deleted() || s.offset < kNameStoreHeaderBytes) return false;
    uint8_t bytes[kMaxNameRecordBytes];
    int want = name ? int(sizeof bytes) : kNameRecordFixedBytes + 20;
    int got = read(&store_, s.offset, bytes, want);
    if (got < 0 || !parse_record_head(bytes, got, s.offset, view)) return false;
    if (name) {
        int name_at = int(view->name_pos - view->record_pos);
        if (name_at < 0 || got < name_at + view->name_bytes() || !decode_stored_name(*view, bytes + name_at, name))
            return false;
        name[view->name_length] = 0;
    }
    if (summary_out) *summary_out = s;
    return true;
}
