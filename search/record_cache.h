// Reads of one drive's record table ("file2.idx") and name store ("file3.dat")
// through a small cache of file pages, for passes that look at thousands of
// scattered records in one go (an extension bucket, a page of results). Each page is
// read once with one system call instead of two reads per record.
//
// The cache lives for one pass of one search, while the user interface holds the
// indexer and the change applier, so the files do not change underneath it. Every
// call that may read a file must be made under the index lock; the records are
// checked as the name index readers check them (a damaged or deleted record is
// absent, never a read outside a page).
#pragma once

#include <windows.h>

#include <cstdint>

#include "index/name_records.h"

class NameFiles;

class RecordPageCache {
public:
    static constexpr int kPageBytes = 16384;
    static constexpr int kSlots = 128;

    RecordPageCache() = default;
    RecordPageCache(const RecordPageCache&) = delete;
    RecordPageCache& operator=(const RecordPageCache&) = delete;
    virtual ~RecordPageCache();

    // Starts over on the files of one drive (pages of the last drive are dropped).
    void attach(NameFiles* files);
    void reset();

    // The summary of record n; false beyond the table or on a read error.
    bool summary(int32_t n, RecordSummary* out);
    // The record (not deleted, valid offset, a well-formed head) and, when name is
    // given (kPathUnits units), its name with a terminator.
    bool record(int32_t n, RecordView* view, wchar_t* name = nullptr, RecordSummary* summary_out = nullptr);

private:
    struct File {
        HANDLE handle = nullptr;
        int64_t size = 0;
        uint8_t* pages[kSlots] = {};
        int64_t page_of[kSlots] = {};
        int lengths[kSlots] = {};
    };
    // Copies up to length bytes at offset; returns the count copied, -1 on error.
    int read(File* file, int64_t offset, uint8_t* out, int length);
    const uint8_t* page(File* file, int64_t page_number, int* length);
    void drop(File* file);

    File table_;
    File store_;
};
