#include "search/ranking.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/files.h"
#include "core/locks.h"
#include "core/text.h"
#include "index/drives/data_root.h"
#include "index/drives/drive_index.h"
#include "index/names/name_lookup.h"
#include "index/drives/volumes.h"
#include "search/content_snippet.h"
#include "search/match_measure.h"
#include "search/name_scoring.h"
#include "search/record_cache.h"
#include "search/row_memo.h"
#include "search/search_job.h"
#include "search/split_work.h"

int processor_count() {
    static const int count = [] {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        return int(info.dwNumberOfProcessors);
    }();
    return count;
}

namespace {

// Re-scoring reads and changes rows that the user-interface thread and its helpers
// may reach at the same time; one section keeps the passes apart.
CRITICAL_SECTION* rescore_section() {
    static struct Section {
        CRITICAL_SECTION section;
        Section() { InitializeCriticalSection(&section); }
    } instance;
    return &instance.section;
}

// The re-scoring of one row's name and folder against the query; -1 when memory is
// short.
double name_score(const NormalizedText& query, const wchar_t* raw_query, const ResultRow& row,
                  const StringList& words, NameScoring* s) {
    const wchar_t* name = row_name(row);
    double score = name_part(query, raw_query, name, text_length(name), words, s);
    if (score < 0) return -1;
    if (row.path && row.name_offset > 3) {
        // Rows of one folder share its factor: found by the folder's record, the
        // folder's text is neither hashed nor measured again.
        uint64_t key = (row.attributes & kRowFolderRecord) && row.folder_record >= 0
                           ? (uint64_t(uint32_t(row.drive)) << 32) | uint32_t(row.folder_record)
                           : ~uint64_t(0);
        double factor = 1;
        if (s->folder_may_match && !s->folder_records.find(key, &factor)) {
            const wchar_t* folder = row.path + 3;
            int length = row.name_offset - 4;
            if (!s->folders.find(folder, length, &factor)) {
                factor = measure_folder_part(query, folder, length, s);
                if (factor < 0) return -1;
                s->folders.remember(folder, length, factor);
            }
            s->folder_records.remember(key, factor);
        }
        score *= factor;
    }
    return score;
}

// Content mode: the chunk's measure (no name bonuses, no folder factor) and, from
// the matched range, the row's snippet line and excerpt. An empty chunk (a document
// that cannot be read, or one changed since it was indexed) keeps the engine score
// and gets no snippet.
bool rescore_content_row(const NormalizedText& query, const wchar_t* chunk, int length, ResultRow* row) {
    std::free(row->second_line);
    std::free(row->matched_text);
    row->second_line = nullptr;
    row->matched_text = nullptr;
    if (!chunk || length <= 0) return true;
    NormalizedText text;
    if (!text.set(chunk, length)) return false;
    MatchRange range;
    double m = match_measure(query, text, 1, &range);
    row->score = m > 0.00001 ? m + 0.2 * std::min(1.0, double(query.length) / std::max(1, text.length)) * m : 0;
    if (range.start < 0 || range.end < range.start) return true;
    make_snippet(chunk, length, range, &row->second_line, &row->matched_text);
    return true;
}

// What the row orders compare, in a small record of its own: a row is about a hundred
// bytes, and a sort that reads whole rows for every comparison and moves them on every
// swap spends its time on memory. The keys are sorted, then the rows are put in their
// order once (through a copy).
struct RowKey {
    const wchar_t* path;   // the full path, or the file name for the order by name
    double score;
    int arrival;
    uint32_t row;
    int length;            // units of path
    bool true_match;
};

// The order of two paths ignoring case, as text_compare_nocase gives it. Paths of one
// listing share long starts (their folders), which equal scores compare again and
// again: the identical start is passed four units at a time first.
int compare_keyed_paths(const RowKey& a, const RowKey& b) {
    if (a.path && b.path) {
        int k = text_same_prefix(a.path, b.path, std::min(a.length, b.length));
        return text_compare_nocase(a.path + k, b.path + k);
    }
    return text_compare_nocase(a.path, b.path);
}

RowKey key_of(const ResultRow& r, const wchar_t* path, uint32_t i) {
    int length = path == r.path && r.path_length > 0 ? r.path_length : path ? text_length(path) : 0;
    return RowKey{path, r.score, r.arrival, i, length, (r.ranking & kRankTrueMatch) != 0};
}

// Sorts rows by less over their keys; false when memory is short (nothing moved).
// The keys' block is not taken from the block pool:
// a listing's keys would crowd out the gram pass's working blocks, which every search
// needs.
template <class Less>
bool sort_by_keys(ResultRow* rows, int count, bool by_name, Less less) {
    HeapPtr key_block(std::malloc(sizeof(RowKey) * size_t(count)));
    auto* keys = key_block.as<RowKey>();
    if (!keys) return false;
    for (int i = 0; i < count; ++i) keys[i] = key_of(rows[i], by_name ? row_name(rows[i]) : rows[i].path, uint32_t(i));
    // The keys are unique by their row.
    split_sort(keys, count, less);
    put_in_order(rows, count, [keys](int i) -> uint32_t& { return keys[i].row; });
    return true;
}

bool by_score(const RowKey& a, const RowKey& b) {
    if (a.true_match != b.true_match) return a.true_match;
    if (a.score != b.score) return a.score > b.score;
    int c = compare_keyed_paths(a, b);
    if (c != 0) return c < 0;
    return a.arrival < b.arrival;
}

bool by_path(const RowKey& a, const RowKey& b) {
    int c = compare_keyed_paths(a, b);
    if (c != 0) return c < 0;
    if (a.score != b.score) return a.score > b.score;
    return a.arrival < b.arrival;
}

}  // namespace

ResultRow row_of_result(const SearchResult& result, int i) {
    ResultRow row{};
    row.item_number = i + 1;
    row.score = result.score;
    row.drive = int(result.drive);
    row.record = int32_t(result.record);
    row.unit = result.unit;
    row.arrival = i;
    if (is_true_result(result)) row.ranking = kRankTrueMatch;
    if (result.flags & kResultIndexOnly) row.ranking |= kRankIndexOnly;
    return row;
}

namespace {

// A block of the paths of rows read in one batch, freed when its last row lets go.
struct PathBlock {
    volatile LONG users;
    int used;
    int capacity;   // units of text
    wchar_t text[1];
};

constexpr int kPathBlockUnits = 32768;

void let_go_of_path(ResultRow* row) {
    if (row->path_block) {
        auto* block = static_cast<PathBlock*>(row->path_block);
        if (InterlockedDecrement(&block->users) == 0) std::free(block);
    } else {
        std::free(row->path);
    }
    row->path = nullptr;
    row->path_block = nullptr;
}

}  // namespace

void release_row(ResultRow* row) {
    if (!row) return;
    let_go_of_path(row);
    std::free(row->second_line);
    std::free(row->matched_text);
    row->path = nullptr;
    row->second_line = nullptr;
    row->matched_text = nullptr;
}

const wchar_t* row_name(const ResultRow& row) {
    if (!row.path) return L"";
    int length = row.path_length > 0 ? row.path_length : text_length(row.path);
    if (row.name_offset > 0 && row.name_offset <= length) return row.path + row.name_offset;
    return path_file_name(row.path);
}

namespace {

// The page caches of the drives a batch of rows lies on, with the paths of the
// folders met so far: a row's path is its folder's path and its own name, so that a
// folder's chain of records is read once however many rows it holds.
class RowReader {
public:
    RowReader() = default;
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;
    virtual ~RowReader() {
        if (block_ && InterlockedDecrement(&block_->users) == 0) std::free(block_);
        for (int i = 0; i < count_; ++i) {
            delete caches_[i];
            delete folders_[i];
        }
    }

    // The full path "X:\...\name" of record n of the drive into buffer (kPathUnits),
    // its length, folder flag and view: what full_path gives, under the index lock.
    bool path(int drive, DriveIndex* index, int32_t n, wchar_t* buffer, int* path_length, int* name_offset,
              bool* folder, RecordView* view) {
        *name_offset = -1;   // not known: looked for in the path
        int slot = slot_of(drive, index);
        if (slot < 0) {
            bool ok = full_path(n, index->files.record_table.handle, index->files.name_store.handle, buffer, folder,
                                view);
            if (ok) *path_length = text_length(buffer);
            return ok;
        }
        RecordPageCache* cache = caches_[slot];
        // A chain the memo cannot serve goes to the plain walk, which judges it (a
        // loop, a missing record) as it always does.
        auto plain_walk = [&]() {
            bool ok = cache->path(n, buffer, folder, view);
            if (ok) *path_length = text_length(buffer);
            return ok;
        };
        wchar_t name[kPathUnits];
        if (!cache->record(n, view, name)) return false;
        int length = view->name_length;
        if (length < 1 || length > kMaxNameLength) return false;
        *folder = view->is_folder();
        if (view->parent == -1) {
            std::memcpy(buffer, name, sizeof(wchar_t) * size_t(length));
            buffer[length] = 0;
            *path_length = length;
            return true;
        }
        int folder_length = 0, depth = 0;
        const wchar_t* folder_path = folders_[slot]->find(view->parent, &folder_length, &depth);
        if (!folder_path) {
            wchar_t built[kPathUnits];
            if (!cache->path(view->parent, built)) return plain_walk();
            folder_length = text_length(built);
            folders_[slot]->remember(view->parent, built, folder_length);
            folder_path = folders_[slot]->find(view->parent, &folder_length, &depth);
            if (!folder_path) return plain_walk();
        }
        // The walk's limits: the length of the path, and its depth (a backslash per
        // folder below the root; a name that holds one only makes this stricter).
        if (folder_length + 1 + length > kMaxPathLength || depth >= kMaxPathDepth) return plain_walk();
        std::memcpy(buffer, folder_path, sizeof(wchar_t) * size_t(folder_length));
        buffer[folder_length] = L'\\';
        std::memcpy(buffer + folder_length + 1, name, sizeof(wchar_t) * size_t(length));
        buffer[folder_length + 1 + length] = 0;
        *path_length = folder_length + 1 + length;
        *name_offset = folder_length + 1;
        return true;
    }

    // Gives the row a copy of path (length units) from the batch's current block (a
    // new block when it is full). False when memory is short.
    bool give_path(ResultRow* row, const wchar_t* path, int length) {
        if (!block_ || block_->used + length + 1 > block_->capacity) {
            if (block_ && InterlockedDecrement(&block_->users) == 0) std::free(block_);
            block_ = static_cast<PathBlock*>(
                std::malloc(sizeof(PathBlock) + sizeof(wchar_t) * size_t(kPathBlockUnits)));
            if (!block_) return false;
            block_->users = 1;   // the reader's own hold, while it fills the block
            block_->used = 0;
            block_->capacity = kPathBlockUnits;
        }
        wchar_t* copy = block_->text + block_->used;
        std::memcpy(copy, path, sizeof(wchar_t) * size_t(length));
        copy[length] = 0;
        block_->used += length + 1;
        InterlockedIncrement(&block_->users);
        row->path = copy;
        row->path_block = block_;
        return true;
    }

private:
    PathBlock* block_ = nullptr;
    // The drive's slot (its cache attached to its files), or -1 when too many drives.
    int slot_of(int drive, DriveIndex* index) {
        for (int i = 0; i < count_; ++i)
            if (drives_[i] == drive) return i;
        if (count_ == kDrives) return -1;
        auto* cache = new RecordPageCache(RecordPageCache::kRowPageBytes);
        cache->attach(&index->files);
        drives_[count_] = drive;
        caches_[count_] = cache;
        folders_[count_] = new FolderPathMemo;
        return count_++;
    }

    static constexpr int kDrives = 8;
    int drives_[kDrives] = {};
    RecordPageCache* caches_[kDrives] = {};
    FolderPathMemo* folders_[kDrives] = {};
    int count_ = 0;
};

// The index lock is taken here unless the caller holds it (lock_held).
bool read_info(ResultRow* row, const RescoreOptions& options, RowReader* reader, bool lock_held = false) {
    if (!row || !options.root) return false;
    DataRoot* root = options.root;
    wchar_t path[kPathUnits];
    int path_length = 0, name_offset = -1;
    bool folder = false;
    RecordView view;
    bool readable = false;
    wchar_t letter = 0;
    {
        ScopedLock lock(lock_held ? nullptr : &root->index_lock);
        if (row->drive >= 0 && row->drive < root->drive_count && root->drives[row->drive]) {
            DriveIndex* drive = root->drives[row->drive];
            letter = to_upper_ascii(drive->volume.letter);
            if (drive->files.record_table.is_open() && drive->files.name_store.is_open()) {
                if (reader) {
                    readable = reader->path(row->drive, drive, row->record, path, &path_length, &name_offset, &folder,
                                            &view);
                } else {
                    readable = full_path(row->record, drive->files.record_table.handle,
                                         drive->files.name_store.handle, path, &folder, &view);
                    if (readable) path_length = text_length(path);
                }
                // The drive's index is there but the record is not: it leaves the index.
                if (!readable && options.record_gone) options.record_gone(options.context, row->drive, row->record);
            }
        }
    }
    row->attributes |= kRowInfoRead;
    row->attributes &= uint8_t(~kRowFolderRecord);
    let_go_of_path(row);
    row->path_length = 0;
    if (!readable) {
        row->score = 0;
        return true;
    }
    if (letter >= L'A' && letter <= L'Z') path[0] = letter;
    if (reader) {
        if (!reader->give_path(row, path, path_length)) return false;
    } else {
        row->path = text_dup_n(path, path_length);
        if (!row->path) return false;
    }
    row->path_length = path_length;
    row->name_offset = name_offset >= 0 ? name_offset : int(path_file_name(row->path) - row->path);
    row->folder_record = view.parent;
    row->attributes |= kRowFolderRecord;
    if (folder) row->attributes |= kRowFolder;
    row->size = view.size;
    row->modified = seconds_1900_to_file_time(view.modified);
    row->created = seconds_1900_to_file_time(view.created);
    return true;
}

}  // namespace

bool read_row_info(ResultRow* row, const RescoreOptions& options) { return read_info(row, options, nullptr); }

bool query_words(const wchar_t* query, StringList* words) {
    if (!words) return false;
    words->clear();
    if (!query) return true;
    int limit = 0;
    while (limit < 200 && query[limit]) ++limit;
    for (int i = 0; i < limit; ++i) {
        if (query[i] != L'.') continue;
        if (i > 0 && !is_blank(query[i - 1])) continue;
        int start = i + 1, end = start;
        while (end < limit && (is_letter(query[end]) || is_digit(query[end]))) ++end;
        if (end > start && !words->append(query + start, end - start)) return false;
        i = end - 1;
    }
    return true;
}

void suffix_boost(ResultRow* row, const StringList& words, const wchar_t* query) {
    if (!row || (row->ranking & kRankBoostDone)) return;
    bool exact = false;
    double factor = extension_factor(row_name(*row), words, query, &exact);
    if (exact) row->ranking |= kRankExactName;
    row->extension_boost = row->score * factor;
    row->score += row->extension_boost;
    row->ranking |= kRankBoostDone;
}

bool rescore_rows(ResultRow* rows, int count, const wchar_t* query, int query_length, bool name_mode,
                  bool rescore_names, bool with_boost, const RescoreOptions& options) {
    if (!rows || count <= 0) return true;
    ScopedLock lock(rescore_section());
    if (options.root) {
        // Runs of rows under one hold of the index lock (a hold per row costs more
        // than reading the row); the indexer gets its turn between runs.
        constexpr int kRowsPerHold = 256;
        RowReader reader;
        for (int i = 0; i < count;) {
            ScopedLock lock(&options.root->index_lock);
            for (int end = std::min(count, i + kRowsPerHold); i < end; ++i)
                if (!(rows[i].attributes & kRowInfoRead) && !read_info(&rows[i], options, &reader, true)) return false;
        }
    } else {
        for (int i = 0; i < count; ++i)
            if (!(rows[i].attributes & kRowInfoRead) && !read_info(&rows[i], options, nullptr)) return false;
    }
    if (query_length < 0) query_length = text_length(query);
    // Without re-scoring (or without a query) the rows keep their engine scores.
    if ((name_mode && !rescore_names) || !query || query_length == 0) {
        for (int i = 0; i < count; ++i) rows[i].attributes |= kRowRescored;
        return true;
    }
    NormalizedText normalized;
    if (!normalized.set(query, query_length)) return false;
    // The query may be cut short by its length; the word scan wants a terminated text.
    WideString whole(query, query_length);
    if (!whole.data) return false;
    StringList words(8);
    if ((name_mode || with_boost) && !query_words(whole.data, &words)) return false;
    bool folder_may_match = folder_part_may_match(normalized);
    auto rescore_range = [&](int first, int end) {
        // Each thread keeps its own memory of folders and names.
        NameScoring scoring;
        scoring.folder_may_match = folder_may_match;
        for (int i = first; i < end; ++i) {
            ResultRow* row = &rows[i];
            if (row->attributes & kRowRescored) continue;
            if (!row->path) {
                row->attributes |= kRowRescored;
                continue;
            }
            if (name_mode) {
                double score = name_score(normalized, whole.data, *row, words, &scoring);
                if (score < 0) return false;
                row->score = score;
            } else if (options.chunk_text) {
                int length = 0;
                HeapPtr chunk(options.chunk_text(options.context, *row, &length));
                if (!rescore_content_row(normalized, chunk.as<wchar_t>(), length, row)) return false;
            }
            if (row->ranking & kRankBoostDone) {
                row->score += row->extension_boost;
            } else if (with_boost) {
                suffix_boost(row, words, whole.data);
            }
            row->attributes |= kRowRescored;
        }
        return true;
    };
    // Names are measured in memory alone; a content row's text comes through the
    // caller's reader, which serves one thread.
    if (name_mode) return split_work(count, rescore_range);
    return rescore_range(0, count);
}

void sort_rows_by_score(ResultRow* rows, int count, bool renumber) {
    if (!rows || count <= 1) return;
    if (renumber)
        for (int i = 0; i < count; ++i) rows[i].arrival = i;
    if (sort_by_keys(rows, count, false, by_score)) return;
    // Short of memory: the rows themselves, in the same order.
    std::sort(rows, rows + count,
              [](const ResultRow& a, const ResultRow& b) { return by_score(key_of(a, a.path, 0), key_of(b, b.path, 0)); });
}

void sort_rows_by_path(ResultRow* rows, int count, bool by_full_path, bool renumber) {
    if (!rows || count <= 1) return;
    if (renumber)
        for (int i = 0; i < count; ++i) rows[i].arrival = i;
    if (sort_by_keys(rows, count, !by_full_path, by_path)) return;
    std::sort(rows, rows + count, [by_full_path](const ResultRow& a, const ResultRow& b) {
        return by_path(key_of(a, by_full_path ? a.path : row_name(a), 0),
                       key_of(b, by_full_path ? b.path : row_name(b), 0));
    });
}

int drop_unshown_rows(ResultRow* rows, int count) {
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        ResultRow& r = rows[i];
        ResultRow* previous = kept > 0 ? &rows[kept - 1] : nullptr;
        bool duplicate = previous && r.path && previous->path && text_compare_nocase(r.path, previous->path) == 0;
        if (duplicate) previous->ranking |= r.ranking & kRankTrueMatch;
        if ((r.score <= 1e-12 && !(r.ranking & kRankTrueMatch)) || !r.path || duplicate) {
            release_row(&r);
            continue;
        }
        rows[kept++] = r;
    }
    return kept;
}
