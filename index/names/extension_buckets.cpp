/*
 * Keeps one growable array of record numbers per extension bucket, shared through the buckets
 * table that allocate creates on first use. The table is filled either by load_buckets from the
 * saved file or by rebuild_buckets from the record table's summaries. bucket_add and bucket_remove
 * then edit it in place, and a removal may leave a -1 hole. write_buckets_file squeezes those
 * holes out of memory before writing, and save_buckets sends its output through a work file that
 * replaces the old file only on commit.
 */
#include "index/names/extension_buckets.h"

#include <cstdlib>
#include <cstring>

#include "core/buffers.h"
#include "core/files.h"
#include "index/names/name_files.h"
#include "index/names/name_records.h"
#include "index/work_file.h"

// The first word of the file, equal to kBucketCount; load_buckets rejects a file that starts with
// anything else.
constexpr int kBucketFileTag = 0x10000;
// Removing from a bucket shifts the tail down only when fewer than this many slots follow; a
// larger tail keeps a -1 hole, so the removal costs one store instead of a long move.
constexpr int kSqueezeLimit = 300;

bool ExtensionBuckets::allocate() {
    if (buckets) return true;
    buckets = static_cast<ExtensionBucket*>(std::calloc(kBucketCount, sizeof(ExtensionBucket)));
    return buckets != nullptr;
}

void ExtensionBuckets::clear() {
    if (!buckets) return;
    for (int b = 0; b < kBucketCount; ++b) {
        std::free(buckets[b].data);
        buckets[b] = ExtensionBucket{nullptr, 0, 0};
    }
}

void ExtensionBuckets::free_all() {
    clear();
    std::free(buckets);
    buckets = nullptr;
}

int64_t ExtensionBuckets::total_slots() const {
    int64_t total = 0;
    if (buckets)
        for (int b = 0; b < kBucketCount; ++b) total += buckets[b].count;
    return total;
}

// Growth is half the current count, at least 100: a count of 300 grows by 150, a count of 50 by
// 100.
static int grow_step(const ExtensionBucket& bucket) { return bucket.count / 2 > 100 ? bucket.count / 2 : 100; }

static bool append(ExtensionBucket* bucket, int32_t n) {
    if (bucket->count == bucket->capacity &&
        !grow_to_fit(reinterpret_cast<void**>(&bucket->data), bucket->count, 1, &bucket->capacity, grow_step(*bucket),
                     sizeof(int32_t)))
        return false;
    bucket->data[bucket->count++] = n;
    return true;
}

// Compacts in order by dropping the -1 holes; record numbers keep their relative positions.
static void squeeze(ExtensionBucket* bucket) {
    int kept = 0;
    for (int i = 0; i < bucket->count; ++i)
        if (bucket->data[i] != -1) bucket->data[kept++] = bucket->data[i];
    bucket->count = kept;
}

bool load_buckets(ExtensionBuckets* buckets, const wchar_t* drive_folder) {
    WideString path;
    if (!path.join_path(drive_folder, kBucketsFile) || !buckets->allocate()) return false;
    buckets->clear();
    FileBytes file;
    if (!file.read(path.c_str())) return false;
    const uint8_t* p = file.data;
    int64_t left = file.length;
    // Takes the next 4 bytes and advances; it fails, leaving p untouched, when fewer than 4
    // remain.
    auto take32 = [&](int32_t* value) {
        if (left < 4) return false;
        std::memcpy(value, p, 4);
        p += 4;
        left -= 4;
        return true;
    };
    int32_t tag = 0;
    bool ok = take32(&tag) && tag == kBucketFileTag;
    for (int b = 0; ok && b < kBucketCount; ++b) {
        int32_t count = 0;
        // Checking the count against the bytes left stops a cut or corrupt file from making the
        // memcpy read past the end: a count of 10 needs 40 bytes left.
        if (!take32(&count) || count < 0 || int64_t(count) * 4 > left) {
            ok = false;
            break;
        }
        if (count == 0) continue;
        ExtensionBucket* bucket = &buckets->buckets[b];
        bucket->data = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * size_t(count)));
        if (!bucket->data) {
            ok = false;
            break;
        }
        std::memcpy(bucket->data, p, sizeof(int32_t) * size_t(count));
        // The capacity equals the count, so the first append after a load grows the array.
        bucket->count = bucket->capacity = count;
        p += 4 * int64_t(count);
        left -= 4 * int64_t(count);
    }
    // Any failure empties every bucket, so a half-loaded table is never left behind.
    if (!ok) buckets->clear();
    return ok;
}

bool rebuild_buckets(ExtensionBuckets* buckets, HANDLE record_table) {
    if (!buckets->allocate()) return false;
    buckets->clear();
    RecordReader reader;
    if (!reader.open(record_table, 0, kSummaryBytes, 20480)) return false;
    bool ok = true;
    while (ok) {
        int got = reader.read_chunk();
        if (got <= 0) break;
        // The chunk's first record number, so first + i numbers each record in the chunk.
        int64_t first = reader.chunk_index();
        for (int i = 0; i < got; ++i) {
            RecordSummary summary = decode_summary(reader.record(i));
            int b = summary.bucket();
            if (!summary.usable() || summary.deleted() || b < 0) continue;
            if (!append(&buckets->buckets[b], int32_t(first + i))) {
                ok = false;
                break;
            }
        }
    }
    // Drops the growth slack left by append; this also runs after a failure, just before the
    // clear.
    for (int b = 0; b < kBucketCount; ++b) {
        ExtensionBucket* bucket = &buckets->buckets[b];
        shrink_to(reinterpret_cast<void**>(&bucket->data), bucket->count, &bucket->capacity, sizeof(int32_t));
    }
    if (!ok) buckets->clear();
    return ok;
}

bool write_buckets_file(ExtensionBuckets* buckets, HANDLE output) {
    if (!buckets->allocate()) return false;
    BufferedWriter writer;
    if (!writer.open(output, 20480)) return false;
    int32_t tag = kBucketFileTag;
    writer.write(&tag, 4);
    for (int b = 0; b < kBucketCount; ++b) {
        ExtensionBucket* bucket = &buckets->buckets[b];
        squeeze(bucket);
        writer.write(&bucket->count, 4);
        if (bucket->count > 0) writer.write(bucket->data, 4 * bucket->count);
    }
    return writer.flush() && !writer.failed;
}

bool save_buckets(ExtensionBuckets* buckets, const wchar_t* drive_folder) {
    WorkFile work;
    return work.create(drive_folder, kBucketsWorkFile, kBucketsFile) && write_buckets_file(buckets, work.file.handle) &&
           work.commit();
}

bool bucket_add(ExtensionBuckets* buckets, int b, int32_t n) {
    if (b < 0 || b >= kBucketCount || n < 0 || !buckets->allocate()) return false;
    ExtensionBucket* bucket = &buckets->buckets[b];
    int hole = -1;
    // The whole bucket is scanned for n before any hole is used, so a duplicate is never added;
    // only the first hole is remembered.
    for (int i = 0; i < bucket->count; ++i) {
        if (bucket->data[i] == n) return true;
        if (hole < 0 && bucket->data[i] == -1) hole = i;
    }
    if (hole >= 0) {
        bucket->data[hole] = n;
        return true;
    }
    return append(bucket, n);
}

bool bucket_remove(ExtensionBuckets* buckets, int b, int32_t n) {
    if (b < 0 || b >= kBucketCount || n < 0 || !buckets->buckets) return false;
    ExtensionBucket* bucket = &buckets->buckets[b];
    for (int i = 0; i < bucket->count; ++i) {
        if (bucket->data[i] != n) continue;
        int following = bucket->count - i - 1;
        // With a count of 500, removing at i = 100 leaves 399 slots after it, which is 300 or
        // more, so it becomes a hole; removing at i = 300 leaves 199, which move down.
        if (following == 0) {
            --bucket->count;
        } else if (following < kSqueezeLimit) {
            std::memmove(bucket->data + i, bucket->data + i + 1, sizeof(int32_t) * size_t(following));
            --bucket->count;
        } else {
            bucket->data[i] = -1;
        }
        return true;
    }
    return false;
}
