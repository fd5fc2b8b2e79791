/*
 * Appends, reads, measures and releases entries of the text cache through a file handle. Every
 * access to an existing entry goes through read_head, which checks the entry against the file size
 * before any of its bytes are used. Appending always writes at the current end of the file and
 * reports that offset; releasing only adds the entry's size to the dead-byte count at offset 0 and
 * leaves its bytes where they are.
 */
#include "index/words/text_cache.h"

#include <cstdlib>
#include <cstring>

#include "core/buffers.h"
#include "core/compress.h"
#include "core/files.h"
#include "index/byte_order.h"
#include "index/scramble.h"

namespace {

constexpr uint8_t kCompressed = 0x01;

struct EntryHead {
    bool compressed = false;
    uint32_t stored = 0;
    uint32_t plain = 0;   // uncompressed bytes
    int head_bytes = 0;
};

// Reads and checks an entry head: the stored bytes must lie inside the file and the
// text must be whole UTF-16 units of a sane length.
bool read_head(HANDLE file, int32_t offset, EntryHead* head) {
    // An entry cannot start inside the 4-byte header.
    if (offset < kTextCacheHeaderBytes) return false;
    int64_t size = file_size(file);
    uint8_t bytes[9];
    if (size < 0 || offset >= size) return false;
    // The head is 5 bytes, or 9 when compressed; near the end of the file fewer are read, and
    // fewer than 5 means damage.
    int available = int(size - offset < 9 ? size - offset : 9);
    if (available < 5 || !file_read_at(file, offset, bytes, available)) return false;
    head->compressed = (bytes[0] & kCompressed) != 0;
    head->stored = get_le32(bytes + 1);
    head->head_bytes = 5;
    if (head->compressed) {
        if (available < 9) return false;
        head->plain = get_le32(bytes + 5);
        head->head_bytes = 9;
    } else {
        head->plain = head->stored;
    }
    // The plain length must be whole UTF-16 units within the maximum; an uncompressed entry stores
    // exactly its plain bytes.
    if (head->plain % 2 != 0 || head->plain > uint32_t(2 * kTextCacheMaxUnits)) return false;
    if (!head->compressed && head->stored != head->plain) return false;
    // The whole entry must end inside the file: an uncompressed 10-unit text at offset 4 has a
    // 5-byte head and 20 stored bytes, so the file needs at least 29 bytes.
    return int64_t(offset) + head->head_bytes + int64_t(head->stored) <= size;
}

}  // namespace

bool text_cache_append(HANDLE file, const wchar_t* text, int length, int32_t* offset) {
    if (!file || !text || length < 0 || length > kTextCacheMaxUnits) return false;
    int64_t end = file_size(file);
    if (end < kTextCacheHeaderBytes) return false;
    int plain_bytes = 2 * length;

    HeapPtr compressed;
    int compressed_size = 0;
    if (length >= kTextCacheMinCompress) {
        uint8_t* out = nullptr;
        if (deflate_block(reinterpret_cast<const uint8_t*>(text), plain_bytes, &out, &compressed_size)) {
            compressed.reset(out);
            // A deflated result no smaller than the text is dropped, and the text is stored
            // scrambled instead.
            if (compressed_size >= plain_bytes) compressed.reset();
        }
    }
    bool is_compressed = compressed.ptr != nullptr;
    int stored = is_compressed ? compressed_size : plain_bytes;
    int head_bytes = is_compressed ? 9 : 5;
    // Using >= keeps the file end below 2 GiB, so every entry offset fits the int32 field.
    if (end + head_bytes + stored >= kTextCacheLimit) return false;

    HeapPtr entry(std::malloc(size_t(head_bytes) + size_t(stored) + 1));
    if (!entry.ptr) return false;
    uint8_t* e = entry.as<uint8_t>();
    e[0] = is_compressed ? kCompressed : 0;
    put_le32(e + 1, uint32_t(stored));
    if (is_compressed) {
        put_le32(e + 5, uint32_t(plain_bytes));
        std::memcpy(e + 9, compressed.ptr, size_t(stored));
    } else {
        scramble_text_to(text, length, e + 5);
    }
    if (!file_write_at(file, end, e, head_bytes + stored)) {
        // Leave no half entry behind.
        if (file_seek(file, end)) SetEndOfFile(file);
        return false;
    }
    *offset = int32_t(end);
    return true;
}

bool text_cache_read(HANDLE file, int32_t offset, wchar_t* buffer, int capacity, int* length) {
    *length = 0;
    EntryHead head;
    if (!file || !buffer || capacity <= 0 || !read_head(file, offset, &head)) return false;
    HeapPtr stored(std::malloc(size_t(head.stored) + 1));
    // The stored bytes are read whole even when only a prefix of the text is returned.
    if (!stored.ptr || !file_read_at(file, int64_t(offset) + head.head_bytes, stored.ptr, head.stored)) return false;
    int units = int(head.plain / 2);
    // The text is cut at capacity: 10 stored units with capacity 4 yield 4 units and no
    // terminator, since the buffer has no room left.
    int take = units < capacity ? units : capacity;
    if (head.compressed) {
        // Only the units that fit are inflated, straight into the caller's buffer.
        if (take > 0 && !inflate_prefix(stored.as<uint8_t>(), int(head.stored), int(head.plain),
                                        reinterpret_cast<uint8_t*>(buffer), take * 2))
            return false;
    } else {
        unscramble_text_from(stored.as<uint8_t>(), take, buffer);
    }
    if (take < capacity) buffer[take] = 0;
    *length = take;
    return true;
}

int64_t text_cache_entry_size(HANDLE file, int32_t offset) {
    EntryHead head;
    if (!file || !read_head(file, offset, &head)) return -1;
    return head.head_bytes + int64_t(head.stored);
}

bool text_cache_release(HANDLE file, int32_t offset) {
    int64_t bytes = text_cache_entry_size(file, offset);
    uint8_t header[4];
    if (bytes < 0 || !file_read_at(file, 0, header, 4)) return false;
    // The dead count saturates at 0xFFFFFFFF instead of wrapping.
    uint64_t dead = uint64_t(get_le32(header)) + uint64_t(bytes);
    put_le32(header, dead > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(dead));
    return file_write_at(file, 0, header, 4);
}

int64_t text_cache_dead_bytes(HANDLE file) {
    uint8_t header[4];
    if (!file || !file_read_at(file, 0, header, 4)) return -1;
    return get_le32(header);
}
