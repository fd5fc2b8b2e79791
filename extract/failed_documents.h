// The documents whose extraction failed in a way that costs much to repeat (the time
// limit, a helper that died twice), each with its file's time and size when it
// failed. A request for such a document fails at once while the file is unchanged;
// once it changed, the entry goes and the document is tried once more.
//
// Kept in memory for the life of the process, at most kMaxFailedDocuments entries
// (the oldest goes first). Only the extractor thread uses it.
#pragma once

#include <cstdint>

#include "core/buffers.h"

constexpr int kMaxFailedDocuments = 4096;

class FailedDocuments {
public:
    FailedDocuments() = default;
    FailedDocuments(const FailedDocuments&) = delete;
    FailedDocuments& operator=(const FailedDocuments&) = delete;
    virtual ~FailedDocuments();

    // Records path with its file's current time and size.
    void add(const wchar_t* path);
    // True when path failed before and its file is unchanged since; an entry whose
    // file changed (or is gone) is dropped.
    bool failed_before(const wchar_t* path);
    int count() const { return entries_.count; }

private:
    struct Entry {
        wchar_t* path;       // heap
        uint64_t write_time;
        int64_t size;
    };
    GrowArray<Entry> entries_;

    int find(const wchar_t* path) const;
    void remove(int index);
};
