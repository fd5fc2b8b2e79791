// Reads of one drive's record table ("file2.idx"), name store ("file3.dat") and
// children index ("file5.idx") for passes that look at thousands of scattered records
// in one go (an extension bucket, a folder tree, the names of a search's candidates,
// a page of results). The bytes come from the drive's read views of the files (kept
// across searches, read_view.h), so that a record costs no system call and no copy;
// what lies beyond a view (a file that cannot be mapped, records appended since) is
// read a page at a time into a small cache, each page once. A reader of much of a
// drive reads everything through the cache instead (Views), since every page it
// touched through a view would stay in the working set with the view.
//
// The cache lives for one pass of one search, while the user interface holds the
// indexer and the change applier, so the files do not change underneath it. Every
// call that may read a file must be made under the index lock; the records are
// checked as the name index readers check them (a damaged or deleted record is
// absent, never a read outside a page).
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/buffers.h"
#include "index/names/name_records.h"
#include "index/names/read_view.h"

class NameFiles;

class RecordPageCache {
public:
    // Long walks (a bucket, a folder tree) read big pages; a page of result rows,
    // scattered over the files, reads small ones.
    static constexpr int kWalkPageBytes = 65536;
    static constexpr int kRowPageBytes = 16384;
    static constexpr int kSlots = 128;

    // A pass reads this many records through the views at most (each ancestor a
    // path reads counts as one); beyond them it is
    // reading much of the drive (a name search for one common letter confirms most
    // names), and the pages it touches would stay in the working set with the views.
    static constexpr int kViewRecords = 32768;

    // How a cache reads the files.
    enum class Views {
        kUse,         // through the views (the rows of a listing of known, modest size)
        kNone,        // through its own pages only (a reader of most of a big file)
        kUntilMany,   // through the views until kViewRecords records were read, then the
                      // views are let go (their pages leave the working set, whoever
                      // touched them) and the rest is read through its own pages: a
                      // pass that does not know beforehand how much it reads
    };

    // A reader in the order of the files needs a few pages only.
    static constexpr int kOrderedSlots = 16;

    explicit RecordPageCache(int page_bytes = kWalkPageBytes, int slots = kSlots)
        : page_bytes_(page_bytes), slots_(slots < 1 ? 1 : slots > kSlots ? kSlots : slots) {}
    RecordPageCache(const RecordPageCache&) = delete;
    RecordPageCache& operator=(const RecordPageCache&) = delete;
    virtual ~RecordPageCache();

    // Starts over on the files of one drive (pages of the last drive are dropped).
    void attach(NameFiles* files, Views views);
    void attach(NameFiles* files, bool through_views = true) { attach(files, through_views ? Views::kUse : Views::kNone); }
    void reset();
    // Whether the cache let go of the views (Views::kUntilMany).
    bool let_go_of_views() const { return let_go_; }
    // Whether a page could not be read or had no memory since the last attach: a
    // record it held then looked absent, so a pass that read through the cache
    // must not present its answer as whole.
    bool failed() const { return failed_; }

    // The summary of record n; false beyond the table or on a read error.
    bool summary(int32_t n, RecordSummary* out);
    // The record (not deleted, valid offset, a well-formed head) and, when name is
    // given (kPathUnits units), its name with a terminator.
    bool record(int32_t n, RecordView* view, wchar_t* name = nullptr);
    // The same from a summary the caller has read already, so that a pass that
    // judges the summary first does not read it twice.
    bool record_of(const RecordSummary& summary, RecordView* view, wchar_t* name = nullptr);
    // The full path "X:\...\name" of record n into buffer (kPathUnits units): full_path
    // of index/names/name_lookup.h over this cache.
    bool path(int32_t n, wchar_t* buffer, bool* first_is_folder = nullptr, RecordView* first_view = nullptr);
    // The raw children list of a folder (runs not expanded), from the list cache of
    // name maintenance when it holds the folder, else from the children index. A
    // folder without a list gives true and no entries; a damaged list gives false.
    bool children(int32_t folder, const RecordView& view, GrowArray<uint32_t>* entries);

private:
    struct File {
        HANDLE handle = nullptr;
        ReadView* view = nullptr;
        bool view_checked = false;
        uint8_t* pages[kSlots] = {};
        int64_t page_of[kSlots] = {};
        int lengths[kSlots] = {};
    };
    // Copies up to length bytes at offset; returns the count copied, -1 on error.
    int read(File* file, int64_t offset, uint8_t* out, int length);
    // The length bytes at offset in place when the view holds them all, else copied
    // into scratch (up to length); *got is the count, -1 on error.
    const uint8_t* bytes_at(File* file, int64_t offset, int length, uint8_t* scratch, int* got);
    // The view of the file when it holds [offset, offset + length), else null.
    const uint8_t* in_view(File* file, int64_t offset, int length);
    const uint8_t* page(File* file, int64_t page_number, int* length);
    void drop_pages(File* file);
    void drop(File* file);

    // Counts a record read through the views; lets go of them past the budget.
    void count_view_read();

    int page_bytes_;
    int slots_;
    NameFiles* files_ = nullptr;
    int view_records_left_ = -1;   // -1: no budget
    bool let_go_ = false;
    bool failed_ = false;
    bool system_pages_ = false;   // pages from the system, not the pool
    File table_;
    File store_;
    File children_;
};
