// Record formats: scrambling, extension rules, record encoding and parsing, varints.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/clock.h"
#include "index/names/extensions.h"
#include "index/names/name_records.h"
#include "index/scramble.h"
#include "index/tests/name_index_fixture.h"

using namespace name_index_testing;

// The in-place and copying scramble forms must produce the same bytes, and each unscramble form
// must restore the text; n counts the terminator.
TEST(Scramble, WideAndNarrowFormsRoundTripAndHideTheText) {
    const wchar_t text[] = L"Zo\u00e9 \u65e5\u672c\u8a9e \u0100\xff";
    int n = int(wcslen(text)) + 1;
    wchar_t copy[32];
    std::memcpy(copy, text, sizeof(wchar_t) * n);
    scramble_text(copy, n);
    EXPECT_NE(0, std::memcmp(copy, text, sizeof(wchar_t) * n));
    uint8_t stored[64];
    scramble_text_to(text, n, stored);
    EXPECT_EQ(0, std::memcmp(copy, stored, sizeof(wchar_t) * n)) << "in-place and copying forms agree";
    unscramble_text(copy, n);
    EXPECT_EQ(0, std::memcmp(copy, text, sizeof(wchar_t) * n));
    wchar_t back[32];
    unscramble_text_from(stored, n, back);
    EXPECT_EQ(0, std::memcmp(back, text, sizeof(wchar_t) * n));

    // One unit by the stated rule: low ^ k, high ^ low ^ k ^ m.
    wchar_t one = 0x1234;
    scramble_text(&one, 1);
    EXPECT_EQ(unsigned(0x34 ^ kScrambleKey[0]), unsigned(one) & 0xFF);
    EXPECT_EQ(unsigned(0x12 ^ 0x34 ^ kScrambleKey[0] ^ kScrambleMask), unsigned(one) >> 8);

    const wchar_t latin[] = L"caf\u00e9 na\u00efve";
    int m = int(wcslen(latin)) + 1;
    // fits_8_bit holds only when every unit is at most 0xFF, which is true of latin and false of
    // text.
    ASSERT_TRUE(fits_8_bit(latin, m));
    EXPECT_FALSE(fits_8_bit(text, n));
    uint8_t narrow[32];
    scramble_text_to_8bit(latin, m, narrow);
    EXPECT_EQ(uint8_t('c' ^ kScrambleKey8[0] ^ kScrambleMask8), narrow[0]);
    unscramble_8bit_to_text(narrow, m, back);
    EXPECT_EQ(0, std::memcmp(back, latin, sizeof(wchar_t) * m));
    // Applying scramble_bytes to the 8-bit output gives back the plain low bytes of the text, as
    // the loop checks byte by byte.
    scramble_bytes(narrow, m);
    for (int i = 0; i < m; ++i) EXPECT_EQ(uint8_t(latin[i]), narrow[i]);
}

// summary_extension takes the part after the last dot, lowers it and keeps up to three 8-bit units
// as the prefix; the cases fix when the exact flag is set.
TEST(Extensions, PrefixAndExactFlagFollowTheExtensionRules) {
    struct Case {
        const wchar_t* name;
        const char prefix[3];
        bool exact;
    } cases[] = {
        {L"a.b.txt", {'t', 'x', 't'}, true},      // the last dot counts
        {L".profile", {0, 0, 0}, true},           // 7 characters: no prefix, exact
        {L"readme", {0, 0, 0}, true},             // no extension
        {L"page.html", {'h', 't', 'm'}, false},   // 4 characters: prefix only
        {L"clip.MPEG4", {'m', 'p', 'e'}, false},  // 5 characters, lowered
        {L"photo.JPG", {'j', 'p', 'g'}, true},
        {L"x.c", {'c', 0, 0}, true},
        {L"trailing.", {0, 0, 0}, true},
        {L"a.\u00e9t\u00e9", {char(0xe9), 't', char(0xe9)}, true},
        {L"a.\u0101b", {0x01, 'b', 0}, false},    // a unit above 0xFF is cut, not exact
        {L"a.\u00c9\u0142", {char(0xc9), 0x42, 0}, false},
    };
    for (const Case& c : cases) {
        RecordSummary s;
        // kSummaryNamePending is set beforehand so the test can check summary_extension leaves
        // other flags alone.
        s.flags = kSummaryNamePending;
        summary_extension(c.name, int(wcslen(c.name)), &s);
        EXPECT_EQ(uint8_t(c.prefix[0]), s.prefix[0]) << c.name;
        EXPECT_EQ(uint8_t(c.prefix[1]), s.prefix[1]) << c.name;
        EXPECT_EQ(uint8_t(c.prefix[2]), s.prefix[2]) << c.name;
        EXPECT_EQ(c.exact, (s.flags & kSummaryExactExtension) != 0) << c.name;
        EXPECT_TRUE(s.flags & kSummaryNamePending) << "other flags stay: " << c.name;
    }
    const wchar_t* ext = nullptr;
    // A length of -1 is passed; a dot that comes before a backslash gives length 0 and a null
    // extension pointer.
    EXPECT_EQ(0, name_extension(L"dir.d\\file", -1, &ext)) << "a dot before a backslash is no extension";
    EXPECT_EQ(nullptr, ext);
    EXPECT_TRUE(is_document_extension(L"DocX", 4));
    EXPECT_FALSE(is_document_extension(L"docxx", 5));
    EXPECT_FALSE(is_document_extension(L"do", 2));
    EXPECT_TRUE(is_media_test_extension(L"TIFF", 4));
}

// make_name_record derives record flags from type and name and pending flags from the content
// setting: with content off only the name is pending, while a folder never gets content flags.
TEST(NameRecord, FlagsAndPendingStateFollowTypeAndContentSetting) {
    FILETIME t{};
    struct Case {
        const wchar_t* name;
        bool folder;
        bool content_on;
        uint8_t record_flags;
        uint8_t summary_flags;
    } cases[] = {
        {L"notes.txt", false, true, kRecordNarrowName | kRecordHasContentSegment,
         kSummaryNamePending | kSummaryContentPending | kSummaryExactExtension},
        {L"report.docx", false, true, kRecordNarrowName | kRecordHasContentSegment | kRecordHasTextCache,
         kSummaryNamePending | kSummaryContentPending | kSummaryTextPending},
        {L"report.docx", false, false, kRecordNarrowName | kRecordHasContentSegment | kRecordHasTextCache,
         kSummaryNamePending},
        {L"music.txt", true, true, kRecordNarrowName | kRecordFolder, kSummaryNamePending | kSummaryExactExtension},
        {L"\u6587\u66f8.pdf", false, false, kRecordHasContentSegment | kRecordHasTextCache,
         kSummaryNamePending | kSummaryExactExtension},
    };
    for (const Case& c : cases) {
        NameRecord record;
        RecordSummary summary;
        ASSERT_TRUE(make_name_record(c.name, int(wcslen(c.name)), 7, c.folder, 99, t, t, 3, c.content_on, &record,
                                     &summary));
        EXPECT_EQ(c.record_flags, record.flags) << c.name;
        EXPECT_EQ(c.summary_flags, summary.flags) << c.name;
        // A folder's size is stored as 0 even though 99 is passed in.
        EXPECT_EQ(c.folder ? 0 : 99, record.size) << "a folder's size is 0";
    }
    NameRecord record;
    RecordSummary summary;
    std::wstring long_name(260, L'a');
    // A 260-unit name and an empty name are both refused.
    EXPECT_FALSE(make_name_record(long_name.c_str(), 260, 0, false, 0, t, t, 0, false, &record, &summary));
    EXPECT_FALSE(make_name_record(L"", 0, 0, false, 0, t, t, 0, false, &record, &summary));
}

// FILETIME counts 100 ns units since 1601; stored_time gives seconds since 1900, 0 for earlier
// times and 0xFFFFFFFF for times past 32 bits.
TEST(NameRecord, StoredTimesAreSecondsSince1900) {
    EXPECT_EQ(0u, stored_time(FILETIME{0, 0}));
    // 1601 lies before 1900.
    EXPECT_EQ(0u, stored_time(FILETIME{1, 0}));
    // 1970-01-01 is 2,208,988,800 seconds after 1900-01-01.
    uint64_t unix_epoch = 116444736000000000ull;
    // 116444736000000000 / 10^7 = 11644473600 seconds from 1601 to 1970, which must come out as
    // 2208988800 seconds after 1900.
    EXPECT_EQ(2208988800ull, stored_time(FILETIME{DWORD(unix_epoch), DWORD(unix_epoch >> 32)}));
    // Year 2100 no longer fits 32 bits of seconds.
    uint64_t year_2100 = unix_epoch + 4102444800ull * 10000000ull;
    // 2208988800 + 4102444800 = 6311433600 seconds exceeds 4294967295, so the value is clamped.
    EXPECT_EQ(0xFFFFFFFFull, stored_time(FILETIME{DWORD(year_2100), DWORD(year_2100 >> 32)}));
}

// The cases cover size widths from 1 to 8 bytes: 255 takes 1, 256 takes 2, 65536 takes 3 and 2^40
// takes 6; positions are absolute, with the record parsed as if it began at offset 1000.
TEST(NameRecord, EncodesSizesNamesAndOptionalFieldsAndParsesThemBack) {
    struct Case {
        const wchar_t* name;
        bool folder;
        int64_t size;
        int size_bytes;
    } cases[] = {
        {L"empty.bin", false, 0, 1},     {L"b.txt", false, 255, 1}, {L"c.txt", false, 256, 2},
        {L"big.iso", false, 1ll << 40, 6}, {L"dir", true, 0, 1},    {L"\u00e9t\u00e9.doc", false, 65536, 3},
        {L"\u0416\u0443\u043a.rtf", false, 0x7FFFFFFFFFFFFFFFll, 8},
    };
    FILETIME t{0x11111111, 0x01D00000};
    for (const Case& c : cases) {
        int n = int(wcslen(c.name));
        NameRecord record;
        RecordSummary summary;
        ASSERT_TRUE(make_name_record(c.name, n, 0xABCDEF01, c.folder, c.size, t, t, 42, true, &record, &summary));
        record.content_segment = 5;
        record.text_offset = 77;
        uint8_t bytes[kMaxNameRecordBytes];
        int length = encode_name_record(record, bytes, int(sizeof bytes));
        ASSERT_GT(length, 0);
        RecordView view;
        ASSERT_TRUE(parse_record_head(bytes, length, 1000, &view)) << c.name;
        EXPECT_EQ(length, view.record_length);
        EXPECT_EQ(c.size_bytes, view.size_bytes) << c.name;
        EXPECT_EQ(c.size, view.size);
        EXPECT_EQ(42, view.parent);
        EXPECT_EQ(0xABCDEF01u, view.hash);
        EXPECT_EQ(record.modified, view.modified);
        EXPECT_EQ(n, view.name_length);
        EXPECT_EQ(kNoSegment, view.name_segment);
        bool doc = (record.flags & kRecordHasContentSegment) != 0;
        // Only records with a content segment report one and its field position; a folder reports
        // its children position instead.
        EXPECT_EQ(doc ? 5 : kNoSegment, view.content_segment);
        EXPECT_EQ(doc ? 1022 : -1, view.content_segment_pos);
        EXPECT_EQ(c.folder ? 1022 : -1, view.children_pos);
        EXPECT_EQ(-1, view.children_offset);
        // The name is the record's last field, so it starts name_bytes before the end.
        EXPECT_EQ(1000 + length - view.name_bytes(), view.name_pos);
        // The size bytes are the low bytes of the size.
        EXPECT_EQ(uint8_t(c.size), bytes[view.size_pos - 1000]);
        wchar_t name[kPathUnits];
        ASSERT_TRUE(decode_stored_name(view, bytes + (view.name_pos - 1000), name));
        EXPECT_EQ(std::wstring(c.name), std::wstring(name, n));
        EXPECT_EQ(fits_8_bit(c.name, n), view.narrow_name());
        // Any cut before the length word and size end is refused.
        for (int cut = 0; cut < int(view.name_pos - 1000); ++cut)
            EXPECT_FALSE(parse_record_head(bytes, cut, 1000, &view)) << c.name << " cut at " << cut;
    }
}

TEST(NameRecord, ParserRefusesBadMarksAndLengthWords) {
    FILETIME t{};
    NameRecord record;
    RecordSummary summary;
    ASSERT_TRUE(make_name_record(L"a.txt", 5, 1, false, 3, t, t, 0, false, &record, &summary));
    uint8_t good[kMaxNameRecordBytes];
    int length = encode_name_record(record, good, int(sizeof good));
    RecordView view;
    ASSERT_TRUE(parse_record_head(good, length, 4, &view));
    // The length word's position is taken relative to the record, which was parsed as starting at
    // offset 4.
    int word = int(view.length_pos - 4);
    struct Patch {
        int at;
        uint8_t value;
    } patches[] = {
        {0, 0x34},                             // mark
        {word, 0x00}, {word + 1, 0x00},        // length 0, no size bytes
        {word + 1, 0x90},                      // 9 size bytes
        {word + 1, 0x01},                      // s = 0
    };
    for (const Patch& p : patches) {
        uint8_t bad[kMaxNameRecordBytes];
        std::memcpy(bad, good, size_t(length));
        bad[p.at] = p.value;
        EXPECT_FALSE(parse_record_head(bad, length, 4, &view)) << "patch at " << p.at;
    }
    // A name length of 260 and a negative 8-byte size.
    uint8_t bad[kMaxNameRecordBytes];
    std::memcpy(bad, good, size_t(length));
    bad[word] = 0x04;
    bad[word + 1] = 0x11;
    EXPECT_FALSE(parse_record_head(bad, length, 4, &view));
    record.size = -1;
    // A negative size cannot be encoded, so encode_name_record returns -1.
    EXPECT_EQ(-1, encode_name_record(record, bad, int(sizeof bad)));
    // A damaged stored terminator makes the name unreadable.
    std::memcpy(bad, good, size_t(length));
    // Flipping one bit in the last byte damages the stored terminator; the head still parses but
    // the name cannot be decoded.
    bad[length - 1] ^= 0x40;
    ASSERT_TRUE(parse_record_head(bad, length, 4, &view));
    wchar_t name[kPathUnits];
    EXPECT_FALSE(decode_stored_name(view, bad + (view.name_pos - 4), name));
}

// Values below 128 take one byte, up to 0x3FFF take two with 0x80 marking the first byte, and up
// to 0x3FFFFFFF take four with 0xC0.
TEST(Varint, UsesOneTwoOrFourBytesAtTheBoundaries) {
    struct Case {
        uint32_t value;
        int length;
        uint8_t first;
    } cases[] = {
        {0, 1, 0x00},        {127, 1, 0x7F},           {128, 2, 0x80},          {0x3FFF, 2, 0xBF},
        {0x4000, 4, 0xC0},   {0x3FFFFFFF, 4, 0xFF},    {0x123456, 4, 0xC0},
    };
    for (const Case& c : cases) {
        uint8_t bytes[4] = {};
        ASSERT_EQ(c.length, encode_varint(c.value, bytes)) << c.value;
        EXPECT_EQ(c.first, bytes[0]) << c.value;
        uint32_t back = 0xDEAD;
        EXPECT_EQ(c.length, decode_varint(bytes, 4, &back));
        EXPECT_EQ(c.value, back);
        // Giving the decoder one byte fewer than the encoding needs must fail with -1.
        EXPECT_EQ(-1, decode_varint(bytes, c.length - 1, &back)) << "cut short";
    }
    uint8_t bytes[4];
    // 0x40000000 needs more than 30 bits and is refused with -1.
    EXPECT_EQ(-1, encode_varint(0x40000000, bytes));
    // Big-endian: 0x1234 is 0x92 0x34.
    ASSERT_EQ(2, encode_varint(0x1234, bytes));
    // 0x1234 fits two bytes: 0x80 | 0x12 = 0x92, then 0x34.
    EXPECT_EQ(0x92, bytes[0]);
    EXPECT_EQ(0x34, bytes[1]);
}

TEST(RecordTable, SummariesReadAndWriteWithChecks) {
    ScratchDir dir;
    std::wstring path = dir.file(L"file2.idx");
    FileHandle table;
    ASSERT_TRUE(table.open(nullptr, path.c_str(), FileHandle::kReadWrite, true));
    EXPECT_EQ(0, record_count(table.handle));
    RecordSummary s;
    s.offset = 4;
    s.flags = kSummaryNamePending;
    s.prefix[0] = 't';
    // Written with flags_only and check both false, so the full entry is stored, and the table
    // grows to hold entry 0.
    ASSERT_TRUE(write_summary(table.handle, 0, s, false, false));
    RecordSummary bad;
    bad.offset = -5;
    // Without check, an entry with a negative offset is still written.
    ASSERT_TRUE(write_summary(table.handle, 1, bad, false, false));
    EXPECT_EQ(2, record_count(table.handle));

    RecordSummary got;
    ASSERT_TRUE(read_summary(table.handle, 0, true, &got));
    EXPECT_EQ(4, got.offset);
    EXPECT_EQ('t', got.prefix[0]);
    // require_valid rejects the negative offset; reading without it returns the stored -5.
    EXPECT_FALSE(read_summary(table.handle, 1, true, &got)) << "negative offset with require_valid";
    EXPECT_TRUE(read_summary(table.handle, 1, false, &got));
    EXPECT_EQ(-5, got.offset);
    EXPECT_FALSE(read_summary(table.handle, 2, false, &got)) << "beyond the end";
    EXPECT_FALSE(read_summary(table.handle, -1, false, &got));

    // flags_only touches one byte; check refuses an unusable entry.
    RecordSummary flags_only;
    flags_only.offset = 999;
    flags_only.flags = kSummaryDeleted;
    // flags_only writes only the flags, so the offset 4 and prefix 't' survive while flags become
    // kSummaryDeleted.
    ASSERT_TRUE(write_summary(table.handle, 0, flags_only, true, true));
    ASSERT_TRUE(read_summary(table.handle, 0, true, &got));
    EXPECT_EQ(4, got.offset);
    EXPECT_EQ(kSummaryDeleted, got.flags);
    EXPECT_EQ('t', got.prefix[0]);
    // With check on, writing to entry 1 fails because its stored offset is negative, and index 5
    // lies beyond the two entries.
    EXPECT_FALSE(write_summary(table.handle, 1, flags_only, true, true));
    EXPECT_FALSE(write_summary(table.handle, 5, s, false, true));
}
