/*
 * Opens a ZIP archive through minizip with wide-path Windows file functions and lists its entries
 * once, as names and directory positions. Entries are then inflated on demand. close resets
 * everything, including the inflated-byte count and refused flag, so the limits apply per opening.
 * read jumps to an entry's stored position and streams 64 KiB chunks to a callback, counting the
 * bytes really inflated against the limits. read_all builds a zero-terminated heap copy on top of
 * read through collect.
 */
#include "extract/textorcv/zip_archive.h"

#include <cstdlib>
#include <cstring>

#include "core/text.h"

#include <windows.h>

// unzip.h brings zlib's declarations, which iowin32.h needs before it.
extern "C" {
#include "minizip/unzip.h"
#include "minizip/iowin32.h"
}

namespace {

// Equal only when both strings end together: "a" and "ab" differ.
bool names_equal_nocase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (to_lower_ascii_a(*a) != to_lower_ascii_a(*b)) return false;
    }
    return *a == *b;
}

}  // namespace

bool ZipArchive::open(const wchar_t* path) {
    close();
    zlib_filefunc64_def functions;
    fill_win32_filefunc64W(&functions);
    zip_ = unzOpen2_64(path, &functions);
    if (!zip_) return false;

    unz_global_info64 global;
    // A directory that counts more than kZipMaxEntries entries is refused before any entry is
    // listed.
    if (unzGetGlobalInfo64(zip_, &global) != UNZ_OK || global.number_entry > uint64_t(kZipMaxEntries)) {
        close();
        return false;
    }
    char name[1024];
    int status = unzGoToFirstFile(zip_);
    while (status == UNZ_OK) {
        unz_file_info64 info;
        // A break at any step leaves status at UNZ_OK, which the check after the loop treats as
        // failure.
        if (unzGetCurrentFileInfo64(zip_, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        if (entries_.count >= kZipMaxEntries) break;
        unz64_file_pos pos;
        if (unzGetFilePos64(zip_, &pos) != UNZ_OK) break;
        const int offset = names_.add(name);
        if (offset < 0) break;
        // Bit 0 of the general-purpose flags marks an encrypted entry.
        Entry entry = {offset, info.uncompressed_size, pos.pos_in_zip_directory, pos.num_of_file,
                       (info.flag & 1) != 0};
        entries_.step = entries_.count / 4 + 64;
        if (!entries_.add(entry)) break;
        status = unzGoToNextFile(zip_);
    }
    if (status != UNZ_END_OF_LIST_OF_FILE) {   // a damaged directory or a failed allocation
        close();
        return false;
    }
    return true;
}

void ZipArchive::close() {
    if (zip_) unzClose(zip_);
    zip_ = nullptr;
    entries_.free_all();
    names_.clear();
    inflated_ = 0;
    refused_ = false;
}

int ZipArchive::find(const char* name) const {
    for (int i = 0; i < entries_.count; ++i) {
        if (names_equal_nocase(this->name(i), name)) return i;
    }
    return -1;
}

bool ZipArchive::read(int entry, ChunkFn chunk, void* context) {
    if (!zip_ || entry < 0 || entry >= entries_.count) return false;
    const Entry& e = entries_[entry];
    if (e.encrypted) return false;
    // A header claiming 100 MiB exceeds the 64 MiB entry limit, so it is refused with nothing
    // inflated.
    if (int64_t(e.size) > kZipMaxEntryBytes || inflated_ + int64_t(e.size) > kZipMaxArchiveBytes) {
        refused_ = true;
        return false;
    }
    unz64_file_pos pos = {e.pos_in_directory, e.directory_index};
    // Seeking by the stored directory position avoids walking the directory from the start on each
    // read.
    if (unzGoToFilePos64(zip_, &pos) != UNZ_OK || unzOpenCurrentFile(zip_) != UNZ_OK) return false;

    static constexpr int kChunk = 64 * 1024;
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(kChunk));
    bool ok = buffer != nullptr;
    bool stopped = false;
    int64_t total = 0;
    while (ok) {
        const int n = unzReadCurrentFile(zip_, buffer, kChunk);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        total += n;
        inflated_ += n;
        // The header's size is only a claim: the bytes really inflated are what count.
        if (total > kZipMaxEntryBytes || inflated_ > kZipMaxArchiveBytes) {
            refused_ = true;
            ok = false;
            break;
        }
        if (!chunk(context, buffer, n)) {
            stopped = true;
            break;
        }
    }
    std::free(buffer);
    // Closing checks the CRC once the whole entry was read.
    const int closed = unzCloseCurrentFile(zip_);
    // The CRC and size checks apply only to an entry read to its end; a stop by the callback keeps
    // ok true whatever closing a partly read entry reports.
    if (ok && !stopped && (closed != UNZ_OK || uint64_t(total) != e.size)) ok = false;
    return ok;
}

namespace {

struct Collected {
    uint8_t* data = nullptr;
    int64_t length = 0;
    int64_t capacity = 0;
};

bool collect(void* context, const uint8_t* data, int length) {
    Collected* c = static_cast<Collected*>(context);
    // The +1 keeps room for the zero byte that read_all writes after the data.
    if (c->length + length + 1 > c->capacity) {
        // From capacity 0, a 64 KiB chunk asks for (65536 + 1) * 2 = 131074 bytes.
        int64_t capacity = (c->capacity + length + 1) * 2;
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(c->data, size_t(capacity)));
        if (!grown) return false;
        c->data = grown;
        c->capacity = capacity;
    }
    std::memcpy(c->data + c->length, data, size_t(length));
    c->length += length;
    return true;
}

}  // namespace

bool ZipArchive::read_all(int entry, uint8_t** data, int* length) {
    if (!data || !length || entry < 0 || entry >= entries_.count) return false;
    Collected c;
    const int64_t claimed = int64_t(entries_[entry].size);
    // For a claim within the limit, one block of claim + 1 bytes is reserved, so collect normally
    // never reallocates; a larger claim is refused by read anyway.
    if (claimed <= kZipMaxEntryBytes) {
        c.capacity = claimed + 1;
        c.data = static_cast<uint8_t*>(std::malloc(size_t(c.capacity)));
        if (!c.data) return false;
    }
    // collect() refuses only when an allocation fails; then the entry is short.
    const uint8_t none = 0;
    // Comparing with the claim catches the short entry that a failed allocation leaves, since read
    // reports that stop as success. The empty collect makes sure one byte past the data exists for
    // the zero written below.
    if (!read(entry, collect, &c) || c.length != claimed || !collect(&c, &none, 0)) {
        std::free(c.data);
        return false;
    }
    c.data[c.length] = 0;
    *data = c.data;
    *length = int(c.length);
    return true;
}
