/*
 * Manages growable heap blocks of elements. grow_to_fit and shrink_to resize a realloc'd array
 * whose capacity is counted in elements, and a shared helper sets the wide and byte buffers to an
 * exact size. WideString is built on set_capacity and keeps a terminating zero after length
 * characters, while join_path builds a folder-plus-name path capped at kMaxPathLength. BitArray
 * packs bits low-end first in each byte and grows through grow_to_fit, zeroing new bytes so unset
 * bits read as false.
 */
#include "core/buffers.h"

#include <cstdint>
#include <cwchar>

namespace {

// Byte size of n elements, or 0 when it does not fit in a size_t/int range we accept.
bool byte_size(int64_t n, size_t element_size, size_t* out) {
    // Failure is reported only through the false return, and *out is then left untouched; sizes
    // whose product would wrap size_t are rejected.
    if (n < 0 || element_size == 0) return false;
    if (static_cast<uint64_t>(n) > SIZE_MAX / element_size) return false;
    *out = static_cast<size_t>(n) * element_size;
    return true;
}

}  // namespace

bool grow_to_fit(void** data, int count, int add, int* capacity, int step, size_t element_size,
                 bool zero_fill) {
    if (!data || !capacity || count < 0 || add < 0 || element_size == 0) return false;
    int64_t needed = int64_t(count) + add;
    // Already holding count + add elements counts as success, with no reallocation.
    if (*capacity >= needed) return true;
    // Adds step spare elements beyond the need. Example: count 10, add 5, step 8, capacity 12
    // gives needed 15 and grown 23.
    int64_t grown = needed + (step > 0 ? step : 0);
    if (grown > INT32_MAX) return false;
    size_t bytes = 0;
    if (!byte_size(grown, element_size, &bytes)) return false;
    // When realloc fails, the old block and capacity stay unchanged.
    void* block = std::realloc(*data, bytes);
    if (!block) return false;
    if (zero_fill) {
        // Only the newly added tail is zeroed; a negative capacity counts as 0, so then the whole
        // block is zeroed.
        size_t old_bytes = static_cast<size_t>(*capacity > 0 ? *capacity : 0) * element_size;
        std::memset(static_cast<uint8_t*>(block) + old_bytes, 0, bytes - old_bytes);
    }
    *data = block;
    *capacity = static_cast<int>(grown);
    return true;
}

void shrink_to(void** data, int n, int* capacity, size_t element_size) {
    // Only shrinks: a negative n, or one at or above capacity, does nothing.
    if (!data || !capacity || n < 0 || n >= *capacity) return;
    if (n == 0) {
        std::free(*data);
        *data = nullptr;
        *capacity = 0;
        return;
    }
    // Shrinking cannot need more memory; when the allocator still refuses, the old
    // (larger) block stays valid, so keep it and its capacity.
    void* block = std::realloc(*data, static_cast<size_t>(n) * element_size);
    if (!block) return;
    *data = block;
    *capacity = n;
}

// Sets an owning buffer to exactly n elements; shared by the wide and byte buffers.
static bool set_buffer_capacity(void** data, int* capacity, int n, size_t element_size) {
    if (n < 0) n = 0;
    // An unchanged size keeps the block and its contents.
    if (n == *capacity) return true;
    if (n == 0) {
        std::free(*data);
        *data = nullptr;
        *capacity = 0;
        return true;
    }
    void* block = std::realloc(*data, static_cast<size_t>(n) * element_size);
    // Unlike shrink_to, a failed realloc here frees the old block and empties the buffer, so its
    // contents are lost.
    if (!block) {
        std::free(*data);
        *data = nullptr;
        *capacity = 0;
        return false;
    }
    *data = block;
    *capacity = n;
    return true;
}

WideBuffer::~WideBuffer() {
    std::free(data);
    data = nullptr;
    capacity = 0;
}

bool WideBuffer::set_capacity(int n) {
    return set_buffer_capacity(reinterpret_cast<void**>(&data), &capacity, n, sizeof(wchar_t));
}

ByteBuffer::~ByteBuffer() {
    std::free(data);
    data = nullptr;
    capacity = 0;
}

bool ByteBuffer::set_capacity(int n) {
    return set_buffer_capacity(reinterpret_cast<void**>(&data), &capacity, n, 1);
}

WideString::WideString(const wchar_t* text, int len, int extra) { assign(text, len, extra); }

WideString::WideString(int n) {
    // Writes a terminator so data is an empty string whenever n > 0 and the allocation succeeds.
    if (n > 0 && set_capacity(n)) data[0] = 0;
}

void WideString::clear() {
    // Frees the storage instead of only resetting length.
    set_capacity(0);
    length = 0;
}

bool WideString::assign(const wchar_t* text, int len, int extra) {
    // Clearing first means any failure below leaves the string empty.
    clear();
    if (!text) return false;
    // A len of -1 means measure text up to its terminator.
    if (len == -1) len = static_cast<int>(wcslen(text));
    if (len < 0) return false;
    // One more unit than len plus extra, for the terminator. Example: len 5 and extra 3 give 9
    // units.
    int64_t units = int64_t(len) + (extra > 0 ? extra : 0) + 1;
    if (units > INT32_MAX) return false;
    if (!set_capacity(static_cast<int>(units))) return false;
    std::memcpy(data, text, static_cast<size_t>(len) * sizeof(wchar_t));
    data[len] = 0;
    length = len;
    return true;
}

bool WideString::join_path(const wchar_t* folder, const wchar_t* name) {
    clear();
    // A null name gives an empty string and success, and a null folder counts as empty.
    if (!name) return true;
    size_t folder_len = folder ? wcslen(folder) : 0;
    size_t name_len = wcslen(name);
    // A separator goes in only when folder is non-empty and does not already end in a backslash.
    // Example: folder C:\a and name b.txt give C:\a\b.txt with length 10.
    bool separator = folder_len > 0 && folder[folder_len - 1] != L'\\';
    size_t total = folder_len + (separator ? 1 : 0) + name_len;
    // A path buffer holds 259 characters; a longer join would be a different, cut path.
    if (total > static_cast<size_t>(kMaxPathLength)) return false;
    // Always allocates kPathUnits, whatever total is.
    if (!set_capacity(kPathUnits)) return false;
    std::memcpy(data, folder, folder_len * sizeof(wchar_t));
    size_t pos = folder_len;
    if (separator) data[pos++] = L'\\';
    std::memcpy(data + pos, name, name_len * sizeof(wchar_t));
    pos += name_len;
    data[pos] = 0;
    length = static_cast<int>(pos);
    return true;
}

BitArray::~BitArray() {
    std::free(data);
    data = nullptr;
    byte_count = 0;
    capacity = 0;
}

bool BitArray::get_bit(const uint8_t* bytes, int byte_length, int b) {
    // Bits past byte_length read as false instead of failing.
    if (!bytes || b < 0 || b / 8 >= byte_length) return false;
    // Bit b is held in byte b/8 at position b%8 from the low end, so bit 10 is bit 2 of byte 1.
    return (bytes[b / 8] >> (b % 8)) & 1;
}

bool BitArray::get(int b) const { return get_bit(data, byte_count, b); }

bool BitArray::set(int b, bool value, int extra_bytes) {
    if (b < 0) return false;
    int byte = b / 8;
    if (byte_count < byte + 1) {
        // Growth reserves extra_bytes beyond the byte that holds b.
        int64_t needed = int64_t(byte) + (extra_bytes > 0 ? extra_bytes : 0) + 1;
        if (needed > INT32_MAX) return false;
        if (!grow_to_fit(reinterpret_cast<void**>(&data), 0, static_cast<int>(needed), &capacity, 0, 1))
            return false;
        // Zeroes from the old byte_count up to the new capacity, then byte_count takes the whole
        // capacity, so every allocated byte holds defined bits.
        std::memset(data + byte_count, 0, static_cast<size_t>(capacity - byte_count));
        byte_count = capacity;
    }
    if (value)
        data[byte] = static_cast<uint8_t>(data[byte] | (1u << (b % 8)));
    else
        data[byte] = static_cast<uint8_t>(data[byte] & ~(1u << (b % 8)));
    return true;
}
