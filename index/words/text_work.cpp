/*
 * TextWorkWriter appends texts behind the reserved directory area through a buffered writer and
 * keeps the directory in memory until finish writes the count and directory at offset 0 and closes
 * the file. A failure in create or finish abandons, which closes the file and deletes it.
 * read_text_work turns a mapped image back into documents whose text pointers lie inside that
 * image.
 */
#include "index/words/text_work.h"

#include <windows.h>

#include <cstdlib>

#include "core/text.h"
#include "index/byte_order.h"

namespace {

constexpr int kTextWorkBuffer = 256 * 1024;

}  // namespace

TextWorkWriter::~TextWorkWriter() {
    abandon();
    std::free(directory_);
}

bool TextWorkWriter::create(const wchar_t* path) {
    abandon();
    // The path must fit whole in path_, or nothing is opened.
    if (text_copy_n(path_, kPathUnits, path) != text_length(path)) return false;
    // The directory block, with room for every possible entry, is allocated once and reused by
    // later files.
    if (!directory_) directory_ = static_cast<uint8_t*>(std::malloc(size_t(kTextWorkMaxDocuments) * kTextWorkEntryBytes));
    if (!directory_ || !file_.open(open_access_security(), path_, FileHandle::kReadWrite, true)) {
        path_[0] = 0;
        return false;
    }
    count = 0;
    failed_ = !file_seek(file_.handle, kTextWorkTextsOffset) || !writer_.open(file_.handle, kTextWorkBuffer);
    position_ = kTextWorkTextsOffset;
    if (failed_) abandon();
    return !failed_;
}

bool TextWorkWriter::add(int32_t record, const wchar_t* text, int length) {
    if (!file_.is_open() || failed_ || count >= kTextWorkMaxDocuments || length < 0) return false;
    int64_t bytes = int64_t(length) * 2;
    // Text offsets are stored as u32, so the texts must end within 4 GiB; this refusal leaves
    // failed_ unset.
    if (position_ + bytes > int64_t(0xFFFFFFFF)) return false;
    if (!writer_.write(text, int(bytes))) {
        failed_ = true;
        return false;
    }
    uint8_t* e = directory_ + size_t(count) * kTextWorkEntryBytes;
    put_le32(e, uint32_t(record));
    put_le32(e + 4, uint32_t(position_));
    put_le32(e + 8, uint32_t(length));
    position_ += bytes;
    ++count;
    return true;
}

bool TextWorkWriter::finish() {
    uint8_t n[4];
    put_le32(n, uint32_t(count));
    bool ok = file_.is_open() && !failed_ && writer_.flush() && file_write_at(file_.handle, 0, n, 4) &&
              file_write_at(file_.handle, 4, directory_, int64_t(count) * kTextWorkEntryBytes);
    if (!ok) {
        abandon();
        return false;
    }
    // The flush above put every text in the file before the front was written; with the file
    // closed and path_ cleared, the later abandon in the destructor leaves the finished file in
    // place.
    file_.close();
    path_[0] = 0;
    return true;
}

void TextWorkWriter::abandon() {
    bool had = file_.is_open();
    file_.close();
    if (had && path_[0]) DeleteFileW(path_);
    path_[0] = 0;
    count = 0;
}

int read_text_work(const uint8_t* image, int64_t size, GrowArray<TextWorkDocument>* docs) {
    docs->count = 0;
    if (!image || size < 4) return -1;
    uint32_t n = get_le32(image);
    if (n > uint32_t(kTextWorkMaxDocuments) || 4 + int64_t(n) * kTextWorkEntryBytes > size) return -1;
    if (!docs->reserve(int(n) + 1)) return -1;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = image + 4 + int64_t(i) * kTextWorkEntryBytes;
        uint32_t offset = get_le32(e + 4), length = get_le32(e + 8);
        // An offset that is odd, lies inside the directory area or lets its text run past the end
        // marks the file damaged; docs->count then stays 0, since it is set only after every entry
        // passes.
        if (offset < kTextWorkTextsOffset || offset % 2 != 0 || int64_t(offset) + int64_t(length) * 2 > size)
            return -1;
        docs->data[i] = {int32_t(get_le32(e)), reinterpret_cast<const wchar_t*>(image + offset), int(length)};
    }
    docs->count = int(n);
    return int(n);
}
