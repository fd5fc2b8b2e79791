// The drive signature "sig.dat": which volume a drive folder belongs to and the
// drive's index options. Little-endian:
//   0  2        version, always 1
//   2  2        flags: bit 0 index names off, bit 1 index content off, bit 2 the
//               reserved flag; other bits 0
//   4  2        n1 = length in units of the volume GUID name (greater than 0)
//   6  2*n1+2   the volume GUID name and its terminator, scrambled (index/scramble.h)
//   .. 2        n2 = length of the volume label (0: none)
//   .. 2*n2+2   the label and its terminator, scrambled; absent when n2 = 0
//   .. 2        n3 = length of the friendly device name (0: none)
//   .. 2*n3+2   the friendly name and its terminator, scrambled; absent when n3 = 0
// The lengths are signed 16-bit values. A reader accepts the file only when it is at
// least 4 bytes long, the version is 1, n1 > 0, n2 and n3 are not negative and every
// declared string with its terminator lies inside the file.
// Written as "tmp-sig.dat", then replacing "sig.dat" (index/work_file.h).
#pragma once

#include <cstdint>

#include "core/buffers.h"
#include "index/drive_files.h"


constexpr uint16_t kSignatureVersion = 1;
constexpr uint16_t kSignatureNamesOff = 0x01;
constexpr uint16_t kSignatureContentOff = 0x02;
constexpr uint16_t kSignatureReserved = 0x04;
// The longest text a signature can hold (its length is a signed 16-bit value).
constexpr int kMaxSignatureText = 0x7FFF;

// The content of a signature; texts are heap blocks (malloc) owned by the decoder's
// caller, null when empty.
struct SignatureContent {
    uint16_t flags = 0;
    wchar_t* guid_name = nullptr;
    wchar_t* label = nullptr;
    wchar_t* friendly_name = nullptr;

    void clear();
};

// Encodes a signature into out (cleared first). False when the GUID name is empty,
// a text is longer than kMaxSignatureText, or memory runs out.
bool encode_signature(uint16_t flags, const wchar_t* guid_name, const wchar_t* label, const wchar_t* friendly_name,
                      ByteBuffer* out, int* length);
// Decodes and checks a stored signature: 1 valid, 0 malformed, -1 out of memory
// (content left empty unless valid).
int decode_signature(const uint8_t* bytes, int64_t length, SignatureContent* content);

class DriveIndex;
// Writes the drive's signature into its folder from its options and volume identity.
bool write_signature(DriveIndex* drive);
// Reads the drive's signature: on success the options and the three texts replace
// the record's. A missing or malformed file fails; with delete_when_bad a malformed
// one is deleted.
bool read_signature(DriveIndex* drive, bool delete_when_bad);
// 1 read, 0 missing, -1 malformed (deleted with delete_when_bad), -2 unreadable.
int read_signature_status(DriveIndex* drive, bool delete_when_bad);
