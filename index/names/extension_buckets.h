// The extension buckets of a drive: record numbers grouped by the first two bytes of
// their extension prefix, in memory, saved as "file1.idx".
//
// Bucket b holds the records whose prefix has first byte b & 0xFF and second byte
// b / 256; records without an extension are in no bucket. A slot may hold -1, a
// hole left by a removal.
//
// "file1.idx" (little-endian):
//   0  4  bucket count, always 0x10000
//   4  .. for each bucket 0 to 65,535: 4-byte count c, then c 4-byte record numbers
//         (holes are not written)
#pragma once

#include <windows.h>

#include <cstdint>

constexpr int kBucketCount = 0x10000;

// One growable array of record numbers (kept small: a drive has 65,536 of them).
struct ExtensionBucket {
    int32_t* data;
    int32_t count;
    int32_t capacity;
};

class ExtensionBuckets {
public:
    // kBucketCount buckets once allocated; null while nothing is loaded.
    ExtensionBucket* buckets = nullptr;

    ExtensionBuckets() = default;
    ExtensionBuckets(const ExtensionBuckets&) = delete;
    ExtensionBuckets& operator=(const ExtensionBuckets&) = delete;
    virtual ~ExtensionBuckets() { free_all(); }

    // Allocates empty buckets when none are there (the existing ones are kept).
    bool allocate();
    void free_all();
    // Empties every bucket (memory freed, table kept).
    void clear();
    // Record numbers held in all buckets, holes included.
    int64_t total_slots() const;
    const ExtensionBucket* bucket(int b) const {
        return (buckets && b >= 0 && b < kBucketCount) ? &buckets[b] : nullptr;
    }
};

// Reads "file1.idx" of the drive folder; fails unless the first word is 0x10000 and
// every bucket reads completely (the buckets are then left empty).
bool load_buckets(ExtensionBuckets* buckets, const wchar_t* drive_folder);
// Refills every bucket from the record table: each record with a valid summary, not
// deleted, whose first prefix byte is not 0.
bool rebuild_buckets(ExtensionBuckets* buckets, HANDLE record_table);
// Squeezes the holes out (in memory too) and writes "file1.idx" through its work
// file and a replace.
bool save_buckets(ExtensionBuckets* buckets, const wchar_t* drive_folder);
// Writes the buckets (holes squeezed out) at the current position of an open file.
bool write_buckets_file(ExtensionBuckets* buckets, HANDLE output);
// Adds n unless present (reusing the first hole). b outside 0..65,535 fails.
bool bucket_add(ExtensionBuckets* buckets, int b, int32_t n);
// Removes n: its slot becomes a hole, or the tail moves down when fewer than 300
// slots follow it (or it is the last). False when n is not in the bucket.
bool bucket_remove(ExtensionBuckets* buckets, int b, int32_t n);
