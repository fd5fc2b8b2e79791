/*
 * Tests the Md5 class against standard test vectors and for piecewise feeding. It then tests
 * name_hash, which the expectations show to be taken from the digest of the text after folding
 * ASCII a-z to upper case. Only those letters are folded, and at most 260 units are hashed. Null,
 * empty and non-positive counts give 0 instead of a digest.
 */
#include "core/name_hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string hex(const uint8_t digest[16]) {
    char out[33];
    // A size of 3 leaves room for two hex digits and a terminator. The last call's terminator ends
    // the 32-character string at out[32].
    for (int i = 0; i < 16; ++i) std::snprintf(out + i * 2, 3, "%02x", digest[i]);
    return out;
}

std::string md5_of(const std::string& s) {
    Md5 md5;
    md5.update(s.data(), s.size());
    uint8_t digest[16];
    md5.finish(digest);
    return hex(digest);
}

TEST(Md5, Rfc1321TestSuite) {
    const struct {
        const char* input;
        const char* digest;
    } suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& t : suite) EXPECT_EQ(md5_of(t.input), t.digest) << t.input;
}

TEST(Md5, PiecewiseUpdatesGiveTheSameDigest) {
    // Lengths around the 56- and 64-byte padding boundaries, fed in uneven pieces.
    for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u}) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i * 7 % 26);
        Md5 md5;
        // Piece sizes follow piece * 3 % 17 + 1 starting from 1: 1, 4, 13, 6, 2, 7, 5 and so on.
        // Each is clipped to what remains, so the pieces straddle the 64-byte block edges.
        for (size_t pos = 0, piece = 1; pos < n; pos += piece, piece = piece * 3 % 17 + 1)
            md5.update(s.data() + pos, piece < n - pos ? piece : n - pos);
        uint8_t digest[16];
        md5.finish(digest);
        EXPECT_EQ(hex(digest), md5_of(s)) << n;
    }
    // One million 'a' (a common extra vector).
    Md5 md5;
    std::string block(1000, 'a');
    // A thousand updates of 1000 bytes each feed one million bytes through many full blocks before
    // the finish.
    for (int i = 0; i < 1000; ++i) md5.update(block.data(), block.size());
    uint8_t digest[16];
    md5.finish(digest);
    EXPECT_EQ(hex(digest), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(NameHash, FirstFourDigestBytesOfTheUpperCasedUtf16) {
    // Expected values: MD5 of the UTF-16LE bytes of "ABC", "FILE.TXT", "KORVEX".
    EXPECT_EQ(name_hash(L"ABC"), 0xb5746771u);
    EXPECT_EQ(name_hash(L"abc"), 0xb5746771u);
    EXPECT_EQ(name_hash(L"aBc"), name_hash(L"ABC"));
    EXPECT_EQ(name_hash(L"file.txt"), 0x81f47e98u);
    EXPECT_EQ(name_hash(L"korvex-extra", 6), 0xe6f97da7u);
    // Only a-z change: an accented letter keeps its own hash.
    EXPECT_EQ(name_hash(L"\u00e9"), 0xffe871edu);
    EXPECT_NE(name_hash(L"\u00e9"), name_hash(L"\u00c9"));
}

TEST(NameHash, EmptyNullAndLongTexts) {
    // Null text, empty text, and counts of 0 or -2 all return 0 rather than a digest of nothing.
    EXPECT_EQ(name_hash(nullptr), 0u);
    EXPECT_EQ(name_hash(L""), 0u);
    EXPECT_EQ(name_hash(L"abc", 0), 0u);
    EXPECT_EQ(name_hash(L"abc", -2), 0u);
    std::wstring long_name(300, L'x');
    EXPECT_EQ(name_hash(long_name.c_str()), 0x75235b8eu);  // the first 260 units
    EXPECT_EQ(name_hash(long_name.c_str(), 260), 0x75235b8eu);
    // The 259-unit hash differs from the 260-unit one, so exactly 260 units are taken from the
    // longer text.
    EXPECT_NE(name_hash(long_name.c_str(), 259), 0x75235b8eu);
}

}  // namespace
