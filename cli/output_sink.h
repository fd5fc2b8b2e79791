// Where a verb's output goes. out_printf, err_printf, out_text and out_marked
// (verbs.h) write to the calling thread's current sink: the process's console
// (console.cpp) unless an OutputScope put another one in place. A verb answered for
// another process (the named-pipe server) writes into a MemorySink, whose records
// the caller replays onto its own console, so that both give the same bytes.
//
// MemorySink records, one after another (little-endian, UTF-16 text):
//   0  1  kind: 1 stdout text, 2 stdout text with marks, 3 stderr text, 4 stdout text
//         of units up to 0xFF
//   1  4  n = length in units (at most kMaxRecordUnits)
//   5  2n the text (kind 4: n bytes, each a unit's low byte; a listing's paths are
//         mostly such text, and its record bytes are what a pipe carries)
//   (kind 2 only) n bytes of marks, one per unit: not 0 = highlighted
#pragma once

#include <cstdint>

#include "core/buffers.h"

class OutputSink {
public:
    virtual ~OutputSink() = default;
    virtual void out(const wchar_t* text, int length) = 0;
    // Text with the units whose mark is not 0 highlighted; only called when
    // out_is_console() (elsewhere the text goes to out alone).
    virtual void out_marked(const wchar_t* text, int length, const uint8_t* marks) = 0;
    virtual void err(const wchar_t* text, int length) = 0;
    virtual bool out_is_console() = 0;
    virtual bool err_is_console() = 0;
    // Columns of the console that shows stdout; 0 when it is not a console.
    virtual int console_width() = 0;
};

// The process's own stdout and stderr (console.cpp).
OutputSink* console_output();
// The current sink of the calling thread.
OutputSink* current_output();

// Makes sink the calling thread's current output until the scope ends.
class OutputScope {
public:
    explicit OutputScope(OutputSink* sink);
    ~OutputScope();
    OutputScope(const OutputScope&) = delete;
    OutputScope& operator=(const OutputScope&) = delete;

private:
    OutputSink* previous_;
};

enum OutputRecordKind : uint8_t { kRecordOut = 1, kRecordOutMarked = 2, kRecordErr = 3, kRecordOutNarrow = 4 };
constexpr int kOutputRecordHead = 5;
constexpr int kMaxRecordUnits = 1 << 24;

// Collects output as records, with the console facts of the process it is meant
// for. A write that cannot be stored sets failed (the records so far stay whole).
// With a spill set, the records are handed on in blocks of at most spill_bytes
// (every record whole inside its block; a longer text becomes several records) and
// the buffer is used again, so that the sink never holds more than one block; a
// spill that fails sets failed.
class MemorySink : public OutputSink {
public:
    ByteBuffer records;
    int used = 0;
    bool failed = false;
    bool console_out = false;
    bool console_err = false;
    int width = 0;
    bool (*spill)(void* context, const uint8_t* records, int byte_count) = nullptr;
    void* spill_context = nullptr;
    int spill_bytes = 0;

    void out(const wchar_t* text, int length) override;
    void out_marked(const wchar_t* text, int length, const uint8_t* marks) override {
        add(kRecordOutMarked, text, length, marks);
    }
    void err(const wchar_t* text, int length) override { add(kRecordErr, text, length, nullptr); }
    bool out_is_console() override { return console_out; }
    bool err_is_console() override { return console_err; }
    int console_width() override { return width; }
    void clear() {
        used = 0;
        last_ = -1;
        failed = false;
    }
    // Hands the records held so far to the spill; false when it fails (or did before).
    bool flush_spill();

private:
    void add(uint8_t kind, const wchar_t* text, int length, const uint8_t* marks);
    // Room for bytes more after used; false (failed set) when there is none.
    bool room(int64_t bytes);

    int last_ = -1;   // where the last record starts in records, -1: none there
};

// Writes the records of a MemorySink to sink in their order (a null sink: only checks
// them). False (having written the whole records before it) at the first record that
// is malformed or cut short.
bool replay_output(const uint8_t* records, int byte_count, OutputSink* sink);
