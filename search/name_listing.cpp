#include "search/name_listing.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "core/files.h"
#include "core/locks.h"
#include "core/text.h"
#include "index/drives/data_root.h"
#include "index/drives/drive_index.h"
#include "index/names/name_lookup.h"
#include "index/names/name_records.h"
#include "search/name_scoring.h"
#include "search/ranking.h"
#include "search/record_cache.h"
#include "search/row_memo.h"
#include "search/search_job.h"
#include "search/split_work.h"

namespace {

// Committed memory straight from the system; the heap would keep a huge answer's pages
// after it, in pieces too small to give back.
void* system_take(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE); }
void system_give(void* block) {
    if (block) VirtualFree(block, 0, MEM_RELEASE);
}

// Names measured once per thread at most this many: a listing of mostly distinct names
// gains nothing from remembering them all.
constexpr int kRememberedNames = 4096;

}  // namespace

// The page caches of the drives the rows lie on and the folder of each folder record
// met so far, so that a folder's chain of records is read once however many rows it
// holds.
class NameListing::Reader {
public:
    Reader(NameListing* listing, bool through_views) : listing_(listing), through_views_(through_views) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    virtual ~Reader() {
        for (int i = 0; i < count_; ++i) delete caches_[i];
    }

    // Reads the row's folder and name (the caller holds the index lock). False only
    // when memory is short; a record that cannot be read leaves the row unread.
    bool read(NameRow* row, const RescoreOptions& options) {
        DataRoot* root = options.root;
        if (row->drive >= root->drive_count || !root->drives[row->drive]) return true;
        DriveIndex* drive = root->drives[row->drive];
        if (!drive->files.record_table.is_open() || !drive->files.name_store.is_open()) return true;
        wchar_t letter = to_upper_ascii(drive->volume.letter);
        if (letter < L'A' || letter > L'Z') letter = 0;
        bool readable = false;
        if (!read_path(row, drive, letter, &readable)) return false;
        // The drive's index is there but the record is not: it leaves the index.
        if (!readable && options.record_gone) options.record_gone(options.context, row->drive, row->record);
        return true;
    }

private:
    bool read_path(NameRow* row, DriveIndex* drive, wchar_t letter, bool* readable) {
        wchar_t buffer[kPathUnits];
        RecordView view;
        bool folder = false;
        int slot = slot_of(row->drive, drive);
        // A chain the folder table cannot serve goes to the plain walk, which judges it
        // (a loop, a missing record, a path too long) as it always does.
        auto plain_walk = [&]() {
            bool ok = slot < 0 ? full_path(row->record, drive->files.record_table.handle,
                                           drive->files.name_store.handle, buffer, &folder, &view)
                               : caches_[slot]->path(row->record, buffer, &folder, &view);
            if (!ok) return true;
            *readable = true;
            if (letter) buffer[0] = letter;
            mark_read(row, folder);
            return listing_->set_whole_path(row, buffer, text_length(buffer));
        };
        if (slot < 0) return plain_walk();
        RecordPageCache* cache = caches_[slot];
        if (!cache->record(row->record, &view, buffer)) return true;
        int length = view.name_length;
        if (length < 1 || length > kMaxNameLength) return true;
        folder = view.is_folder();
        if (view.parent == -1) {
            *readable = true;
            buffer[length] = 0;
            if (letter) buffer[0] = letter;
            mark_read(row, folder);
            return listing_->set_whole_path(row, buffer, length);
        }
        uint64_t key = (uint64_t(row->drive) << 32) | uint32_t(view.parent);
        double known = 0;
        uint32_t at = kNoFolder;
        if (folders_.find(key, &known)) {
            at = uint32_t(known);
        } else {
            wchar_t built[kPathUnits];
            if (!cache->path(view.parent, built)) return plain_walk();
            int built_length = text_length(built);
            if (built_length == 0) return plain_walk();
            if (letter) built[0] = letter;
            if (!listing_->add_folder(built, built_length, &at)) return false;
            // The folder's place in the table (exact in a double).
            folders_.remember(key, double(at));
        }
        const Folder& f = listing_->folders_[int(at)];
        // The walk's limits: the length of the path, and its depth (a backslash per
        // folder below the root; a name that holds one only makes this stricter).
        if (f.length + 1 + length > kMaxPathLength || f.depth >= kMaxPathDepth) return plain_walk();
        if (!listing_->add_text(buffer, length, &row->name)) return false;
        row->name_length = uint16_t(length);
        row->folder = at;
        *readable = true;
        mark_read(row, folder);
        return true;
    }

    static void mark_read(NameRow* row, bool folder) {
        row->state |= kNameRowRead;
        if (folder) row->state |= kNameRowFolder;
    }

    // The drive's slot (its cache attached to its files), or -1 when too many drives.
    int slot_of(int drive, DriveIndex* index) {
        for (int i = 0; i < count_; ++i)
            if (drives_[i] == drive) return i;
        if (count_ == kDrives) return -1;
        // Without the views the rows are read in record order (NameListing::read).
        auto* cache = new RecordPageCache(RecordPageCache::kRowPageBytes,
                                          through_views_ ? RecordPageCache::kSlots : RecordPageCache::kOrderedSlots);
        cache->attach(&index->files, through_views_);
        drives_[count_] = drive;
        caches_[count_] = cache;
        return count_++;
    }

    static constexpr int kDrives = 8;
    NameListing* listing_;
    bool through_views_;
    int drives_[kDrives] = {};
    RecordPageCache* caches_[kDrives] = {};
    int count_ = 0;
    KeyMemo folders_;   // drive and folder record -> the folder's place in the table
};

NameListing::~NameListing() { clear(); }

void NameListing::clear() {
    system_give(rows_.data);
    rows_.data = nullptr;
    rows_.count = rows_.capacity = 0;
    for (int i = 0; i < chunks_.count; ++i) system_give(chunks_[i]);
    chunks_.free_all();
    chunk_used_ = kChunkUnits;
    folders_.free_all();
}

bool NameListing::reserve(int n) {
    if (n <= rows_.capacity) return true;
    auto* fresh = static_cast<NameRow*>(system_take(sizeof(NameRow) * size_t(n)));
    if (!fresh) return false;
    if (rows_.count > 0) std::memcpy(static_cast<void*>(fresh), rows_.data, sizeof(NameRow) * size_t(rows_.count));
    system_give(rows_.data);
    rows_.data = fresh;
    rows_.capacity = n;
    return true;
}

bool NameListing::add(const SearchResult& result, int arrival) {
    if (rows_.count >= rows_.capacity || result.drive > 0xFF) return false;
    NameRow& row = rows_.data[rows_.count++];
    row = NameRow{};
    row.score = result.score;
    row.record = int32_t(result.record);
    row.folder = kNoFolder;
    row.arrival = arrival;
    row.drive = uint8_t(result.drive);
    if (is_true_result(result)) row.ranking = kRankTrueMatch;
    if (result.flags & kResultIndexOnly) row.ranking |= kRankIndexOnly;
    return true;
}

bool NameListing::add_text(const wchar_t* text, int length, uint32_t* place) {
    if (uint32_t(length) + 1 > kChunkUnits - chunk_used_) {
        if (chunks_.count >= int(0xFFFFFFFFu >> kChunkShift)) return false;
        auto* chunk = static_cast<wchar_t*>(system_take(sizeof(wchar_t) * kChunkUnits));
        if (!chunk) return false;
        if (!chunks_.add(chunk)) {
            system_give(chunk);
            return false;
        }
        chunk_used_ = 0;
    }
    wchar_t* at = chunks_[chunks_.count - 1] + chunk_used_;
    std::memcpy(at, text, sizeof(wchar_t) * size_t(length));
    at[length] = 0;
    *place = (uint32_t(chunks_.count - 1) << kChunkShift) | chunk_used_;
    chunk_used_ += uint32_t(length) + 1;
    return true;
}

bool NameListing::add_folder(const wchar_t* text, int length, uint32_t* folder) {
    Folder f{};
    if (!add_text(text, length, &f.text)) return false;
    f.length = uint16_t(length);
    for (int i = 0; i < length; ++i) f.depth += text[i] == L'\\';
    f.factor = 1;
    if (!folders_.add(f)) return false;
    *folder = uint32_t(folders_.count - 1);
    return true;
}

bool NameListing::set_whole_path(NameRow* row, const wchar_t* path, int length) {
    const wchar_t* name = path_file_name(path);
    int folder_length = int(name - path) - 1;
    row->folder = kNoFolder;
    if (folder_length >= 0 && !add_folder(path, folder_length, &row->folder)) return false;
    int name_length = length - int(name - path);
    if (!add_text(name, name_length, &row->name)) return false;
    row->name_length = uint16_t(name_length);
    return true;
}

bool NameListing::read(const RescoreOptions& options) {
    int count = rows_.count;
    if (count == 0 || !options.root) return true;
    // The rows are read in the order of their records, drive by drive: a listing's
    // records lie scattered over the record table and the name store, and in this order
    // each page of the files is read once.
    auto* order = static_cast<uint32_t*>(system_take(sizeof(uint32_t) * size_t(count)));
    if (!order) return false;
    for (int i = 0; i < count; ++i) order[i] = uint32_t(i);
    std::sort(order, order + count, [this](uint32_t a, uint32_t b) {
        const NameRow& x = rows_.data[a];
        const NameRow& y = rows_.data[b];
        if (x.drive != y.drive) return x.drive < y.drive;
        return x.record != y.record ? x.record < y.record : a < b;
    });
    // Runs of rows under one hold of the index lock (a hold per row costs more than
    // reading the row); the indexer gets its turn between runs.
    constexpr int kRowsPerHold = 256;
    Reader reader(this, count < kUnmappedRows);
    bool ok = true;
    for (int i = 0; ok && i < count;) {
        ScopedLock lock(&options.root->index_lock);
        for (int end = std::min(count, i + kRowsPerHold); ok && i < end; ++i) {
            NameRow* row = &rows_.data[order[i]];
            ok = reader.read(row, options);
            if (!(row->state & kNameRowRead)) row->score = 0;
        }
    }
    system_give(order);
    return ok;
}

bool NameListing::rescore(const wchar_t* query) {
    int count = rows_.count;
    int query_length = text_length(query);
    if (count == 0 || query_length == 0) return true;
    NormalizedText normalized;
    if (!normalized.set(query, query_length)) return false;
    StringList words(8);
    if (!query_words(query, &words)) return false;
    // Each folder's factor once, then each row's score.
    if (folder_part_may_match(normalized)) {
        bool measured = split_work(folders_.count, [&](int first, int end) {
            NameScoring scoring;
            for (int i = first; i < end; ++i) {
                Folder& f = folders_[i];
                // The folder part leaves out "X:\"; a row just below the root has none.
                if (f.length <= 3) continue;
                f.factor = measure_folder_part(normalized, text_at(f.text) + 3, f.length - 3, &scoring);
                if (f.factor < 0) return false;
            }
            return true;
        });
        if (!measured) return false;
    }
    return split_work(count, [&](int first, int end) {
        NameScoring scoring(kRememberedNames);
        for (int i = first; i < end; ++i) {
            NameRow* row = &rows_.data[i];
            if (!(row->state & kNameRowRead)) continue;
            const wchar_t* name = text_at(row->name);
            double score = name_part(normalized, query, name, row->name_length, words, &scoring);
            if (score < 0) return false;
            if (row->folder != kNoFolder) score *= folders_[int(row->folder)].factor;
            bool exact = false;
            score += score * extension_factor(name, words, query, &exact);
            if (exact) row->ranking |= kRankExactName;
            row->ranking |= kRankBoostDone;
            row->score = score;
        }
        return true;
    });
}

int NameListing::pieces(const NameRow& row, Piece* out) const {
    int n = 0;
    if (row.folder != kNoFolder) {
        const Folder& f = folders_.data[row.folder];
        out[n++] = Piece{text_at(f.text), f.length};
        out[n++] = Piece{L"\\", 1};
    }
    out[n++] = Piece{text_at(row.name), row.name_length};
    return n;
}

int NameListing::path(int i, wchar_t* buffer) const {
    const NameRow& row = rows_.data[i];
    buffer[0] = 0;
    if (!(row.state & kNameRowRead)) return 0;
    Piece p[3];
    int n = pieces(row, p);
    int length = 0;
    for (int k = 0; k < n; ++k) {
        int take = std::min(p[k].length, kMaxPathLength - length);
        std::memcpy(buffer + length, p[k].text, sizeof(wchar_t) * size_t(take));
        length += take;
    }
    buffer[length] = 0;
    return length;
}

// As text_compare_nocase over the two full paths, read piece by piece.
int NameListing::compare_paths(const NameRow& a, const NameRow& b) const {
    bool a_read = (a.state & kNameRowRead) != 0, b_read = (b.state & kNameRowRead) != 0;
    // A row without a path compares as a null text.
    if (!a_read || !b_read) return (a_read ? 1 : 0) - (b_read ? 1 : 0);
    if (a.folder == b.folder && a.folder != kNoFolder) return text_compare_nocase(text_at(a.name), text_at(b.name));
    Piece pa[3], pb[3];
    int na = pieces(a, pa), nb = pieces(b, pb);
    int ia = 0, ib = 0, oa = 0, ob = 0;
    for (;;) {
        while (ia < na && oa == pa[ia].length) ++ia, oa = 0;
        while (ib < nb && ob == pb[ib].length) ++ib, ob = 0;
        // The end of a path reads as the terminator, below every unit.
        if (ia == na || ib == nb) return (ia == na ? 0 : 1) - (ib == nb ? 0 : 1);
        const wchar_t* x = pa[ia].text + oa;
        const wchar_t* y = pb[ib].text + ob;
        int n = std::min(pa[ia].length - oa, pb[ib].length - ob);
        int k = text_same_prefix(x, y, n);
        if (k < n) {
            unsigned cx = uint16_t(to_upper_ascii(x[k])), cy = uint16_t(to_upper_ascii(y[k]));
            if (cx != cy) return cx < cy ? -1 : 1;
            ++k;
        }
        oa += k;
        ob += k;
    }
}

template <class Less>
void NameListing::sort(Less less, uint32_t* order) {
    int count = rows_.count;
    if (count <= 1) return;
    for (int i = 0; i < count; ++i) order[i] = uint32_t(i);
    auto by_rows = [&](uint32_t a, uint32_t b) { return less(rows_.data[a], rows_.data[b]); };
    split_sort(order, count, by_rows);
    put_in_order(rows_.data, count, [order](int i) -> uint32_t& { return order[i]; });
}

bool NameListing::order() {
    auto by_path = [this](const NameRow& a, const NameRow& b) {
        int c = compare_paths(a, b);
        if (c != 0) return c < 0;
        if (a.score != b.score) return a.score > b.score;
        return a.arrival < b.arrival;
    };
    auto* order = static_cast<uint32_t*>(system_take(sizeof(uint32_t) * size_t(std::max(1, rows_.count))));
    if (!order) return false;
    sort(by_path, order);
    int kept = 0;
    for (int i = 0; i < rows_.count; ++i) {
        NameRow& r = rows_.data[i];
        NameRow* previous = kept > 0 ? &rows_.data[kept - 1] : nullptr;
        bool read = (r.state & kNameRowRead) != 0;
        bool duplicate = previous && read && (previous->state & kNameRowRead) && compare_paths(r, *previous) == 0;
        if (duplicate) previous->ranking |= r.ranking & kRankTrueMatch;
        if ((r.score <= 1e-12 && !(r.ranking & kRankTrueMatch)) || !read || duplicate) continue;
        rows_.data[kept++] = r;
    }
    rows_.count = kept;
    auto by_score = [this](const NameRow& a, const NameRow& b) {
        bool ta = (a.ranking & kRankTrueMatch) != 0, tb = (b.ranking & kRankTrueMatch) != 0;
        if (ta != tb) return ta;
        if (a.score != b.score) return a.score > b.score;
        int c = compare_paths(a, b);
        if (c != 0) return c < 0;
        return a.arrival < b.arrival;
    };
    sort(by_score, order);
    system_give(order);
    return true;
}
