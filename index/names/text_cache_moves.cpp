// The moves file of a text-cache compaction (text_cache_moves.h).
#include "index/names/text_cache_moves.h"

#include <cstring>

#include "core/buffers.h"
#include "core/files.h"
#include "index/byte_order.h"
#include "index/drive_files.h"
#include "index/names/name_records.h"
#include "index/work_file.h"

namespace {

constexpr uint8_t kMagic[4] = {'K', 'X', 'T', 'M'};
constexpr int kHeadBytes = 8;
constexpr int kFieldBytes = 12;
// This bound keeps kHeadBytes + count * 12 + 4 within an int, the size type the buffers use.
constexpr int kMaxMoves = 0x7FFFFFF0 / kFieldBytes;

uint32_t fnv1a(const uint8_t* bytes, int64_t length) {
    uint32_t h = 2166136261u;
    for (int64_t i = 0; i < length; ++i) h = (h ^ bytes[i]) * 16777619u;
    return h;
}

void put_le64(uint8_t* p, uint64_t v) {
    put_le32(p, uint32_t(v));
    put_le32(p + 4, uint32_t(v >> 32));
}

uint64_t get_le64(const uint8_t* p) { return uint64_t(get_le32(p)) | (uint64_t(get_le32(p + 4)) << 32); }

// The moves file read whole into bytes: 1 read and checked, 0 absent, -1 damaged.
int read_moves(const wchar_t* folder, ByteBuffer* bytes, int* count) {
    WideString path;
    if (!path.join_path(folder, kTextMovesFile)) return -1;
    if (!path_exists(path.c_str())) return 0;
    FileHandle file;
    if (!file.open(nullptr, path.c_str(), FileHandle::kRead)) return -1;
    int64_t size = file_size(file.handle);
    // The size is bounded before the buffer is allocated: at least head plus hash, at most the
    // largest valid file.
    if (size < kHeadBytes + 4 || size > kHeadBytes + 4 + int64_t(kMaxMoves) * kFieldBytes) return -1;
    if (!bytes->set_capacity(int(size)) || !file_read_at(file.handle, 0, bytes->data, size)) return -1;
    const uint8_t* b = bytes->data;
    uint32_t n = get_le32(b + 4);
    // The size must be exactly 8 + 12n + 4: n = 2 gives 36 bytes. The hash covers every byte
    // before the last four.
    if (std::memcmp(b, kMagic, 4) != 0 || int64_t(n) * kFieldBytes + kHeadBytes + 4 != size ||
        get_le32(b + size - 4) != fnv1a(b, size - 4))
        return -1;
    *count = int(n);
    return 1;
}

void delete_in(const wchar_t* folder, const wchar_t* name) {
    WideString path;
    if (path.join_path(folder, name)) DeleteFileW(path.c_str());
}

}  // namespace

bool write_text_moves(const wchar_t* folder, const StoreField* fields, int count) {
    if (count < 0 || count > kMaxMoves) return false;
    ByteBuffer bytes;
    int size = kHeadBytes + count * kFieldBytes + 4;
    if (!bytes.set_capacity(size)) return false;
    uint8_t* at = bytes.data;
    std::memcpy(at, kMagic, 4);
    put_le32(at + 4, uint32_t(count));
    at += kHeadBytes;
    for (int i = 0; i < count; ++i, at += kFieldBytes) {
        put_le64(at, uint64_t(fields[i].pos));
        put_le32(at + 8, uint32_t(fields[i].value));
    }
    // The hash covers the magic, the count and every field.
    put_le32(at, fnv1a(bytes.data, size - 4));
    WorkFile work;
    // The work file is committed by replacing the final name, so the moves file is either whole or
    // absent.
    return work.create(folder, kTextMovesWorkFile, kTextMovesFile) && work.write(bytes.data, size) && work.commit();
}

bool finish_text_moves(const wchar_t* folder, HANDLE name_store) {
    ByteBuffer bytes;
    int count = 0;
    int state = read_moves(folder, &bytes, &count);
    // 0 means no moves file and -1 a damaged one. Either way, no field has changed yet.
    if (state <= 0) {
        // Nothing changed yet: the compaction's leftovers go.
        delete_in(folder, kTextCacheWorkFile);
        if (state < 0) delete_text_moves(folder);
        return true;
    }
    const uint8_t* at = bytes.data + kHeadBytes;
    // Every field is rewritten even if some were already written, so a finish cut short and run
    // again ends in the same state.
    for (int i = 0; i < count; ++i, at += kFieldBytes)
        if (!write_field32(name_store, int64_t(get_le64(at)), int32_t(get_le32(at + 8)))) return false;
    WideString work, final;
    if (!work.join_path(folder, kTextCacheWorkFile) || !final.join_path(folder, kTextCacheFile)) return false;
    // If the work file is gone, the cache was already replaced on an earlier run.
    if (path_exists(work.c_str()) && !replace_file(work.c_str(), final.c_str())) return false;
    // Deleted last, so a kill before this point leaves the moves to be replayed.
    delete_text_moves(folder);
    return true;
}

void delete_text_moves(const wchar_t* folder) { delete_in(folder, kTextMovesFile); }
