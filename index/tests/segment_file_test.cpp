/*
 * Exercises the segment file format end to end: SegmentWriter fills a WorkFile that is committed
 * under its final name, the bytes are read back and opened with SegmentView, and every table, gram
 * posting list and unit mapping is compared with what was written. GuardedImage places the bytes
 * flush against a no-access page, so any read past the end faults instead of passing unnoticed.
 * Beyond round trips, the tests cover compact table encodings, writer refusals, empty segments,
 * every truncation, seeded random corruption, and the optional chunk filter trailer together with
 * check_segment_image.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/tests/support/test_support.h"
#include "index/check_report.h"
#include "index/words/chunk_filter.h"
#include "index/words/segment_check.h"
#include "index/words/segment_reader.h"
#include "index/words/segment_writer.h"
#include "index/words/tokenizer.h"
#include "index/work_file.h"

using testing_support::ScratchDir;

namespace {

using Bytes = std::vector<uint8_t>;

// units and counts are parallel, one count per listed unit; counts above 15 read back as 15, which
// expect_same allows for.
struct TestGram {
    uint32_t order;
    std::vector<uint16_t> units;
    Bytes counts;
};

// records and doc_values are parallel, one entry per document. In a content segment each doc value
// is the document's last unit; in a name segment it is a name length, read back capped at 255, and
// unit_count must equal the document count.
struct TestSegment {
    bool names = true;
    int unit_count = 0;
    std::vector<uint32_t> records;
    std::vector<uint16_t> doc_values;
    std::vector<TestGram> grams;
};

// filters: one block per unit written as the segment's chunk filter (none: a segment
// as written before the filter came).
Bytes write_segment(const ScratchDir& dir, const TestSegment& s, const std::vector<Bytes>* filters = nullptr) {
    // The writer fills the temporary name, and only commit makes this final name exist, so the
    // bytes are read from here after commit.
    std::wstring path = dir.file(L"file7-0000.dat");
    WorkFile file;
    EXPECT_TRUE(file.create(dir.path().c_str(), L"tmp-file7-0000.dat", L"file7-0000.dat"));
    SegmentWriter writer;
    EXPECT_TRUE(writer.create(file.file.handle));
    // Calls must follow this order: tables, the full list of gram orders, one add_gram per order
    // in that same order, optional filters, then finish.
    EXPECT_TRUE(writer.write_tables(s.names, s.unit_count, s.records.data(), s.doc_values.data(), int(s.records.size())));
    std::vector<uint32_t> orders;
    for (const TestGram& g : s.grams) orders.push_back(g.order);
    EXPECT_TRUE(writer.begin_grams(orders.data(), int(orders.size())));
    for (const TestGram& g : s.grams) EXPECT_TRUE(writer.add_gram(g.units.data(), g.counts.data(), int(g.units.size())));
    // Without filters the file has no chunk filter trailer, which is the plain form the filter
    // test compares against.
    if (filters) {
        EXPECT_TRUE(writer.begin_filters(kChunkFilterBytes, kChunkFilterProbes));
        for (const Bytes& block : *filters) EXPECT_TRUE(writer.add_filter(block.data()));
    }
    EXPECT_TRUE(writer.finish());
    EXPECT_TRUE(file.commit());
    std::string bytes = testing_support::read_file(path);
    return Bytes(bytes.begin(), bytes.end());
}

// The image at the very end of a committed region followed by an inaccessible page,
// so that a read past the end faults instead of passing unnoticed.
class GuardedImage {
public:
    // The body is rounded up to whole pages so the copy can end exactly at the guard page. For
    // example, with 4096-byte pages and 5000 bytes, body is 8192 and data starts at offset 3192,
    // so its last byte is at 8191. An empty input still gets one page, and data_ then points at
    // the guard page with size 0.
    explicit GuardedImage(const Bytes& bytes) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        size_t page = info.dwPageSize;
        size_t body = (bytes.size() + page - 1) / page * page;
        if (body == 0) body = page;
        base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, body + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        VirtualProtect(base_ + body, page, PAGE_NOACCESS, &old);
        data_ = base_ + body - bytes.size();
        if (!bytes.empty()) memcpy(data_, bytes.data(), bytes.size());
        size_ = int64_t(bytes.size());
    }
    // Size 0 with MEM_RELEASE frees the whole reservation, guard page included.
    ~GuardedImage() { VirtualFree(base_, 0, MEM_RELEASE); }
    const uint8_t* data() const { return data_; }
    int64_t size() const { return size_; }

private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    int64_t size_ = 0;
};

// Unused gram bytes default to 0, so one- and two-character grams need no padding at the call
// site.
uint32_t order_of(uint8_t kind, uint8_t a, uint8_t b = 0, uint8_t c = 0) { return gram_order(make_gram(kind, a, b, c)); }

// Content segment: 3 documents of 2, 1 and 4 units (U = 7), grams in every unit-list form.
TestSegment content_segment() {
    TestSegment s;
    s.names = false;
    // The doc values are last units: document 0 covers units 0–1, document 1 covers unit 2,
    // document 2 covers 3–6, document 3 covers 7–300 and document 4 covers 301–599, ending at
    // unit_count − 1.
    s.unit_count = 600;
    s.records = {10, 11, 12, 40, 41};
    s.doc_values = {1, 2, 6, 300, 599};
    s.grams = {
        {order_of(0x11, 'a'), {0, 3, 5}, {1, 2, 15}},                       // plain list
        {order_of(0x11, 'b'), {}, {}},                                      // run blocks
        {order_of(0x32, 'a', 'b'), {}, {}},                                 // bit set forms
        {order_of(0x73, ' ', 'a', 'b'), {599}, {1}},
    };
    // 100 consecutive units, 100 to 199, give the run-block form.
    for (int u = 100; u < 200; ++u) {
        s.grams[1].units.push_back(uint16_t(u));
        s.grams[1].counts.push_back(1);
    }
    // Every second unit across all 600 gives 300 units with counts cycling 1 to 7, dense enough
    // for the bit set form.
    for (int u = 0; u < 600; u += 2) {
        s.grams[2].units.push_back(uint16_t(u));
        s.grams[2].counts.push_back(uint8_t(u % 7 + 1));
    }
    return s;
}

// find_gram(order) must return g, so the grams in s have to be listed in ascending order. The
// 65536-entry buffers cover any list, since units are 16-bit.
void expect_same(const SegmentView& view, const TestSegment& s) {
    EXPECT_EQ(view.unit_count, uint32_t(s.unit_count));
    EXPECT_EQ(view.document_count, uint32_t(s.records.size()));
    EXPECT_EQ(view.deleted_count, 0u);
    EXPECT_EQ(view.names, s.names);
    ASSERT_EQ(view.records.count, int(s.records.size()));
    for (int d = 0; d < view.records.count; ++d) {
        EXPECT_EQ(view.document_record(d), s.records[d]);
        EXPECT_EQ(view.doc_values[d], s.names ? std::min<uint16_t>(s.doc_values[d], 255) : s.doc_values[d]);
        EXPECT_FALSE(view.is_deleted(d));
        EXPECT_EQ(view.find_document(s.records[d]), d);
    }
    ASSERT_EQ(view.gram_count, uint32_t(s.grams.size()));
    std::vector<uint16_t> units(65536);
    Bytes counts(65536);
    for (int g = 0; g < int(s.grams.size()); ++g) {
        EXPECT_EQ(view.find_gram(s.grams[g].order), g);
        ASSERT_EQ(view.gram_postings(g, units.data(), counts.data()), int(s.grams[g].units.size()));
        EXPECT_EQ(std::vector<uint16_t>(units.begin(), units.begin() + s.grams[g].units.size()), s.grams[g].units);
        for (size_t i = 0; i < s.grams[g].counts.size(); ++i)
            EXPECT_EQ(counts[i], std::min<uint8_t>(s.grams[g].counts[i], 15));
    }
}

TEST(SegmentFile, ContentSegmentRoundTrip) {
    ScratchDir dir;
    TestSegment s = content_segment();
    Bytes bytes = write_segment(dir, s);
    GuardedImage image(bytes);
    SegmentView view;
    ASSERT_TRUE(view.open(image.data(), image.size()));
    expect_same(view, s);
    // The top flag bits tell which form the writer chose: 0x00 for the short list, 0x40 for the
    // run list, and 0x80 set for the bit set list.
    EXPECT_EQ(view.gram_flags(0) & 0xC0, 0x00);
    EXPECT_EQ(view.gram_flags(1) & 0xC0, 0x40);
    EXPECT_EQ(view.gram_flags(2) & 0x80, 0x80);
    // Units map to documents, documents to records.
    EXPECT_EQ(view.unit_document(0), 0);
    EXPECT_EQ(view.unit_document(1), 0);
    EXPECT_EQ(view.unit_document(2), 1);
    EXPECT_EQ(view.unit_document(3), 2);
    EXPECT_EQ(view.unit_document(599), 4);
    EXPECT_EQ(view.unit_document(600), -1);
    EXPECT_EQ(view.document_first_unit(2), 3);
    EXPECT_EQ(view.document_last_unit(2), 6);
    EXPECT_EQ(view.find_gram(order_of(0x11, 'z')), -1);
    EXPECT_EQ(view.find_document(13), -1);
}

TEST(SegmentFile, TableFormsFollowTheirSizes) {
    // Consecutive record numbers and equal name lengths code smaller than raw tables.
    std::vector<uint32_t> consecutive;
    std::vector<uint16_t> same_length;
    // 50 consecutive records and 50 equal lengths are the best case for the coded forms.
    for (uint32_t r = 0; r < 50; ++r) {
        consecutive.push_back(1000 + r);
        same_length.push_back(7);
    }
    int size = 0;
    HeapPtr t(encode_record_table(consecutive.data(), 50, &size));
    // A first byte of 0x80 marks the coded form and 0x00 the raw form.
    EXPECT_EQ(t.as<uint8_t>()[0], 0x80);
    EXPECT_EQ(size, 1 + 1 + 5);
    t.reset(encode_document_table(true, same_length.data(), 50, &size));
    EXPECT_EQ(t.as<uint8_t>()[0], 0x80);
    EXPECT_EQ(size, 1 + 1 + 2);
    // Scattered records stay raw; a single record too (coding would not be shorter).
    std::vector<uint32_t> scattered = {5, 90, 700, 7000};
    t.reset(encode_record_table(scattered.data(), 4, &size));
    EXPECT_EQ(t.as<uint8_t>()[0], 0x00);
    // Raw is one form byte plus the values: 1 + 4×4 = 17 here, and 1 + 3×2 = 7 for the document
    // table below.
    EXPECT_EQ(size, 17);
    std::vector<uint16_t> lasts = {3, 9, 20};
    t.reset(encode_document_table(false, lasts.data(), 3, &size));
    EXPECT_EQ(t.as<uint8_t>()[0], 0x00);
    EXPECT_EQ(size, 7);

    // Both forms read back through a whole name segment; long names cap at 255.
    ScratchDir dir;
    TestSegment s;
    s.unit_count = 50;
    s.records = consecutive;
    s.doc_values = same_length;
    // 300 exceeds the name length cap, so expect_same expects 255 for this document.
    s.doc_values[3] = 300;
    for (int d = 0; d < 50; ++d) s.grams.push_back({order_of(0x11, uint8_t('0' + d)), {uint16_t(d)}, {1}});
    // Gram orders need not follow the characters '0'+d, so the list is sorted by order, which is
    // what expect_same's find_gram check relies on.
    std::sort(s.grams.begin(), s.grams.end(), [](const TestGram& a, const TestGram& b) { return a.order < b.order; });
    Bytes bytes = write_segment(dir, s);
    SegmentView view;
    ASSERT_TRUE(view.open(bytes.data(), int64_t(bytes.size())));
    expect_same(view, s);
    // A name segment has one unit per document, so unit 17 is document 17.
    EXPECT_EQ(view.unit_document(17), 17);
}

TEST(SegmentFile, WriterRefusesBadInput) {
    ScratchDir dir;
    std::wstring path = dir.file(L"x.dat");
    {
        WorkFile file;
        ASSERT_TRUE(file.create(dir.path().c_str(), L"tmp-x.dat", L"x.dat"));
        SegmentWriter writer;
        ASSERT_TRUE(writer.create(file.file.handle));
        uint32_t records[2] = {1, 2};
        uint16_t values[2] = {1, 1};
        // A name segment has one unit per document.
        EXPECT_FALSE(writer.write_tables(true, 3, records, values, 2));
        EXPECT_TRUE(writer.write_tables(true, 2, records, values, 2));
        uint32_t order = order_of(0x11, 'a');
        EXPECT_TRUE(writer.begin_grams(&order, 1));
        // A gram left out makes finish fail; the work file is never committed.
        EXPECT_FALSE(writer.finish());
    }
    // The WorkFile went out of scope uncommitted, and neither its temporary nor its final name is
    // left.
    EXPECT_FALSE(testing_support::file_exists(path));
    EXPECT_FALSE(testing_support::file_exists(dir.file(L"tmp-x.dat")));
}

TEST(SegmentFile, EmptySegmentReads) {
    ScratchDir dir;
    TestSegment s;
    s.names = false;
    Bytes bytes = write_segment(dir, s);
    SegmentView view;
    ASSERT_TRUE(view.open(bytes.data(), int64_t(bytes.size())));
    EXPECT_EQ(view.gram_count, 0u);
    EXPECT_EQ(view.find_gram(order_of(0x11, 'a')), -1);
}

// Reads everything a search would read; returns false when something was refused.
bool read_all(const uint8_t* data, int64_t size) {
    SegmentView view;
    if (!view.open(data, size)) return false;
    std::vector<uint16_t> units(65536);
    Bytes counts(65536);
    bool all = true;
    for (uint32_t g = 0; g < view.gram_count; ++g) {
        int m = view.gram_postings(int(g), units.data(), counts.data());
        if (m < 0) {
            all = false;
            continue;
        }
        for (int i = 0; i < m; ++i) {
            int d = view.unit_document(units[i]);
            if (d < 0 || uint32_t(d) >= view.document_count) return false;
            (void)view.document_record(d);
            (void)view.is_deleted(d);
        }
    }
    return all;
}

TEST(SegmentFile, TruncatedSegmentsFailCleanly) {
    ScratchDir dir;
    Bytes bytes = write_segment(dir, content_segment());
    ASSERT_TRUE(read_all(bytes.data(), int64_t(bytes.size())));
    // Every prefix, from empty to one byte short, is tried.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        Bytes part(bytes.begin(), bytes.begin() + cut);
        GuardedImage image(part);
        // Every cut loses the end of the last posting at least.
        EXPECT_FALSE(read_all(image.data(), image.size())) << "cut at " << cut;
    }
}

TEST(SegmentFile, CorruptedSegmentsNeverReadOutside) {
    ScratchDir dir;
    Bytes original = write_segment(dir, content_segment());
    SegmentView clean;
    ASSERT_TRUE(clean.open(original.data(), int64_t(original.size())));
    int64_t directory_end = clean.postings_offset;
    int refused = 0;
    // Each of 300 fixed seeds overwrites 1 to 8 bytes of a fresh copy.
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        Bytes bytes = original;
        int flips = 1 + int(random() % 8);
        for (int i = 0; i < flips; ++i) {
            // Aim half of the damage at the header, tables and directory.
            size_t limit = (random() & 1) ? size_t(directory_end) : bytes.size();
            bytes[random() % limit] = uint8_t(random());
        }
        GuardedImage image(bytes);
        if (!read_all(image.data(), image.size())) ++refused;
    }
    // The fixed seeds do damage something that matters in most runs.
    EXPECT_GT(refused, 100);

    // Directory offsets pointing anywhere, unit counts far too large.
    for (unsigned seed = 1; seed <= 50; ++seed) {
        std::mt19937 random(seed);
        Bytes bytes = original;
        for (uint32_t g = 0; g < clean.gram_count; ++g) {
            // Directory entries are 7 bytes each from entries_offset: a 4-byte posting offset
            // followed by three bytes that are also randomized.
            uint8_t* e = bytes.data() + clean.entries_offset + g * 7;
            uint32_t offset = random();
            // Odd seeds keep offsets within size + 16, near real postings; even seeds let them
            // point anywhere.
            if (seed % 2) offset %= uint32_t(bytes.size() + 16);
            memcpy(e, &offset, 4);
            e[4] = uint8_t(random());
            e[5] = uint8_t(random());
            e[6] = uint8_t(random());
        }
        GuardedImage image(bytes);
        // The result is ignored: the only requirement is that nothing faults under the guard page.
        read_all(image.data(), image.size());
    }
}

// The chunk filter after a content segment's postings: read when its trailer holds
// together, and a segment without one (written before it came) reads as before.
// Every damage to the addition is said by the check and leaves the view without a
// filter (a search then reads every candidate), never reading outside the image.
TEST(SegmentFile, ChunkFilterAdditionIsReadOnlyWhenWhole) {
    ScratchDir dir;
    TestSegment s = content_segment();
    std::vector<Bytes> blocks;
    // Each block is filled with u×37 mod 256, so the units checked get distinct fills: 0, 37 and
    // 147 for units 0, 1 and 599.
    for (int u = 0; u < s.unit_count; ++u) blocks.push_back(Bytes(kChunkFilterBytes, uint8_t(u * 37)));
    Bytes plain = write_segment(dir, s);
    Bytes filtered = write_segment(dir, s, &blocks);
    // The filter adds one block per unit plus a fixed trailer after the plain file.
    ASSERT_EQ(filtered.size(), plain.size() + size_t(s.unit_count) * kChunkFilterBytes + kChunkFilterTrailerBytes);
    size_t trailer = filtered.size() - kChunkFilterTrailerBytes;
    // Returns a copy of the filtered file with the single byte at offset at replaced by value.
    auto with = [&](size_t at, uint8_t value) {
        Bytes b = filtered;
        b[at] = value;
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        bool has_filter;
        bool sound;
    } cases[] = {
        {"no filter (an older segment)", plain, false, true},
        {"whole", filtered, true, true},
        {"cut by one byte", Bytes(filtered.begin(), filtered.end() - 1), false, false},
        {"cut inside the blocks", Bytes(filtered.begin(), filtered.begin() + plain.size() + 1000), false, false},
        {"magic damaged", with(trailer + 1, 0), false, false},
        {"offset damaged", with(trailer + 4, uint8_t(filtered[trailer + 4] + 1)), false, false},
        {"block size not a power of two", with(trailer + 8, 0x7F), false, false},
        {"probes out of range", with(trailer + 10, 9), false, false},
        {"reserved byte set", with(trailer + 11, 1), false, false},
    };
    // Opening succeeds in every case: damage to the addition only drops the filter, and both the
    // full and the quick check must report the same soundness.
    for (const Case& c : cases) {
        GuardedImage image(c.bytes);
        SegmentView view;
        ASSERT_TRUE(view.open(image.data(), image.size())) << c.what;
        EXPECT_EQ(view.filters != nullptr, c.has_filter) << c.what;
        if (c.has_filter) {
            // The postings end where the plain file ended, because the filter blocks start right
            // after them.
            EXPECT_EQ(view.postings_end, int64_t(plain.size())) << c.what;
            for (int u : {0, 1, 599}) EXPECT_EQ(0, memcmp(view.unit_filter(u), blocks[u].data(), kChunkFilterBytes));
            // Unit 600 lies past unit_count, so it has no block.
            EXPECT_EQ(view.unit_filter(600), nullptr);
        }
        CheckReport report;
        EXPECT_EQ(check_segment_image(L"file8-0000.dat", image.data(), image.size(), nullptr, true, nullptr, nullptr,
                                      &report),
                  c.sound)
            << c.what;
        CheckReport quick;
        EXPECT_EQ(check_segment_image(L"file8-0000.dat", image.data(), image.size(), nullptr, false, nullptr, nullptr,
                                      &quick),
                  c.sound)
            << c.what << " (quick check)";
    }
    // The writer refuses a filter of the wrong length.
    TestSegment short_one = content_segment();
    WorkFile file;
    ASSERT_TRUE(file.create(dir.path().c_str(), L"tmp-file8-0001.dat", L"file8-0001.dat"));
    SegmentWriter writer;
    ASSERT_TRUE(writer.create(file.file.handle));
    ASSERT_TRUE(writer.write_tables(false, short_one.unit_count, short_one.records.data(), short_one.doc_values.data(),
                                    int(short_one.records.size())));
    std::vector<uint32_t> orders;
    for (const TestGram& g : short_one.grams) orders.push_back(g.order);
    ASSERT_TRUE(writer.begin_grams(orders.data(), int(orders.size())));
    for (const TestGram& g : short_one.grams) ASSERT_TRUE(writer.add_gram(g.units.data(), g.counts.data(), int(g.units.size())));
    ASSERT_TRUE(writer.begin_filters(kChunkFilterBytes, kChunkFilterProbes));
    // One block for a 600-unit segment is too few, so finish fails.
    ASSERT_TRUE(writer.add_filter(blocks[0].data()));
    EXPECT_FALSE(writer.finish());
}

}  // namespace
