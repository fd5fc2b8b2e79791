// index_text_file: text-work file -> spill file -> sorted postings -> segment file.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/files.h"
#include "core/locks.h"
#include "core/text.h"
#include "index/segment_build.h"
#include "index/segment_format.h"
#include "index/segment_writer.h"
#include "index/text_work.h"
#include "index/tokenizer.h"

namespace {

constexpr int kSpillBuffer = 1024 * 1024;
constexpr int kNameStopEvery = 64;       // documents between stop checks (names)
constexpr int kGramStopEvery = 1024;     // grams between stop checks
constexpr int kThrottleEvery = 4096;     // postings between pace checks

// Distinct grams of a batch and, per gram, first the number of units that contain it,
// later its write cursor into the sorted area. Open addressing over the order value
// (never 0: every gram has a length).
class GramTable {
public:
    // A key of 0 marks an empty slot. This is why a gram order must never be 0.
    uint32_t* keys = nullptr;
    int64_t* values = nullptr;
    uint32_t mask = 0;
    int count = 0;

    GramTable() = default;
    GramTable(const GramTable&) = delete;
    GramTable& operator=(const GramTable&) = delete;
    virtual ~GramTable() {
        std::free(keys);
        std::free(values);
    }

    // Slots must be a power of two so that mask = slots - 1 works as a modulo.
    bool init(uint32_t slots) {
        keys = static_cast<uint32_t*>(std::calloc(slots, sizeof(uint32_t)));
        values = static_cast<int64_t*>(std::calloc(slots, sizeof(int64_t)));
        mask = slots - 1;
        count = 0;
        return keys && values;
    }

    static uint32_t hash(uint32_t key) { return (key * 0x9E3779B1u) ^ (key >> 15); }

    // The slot of key, added (value 0) when absent; -1 when memory runs out.
    int64_t slot(uint32_t key) {
        // The table grows once it is half full: with 16384 slots (mask 16383), the 8192nd key
        // triggers doubling.
        if (uint32_t(count) * 2 >= mask && !grow()) return -1;
        uint32_t i = hash(key) & mask;
        for (;;) {
            if (keys[i] == key) return i;
            if (keys[i] == 0) {
                keys[i] = key;
                ++count;
                return i;
            }
            i = (i + 1) & mask;
        }
    }

    // The slot of a key known to be present.
    uint32_t find(uint32_t key) const {
        uint32_t i = hash(key) & mask;
        while (keys[i] != key) i = (i + 1) & mask;
        return i;
    }

private:
    // The new arrays are swapped in, and bigger's destructor frees the old ones.
    bool grow() {
        GramTable bigger;
        if (!bigger.init((mask + 1) * 2)) return false;
        for (uint32_t i = 0; i <= mask; ++i) {
            if (!keys[i]) continue;
            uint32_t j = bigger.find_free(keys[i]);
            bigger.keys[j] = keys[i];
            bigger.values[j] = values[i];
        }
        bigger.count = count;
        std::swap(keys, bigger.keys);
        std::swap(values, bigger.values);
        std::swap(mask, bigger.mask);
        return true;
    }
    uint32_t find_free(uint32_t key) const {
        uint32_t i = hash(key) & mask;
        while (keys[i] != 0) i = (i + 1) & mask;
        return i;
    }
};

// Keeps the posting writes at about kPostingsPerMs while a hold event is given.
class Pace {
public:
    explicit Pace(HANDLE hold) : on_(hold != nullptr), start_(tick64()) {}
    void wrote(int64_t postings) {
        if (!on_) return;
        written_ += postings;
        // Pace is checked only every kThrottleEvery postings. It sleeps until elapsed milliseconds
        // reach written / kPostingsPerMs.
        if (written_ - checked_ < kThrottleEvery) return;
        checked_ = written_;
        int64_t due = written_ / kPostingsPerMs;
        int64_t spent = tick64() - start_;
        if (spent < due) Sleep(DWORD(due - spent));
    }

private:
    bool on_;
    int64_t start_;
    int64_t written_ = 0;
    int64_t checked_ = 0;
};

struct PlannedDocument {
    int32_t record;
    int source;   // index in the text-work directory
    int units;
    int length;   // characters used
};

// The spill path beside the segment: "tmp-idx7-buf.dat" / "tmp-idx8-buf.dat".
bool spill_path(const wchar_t* segment_path, bool names, wchar_t* out) {
    return path_replace_file_name(out, kPathUnits, segment_path, names ? L"tmp-idx7-buf.dat" : L"tmp-idx8-buf.dat");
}

}  // namespace

bool index_text_file(HANDLE stop_event, HANDLE hold_event, const wchar_t* segment_path, const wchar_t* work_path,
                     bool names, GrowArray<int32_t>* included, SegmentBuildStats* stats) {
    if (included) included->count = 0;
    MappedFile work;
    if (!work.open(nullptr, work_path, false)) return false;
    GrowArray<TextWorkDocument> docs;
    int n = read_text_work(work.view, work.size, &docs);
    if (n < 0) return false;

    // Documents in record-number order, each record once, within the unit limit.
    GrowArray<PlannedDocument> plan;
    if (!plan.reserve(n + 1)) return false;
    for (int i = 0; i < n; ++i) {
        // Negative record numbers and empty texts are left out.
        if (docs[i].record >= 0 && docs[i].length > 0) plan.data[plan.count++] = {docs[i].record, i, 0, 0};
    }
    // The sort is stable, so among duplicate records the first one in the work file leads its run
    // and is the one kept.
    std::stable_sort(plan.data, plan.data + plan.count,
                     [](const PlannedDocument& a, const PlannedDocument& b) { return a.record < b.record; });
    int kept = 0;
    int total_units = 0;
    for (int i = 0; i < plan.count; ++i) {
        PlannedDocument d = plan[i];
        if (kept > 0 && plan[kept - 1].record == d.record) continue;
        int length = docs[d.source].length;
        if (names) {
            d.units = 1;
            d.length = std::min(length, kUnitMaxChars);
        } else {
            if (length > kDocumentTextUnits) length = kDocumentTextUnits;
            d.units = chunk_count(length);
            d.length = length;
            // A first document larger than a whole segment is cut to the limit instead of skipped,
            // so it still gets a segment.
            if (total_units == 0 && d.units > kMaxSegmentUnits) d.units = kMaxSegmentUnits;
        }
        // A document that does not fit is skipped, but later smaller ones may still fit.
        if (total_units + d.units > kMaxSegmentUnits) continue;
        total_units += d.units;
        plan[kept++] = d;
    }
    plan.count = kept;

    GrowArray<uint32_t> records;
    GrowArray<uint16_t> doc_values;
    if (!records.reserve(kept + 1) || !doc_values.reserve(kept + 1)) return false;
    int last_unit = -1;
    for (int i = 0; i < kept; ++i) {
        records.data[i] = uint32_t(plan[i].record);
        last_unit += plan[i].units;
        // For names, the value is the length minus 1, capped at 255. For content, it is the
        // document's last unit number: units 3 and 2 give values 2 and 4.
        doc_values.data[i] = names ? uint16_t(std::min(docs[plan[i].source].length, 256) - 1) : uint16_t(last_unit);
        if (included && !included->add(plan[i].record)) return false;
    }

    // Tokenize into the spill file, counting each gram's units.
    wchar_t spill[kPathUnits];
    if (!spill_path(segment_path, names, spill)) return false;
    TempFilePath spill_owner(spill);
    FileHandle spill_file;
    BufferedWriter spill_writer;
    if (!spill_file.open(open_access_security(), spill, FileHandle::kReadWrite, true) ||
        !spill_writer.open(spill_file.handle, kSpillBuffer))
        return false;
    GramTable grams;
    if (!grams.init(1u << 14)) return false;
    Tokenizer tokenizer;
    ByteBuffer posting_bytes;
    Pace pace(hold_event);
    int64_t postings = 0;
    int64_t text_units = 0;
    int unit = 0;
    for (int i = 0; i < kept; ++i) {
        // Names check for a stop every 64 documents, content on every document.
        if ((!names || i % kNameStopEvery == 0) && check_stop(stop_event, nullptr)) return false;
        const PlannedDocument& d = plan[i];
        const wchar_t* text = docs[d.source].text;
        text_units += d.length;
        for (int k = 0; k < d.units; ++k, ++unit) {
            int start = 0, count = d.length;
            if (!names) chunk_span(d.length, k, &start, &count);
            int g = tokenizer.tokenize_unit(text + start, count, false);
            if (g < 0) return false;
            // The buffer is sized for g spill postings plus slack and only ever grows.
            if (g * kSpillPostingBytes > posting_bytes.capacity && !posting_bytes.set_capacity(g * kSpillPostingBytes + 1024))
                return false;
            uint8_t* p = posting_bytes.data;
            for (int j = 0; j < g; ++j, p += kSpillPostingBytes) {
                uint32_t o = tokenizer.orders[j];
                int64_t s = grams.slot(o);
                if (s < 0) return false;
                // The value counts the postings of this gram, which later size its area in the
                // sorted order.
                ++grams.values[s];
                // A spill posting holds the order's three bytes, high first, then the kind, the
                // count and the unit as low and high bytes.
                p[0] = uint8_t(o >> 16);
                p[1] = uint8_t(o >> 8);
                p[2] = uint8_t(o);
                p[3] = order_kind(o);
                p[4] = tokenizer.counts[j];
                p[5] = uint8_t(unit);
                p[6] = uint8_t(unit >> 8);
            }
            if (!spill_writer.write(posting_bytes.data, g * kSpillPostingBytes)) return false;
            postings += g;
            pace.wrote(g);
        }
    }
    if (!spill_writer.flush()) return false;
    // The spill file is closed before it is mapped again to sort it.
    spill_file.close();

    // Gram order, and each gram's first position in the sorted area.
    int gram_count = grams.count;
    GrowArray<uint32_t> orders;
    GrowArray<int64_t> starts;
    if (!orders.reserve(gram_count + 1) || !starts.reserve(gram_count + 1)) return false;
    for (uint32_t i = 0; i <= grams.mask; ++i)
        if (grams.keys[i]) orders.data[orders.count++] = grams.keys[i];
    std::sort(orders.data, orders.data + orders.count);
    int64_t at = 0;
    // Starts are running sums of counts: counts 3, 5, 2 give starts 0, 3, 8 and an end of 10.
    for (int r = 0; r < gram_count; ++r) {
        uint32_t s = grams.find(orders[r]);
        starts.data[r] = at;
        at += grams.values[s];
        grams.values[s] = starts.data[r];   // now the gram's write cursor
    }
    starts.data[gram_count] = at;

    // Counting sort of the postings through the mapped spill file.
    MappedFile mapped;
    // The sorted area follows the spilled postings in the same file, which the mapping grows to
    // mapped_size.
    int64_t sorted_offset = postings * kSpillPostingBytes;
    int64_t mapped_size = sorted_offset + postings * kSortedPostingBytes;
    if (postings > 0) {
        if (!mapped.open(open_access_security(), spill, true, mapped_size) || mapped.size < mapped_size) return false;
        const uint8_t* p = mapped.view;
        uint8_t* sorted = mapped.view + sorted_offset;
        for (int64_t i = 0; i < postings; ++i, p += kSpillPostingBytes) {
            uint32_t s = grams.find(gram_order(p, p[3]));
            // Units are written in increasing order, so within each gram the sorted postings come
            // out with ascending units.
            uint8_t* q = sorted + grams.values[s]++ * kSortedPostingBytes;
            // A sorted posting holds the unit's low byte, its high byte and the count.
            q[0] = p[5];
            q[1] = p[6];
            q[2] = p[4];
        }
    }

    // The segment file.
    SegmentWriter writer;
    if (!writer.create(segment_path) ||
        !writer.write_tables(names, total_units, records.data, doc_values.data, kept) ||
        !writer.begin_grams(orders.data, gram_count))
        return false;
    HeapPtr units_block(std::malloc(sizeof(uint16_t) * kMaxSegmentUnits));
    HeapPtr counts_block(std::malloc(kMaxSegmentUnits));
    if (!units_block.ptr || !counts_block.ptr) return false;
    uint16_t* units = units_block.as<uint16_t>();
    uint8_t* counts = counts_block.as<uint8_t>();
    for (int r = 0; r < gram_count; ++r) {
        if (r % kGramStopEvery == 0 && check_stop(stop_event, nullptr)) return false;
        int m = int(starts[r + 1] - starts[r]);
        // With no postings, gram_count is 0, so this is never reached with the view unmapped.
        const uint8_t* q = mapped.view + sorted_offset + starts[r] * kSortedPostingBytes;
        for (int i = 0; i < m; ++i, q += kSortedPostingBytes) {
            units[i] = uint16_t(q[0] | (q[1] << 8));
            counts[i] = q[2];
        }
        if (!writer.add_gram(units, counts, m)) return false;
    }
    // The byte count is taken before finish.
    int64_t segment_bytes = writer.bytes_written();
    if (!writer.finish()) return false;
    if (stats) {
        // The stats are added to, not set, so one stats object can total several segments.
        stats->documents += kept;
        stats->units += total_units;
        stats->postings += postings;
        stats->grams += gram_count;
        stats->text_units += text_units;
        stats->segment_bytes += segment_bytes;
    }
    return true;
}
