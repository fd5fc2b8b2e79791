/*
 * Tests the signature file that records a drive's volume identity and index flags:
 * encode_signature and decode_signature on raw bytes, and write_signature and read_signature on
 * sig.dat in a scratch folder. The layout the tests pin down is a 16-bit version and 16-bit flags,
 * then three texts, each led by a 16-bit character count read as signed and stored with a
 * terminating null. Decoding returns 1 on success and 0 on a malformed buffer, leaving guid_name
 * null. Writing goes through tmp-sig.dat, and reading deletes a damaged file only when asked.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "index/tests/drive_fixture.h"

using namespace drive_testing;

namespace {

// Returns the encoded bytes, or an empty string when encode_signature refuses.
std::string encode(uint16_t flags, const wchar_t* guid, const wchar_t* label, const wchar_t* friendly) {
    ByteBuffer bytes;
    int length = 0;
    if (!encode_signature(flags, guid, label, friendly, &bytes, &length)) return "";
    return std::string(reinterpret_cast<const char*>(bytes.data), size_t(length));
}

// The whole string, trailing bytes included, is passed as the buffer length.
int decode(const std::string& bytes, SignatureContent* content) {
    return decode_signature(reinterpret_cast<const uint8_t*>(bytes.data()), int64_t(bytes.size()), content);
}

// Writes v little-endian at byte offset at, to corrupt one field of an encoded file.
void put16(std::string* s, size_t at, uint16_t v) {
    (*s)[at] = char(v & 0xFF);
    (*s)[at + 1] = char(v >> 8);
}

}  // namespace

TEST(Signature, RoundTripKeepsFlagsAndTexts) {
    std::string bytes = encode(kSignatureContentOff | kSignatureReserved, L"\\\\?\\Volume{abc}\\", L"Data",
                               L"WD Disk \u00e9\u4e2d");
    ASSERT_FALSE(bytes.empty());
    // Version 1, the flags, then n1 = 16.
    EXPECT_EQ(bytes.substr(0, 6), std::string("\x01\x00\x06\x00\x10\x00", 6));
    // Every text is stored scrambled: the GUID name is not readable in the file.
    EXPECT_EQ(bytes.find("V\0o\0l\0u\0m\0e", 0), std::string::npos);
    // Each text keeps its null: the 16-character GUID + 1 is 34 bytes, then n2, the label Data + 1
    // is 10, then n3, and the 10-character friendly name + 1 is 22.
    EXPECT_EQ(bytes.size(), size_t(6 + 34 + 2 + 10 + 2 + 22));

    SignatureContent c;
    ASSERT_EQ(decode(bytes, &c), 1);
    EXPECT_EQ(c.flags, kSignatureContentOff | kSignatureReserved);
    EXPECT_STREQ(c.guid_name, L"\\\\?\\Volume{abc}\\");
    EXPECT_STREQ(c.label, L"Data");
    EXPECT_STREQ(c.friendly_name, L"WD Disk \u00e9\u4e2d");
    c.clear();
}

TEST(Signature, EmptyLabelAndFriendlyNameAreAbsentAndLoad) {
    std::string bytes = encode(0, L"\\\\?\\Volume{x}\\", nullptr, L"");
    // Only the GUID has text bytes, 14 characters + null = 15 units; the label and friendly name
    // leave just their 2-byte counts, an empty friendly name being stored like a null one.
    ASSERT_EQ(bytes.size(), size_t(6 + 2 * 15 + 2 + 2));
    SignatureContent c;
    ASSERT_EQ(decode(bytes, &c), 1);
    // Absent texts decode as nullptr, not as empty strings.
    EXPECT_EQ(c.label, nullptr);
    EXPECT_EQ(c.friendly_name, nullptr);
    c.clear();
}

TEST(Signature, WriterRefusesWhatNoReaderWouldAccept) {
    ByteBuffer bytes;
    int length = 0;
    // A null or empty GUID name is refused, and so is a text longer than kMaxSignatureText.
    EXPECT_FALSE(encode_signature(0, nullptr, L"x", nullptr, &bytes, &length));
    EXPECT_FALSE(encode_signature(0, L"", L"x", nullptr, &bytes, &length));
    std::wstring too_long(kMaxSignatureText + 1, L'a');
    EXPECT_FALSE(encode_signature(0, L"g", too_long.c_str(), nullptr, &bytes, &length));
}

TEST(Signature, MalformedFilesAreRejected) {
    const std::string good = encode(0, L"\\\\?\\Volume{x}\\", L"L", L"F");
    // n2 follows the 6-byte header and the 15-unit GUID, at 36; n3 follows n2 and the label L with
    // its null, 4 bytes more.
    const size_t n2_at = 6 + 2 * 15;
    const size_t n3_at = n2_at + 2 + 4;
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", ""});
    cases.push_back({"three bytes", good.substr(0, 3)});
    cases.push_back({"header only", good.substr(0, 4)});
    std::string s = good;
    put16(&s, 0, 2);
    cases.push_back({"version 2", s});
    s = good;
    put16(&s, 4, 0);
    cases.push_back({"empty GUID name", s});
    s = good;
    put16(&s, 4, 0x8000);
    cases.push_back({"negative n1", s});
    s = good;
    put16(&s, n2_at, 0xFFFF);
    cases.push_back({"negative n2", s});
    s = good;
    put16(&s, n3_at, 0xFFFE);
    cases.push_back({"negative n3", s});
    s = good;
    // F is stored as one character plus null, so a count of 2 asks for three units, one more than
    // the file holds.
    put16(&s, n3_at, 2);
    cases.push_back({"friendly name past the end", s});
    // The first cut keeps n2 and 2 of the label's 4 bytes; the second keeps one byte of n3.
    cases.push_back({"cut in the label", good.substr(0, n2_at + 4)});
    cases.push_back({"cut before n3", good.substr(0, n3_at + 1)});
    for (const Case& c : cases) {
        SignatureContent content;
        EXPECT_EQ(decode(c.bytes, &content), 0) << c.what;
        // A refused buffer leaves guid_name unset.
        EXPECT_EQ(content.guid_name, nullptr) << c.what;
    }
    // Bytes after the last text are no reason to refuse the file.
    SignatureContent content;
    EXPECT_EQ(decode(good + "junk", &content), 1);
    content.clear();
}

TEST(Signature, WriteReplacesAndReadFillsTheRecord) {
    ScratchDir dir;
    DriveIndex drive;
    drive.folder_name.assign(L"drv-0000");
    drive.folder_path.assign(dir.path().c_str());
    drive.index_names = true;
    drive.index_content = false;
    drive.reserved_flag = true;
    drive.volume = make_volume(L'T', L"\\\\?\\Volume{1}\\", L"Old");
    // The second write replaces the first, and no tmp-sig.dat is left afterwards.
    ASSERT_TRUE(write_signature(&drive));
    std::free(drive.volume.label);
    drive.volume.label = text_dup(L"New");
    ASSERT_TRUE(write_signature(&drive));
    EXPECT_FALSE(exists(dir.file(L"tmp-sig.dat")));

    DriveIndex loaded;
    loaded.folder_name.assign(L"drv-0000");
    loaded.folder_path.assign(dir.path().c_str());
    // Preset to the opposite values so the checks show they come from the file.
    loaded.index_names = false;
    loaded.index_content = true;
    ASSERT_TRUE(read_signature(&loaded, true));
    EXPECT_TRUE(loaded.index_names);
    EXPECT_FALSE(loaded.index_content);
    EXPECT_TRUE(loaded.reserved_flag);
    EXPECT_STREQ(loaded.volume.label, L"New");
    EXPECT_STREQ(loaded.volume.guid_name, L"\\\\?\\Volume{1}\\");
    EXPECT_EQ(loaded.volume.friendly_name, nullptr);
}

TEST(Signature, DamagedFileIsDeletedOnlyWhenAsked) {
    ScratchDir dir;
    // Version 1, flags 0 and n1 0: an empty GUID name, which decoding refuses.
    ASSERT_TRUE(testing_support::write_file(dir.file(L"sig.dat"), std::string("\x01\x00\x00\x00\x00\x00", 6)));
    DriveIndex drive;
    drive.folder_name.assign(L"drv-0000");
    drive.folder_path.assign(dir.path().c_str());
    // Without the delete flag the status is -1 and the file stays; read_signature with true
    // removes it, after which the status is 0.
    EXPECT_EQ(read_signature_status(&drive, false), -1);
    EXPECT_TRUE(exists(dir.file(L"sig.dat")));
    EXPECT_FALSE(read_signature(&drive, true));
    EXPECT_FALSE(exists(dir.file(L"sig.dat")));
    EXPECT_EQ(read_signature_status(&drive, true), 0);
}

TEST(Signature, FailedWriteKeepsTheOldFile) {
    ScratchDir dir;
    DriveIndex drive;
    drive.folder_name.assign(L"drv-0000");
    drive.folder_path.assign(dir.path().c_str());
    drive.volume = make_volume(L'T', L"\\\\?\\Volume{1}\\", L"Kept");
    ASSERT_TRUE(write_signature(&drive));
    std::string before = testing_support::read_file(dir.file(L"sig.dat"));
    // The work name is taken by a folder: the work file cannot be created.
    ASSERT_TRUE(CreateDirectoryW(dir.file(L"tmp-sig.dat").c_str(), nullptr));
    std::free(drive.volume.label);
    drive.volume.label = text_dup(L"Lost");
    EXPECT_FALSE(write_signature(&drive));
    // sig.dat keeps the bytes of the first write.
    EXPECT_EQ(testing_support::read_file(dir.file(L"sig.dat")), before);
}
