// index_text_file: text-work file -> plan -> spill file -> sorted postings -> segment file.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/files.h"
#include "core/locks.h"
#include "core/text.h"
#include "index/drive_files.h"
#include "index/words/segment_build.h"
#include "index/words/segment_format.h"
#include "index/words/posting_pace.h"
#include "index/words/chunk_filter.h"
#include "index/words/segment_writer.h"
#include "index/words/spill_postings.h"
#include "index/words/text_work.h"
#include "index/words/tokenizer.h"
#include "index/work_file.h"

namespace {

constexpr int kSpillBuffer = 1024 * 1024;
// Names between stop checks: a look at the stop event is a round trip to the system
// (tens of microseconds under load) and a name tokenizes in about one, so 1,024 names
// keep a stop answered within a millisecond or two at a small part of the cost.
constexpr int kNameStopEvery = 1024;
constexpr int kGramStopEvery = 1024;     // grams between stop checks

// Distinct grams of a batch and, per gram, first the number of units that contain it,
// later its write cursor into the sorted area. Open addressing over the order value
// (never 0: every gram has a length).
class GramTable {
public:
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


struct PlannedDocument {
    int32_t record;
    int source;   // index in the text-work directory
    int units;
    int length;   // characters used
};

// The documents of the segment: in record-number order, each record once, within
// the unit limit.
struct Plan {
    GrowArray<PlannedDocument> documents;
    int total_units = 0;
};

bool plan_documents(const GrowArray<TextWorkDocument>& docs, int n, bool names, Plan* plan) {
    GrowArray<PlannedDocument>& list = plan->documents;
    if (!list.reserve(n + 1)) return false;
    for (int i = 0; i < n; ++i) {
        if (docs[i].record >= 0 && docs[i].length > 0) list.data[list.count++] = {docs[i].record, i, 0, 0};
    }
    std::stable_sort(list.data, list.data + list.count,
                     [](const PlannedDocument& a, const PlannedDocument& b) { return a.record < b.record; });
    int kept = 0;
    for (int i = 0; i < list.count; ++i) {
        PlannedDocument d = list[i];
        if (kept > 0 && list[kept - 1].record == d.record) continue;
        int length = docs[d.source].length;
        if (names) {
            d.units = 1;
            d.length = std::min(length, kUnitMaxChars);
        } else {
            if (length > kDocumentTextUnits) length = kDocumentTextUnits;
            d.units = chunk_count(length);
            d.length = length;
            if (plan->total_units == 0 && d.units > kMaxSegmentUnits) d.units = kMaxSegmentUnits;
        }
        if (plan->total_units + d.units > kMaxSegmentUnits) continue;
        plan->total_units += d.units;
        list[kept++] = d;
    }
    list.count = kept;
    return true;
}

// The record table and document table of the segment (segment_writer.h), and the
// records included, reserved once for the whole plan.
struct DocumentTables {
    GrowArray<uint32_t> records;
    GrowArray<uint16_t> doc_values;
};

bool document_tables(const Plan& plan, const GrowArray<TextWorkDocument>& docs, bool names, DocumentTables* tables,
                     GrowArray<int32_t>* included) {
    int count = plan.documents.count;
    if (!tables->records.reserve(count + 1) || !tables->doc_values.reserve(count + 1)) return false;
    if (included && !included->reserve(count + 1)) return false;
    int last_unit = -1;
    for (int i = 0; i < count; ++i) {
        const PlannedDocument& d = plan.documents[i];
        tables->records.data[i] = uint32_t(d.record);
        last_unit += d.units;
        tables->doc_values.data[i] =
            names ? uint16_t(std::min(docs[d.source].length, 256) - 1) : uint16_t(last_unit);
        if (included) included->data[i] = d.record;
    }
    tables->records.count = tables->doc_values.count = count;
    if (included) included->count = count;
    return true;
}

// What tokenizing left behind: the postings in the spill file and the units per
// distinct gram in the gram table.
struct Spilled {
    int64_t postings = 0;
    int64_t text_units = 0;
};

// Tokenizes every unit of the plan into spill postings, counting each gram's units.
bool spill_postings(HANDLE stop_event, HANDLE hold_event, const Plan& plan, const GrowArray<TextWorkDocument>& docs,
                    bool names, HANDLE spill, GramTable* grams, Spilled* out) {
    BufferedWriter writer;
    if (!writer.open(spill, kSpillBuffer)) return false;
    Tokenizer tokenizer;
    ByteBuffer bytes;
    PostingPace pace(hold_event);
    int unit = 0;
    for (int i = 0; i < plan.documents.count; ++i) {
        if ((!names || i % kNameStopEvery == 0) && check_stop(stop_event, nullptr)) return false;
        const PlannedDocument& d = plan.documents[i];
        const wchar_t* text = docs[d.source].text;
        out->text_units += d.length;
        for (int k = 0; k < d.units; ++k, ++unit) {
            int start = 0, count = d.length;
            if (!names) chunk_span(d.length, k, &start, &count);
            int g = tokenizer.tokenize_unit(text + start, count, false);
            if (g < 0) return false;
            if (g * kSpillPostingBytes > bytes.capacity && !bytes.set_capacity(g * kSpillPostingBytes + 1024))
                return false;
            uint8_t* p = bytes.data;
            for (int j = 0; j < g; ++j, p += kSpillPostingBytes) {
                uint32_t order = tokenizer.orders[j];
                int64_t s = grams->slot(order);
                if (s < 0) return false;
                ++grams->values[s];
                put_spill_posting(p, order, tokenizer.counts[j], unit);
            }
            if (!writer.write(bytes.data, g * kSpillPostingBytes)) return false;
            out->postings += g;
            pace.wrote(g);
        }
    }
    return writer.flush();
}

// The grams in order, each one's first posting in the sorted area (starts has one
// more entry: the end); every gram's table value becomes its write cursor.
bool order_grams(GramTable* grams, GrowArray<uint32_t>* orders, GrowArray<int64_t>* starts) {
    int gram_count = grams->count;
    if (!orders->reserve(gram_count + 1) || !starts->reserve(gram_count + 1)) return false;
    for (uint32_t i = 0; i <= grams->mask; ++i)
        if (grams->keys[i]) orders->data[orders->count++] = grams->keys[i];
    std::sort(orders->data, orders->data + orders->count);
    int64_t at = 0;
    for (int r = 0; r < gram_count; ++r) {
        uint32_t s = grams->find((*orders)[r]);
        starts->data[r] = at;
        at += grams->values[s];
        grams->values[s] = starts->data[r];
    }
    starts->data[gram_count] = at;
    starts->count = gram_count + 1;
    return true;
}

// The counting sort: every spill posting goes to its gram's cursor in the area
// behind the spill postings.
void sort_postings(uint8_t* view, int64_t postings, GramTable* grams) {
    const uint8_t* p = view;
    uint8_t* sorted = view + postings * kSpillPostingBytes;
    for (int64_t i = 0; i < postings; ++i, p += kSpillPostingBytes) {
        uint32_t s = grams->find(spill_posting_order(p));
        put_sorted_posting(sorted + grams->values[s]++ * kSortedPostingBytes, p);
    }
}

// The segment file from the tables and the sorted postings.
bool write_segment(HANDLE stop_event, HANDLE file, bool names, const Plan& plan, const GrowArray<TextWorkDocument>& docs,
                   const DocumentTables& tables, const GrowArray<uint32_t>& orders, const GrowArray<int64_t>& starts,
                   const uint8_t* sorted, int64_t* bytes_written) {
    int gram_count = orders.count;
    SegmentWriter writer;
    if (!writer.create(file) ||
        !writer.write_tables(names, plan.total_units, tables.records.data, tables.doc_values.data,
                             plan.documents.count) ||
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
        const uint8_t* q = sorted + starts[r] * kSortedPostingBytes;
        for (int i = 0; i < m; ++i, q += kSortedPostingBytes) {
            units[i] = sorted_posting_unit(q);
            counts[i] = sorted_posting_count(q);
        }
        if (!writer.add_gram(units, counts, m)) return false;
    }
    if (!names) {
        // Content: each chunk's filter, made from the text as the chunks were.
        uint8_t block[kChunkFilterBytes];
        if (!writer.begin_filters(kChunkFilterBytes, kChunkFilterProbes)) return false;
        for (int i = 0; i < plan.documents.count; ++i) {
            if (i % 64 == 0 && check_stop(stop_event, nullptr)) return false;
            const PlannedDocument& d = plan.documents[i];
            for (int k = 0; k < d.units; ++k) {
                int start = 0, count = 0;
                chunk_span(d.length, k, &start, &count);
                chunk_filter_build(docs[d.source].text, d.length, start, count, block, kChunkFilterBytes,
                                   kChunkFilterProbes);
                if (!writer.add_filter(block)) return false;
            }
        }
    }
    *bytes_written = writer.bytes_written();
    return writer.finish();
}

}  // namespace

bool index_text_file(HANDLE stop_event, HANDLE hold_event, WorkFile* segment, const wchar_t* work_path, bool names,
                     GrowArray<int32_t>* included, SegmentBuildStats* stats) {
    if (included) included->count = 0;
    MappedFile work;
    if (!segment->file.is_open() || !work.open(nullptr, work_path, false)) return false;
    GrowArray<TextWorkDocument> docs;
    int n = read_text_work(work.view, work.size, &docs);
    if (n < 0) return false;
    return index_text_documents(stop_event, hold_event, segment, docs, n, names, included, stats);
}

bool index_text_documents(HANDLE stop_event, HANDLE hold_event, WorkFile* segment,
                          const GrowArray<TextWorkDocument>& docs, int n, bool names, GrowArray<int32_t>* included,
                          SegmentBuildStats* stats) {
    if (included) included->count = 0;
    if (!segment->file.is_open()) return false;
    Plan plan;
    DocumentTables tables;
    if (!plan_documents(docs, n, names, &plan) || !document_tables(plan, docs, names, &tables, included))
        return false;

    // The spill file lies beside the segment's work file.
    wchar_t spill[kPathUnits];
    if (!path_replace_file_name(spill, kPathUnits, segment->work_path.c_str(), spill_file(names))) return false;
    TempFilePath spill_owner(spill);
    GramTable grams;
    Spilled spilled;
    {
        FileHandle spill_handle;
        if (!grams.init(1u << 14) ||
            !spill_handle.open(open_access_security(), spill, FileHandle::kReadWrite, true) ||
            !spill_postings(stop_event, hold_event, plan, docs, names, spill_handle.handle, &grams, &spilled))
            return false;
    }

    GrowArray<uint32_t> orders;
    GrowArray<int64_t> starts;
    if (!order_grams(&grams, &orders, &starts)) return false;
    MappedFile mapped;
    int64_t postings = spilled.postings;
    if (postings > 0) {
        int64_t mapped_size = postings * (kSpillPostingBytes + kSortedPostingBytes);
        if (!mapped.open(open_access_security(), spill, true, mapped_size) || mapped.size < mapped_size)
            return false;
        sort_postings(mapped.view, postings, &grams);
    }
    const uint8_t* sorted = mapped.view ? mapped.view + postings * kSpillPostingBytes : nullptr;
    int64_t segment_bytes = 0;
    if (!write_segment(stop_event, segment->file.handle, names, plan, docs, tables, orders, starts, sorted,
                       &segment_bytes) ||
        !segment->finish())
        return false;
    if (stats) {
        stats->documents += plan.documents.count;
        stats->units += plan.total_units;
        stats->postings += postings;
        stats->grams += grams.count;
        stats->text_units += spilled.text_units;
        stats->segment_bytes += segment_bytes;
    }
    return true;
}

bool index_text_file(HANDLE stop_event, HANDLE hold_event, const wchar_t* segment_path, const wchar_t* work_path,
                     bool names, GrowArray<int32_t>* included, SegmentBuildStats* stats) {
    WorkFile segment;
    WideString segment_work;
    return work_path_of(segment_path, &segment_work) && segment.create_at(segment_work.c_str(), segment_path) &&
           index_text_file(stop_event, hold_event, &segment, work_path, names, included, stats) && segment.commit();
}
