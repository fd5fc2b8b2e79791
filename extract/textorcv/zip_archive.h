// A ZIP container (Office Open XML, OpenDocument, EPUB) read through minizip, with
// limits against zip bombs: no entry may inflate to more than kZipMaxEntryBytes, and
// all entries read from one archive together to no more than kZipMaxArchiveBytes. The
// limits count the bytes really inflated, not the sizes the headers claim; an entry
// whose header already claims too much is refused before a byte is inflated.
#pragma once

#include <cstdint>

#include "core/buffers.h"
#include "extract/textorcv/string_pool.h"

constexpr int64_t kZipMaxEntryBytes = 64ll << 20;
constexpr int64_t kZipMaxArchiveBytes = 256ll << 20;
constexpr int kZipMaxEntries = 100000;

class ZipArchive {
public:
    // Receives inflated bytes in order; returning false stops the entry early (the
    // reader has what it needs), which is not a failure.
    using ChunkFn = bool (*)(void* context, const uint8_t* data, int length);

    ZipArchive() = default;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    virtual ~ZipArchive() { close(); }

    // Opens the archive and lists its entries. False when the file cannot be opened,
    // is not a ZIP archive, or its directory is damaged or too large.
    bool open(const wchar_t* path);
    void close();

    int count() const { return entries_.count; }
    // The stored name (UTF-8 or the archive's own code page), zero-terminated.
    const char* name(int entry) const { return names_.at(entries_[entry].name_offset); }
    // The entry of that name, compared without regard to ASCII case; -1 when absent.
    int find(const char* name) const;

    // Inflates one entry into chunk(). False when the entry is encrypted or damaged
    // (bad data, a wrong CRC, fewer bytes than its header claims) or breaks a limit.
    bool read(int entry, ChunkFn chunk, void* context);
    // The whole entry in a new heap block with a zero byte after it (free() it).
    bool read_all(int entry, uint8_t** data, int* length);

    // A limit was broken: the archive is refused as a zip bomb.
    bool refused() const { return refused_; }

private:
    struct Entry {
        int name_offset;
        uint64_t size;
        uint64_t pos_in_directory;
        uint64_t directory_index;
        bool encrypted;
    };
    void* zip_ = nullptr;
    GrowArray<Entry> entries_{0, 64};
    StringPool names_;
    int64_t inflated_ = 0;
    bool refused_ = false;
};
