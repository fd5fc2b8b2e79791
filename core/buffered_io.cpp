// Buffered sequential writing and chunked reading of fixed-size records.
#include <cstdlib>
#include <cstring>

#include "core/files.h"

namespace {

// Floor for both writer and reader buffer sizes, so a tiny or negative requested size still gets a
// usable block.
constexpr int kMinBuffer = 1024;

// Keeps the block when its size is unchanged; false when a new one cannot be had.
bool size_block(uint8_t** block, int* current, int wanted) {
    if (*block && *current == wanted) return true;
    // Once the old block is freed, a failed malloc leaves block null and current 0, never pointing
    // at freed memory.
    std::free(*block);
    *block = static_cast<uint8_t*>(std::malloc(size_t(wanted)));
    *current = *block ? wanted : 0;
    return *block != nullptr;
}

}  // namespace

BufferedWriter::~BufferedWriter() { std::free(buffer); }

// Resets the pending bytes and the failure flag, and reuses the buffer when its size matches. A
// failed allocation or a null or invalid handle leaves the writer failed, so every later call
// returns false or -1.
bool BufferedWriter::open(HANDLE handle, int size) {
    file = handle;
    waiting = 0;
    failed = false;
    if (size < kMinBuffer) size = kMinBuffer;
    if (!size_block(&buffer, &buffer_size, size)) failed = true;
    if (!handle || handle == INVALID_HANDLE_VALUE) failed = true;
    return !failed;
}

bool BufferedWriter::flush() {
    // Only open clears a failure.
    if (failed) return false;
    if (waiting > 0) {
        // A short write counts as failure, and the buffered bytes are not retried.
        if (file_write(file, buffer, waiting) != waiting) {
            failed = true;
            return false;
        }
        waiting = 0;
    }
    return true;
}

bool BufferedWriter::write(const void* data, int length) {
    if (failed) return false;
    if (length < 0 || (!data && length > 0)) return false;
    if (length == 0) return true;
    // Large writes bypass the buffer. With nothing waiting, the bar is buffer_size; with bytes
    // waiting it is twice that. Example: buffer_size 1024, waiting 100, length 1500: 1600 < 2048,
    // so 924 bytes fill the buffer and flush, then 576 wait.
    int threshold = waiting > 0 ? 2 * buffer_size : buffer_size;
    if (int64_t(length) + waiting >= threshold) {
        // Waiting bytes go out first so the file keeps the order of the calls.
        if (!flush()) return false;
        if (file_write(file, data, length) != length) {
            failed = true;
            return false;
        }
        return true;
    }
    const uint8_t* from = static_cast<const uint8_t*>(data);
    while (length > 0) {
        int n = buffer_size - waiting;
        if (n > length) n = length;
        std::memcpy(buffer + waiting, from, size_t(n));
        waiting += n;
        from += n;
        length -= n;
        // The loop runs at most twice, since length + waiting is below 2 * buffer_size.
        if (waiting == buffer_size && !flush()) return false;
    }
    return true;
}

int64_t BufferedWriter::position() const {
    if (failed) return -1;
    int64_t at = file_position(file);
    // Adds the unflushed bytes, giving the offset where the next write will land.
    return at < 0 ? -1 : at + waiting;
}

RecordReader::~RecordReader() { std::free(buffer); }

bool RecordReader::open(HANDLE handle, int64_t offset, int size_of_record, int size_of_buffer) {
    file = handle;
    // Stays true until every step succeeds, so after a failed open read_chunk returns 0.
    end_or_error = true;
    // Record size is at least 1, so the divisions in read_chunk and chunk_index never divide by
    // zero.
    record_size = size_of_record < 1 ? 1 : size_of_record;
    if (size_of_buffer < kMinBuffer) size_of_buffer = kMinBuffer;
    // A buffer always holds at least one whole record.
    if (size_of_buffer < record_size) size_of_buffer = record_size;
    if (!size_block(&buffer, &buffer_size, size_of_buffer)) return false;
    // An offset of -1 means start at the handle's current position instead of seeking.
    if (offset == -1) {
        offset = file_position(handle);
        if (offset < 0) return false;
    } else if (!file_seek(handle, offset)) {
        return false;
    }
    start_offset = chunk_start = chunk_end = offset;
    end_or_error = false;
    return true;
}

int RecordReader::read_chunk(int max_records) {
    if (end_or_error || !buffer) return 0;
    // Whole records that fit in the buffer, lowered by a non-negative max_records; a negative
    // value sets no limit. Example: buffer 1024 and record 100 give 10.
    int fit = buffer_size / record_size;
    if (max_records >= 0 && max_records < fit) fit = max_records;
    if (fit == 0) return 0;
    int64_t want = int64_t(fit) * record_size;
    int64_t got = file_read(file, buffer, want);
    if (got <= 0) {
        end_or_error = true;
        return 0;
    }
    // A cut record at the end of the file is not a record.
    int records = int(got / record_size);
    // Example: record 100 and got 250 give 2 records; the 50 trailing bytes are consumed from the
    // file but dropped.
    if (records == 0) {
        end_or_error = true;
        return 0;
    }
    // Each chunk starts where the last one ended, so chunk_start and chunk_end track the file
    // offsets of the buffered records.
    chunk_start = chunk_end;
    chunk_end = chunk_start + int64_t(records) * record_size;
    return records;
}

// Zero-based number of the current chunk's first record, counted from the open offset.
int64_t RecordReader::chunk_index() const { return (chunk_start - start_offset) / record_size; }
