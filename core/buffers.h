// Owning heap buffers, the wide string, growable arrays, the string list and the bit set.
//
// Every type here is plain and exception-free: an operation reports success as a
// bool (or a count, or -1 for "not found") and leaves its object valid (unchanged or
// empty) when an allocation fails. Memory comes from malloc/realloc/free; every
// owning type frees what it holds when destroyed. Sizes are element counts unless
// bytes are said. None of the containers is synchronised: owners lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Grows a raw array so that count + add elements fit. The new capacity is exactly
// count + add + step (linear growth, never doubling). With zero_fill the bytes
// between the old and the new capacity are zeroed. False only when the allocation
// fails; data and capacity are then unchanged.
bool grow_to_fit(void** data, int count, int add, int* capacity, int step, size_t element_size,
                 bool zero_fill = false);

// Shrinks a raw array to exactly n elements (0 frees it). Nothing happens when n is
// at least the capacity.
void shrink_to(void** data, int n, int* capacity, size_t element_size);

// An owning buffer of UTF-16 units.
class WideBuffer {
public:
    wchar_t* data = nullptr;
    int capacity = 0;

    WideBuffer() = default;
    WideBuffer(const WideBuffer&) = delete;
    WideBuffer& operator=(const WideBuffer&) = delete;
    virtual ~WideBuffer();

    // Reallocates to exactly n units keeping the content up to n; n <= 0 frees.
    // On failure the buffer is left empty and false is returned.
    bool set_capacity(int n);
};

// An owning buffer of bytes; same rules as WideBuffer.
class ByteBuffer {
public:
    uint8_t* data = nullptr;
    int capacity = 0;

    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    virtual ~ByteBuffer();

    bool set_capacity(int n);
};

// Paths live in 260-unit buffers: 259 characters and a terminator.
constexpr int kPathUnits = 260;
constexpr int kMaxPathLength = kPathUnits - 1;

// A WideBuffer with a length (units, terminator not counted).
class WideString : public WideBuffer {
public:
    int length = 0;

    WideString() = default;
    // Performs assign(text, len, extra).
    WideString(const wchar_t* text, int len = -1, int extra = 0);
    // Allocates n units without initialising them (n <= 0 leaves the string empty).
    explicit WideString(int n);

    // Releases the old buffer, then copies len units (-1: up to the terminator)
    // into a buffer of exactly len + max(extra, 0) + 1 units. A null text leaves the
    // string empty and returns false; a negative len other than -1 returns false.
    bool assign(const wchar_t* text, int len = -1, int extra = 0);

    // folder + "\" + name in a 260-unit buffer (one backslash even when the folder
    // ends with one; the name alone for a null or empty folder). A null name leaves
    // the string empty and succeeds. A result longer than 259 characters is refused:
    // the string is left empty and false is returned.
    bool join_path(const wchar_t* folder, const wchar_t* name);

    // Releases the buffer; the string becomes empty.
    void clear();

    const wchar_t* c_str() const { return data ? data : L""; }
};

// Owns one heap block (malloc'd) through a single pointer.
class HeapPtr {
public:
    void* ptr = nullptr;

    HeapPtr() = default;
    explicit HeapPtr(void* p) : ptr(p) {}
    HeapPtr(const HeapPtr&) = delete;
    HeapPtr& operator=(const HeapPtr&) = delete;
    virtual ~HeapPtr() { reset(); }

    void reset(void* p = nullptr) {
        if (ptr != p) std::free(ptr);
        ptr = p;
    }
    void* release() {
        void* p = ptr;
        ptr = nullptr;
        return p;
    }
    template <class T> T* as() const { return static_cast<T*>(ptr); }
};

// A typed growable array of plain elements (copied bytewise). Growth is linear:
// each growth gives exactly what is needed plus the array's grow step. Element types
// that own memory or handles are released by the owner before the array goes.
template <class T>
class GrowArray {
public:
    T* data = nullptr;
    int count = 0;
    int capacity = 0;
    int step = 0;

    explicit GrowArray(int initial_capacity = 0, int grow_step = 0) {
        if (initial_capacity > 0) reserve(initial_capacity);
        step = grow_step;
    }
    GrowArray(const GrowArray&) = delete;
    GrowArray& operator=(const GrowArray&) = delete;
    virtual ~GrowArray() { free_all(); }

    // Makes room for n elements in all (no step added).
    bool reserve(int n) {
        if (n <= capacity) return true;
        return grow_to_fit(reinterpret_cast<void**>(&data), 0, n, &capacity, 0, sizeof(T));
    }
    // Makes room for add more elements beyond count, with the grow step.
    bool grow(int add) {
        return grow_to_fit(reinterpret_cast<void**>(&data), count, add, &capacity, step, sizeof(T));
    }
    bool add(const T& item) {
        if (!grow(1)) return false;
        std::memcpy(static_cast<void*>(&data[count]), &item, sizeof(T));
        ++count;
        return true;
    }
    // Cuts the capacity to the count.
    void shrink() { shrink_to(reinterpret_cast<void**>(&data), count, &capacity, sizeof(T)); }
    void free_all() {
        std::free(data);
        data = nullptr;
        count = 0;
        capacity = 0;
    }
    T& operator[](int i) { return data[i]; }
    const T& operator[](int i) const { return data[i]; }
};

// An ordered list of owned texts (each its own heap block, or null).
class StringList {
public:
    wchar_t** items = nullptr;
    int count = 0;
    int capacity = 0;
    int step = 1;
    bool sorted = false;
    bool sort_match_case = false;
    int* lengths = nullptr;

    explicit StringList(int grow_step = 10);
    StringList(const StringList&) = delete;
    StringList& operator=(const StringList&) = delete;
    virtual ~StringList();

    void clear();
    // index must be in 0..count. A null text stores a null item; len -1 means the
    // whole text. Clears the sorted flag.
    bool insert(int index, const wchar_t* text, int len = -1);
    bool append(const wchar_t* text, int len = -1) { return insert(count, text, len); }
    // Out-of-range indexes are ignored; keeps the sorted flag.
    void remove(int index);
    // Fills the lengths array and returns the sum of the lengths.
    int compute_lengths();
    void sort(bool match_case);
    // Binary search when sorted with the same match-case flag, else a scan; -1 when absent.
    int find(const wchar_t* text, bool match_case) const;

    const wchar_t* at(int i) const { return (i >= 0 && i < count) ? items[i] : nullptr; }
};

// Sorts an array of text pointers in place with a caller-given comparator
// (the list's quicksort; null items sort first, not stable).
using TextCompare = int (*)(const wchar_t* a, const wchar_t* b);
void sort_text_pointers(wchar_t** items, int count, TextCompare compare);

// A bit set: bit b lives in byte b / 8 at bit b % 8 (least significant bit first).
class BitArray {
public:
    uint8_t* data = nullptr;
    int byte_count = 0;
    int capacity = 0;

    BitArray() = default;
    BitArray(const BitArray&) = delete;
    BitArray& operator=(const BitArray&) = delete;
    virtual ~BitArray();

    bool get(int b) const;
    // Grows to b / 8 + max(extra_bytes, 0) + 1 zeroed bytes when needed; false for b < 0.
    bool set(int b, bool value, int extra_bytes = 0);

    // Reads a bit from a stored byte run of known length; beyond it reads as false.
    static bool get_bit(const uint8_t* bytes, int byte_length, int b);
};
