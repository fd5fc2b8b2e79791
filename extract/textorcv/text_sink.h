// The converter's output: UTF-16 text written straight into the caller's buffer, cut
// at its capacity. Every format reader appends here; once the buffer is full further
// text is dropped and full() tells the reader it may stop early.
#pragma once

#include <cstdint>

class TextSink {
public:
    TextSink(wchar_t* out, int capacity) : out_(out), capacity_(capacity > 0 ? capacity : 0) {}

    void put(wchar_t c);
    void put(const wchar_t* text, int length);
    // UTF-8 bytes; a bad or cut sequence gives U+FFFD. Characters beyond the BMP
    // become surrogate pairs, never cut in half at the capacity.
    void put_utf8(const char* bytes, int length);
    // A line feed, unless the text is empty or already ends with one.
    void end_line();

    bool full() const { return full_; }
    int count() const { return count_; }
    wchar_t last() const { return count_ ? out_[count_ - 1] : 0; }

private:
    wchar_t* out_;
    int capacity_;
    int count_ = 0;
    bool full_ = false;
};
