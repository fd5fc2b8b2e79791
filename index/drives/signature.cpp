/*
 * Encodes, decodes, writes and reads a drive folder's signature file. The write path turns the
 * drive's options into flags, encodes them with the three volume texts, and writes through a work
 * file that replaces the signature. The read path reads a size-capped file and decodes it with
 * strict bounds checks. It then moves the decoded texts into the drive record, freeing the
 * record's old ones.
 */
#include "index/drives/signature.h"

#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "core/text.h"
#include "index/byte_order.h"
#include "index/drives/drive_index.h"
#include "index/scramble.h"
#include "index/work_file.h"

namespace {

// No valid signature comes near this size: three texts of at most 0x7FFF units.
constexpr int64_t kMaxSignatureBytes = 6 + 3 * (2 * (int64_t(kMaxSignatureText) + 1) + 2);

// Appends length, then the scrambled text with its terminator (nothing more for an
// empty text). Null when memory runs out.
uint8_t* put_text(uint8_t* at, const wchar_t* text, int length) {
    put_le16(at, uint16_t(length));
    at += 2;
    if (length == 0) return at;
    // The text is copied so that a terminator can be appended, because the stored form scrambles
    // length + 1 units.
    HeapPtr copy(std::malloc(sizeof(wchar_t) * (length + 1)));
    if (!copy.ptr) return nullptr;
    std::memcpy(copy.ptr, text, sizeof(wchar_t) * length);
    copy.as<wchar_t>()[length] = 0;
    scramble_text_to(copy.as<wchar_t>(), length + 1, at);
    return at + 2 * (length + 1);
}

// Reads one length-prefixed text at *pos into *out (null for length 0).
// 1 read, 0 malformed, -1 out of memory.
int get_text(const uint8_t* bytes, int64_t length, int64_t* pos, bool must_be_present, wchar_t** out) {
    *out = nullptr;
    if (*pos + 2 > length) return 0;
    // Read as signed, so any length above 0x7FFF becomes negative and is rejected.
    int16_t n = int16_t(get_le16(bytes + *pos));
    *pos += 2;
    if (n < 0 || (must_be_present && n == 0)) return 0;
    if (n == 0) return 1;
    // The stored text includes its terminator: for n = 5 that is 12 bytes.
    int64_t bytes_needed = 2 * (int64_t(n) + 1);
    if (*pos + bytes_needed > length) return 0;
    auto* text = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * (n + 1)));
    if (!text) return -1;
    unscramble_text_from(bytes + *pos, n + 1, text);
    // The terminator is forced rather than taken from the unscrambled file bytes.
    text[n] = 0;
    *pos += bytes_needed;
    *out = text;
    return 1;
}

// Flags are stored as "off" bits, so a drive with every option on stores 0.
uint16_t drive_flags(const DriveIndex* drive) {
    uint16_t flags = 0;
    if (!drive->index_names) flags |= kSignatureNamesOff;
    if (!drive->index_content) flags |= kSignatureContentOff;
    if (drive->reserved_flag) flags |= kSignatureReserved;
    return flags;
}

}  // namespace

void SignatureContent::clear() {
    std::free(guid_name);
    std::free(label);
    std::free(friendly_name);
    *this = SignatureContent{};
}

bool encode_signature(uint16_t flags, const wchar_t* guid_name, const wchar_t* label, const wchar_t* friendly_name,
                      ByteBuffer* out, int* length) {
    *length = 0;
    // The GUID name is required. Label and friendly name may be empty or null.
    int n1 = text_length(guid_name), n2 = text_length(label), n3 = text_length(friendly_name);
    if (n1 == 0 || n1 > kMaxSignatureText || n2 > kMaxSignatureText || n3 > kMaxSignatureText) return false;
    auto text_bytes = [](int n) { return n == 0 ? 0 : 2 * (n + 1); };
    // Worked example: a 48-unit GUID with no label and no friendly name gives 6 + 98 + 2 + 0 + 2 +
    // 0 = 108 bytes. The 6 covers version, flags and n1.
    int total = 6 + text_bytes(n1) + 2 + text_bytes(n2) + 2 + text_bytes(n3);
    if (!out->set_capacity(total)) return false;
    uint8_t* at = out->data;
    put_le16(at, kSignatureVersion);
    // Bits outside the three known flags are never written.
    put_le16(at + 2, uint16_t(flags & (kSignatureNamesOff | kSignatureContentOff | kSignatureReserved)));
    at = put_text(at + 4, guid_name, n1);
    if (at) at = put_text(at, label, n2);
    if (at) at = put_text(at, friendly_name, n3);
    // put_text returns null only when its copy cannot be allocated.
    if (!at) return false;
    *length = int(at - out->data);
    return true;
}

int decode_signature(const uint8_t* bytes, int64_t length, SignatureContent* content) {
    content->clear();
    // The result is cleared before any check, so a failed decode always leaves content empty.
    if (!bytes || length < 4 || get_le16(bytes) != kSignatureVersion) return 0;
    SignatureContent c;
    c.flags = get_le16(bytes + 2);
    int64_t pos = 4;
    int status = get_text(bytes, length, &pos, true, &c.guid_name);
    if (status == 1) status = get_text(bytes, length, &pos, false, &c.label);
    if (status == 1) status = get_text(bytes, length, &pos, false, &c.friendly_name);
    // Frees any texts already decoded before a later one failed or was malformed.
    if (status != 1) {
        c.clear();
        return status;
    }
    *content = c;
    return 1;
}

bool write_signature(DriveIndex* drive) {
    if (!drive->has_folder()) return false;
    ByteBuffer bytes;
    int length = 0;
    if (!encode_signature(drive_flags(drive), drive->volume.guid_name, drive->volume.label,
                          drive->volume.friendly_name, &bytes, &length))
        return false;
    WorkFile work;
    // The bytes go to the work file first, and commit replaces the signature with it.
    return work.create(drive->folder_path.c_str(), kSignatureWorkFile, kSignatureFile) &&
           work.write(bytes.data, length) && work.commit();
}

int read_signature_status(DriveIndex* drive, bool delete_when_bad) {
    wchar_t path[kPathUnits];
    // A path that cannot be formed counts as unreadable, not missing.
    if (!drive->file_path(kSignatureFile, path)) return -2;
    if (!path_exists(path)) return 0;
    FileBytes file;
    // The read is capped at kMaxSignatureBytes, a size no valid signature reaches, and a failed
    // read reports -2.
    if (!file.read(path, kMaxSignatureBytes)) return -2;
    SignatureContent content;
    int status = decode_signature(file.data, file.length, &content);
    // Out of memory is reported as unreadable, and the file is not deleted.
    if (status < 0) return -2;
    if (status == 0) {
        if (delete_when_bad) DeleteFileW(path);
        return -1;
    }
    drive->index_names = (content.flags & kSignatureNamesOff) == 0;
    drive->index_content = (content.flags & kSignatureContentOff) == 0;
    drive->reserved_flag = (content.flags & kSignatureReserved) != 0;
    // The record's old texts are freed before the decoded ones are adopted, so each text has one
    // owner.
    std::free(drive->volume.guid_name);
    std::free(drive->volume.label);
    std::free(drive->volume.friendly_name);
    drive->volume.guid_name = content.guid_name;
    drive->volume.label = content.label;
    drive->volume.friendly_name = content.friendly_name;
    content = SignatureContent{};  // the texts now belong to the record
    return 1;
}

// Collapses the status to success only. Missing, malformed and unreadable all give false.
bool read_signature(DriveIndex* drive, bool delete_when_bad) { return read_signature_status(drive, delete_when_bad) == 1; }
