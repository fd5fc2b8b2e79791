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
            if (!folder_path(slot, view.parent, built) && !cache->path(view.parent, built)) return plain_walk();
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

    // As cache->path(folder, out) for the drive in slot, reading only the records below
    // the ancestors this folder shares with the folder read last (the rows come in
    // record order, and neighbouring records mostly lie in neighbouring folders). False
    // wherever that path's walk could fail (a loop, an unreadable record, too deep, too
    // long), so that the caller's walk judges it as it always does.
    bool folder_path(int slot, int32_t folder, wchar_t* out) {
        constexpr int kMaxChain = kMaxPathDepth + 2;   // as full_path: the folders and the root
        RecordPageCache* cache = caches_[slot];
        if (last_.slot != slot) {
            last_.slot = slot;
            last_.levels = 0;
        }
        int32_t walked[kMaxChain];
        int lengths[kMaxChain];
        wchar_t below[kPathUnits];   // "\name" of each record walked, built from the end
        wchar_t* const end = below + kMaxPathLength;
        wchar_t* start = end;
        wchar_t name[kPathUnits];
        int count = 0, shared = -1;
        for (int32_t current = folder;;) {
            for (int i = last_.levels - 1; i >= 0 && shared < 0; --i)
                if (last_.records[i] == current) shared = i;
            if (shared >= 0) break;
            if (count == kMaxChain) return false;
            for (int i = 0; i < count; ++i)
                if (walked[i] == current) return false;
            RecordView view;
            if (!cache->record(current, &view, name)) return false;
            int length = view.name_length;
            if (length < 1 || length > kMaxNameLength || start - below < length + 1) return false;
            start -= length;
            std::memcpy(start, name, sizeof(wchar_t) * size_t(length));
            *--start = L'\\';
            walked[count] = current;
            lengths[count++] = length;
            if (view.parent == -1) break;
            current = view.parent;
        }
        // The root's name starts the path without a backslash.
        int prefix = shared >= 0 ? last_.ends[shared] : 0;
        const wchar_t* tail = shared >= 0 ? start : start + 1;
        int tail_length = int(end - tail);
        int levels = shared + 1;
        if (prefix + tail_length > kMaxPathLength || levels + count > kMaxChain) return false;
        std::memcpy(last_.text + prefix, tail, sizeof(wchar_t) * size_t(tail_length));
        int at = prefix;
        for (int k = count - 1; k >= 0; --k) {
            at += (levels > 0 ? 1 : 0) + lengths[k];
            last_.records[levels] = walked[k];
            last_.ends[levels++] = at;
        }
        last_.levels = levels;
        last_.text[at] = 0;
        std::memcpy(out, last_.text, sizeof(wchar_t) * size_t(at + 1));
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
    // The path of the folder read last and its records, the root first, with the end
    // of each one's path in the text.
    struct LastFolder {
        int slot = -1;
        int levels = 0;
        int32_t records[kMaxPathDepth + 2];
        int ends[kMaxPathDepth + 2];
        wchar_t text[kPathUnits];
    };
    LastFolder last_;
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

// The listing's folders in path order: each folder's path is read with the backslash
// that follows it in its rows' paths, so that two rows in different folders compare as
// their folders do, unless the lesser folder (with its backslash) starts the other,
// where the names decide (X:\a\b against X:\a b\c: the folder X:\a comes first, the
// path X:\a b\c first). Each folder gets its rank (folders whose paths differ only
// by case share one) and the last rank of the folders its path starts.
class NameListing::FolderOrder {
public:
    FolderOrder() = default;
    FolderOrder(const FolderOrder&) = delete;
    FolderOrder& operator=(const FolderOrder&) = delete;
    virtual ~FolderOrder() { system_give(block_); }

    // False when memory is short (the rows are then compared by their paths).
    bool rank(const NameListing& listing) {
        int count = listing.folders_.count;
        if (count == 0) return false;
        block_ = static_cast<uint32_t*>(system_take(sizeof(uint32_t) * 4 * size_t(count)));
        if (!block_) return false;
        uint32_t* sorted = block_;
        rank_ = sorted + count;
        starts_until_ = rank_ + count;
        uint32_t* open = starts_until_ + count;   // folders whose path starts the current one's
        for (int i = 0; i < count; ++i) sorted[i] = uint32_t(i);
        auto folder_less = [&](uint32_t a, uint32_t b) {
            int c = compare(listing, a, b, nullptr);
            return c != 0 ? c < 0 : a < b;
        };
        split_sort(sorted, count, folder_less);
        uint32_t ranks = 0, depth = 0;
        for (int i = 0; i < count; ++i) {
            bool starts = false;
            if (i > 0 && compare(listing, sorted[i - 1], sorted[i], &starts) == 0) {
                rank_[sorted[i]] = ranks - 1;
                continue;
            }
            // The folders still open whose path does not start this one's end before it.
            while (depth > 0 && !(compare(listing, open[depth - 1], sorted[i], &starts) < 0 && starts))
                starts_until_[rank_[open[--depth]]] = ranks - 1;
            rank_[sorted[i]] = ranks++;
            open[depth++] = sorted[i];
        }
        while (depth > 0) starts_until_[rank_[open[--depth]]] = ranks - 1;
        return true;
    }

    // As compare_paths, for two read rows.
    int compare(const NameListing& listing, const NameRow& a, const NameRow& b) const {
        if (a.folder == kNoFolder || b.folder == kNoFolder) return listing.compare_paths(a, b);
        uint32_t ra = rank_[a.folder], rb = rank_[b.folder];
        if (ra == rb) return text_compare_nocase(listing.text_at(a.name), listing.text_at(b.name));
        if (ra < rb) return rb <= starts_until_[ra] ? listing.compare_paths(a, b) : -1;
        return ra <= starts_until_[rb] ? listing.compare_paths(a, b) : 1;
    }

private:
    // The order of folders a and b, each path read with a backslash after it; *starts
    // (optional) says whether the lesser one is the start of the other.
    static int compare(const NameListing& listing, uint32_t a, uint32_t b, bool* starts) {
        const Folder& fa = listing.folders_.data[a];
        const Folder& fb = listing.folders_.data[b];
        const wchar_t* x = listing.text_at(fa.text);
        const wchar_t* y = listing.text_at(fb.text);
        int n = std::min(fa.length, fb.length);
        for (int k = text_same_prefix(x, y, n); k < n; k = k + 1 + text_same_prefix(x + k + 1, y + k + 1, n - k - 1)) {
            unsigned cx = uint16_t(to_upper_ascii(x[k])), cy = uint16_t(to_upper_ascii(y[k]));
            if (cx != cy) {
                if (starts) *starts = false;
                return cx < cy ? -1 : 1;
            }
        }
        if (fa.length == fb.length) return 0;
        // The shorter one's backslash against the longer one's unit there.
        unsigned next = uint16_t(to_upper_ascii(fa.length < fb.length ? y[n] : x[n]));
        if (starts) *starts = next == L'\\';
        int shorter_first = next >= L'\\' ? -1 : 1;
        return fa.length < fb.length ? shorter_first : -shorter_first;
    }

    uint32_t* block_ = nullptr;
    uint32_t* rank_ = nullptr;
    uint32_t* starts_until_ = nullptr;   // by rank
};

namespace {

// FNV-1a over a path's units with the ASCII letters upper-cased, as the path order
// folds them: paths that compare equal hash alike.
constexpr uint64_t kPathHashStart = 1469598103934665603ull;
inline uint64_t hash_folded(uint64_t h, const wchar_t* s, int n) {
    for (int i = 0; i < n; ++i) h = (h ^ uint16_t(to_upper_ascii(s[i]))) * 1099511628211ull;
    return h;
}

// A score as a key whose ascending order is the scores' descending one (0 and -0 are
// one key, as they compare equal).
inline uint64_t descending_key(double score) {
    if (score == 0) score = 0;
    uint64_t bits;
    std::memcpy(&bits, &score, sizeof bits);
    return (bits >> 63) ? bits : ~(bits | (1ull << 63));
}

// From this many rows tied with another in score, the folders are ranked.
constexpr int kRankedTies = 2048;

inline bool shown_row(const NameRow& r) { return r.score > 1e-12 || (r.ranking & kRankTrueMatch); }

// The list's order: true matches first, then by score (compared as integers), the
// earliest to arrive first among equals (runs of one score are then put in path order).
inline bool score_before(const NameRow& a, const NameRow& b) {
    bool a_near = !(a.ranking & kRankTrueMatch), b_near = !(b.ranking & kRankTrueMatch);
    if (a_near != b_near) return b_near;
    uint64_t ka = descending_key(a.score), kb = descending_key(b.score);
    if (ka != kb) return ka < kb;
    return a.arrival < b.arrival;
}

inline bool same_score(const NameRow& a, const NameRow& b) {
    return ((a.ranking ^ b.ranking) & kRankTrueMatch) == 0 && descending_key(a.score) == descending_key(b.score);
}

}  // namespace

// One row per path (folded as the path order folds it): of the rows that share a path,
// the list shows the best scored (the earliest to arrive among equals) of those it shows
// at all (not a near match scored 0), marked a true match when any of them is one; rows
// without a path go. The groups come from a hash table in one pass, not from a sort by
// path. The table holds 4 bytes a slot, for 1.5 slots a row: the row that stands for the
// group (the best shown so far, else the first) in its low bits and more bits of the
// path's hash above them, so that paths are compared only when those agree. A group's
// true-match mark rides on the row that stands for it.
bool NameListing::drop_second_paths() {
    int count = rows_.count;
    int row_bits = 1;
    while (row_bits < 32 && (uint64_t(1) << row_bits) <= uint64_t(count)) ++row_bits;
    uint32_t row_mask = row_bits >= 32 ? ~0u : (1u << row_bits) - 1;
    size_t slots = size_t(count) + size_t(count) / 2 + 1;
    // Each folder's hash and the table, in one block from the system (zeroed: empty slots).
    auto* block =
        static_cast<uint8_t*>(system_take(sizeof(uint64_t) * size_t(folders_.count) + sizeof(uint32_t) * slots));
    if (!block) return false;
    auto* folder_hash = reinterpret_cast<uint64_t*>(block);
    auto* table = reinterpret_cast<uint32_t*>(folder_hash + folders_.count);
    // A folder's hash runs on into its rows' names (the backslash between them hashed here).
    for (int f = 0; f < folders_.count; ++f)
        folder_hash[f] =
            hash_folded(hash_folded(kPathHashStart, text_at(folders_[f].text), folders_[f].length), L"\\", 1);
    NameRow* rows = rows_.data;
    for (int i = 0; i < count; ++i) {
        NameRow& r = rows[i];
        r.state &= uint8_t(~(kNameRowGroupTrue | kNameRowKept));
        if (!(r.state & kNameRowRead)) continue;
        uint64_t h = hash_folded(r.folder == kNoFolder ? kPathHashStart : folder_hash[r.folder], text_at(r.name),
                                 r.name_length) *
                     0x9E3779B97F4A7C15ull;
        size_t at = size_t((uint64_t(uint32_t(h >> 32)) * slots) >> 32);
        uint32_t tag = uint32_t(h) & ~row_mask;
        uint8_t own_true = (r.ranking & kRankTrueMatch) ? kNameRowGroupTrue : 0;
        for (;; at = at + 1 == slots ? 0 : at + 1) {
            uint32_t slot = table[at];
            if (slot == 0) {
                table[at] = tag | uint32_t(i + 1);
                r.state |= own_true;
                break;
            }
            if ((slot & ~row_mask) != tag) continue;
            NameRow& standing = rows[(slot & row_mask) - 1];
            if (compare_paths(r, standing) != 0) continue;
            uint8_t group_true = uint8_t((standing.state & kNameRowGroupTrue) | own_true);
            if (shown_row(r) && (!shown_row(standing) || r.score > standing.score ||
                                 (r.score == standing.score && r.arrival < standing.arrival))) {
                standing.state &= uint8_t(~kNameRowGroupTrue);
                r.state |= group_true;
                table[at] = tag | uint32_t(i + 1);
            } else {
                standing.state |= group_true;
            }
            break;
        }
    }
    for (size_t s = 0; s < slots; ++s) {
        if (table[s] == 0) continue;
        NameRow& standing = rows[(table[s] & row_mask) - 1];
        if (!shown_row(standing)) continue;
        if (standing.state & kNameRowGroupTrue) standing.ranking |= kRankTrueMatch;
        standing.state |= kNameRowKept;
    }
    system_give(block);
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        if (!(rows[i].state & kNameRowKept)) continue;
        rows[i].state &= uint8_t(~(kNameRowGroupTrue | kNameRowKept));
        rows[kept++] = rows[i];
    }
    rows_.count = kept;
    return true;
}

// By score, true matches first, and rows of one score by path (distinct now, so the
// arrival never decides). The rows are sorted where they lie, two halves side by side
// when the listing is long, merged through an order of 4 bytes a row; then only runs of
// one score compare their paths.
bool NameListing::order_by_score() {
    NameRow* rows = rows_.data;
    int count = rows_.count;
    int half = splits(count) ? count / 2 : count;
    auto* merged = half < count ? static_cast<uint32_t*>(system_take(sizeof(uint32_t) * size_t(count))) : nullptr;
    if (half < count && !merged) return false;
    split_work(count, [&](int first, int end) {
        std::sort(rows + first, rows + end, score_before);
        return true;
    });
    if (merged) {
        for (int k = 0, i = 0, j = half; k < count; ++k)
            merged[k] = uint32_t(j == count || (i < half && !score_before(rows[j], rows[i])) ? i++ : j++);
        put_in_order(rows, count, [merged](int i) -> uint32_t& { return merged[i]; });
        system_give(merged);
    }
    int tied = 0;
    for (int i = 1; i < count; ++i) tied += same_score(rows[i - 1], rows[i]);
    // Many rows of one score (a short query or an extension filter scores thousands
    // of names alike) are ordered through their folders' places in the path order.
    FolderOrder folders;
    bool ranked = tied >= kRankedTies && folders.rank(*this);
    auto by_path = [&](const NameRow& a, const NameRow& b) {
        int c = ranked ? folders.compare(*this, a, b) : compare_paths(a, b);
        return c != 0 ? c < 0 : a.arrival < b.arrival;
    };
    for (int i = 0; i < count;) {
        int end = i + 1;
        while (end < count && same_score(rows[i], rows[end])) ++end;
        if (end - i > 1) std::sort(rows + i, rows + end, by_path);
        i = end;
    }
    return true;
}

bool NameListing::order() {
    if (rows_.count == 0) return true;
    return drop_second_paths() && order_by_score();
}
