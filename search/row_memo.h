// Memory of what the rows of one listing share, so that thousands of rows cost what
// their distinct folders cost: the path of each folder (a row's path is its folder's
// path and its name) and the part of the re-scoring that depends on the folder alone
// (the folder part's factor).
//
// Both are open-addressing tables over one text arena; they live for one batch of
// rows (one call of rescore_rows), so they never hold anything stale. A table that
// cannot grow only stops remembering: every caller can compute what it asks for.
#pragma once

#include <cstdint>

#include "core/buffers.h"

// Texts with a value each, found by the text itself (compared unit by unit).
class TextMemo {
public:
    TextMemo() = default;
    TextMemo(const TextMemo&) = delete;
    TextMemo& operator=(const TextMemo&) = delete;
    virtual ~TextMemo();

    // The value remembered for text[0..length), or false.
    bool find(const wchar_t* text, int length, double* value) const;
    // Remembers it (false when memory is short: nothing is remembered then).
    bool remember(const wchar_t* text, int length, double value);

private:
    struct Slot {
        uint32_t hash;
        int length;   // -1: empty
        int at;       // in arena_
        double value;
    };
    int slot_of(uint32_t hash, const wchar_t* text, int length) const;
    bool grow();
    Slot* slots_ = nullptr;
    int slot_count_ = 0;   // a power of two, or 0
    int used_ = 0;
    GrowArray<wchar_t> arena_;
};

// Folder paths by record number (of one drive).
class FolderPathMemo {
public:
    FolderPathMemo() = default;
    FolderPathMemo(const FolderPathMemo&) = delete;
    FolderPathMemo& operator=(const FolderPathMemo&) = delete;
    virtual ~FolderPathMemo();

    // The path of folder record n, not terminated (valid until the next remember), or null.
    const wchar_t* find(int32_t n, int* length) const;
    bool remember(int32_t n, const wchar_t* path, int length);

private:
    struct Slot {
        int32_t record;   // -1: empty
        int length;
        int at;
    };
    int slot_of(int32_t n) const;
    bool grow();
    Slot* slots_ = nullptr;
    int slot_count_ = 0;
    int used_ = 0;
    GrowArray<wchar_t> arena_;
};
