// Memory of what the rows of one listing share, so that thousands of rows cost what
// their distinct folders and names cost: the path of each folder (a row's path is its
// folder's path and its name), the part of the re-scoring that depends on the folder
// alone (the folder part's factor, found by the folder's record) and the part that
// depends on the file name alone (names such as __init__.py recur thousands of times).
//
// They are open-addressing tables (the texts in one arena each); they live for one
// batch of rows (one call of rescore_rows), so they never hold anything stale. A
// table that cannot grow only stops remembering: every caller can compute what it
// asks for.
#pragma once

#include <cstdint>

#include "core/buffers.h"

// Texts with a value each, found by the text itself (compared unit by unit).
class TextMemo {
public:
    // With a limit, at most that many texts are remembered (0: no limit): a listing
    // of mostly distinct names would otherwise keep a copy of every one.
    explicit TextMemo(int limit = 0) : limit_(limit) {}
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
    int limit_ = 0;
    GrowArray<wchar_t> arena_;
};

// Values by a 64-bit key other than ~0 (a drive and a record number, for one).
class KeyMemo {
public:
    KeyMemo() = default;
    KeyMemo(const KeyMemo&) = delete;
    KeyMemo& operator=(const KeyMemo&) = delete;
    virtual ~KeyMemo();

    bool find(uint64_t key, double* value) const;
    bool remember(uint64_t key, double value);

private:
    struct Slot {
        uint64_t key;   // ~0: empty
        double value;
    };
    int slot_of(uint64_t key) const;
    bool grow();
    Slot* slots_ = nullptr;
    int slot_count_ = 0;
    int used_ = 0;
};

// Folder paths by record number (of one drive), each with its depth (the backslashes
// it holds), which the path walk limits.
class FolderPathMemo {
public:
    FolderPathMemo() = default;
    FolderPathMemo(const FolderPathMemo&) = delete;
    FolderPathMemo& operator=(const FolderPathMemo&) = delete;
    virtual ~FolderPathMemo();

    // The path of folder record n, not terminated (valid until the next remember), or
    // null; *depth its backslashes.
    const wchar_t* find(int32_t n, int* length, int* depth = nullptr) const;
    bool remember(int32_t n, const wchar_t* path, int length);

private:
    struct Slot {
        int32_t record;   // -1: empty
        int length;
        int at;
        int depth;
    };
    int slot_of(int32_t n) const;
    bool grow();
    Slot* slots_ = nullptr;
    int slot_count_ = 0;
    int used_ = 0;
    GrowArray<wchar_t> arena_;
};
