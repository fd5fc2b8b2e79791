/*
 * Converts 8-bit text to UTF-16 and back. bytes_to_text chooses strict UTF-8 decoding or a
 * code-page conversion through MultiByteToWideChar, may fall back from the first to the second,
 * and fills an optional ConversionReport from the Decoded record both decoders share.
 * utf8_to_text_into runs the same UTF-8 decoder into the caller's buffer without allocating.
 * text_to_bytes converts UTF-16 back with WideCharToMultiByte into a block sized three bytes per
 * unit.
 */
#include "core/encoding.h"

#include <windows.h>
#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

namespace {

// Result shared by both decoders: units is the text's length, consumed the bytes turned into it,
// multibyte the characters that took more than one byte, error the strict UTF-8 stop.
struct Decoded {
    wchar_t* text = nullptr;
    int units = 0;
    int consumed = 0;
    int multibyte = 0;
    bool error = false;
};

// Strict UTF-8: a bad continuation byte, a byte that cannot start a character or a
// sequence cut by the end stops the decoding with the error flag; a zero byte ends
// the text. Four-byte forms are folded into one unit (the low 16 bits of the code
// point), which is the form the index data was written with.
// Into text, which has room for min(byte_count, max_units) units (no terminator).
void decode_utf8_into(const uint8_t* bytes, int byte_count, int max_units, wchar_t* text, Decoded* out) {
    out->text = text;
    int i = 0;
    int u = 0;
    while (i < byte_count && (max_units < 0 || u < max_units)) {
        // Sixteen ASCII bytes at once (no high bit, no zero byte): most document text
        // is plain ASCII, and a search decodes many documents.
        while (byte_count - i >= 16 && (max_units < 0 || max_units - u >= 16)) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            // Leaves the fast path when any byte has its high bit set or is zero; the scalar step
            // below then handles that byte.
            if (_mm_movemask_epi8(v) | _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) break;
            // Zero-extends the low eight bytes into eight 16-bit units, and the next line the high
            // eight, e.g. 0x41 becomes 0x0041.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(text + u), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(text + u + 8), _mm_unpackhi_epi8(v, _mm_setzero_si128()));
            i += 16;
            u += 16;
        }
        // The fast loop may have reached the end or the unit limit, so both are checked again
        // before a lead byte is read.
        if (i >= byte_count || (max_units >= 0 && u >= max_units)) break;
        uint8_t lead = bytes[i];
        if (lead == 0) break;
        int extra;
        uint32_t cp;
        if (lead < 0x80) {
            extra = 0;
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            cp = lead & 0x07;
        } else {
            out->error = true;
            break;
        }
        // A sequence whose continuation bytes would run past byte_count is cut, e.g. E2 82 with
        // byte_count 2 gives i + extra = 2 and stops.
        if (i + extra >= byte_count) {
            if (extra > 0) {
                out->error = true;
                break;
            }
        }
        bool bad = false;
        for (int k = 1; k <= extra; ++k) {
            uint8_t c = bytes[i + k];
            if ((c & 0xC0) != 0x80) {
                bad = true;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (bad) {
            out->error = true;
            break;
        }
        // A four-byte form keeps only its low 16 bits, e.g. U+1F600 is stored as 0xF600.
        out->text[u++] = static_cast<wchar_t>(cp & 0xFFFF);
        if (extra > 0) ++out->multibyte;
        i += extra + 1;
    }
    out->units = u;
    out->consumed = i;
}

bool decode_utf8(const uint8_t* bytes, int byte_count, int max_units, Decoded* out) {
    // One unit per byte plus a terminator: no sequence gives more units than it has bytes,
    // whatever max_units is.
    wchar_t* text = static_cast<wchar_t*>(std::malloc((static_cast<size_t>(byte_count) + 1) * sizeof(wchar_t)));
    if (!text) return false;
    decode_utf8_into(bytes, byte_count, max_units, text, out);
    text[out->units] = 0;
    return true;
}

// Walks characters by the code page's lead-byte rules up to a zero byte, max_units
// characters or the end, then converts what it walked in one system call.
bool decode_ansi(unsigned code_page, const uint8_t* bytes, int byte_count, int max_units, bool walk,
                 Decoded* out) {
    int walked = 0;
    if (walk) {
        int chars = 0;
        while (walked < byte_count && bytes[walked] != 0 && (max_units < 0 || chars < max_units)) {
            // A lead byte takes two bytes only when its trail byte exists and is not zero;
            // otherwise it is walked as one byte.
            if (IsDBCSLeadByteEx(code_page, bytes[walked]) && walked + 1 < byte_count && bytes[walked + 1] != 0) {
                walked += 2;
                ++out->multibyte;
            } else {
                walked += 1;
            }
            ++chars;
        }
    } else {
        // Without a walk only a zero byte limits the length; max_units is not applied and
        // multibyte stays 0.
        const void* zero = std::memchr(bytes, 0, static_cast<size_t>(byte_count));
        walked = zero ? static_cast<int>(static_cast<const uint8_t*>(zero) - bytes) : byte_count;
    }
    const char* src = reinterpret_cast<const char*>(bytes);
    int units = 0;
    if (walked > 0) {
        // The first call measures the units and the second fills them; walked 0 skips both and
        // yields an empty allocated text.
        units = MultiByteToWideChar(code_page, 0, src, walked, nullptr, 0);
        if (units <= 0) return false;
    }
    out->text = static_cast<wchar_t*>(std::malloc((static_cast<size_t>(units) + 1) * sizeof(wchar_t)));
    if (!out->text) return false;
    if (units > 0 && MultiByteToWideChar(code_page, 0, src, walked, out->text, units) != units) {
        std::free(out->text);
        out->text = nullptr;
        return false;
    }
    out->text[units] = 0;
    out->units = units;
    out->consumed = walked;
    return true;
}

}  // namespace

wchar_t* bytes_to_text(unsigned code_page, const uint8_t* bytes, int byte_count, int* out_length,
                       int max_units, ConversionReport* report) {
    if (out_length) *out_length = 0;
    if (report) *report = ConversionReport{};
    if (!bytes || byte_count < -1) return nullptr;
    if (byte_count == -1) byte_count = static_cast<int>(strlen(reinterpret_cast<const char*>(bytes)));
    if (report) report->input_bytes = byte_count;

    Decoded d;
    unsigned used = code_page;
    // Code page 0 without a report skips UTF-8 and goes straight to the ANSI code page.
    if (code_page == kCodePageUtf8 || (code_page == 0 && report)) {
        if (!decode_utf8(bytes, byte_count, max_units, &d)) return nullptr;
        // With code page 0 a strict UTF-8 error drops the partial text and converts the whole
        // input with the ANSI page; with 65001 the partial text is kept and stopped_early is set.
        if (code_page == 0 && d.error) {
            std::free(d.text);
            d = Decoded{};
            used = 0;
        } else {
            used = kCodePageUtf8;
        }
    }
    if (used != kCodePageUtf8) {
        unsigned cp = code_page == 0 ? GetACP() : code_page;
        // Walks when a report wants the multibyte count or a unit limit applies.
        if (!decode_ansi(cp, bytes, byte_count, max_units, report || max_units >= 0, &d)) return nullptr;
        used = cp;
    }
    if (report) {
        report->code_page = used;
        report->stopped_early = d.error;
        report->consumed_bytes = d.consumed;
        report->multibyte_chars = d.multibyte;
    }
    if (out_length) *out_length = d.units;
    return d.text;
}

int utf8_to_text_into(const uint8_t* bytes, int byte_count, wchar_t* out, int capacity) {
    if (!bytes || byte_count < 0 || !out || capacity <= 0) return -1;
    Decoded d;
    decode_utf8_into(bytes, byte_count, capacity, out, &d);
    if (d.error) return -1;
    // A buffer filled to capacity comes back without a terminator.
    if (d.units < capacity) out[d.units] = 0;
    return d.units;
}

char* text_to_bytes(unsigned code_page, const wchar_t* text, int count, int* out_length) {
    if (out_length) *out_length = 0;
    if (!text || count < -1) return nullptr;
    if (count == -1) count = static_cast<int>(wcslen(text));
    // Keeps count * 3 + 1 within int: count 715827882 gives 2147483646 bytes plus the terminator.
    if (count > (INT32_MAX - 1) / 3) return nullptr;
    int room = count * 3;
    char* out = static_cast<char*>(std::malloc(static_cast<size_t>(room) + 1));
    if (!out) return nullptr;
    int n = 0;
    if (count > 0) {
        unsigned cp = code_page == 0 ? CP_ACP : code_page;
        // When the converted bytes need more than room, the call returns 0 and the block is freed.
        n = WideCharToMultiByte(cp, 0, text, count, out, room, nullptr, nullptr);
        if (n <= 0) {
            std::free(out);
            return nullptr;
        }
    }
    out[n] = 0;
    if (out_length) *out_length = n;
    return out;
}
