/*
 * Appends UTF-16 units to the caller's buffer and decodes UTF-8 into it. Every write goes through
 * the single-unit put. That put sets full_ for good at the first unit that does not fit, so the
 * other methods just loop until full() turns true.
 */
#include "extract/textorcv/text_sink.h"

void TextSink::put(wchar_t c) {
    if (full_) return;
    // A high surrogate in the last unit would leave half a character behind.
    const bool high_surrogate = c >= 0xD800 && c <= 0xDBFF;
    // With capacity 5 and count 4, a high surrogate is refused even though one slot is free,
    // because its low half could not follow.
    if (count_ >= capacity_ || (high_surrogate && count_ + 1 >= capacity_)) {
        full_ = true;
        return;
    }
    out_[count_++] = c;
}

void TextSink::put(const wchar_t* text, int length) {
    for (int i = 0; i < length && !full_; ++i) put(text[i]);
}

void TextSink::put_utf8(const char* bytes, int length) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(bytes);
    int i = 0;
    while (i < length && !full_) {
        const unsigned b = s[i];
        if (b < 0x80) {
            put(wchar_t(b));
            ++i;
            continue;
        }
        // Bare continuation bytes 0x80-0xBF, leads 0xC0 and 0xC1, and 0xF5 and above get -1: n
        // stays 1, so each gives one U+FFFD and advances one byte.
        int extra = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? (b <= 0xEF ? 2 : -1) : b >= 0xC2 ? 1 : -1;
        unsigned code = extra == 3 ? (b & 0x07) : extra == 2 ? (b & 0x0F) : (b & 0x1F);
        int n = 1;
        for (; extra > 0 && n <= extra; ++n) {
            if (i + n >= length || (s[i + n] & 0xC0) != 0x80) break;
            code = (code << 6) | (s[i + n] & 0x3F);
        }
        const bool complete = extra > 0 && n == extra + 1;
        // Overlong forms are refused: E0 80 80 decodes to 0, which is below 0x800.
        const unsigned least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
        if (!complete || code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            put(wchar_t(0xFFFD));
            i += n;   // the lead byte and the continuation bytes that fitted
            continue;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            put(wchar_t(0xD800 + (code >> 10)));
            put(wchar_t(0xDC00 + (code & 0x3FF)));
        } else {
            put(wchar_t(code));
        }
        i += n;
    }
}

void TextSink::end_line() {
    if (count_ > 0 && last() != L'\n') put(L'\n');
}
