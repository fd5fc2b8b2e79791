// The rows of a name listing kept lean, for answers of hundreds of thousands of rows
// (a search for "a" lists half of a drive): a row holds what ordering needs (32
// bytes), its folder's path is kept once per folder and its name once in a text
// arena, and the full path is put together only when it is printed. The rows come
// out re-scored, ordered and dropped exactly as the result list's rows (ranking.h)
// do: rescore_rows, sort_rows_by_path, the list's drop of unshown rows, then
// sort_rows_by_score.
//
// Every big block (rows, texts, the sort's order) is taken from the system whole and
// given back when the listing is cleared, so that a huge answer leaves no heap behind.
#pragma once

#include <cstdint>

#include "core/buffers.h"

struct RescoreOptions;
struct SearchResult;

constexpr uint32_t kNoFolder = ~0u;

// State bits of a lean row.
constexpr uint8_t kNameRowRead = 0x01;     // its folder and name were read
constexpr uint8_t kNameRowFolder = 0x02;   // the row is a folder
// Set and cleared again by NameListing::order() while it finds the rows' path groups:
// the row that stands for its group has a true match among the group's rows; it is kept.
constexpr uint8_t kNameRowGroupTrue = 0x40;
constexpr uint8_t kNameRowKept = 0x80;

struct NameRow {
    double score;
    int32_t record;
    uint32_t folder;        // in the listing's folder table; kNoFolder: the name is the whole path
    uint32_t name;          // the name's place in the listing's texts (terminated)
    int32_t arrival;        // place in the job's result order
    uint16_t name_length;
    uint8_t drive;
    uint8_t ranking;        // kRank* (ranking.h)
    uint8_t state;          // kNameRow*
};

class NameListing {
public:
    // A listing of this many rows reads the records through its own pages, not through
    // the views of the index files that searches keep: its records lie scattered over
    // the record table and the name store, and each one read through a view brings its
    // neighbourhood into the working set (tens of thousands of rows are both files
    // whole). In record order (read) each page is read once; a shorter listing reads
    // faster through the views (a page fault against a read and a copy per page).
    static constexpr int kUnmappedRows = 32768;

    NameListing() = default;
    NameListing(const NameListing&) = delete;
    NameListing& operator=(const NameListing&) = delete;
    virtual ~NameListing();

    // Drops every row and text; their memory goes back to the system.
    void clear();
    // Room for n rows in all; false when memory is short.
    bool reserve(int n);
    // The row of the job's result that came arrival-th (false when there is no room or
    // its drive number does not fit a row).
    bool add(const SearchResult& result, int arrival);

    // Reads every row's folder and name under the index lock, as read_row_info does (a
    // record that cannot be read leaves its row with the score 0 and no path). False
    // when memory runs out.
    bool read(const RescoreOptions& options);
    // Re-scores the rows read as rescore_rows does for names, the extension boost
    // included; without a query they keep their engine scores. False when memory runs
    // out.
    bool rescore(const wchar_t* query);
    // Drops what the list would not show (rows without a path, near matches scored 0,
    // second rows of one path, which pass on their true-match mark) as its order by
    // path and drop do, then orders by score. False when memory runs out (nothing
    // changed).
    bool order();

    int count() const { return rows_.count; }
    const NameRow& operator[](int i) const { return rows_.data[i]; }
    // The full path of row i into buffer (kPathUnits units, terminated); its length,
    // 0 for a row without a path.
    int path(int i, wchar_t* buffer) const;
    const wchar_t* name(const NameRow& row) const { return text_at(row.name); }

private:
    struct Folder {
        uint32_t text;
        uint16_t length;
        uint16_t depth;     // backslashes in the text
        double factor;      // the folder part's factor of the re-scoring
    };
    struct Piece {
        const wchar_t* text;
        int length;
    };
    class Reader;
    class FolderOrder;

    // Copies length units and a terminator into the arena; false when memory is short.
    bool add_text(const wchar_t* text, int length, uint32_t* place);
    const wchar_t* text_at(uint32_t place) const { return chunks_.data[place >> kChunkShift] + (place & kChunkMask); }
    bool add_folder(const wchar_t* text, int length, uint32_t* folder);
    // A row's path from a whole path: split at its last backslash.
    bool set_whole_path(NameRow* row, const wchar_t* path, int length);
    int pieces(const NameRow& row, Piece* out) const;
    int compare_paths(const NameRow& a, const NameRow& b) const;
    // The two steps of order(), one after the other so that their working memory is
    // never held at once.
    bool drop_second_paths();
    bool order_by_score();

    static constexpr int kChunkShift = 19;   // chunks of 1 MiB
    static constexpr uint32_t kChunkUnits = 1u << kChunkShift;
    static constexpr uint32_t kChunkMask = kChunkUnits - 1;

    GrowArray<NameRow> rows_;
    GrowArray<Folder> folders_{0, 4096};
    GrowArray<wchar_t*> chunks_{0, 64};
    uint32_t chunk_used_ = kChunkUnits;   // units used of the last chunk
};
