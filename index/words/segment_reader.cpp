/*
 * Parses a segment file image into a SegmentView. open() walks the header, the deleted bit set,
 * the record table, the kind byte, the document table and the gram directory, in that order. It
 * keeps the decoded tables in GrowArrays but only offsets for the directory and postings.
 * Directory lookups index the fixed-size key and entry arrays, and every posting read is bounded
 * by postings_end, which stops before a content segment's chunk filter. Documents map to units
 * through the document table and to record numbers through the sorted record table. Two free
 * functions read a filter trailer and just the header counts of a file.
 */
#include "index/words/segment_reader.h"

#include <windows.h>

#include <algorithm>

#include "core/files.h"
#include "index/byte_order.h"
#include "index/words/chunk_filter.h"
#include "index/words/tokenizer.h"

namespace {

// Reads a table in either form into out (expected bytes); advances *p.
bool read_byte_table(const uint8_t** p, const uint8_t* end, int expected, uint8_t* out) {
    // Works on a copy of the cursor so *p moves only once the whole table was read; the form byte
    // selects either expected raw bytes or a length code followed by data that byte_run_decode
    // expands into expected bytes.
    const uint8_t* q = *p;
    if (q >= end) return false;
    uint8_t form = *q++;
    if (form == kTableRaw) {
        if (end - q < expected) return false;
        for (int i = 0; i < expected; ++i) out[i] = q[i];
        q += expected;
    } else if (form == kTableCoded) {
        uint32_t length;
        // The coded length is checked against the bytes left before decoding, so a damaged length
        // cannot send the decoder past end.
        if (!get_length_code(&q, end, &length) || length > uint32_t(end - q)) return false;
        if (!byte_run_decode(q, int(length), expected, out)) return false;
        q += length;
    } else {
        return false;
    }
    *p = q;
    return true;
}

}  // namespace

bool SegmentView::open(const uint8_t* image, int64_t image_size) {
    // Clears the fields first so any failed return leaves a view with null data, which posting_at
    // and is_deleted treat as nothing to read.
    data = nullptr;
    size = 0;
    records.count = 0;
    doc_values.count = 0;
    gram_count = 0;
    if (!image || image_size < kSegmentHeaderBytes) return false;
    const uint8_t* p = image;
    const uint8_t* end = image + image_size;
    // Header: unit, document and deleted counts as little-endian u32 at offsets 0, 4 and 8, which
    // must satisfy units >= documents >= deleted.
    uint32_t units = get_le32(p), documents = get_le32(p + 4), deleted = get_le32(p + 8);
    p += kSegmentHeaderBytes;
    if (units > uint32_t(kMaxSegmentUnits) || documents > units || deleted > documents) return false;
    int d_count = int(documents);
    // The deleted bit set follows the header, one bit per document rounded up to whole bytes: 10
    // documents take 2 bytes.
    if (end - p < (d_count + 7) / 8) return false;
    p += (d_count + 7) / 8;

    // Record table.
    if (!records.reserve(d_count + 1)) return false;
    if (p >= end) return false;
    uint8_t form = *p++;
    if (form == kTableRaw) {
        // Dividing the bytes left by 4 rather than multiplying d_count cannot overflow; raw
        // records must strictly increase, which find_document's binary search needs.
        if ((end - p) / 4 < d_count) return false;
        for (int i = 0; i < d_count; ++i, p += 4) {
            records.data[i] = get_le32(p);
            if (i > 0 && records.data[i] <= records.data[i - 1]) return false;
        }
    } else if (form == kTableCoded) {
        uint32_t length;
        if (!get_length_code(&p, end, &length) || length > uint32_t(end - p)) return false;
        if (!run_block_decode(p, int(length), 4, d_count, records.data)) return false;
        p += length;
    } else {
        return false;
    }
    records.count = d_count;

    // Kind byte and document table.
    if (p >= end) return false;
    uint8_t kind = *p++;
    if (kind != kSegmentKindNames && kind != kSegmentKindContent) return false;
    bool is_names = kind == kSegmentKindNames;
    // A name segment has exactly one unit per document; a content segment has units exactly when
    // it has documents.
    if (is_names && units != documents) return false;
    if (!is_names && (documents == 0) != (units == 0)) return false;
    int table_bytes = is_names ? d_count : 2 * d_count;
    ByteBuffer table;
    if (!table.set_capacity(table_bytes + 1) || !read_byte_table(&p, end, table_bytes, table.data)) return false;
    if (!doc_values.reserve(d_count + 1)) return false;
    for (int i = 0; i < d_count; ++i) {
        if (is_names) {
            doc_values.data[i] = table.data[i];
        } else {
            uint16_t last = uint16_t(table.data[2 * i] | (table.data[2 * i + 1] << 8));
            // Last units must strictly increase and the final one must be units - 1, so documents
            // tile the units without gaps: last units {2, 5, 9} give documents of units 0-2, 3-5
            // and 6-9 in a 10-unit segment.
            if (i > 0 && last <= doc_values.data[i - 1]) return false;
            doc_values.data[i] = last;
        }
    }
    if (!is_names && d_count > 0 && doc_values.data[d_count - 1] != units - 1) return false;
    doc_values.count = d_count;

    // Gram directory.
    if (end - p < 4) return false;
    uint32_t grams = get_le32(p);
    p += 4;
    // The product is taken in 64 bits so a huge gram count cannot wrap past the check; keys,
    // entries and postings follow back to back.
    if (uint64_t(grams) * (kGramKeyBytes + kGramEntryBytes) > uint64_t(end - p)) return false;
    keys_offset = p - image;
    entries_offset = keys_offset + int64_t(grams) * kGramKeyBytes;
    postings_offset = entries_offset + int64_t(grams) * kGramEntryBytes;

    // data must be set before the order check below, since gram_order_at reads through it.
    data = image;
    size = image_size;
    postings_end = image_size;
    filters = nullptr;
    filter_bytes = filter_probes = 0;
    int64_t filter_at = 0;
    bool trailer = false;
    // Only content segments look for a chunk filter; when its trailer holds, posting data end
    // where the filter begins, otherwise they run to the end of the image and filters stays null.
    if (!is_names && read_chunk_filter_trailer(image, image_size, postings_offset, units, &filter_at, &filter_bytes,
                                               &filter_probes, &trailer)) {
        filters = image + filter_at;
        postings_end = filter_at;
    } else {
        filter_bytes = filter_probes = 0;
    }
    unit_count = units;
    document_count = documents;
    deleted_count = deleted;
    names = is_names;
    gram_count = grams;
    // find_gram's binary search relies on strictly increasing keys; a violation clears data, size
    // and gram_count so the view reads as not open.
    for (uint32_t g = 1; g < grams; ++g) {
        if (gram_order_at(int(g)) <= gram_order_at(int(g) - 1)) {
            data = nullptr;
            size = 0;
            gram_count = 0;
            return false;
        }
    }
    return true;
}

uint32_t SegmentView::gram_order_at(int g) const {
    return get_gram_order(data + keys_offset + int64_t(g) * kGramKeyBytes);
}

int SegmentView::find_gram(uint32_t order) const {
    int lo = 0, hi = int(gram_count) - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        uint32_t o = gram_order_at(mid);
        if (o == order) return mid;
        if (o < order)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

int SegmentView::gram_unit_count(int g) const {
    if (g < 0 || uint32_t(g) >= gram_count) return 0;
    const uint8_t* e = data + entries_offset + int64_t(g) * kGramEntryBytes;
    // The entry stores the unit count minus one as a 16-bit value at offset 4, so a posting lists
    // 1 to 65,536 units.
    return get_le16(e + 4) + 1;
}

uint8_t SegmentView::gram_flags(int g) const {
    if (g < 0 || uint32_t(g) >= gram_count) return 0;
    return data[entries_offset + int64_t(g) * kGramEntryBytes + 6];
}

bool SegmentView::posting_at(int g, const uint8_t** posting, int* m, uint8_t* flags) const {
    if (!data || g < 0 || uint32_t(g) >= gram_count) return false;
    const uint8_t* e = data + entries_offset + int64_t(g) * kGramEntryBytes;
    int64_t offset = get_le32(e);
    // The posting must start inside [postings_offset, postings_end); the decoders are then given
    // postings_end as their limit.
    if (offset < postings_offset || offset >= postings_end) return false;
    *posting = data + offset;
    *m = get_le16(e + 4) + 1;
    *flags = e[6];
    return true;
}

int SegmentView::gram_postings(int g, uint16_t* units, uint8_t* counts) const {
    const uint8_t* posting;
    int m;
    uint8_t flags;
    if (!posting_at(g, &posting, &m, &flags)) return -1;
    int used = decode_posting(posting, data + postings_end, flags, m, int(unit_count), units, counts);
    // Returns the entry's unit count m, not the bytes decode_posting consumed.
    return used < 0 ? -1 : m;
}

bool SegmentView::gram_lookup(int g, const uint16_t* want, int n, uint8_t* found) const {
    const uint8_t* posting;
    int m;
    uint8_t flags;
    return posting_at(g, &posting, &m, &flags) &&
           lookup_posting(posting, data + postings_end, flags, m, int(unit_count), want, n, found);
}

int SegmentView::unit_document(int unit) const {
    if (unit < 0 || uint32_t(unit) >= unit_count) return -1;
    if (names) return unit;
    // Content: binary search for the first document whose last unit is at least unit; with last
    // units {2, 5, 9}, unit 4 gives document 1.
    int lo = 0, hi = doc_values.count - 1;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (doc_values.data[mid] < unit)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int SegmentView::document_first_unit(int d) const {
    if (names) return d;
    return d == 0 ? 0 : doc_values.data[d - 1] + 1;
}

int SegmentView::document_last_unit(int d) const { return names ? d : doc_values.data[d]; }

int SegmentView::find_document(uint32_t record) const {
    const uint32_t* begin = records.data;
    const uint32_t* end = begin + records.count;
    const uint32_t* at = std::lower_bound(begin, end, record);
    return at != end && *at == record ? int(at - begin) : -1;
}

bool SegmentView::is_deleted(int d) const {
    if (!data || d < 0 || uint32_t(d) >= document_count) return false;
    // Reads the image itself on each call; bit d % 8 of byte d / 8, so document 10 is bit 2 of the
    // second byte.
    return (data[kDeletedBitsOffset + d / 8] >> (d % 8)) & 1;
}

bool read_chunk_filter_trailer(const uint8_t* image, int64_t size, int64_t postings_offset, uint32_t unit_count,
                               int64_t* offset, int* bytes, int* probes, bool* trailer) {
    *trailer = false;
    // The trailer is the last kChunkFilterTrailerBytes: magic u32, filter offset u32, block bytes
    // u16 at 8, probe count at 10, and byte 11, which must be 0.
    if (!image || size < postings_offset + kChunkFilterTrailerBytes) return false;
    const uint8_t* t = image + size - kChunkFilterTrailerBytes;
    if (get_le32(t) != kChunkFilterMagic) return false;
    *trailer = true;
    int64_t at = get_le32(t + 4);
    int b = get_le16(t + 8), k = t[10];
    // The filter must start at or after the posting data and fill exactly the space before the
    // trailer, one block per unit: 100 units of 8-byte blocks and a 12-byte trailer put it at size
    // - 812.
    if (t[11] != 0 || !chunk_filter_shape_ok(b, k) || at < postings_offset ||
        at + int64_t(unit_count) * b + kChunkFilterTrailerBytes != size)
        return false;
    *offset = at;
    *bytes = b;
    *probes = k;
    return true;
}

bool read_segment_counts(const wchar_t* path, uint32_t counts[3], int64_t* file_size) {
    FileHandle file;
    if (!file.open(nullptr, path, FileHandle::kRead)) return false;
    uint8_t header[kSegmentHeaderBytes];
    // Only the header is read, so the counts come without loading the rest of the file.
    if (!file_read_at(file.handle, 0, header, sizeof(header))) return false;
    for (int i = 0; i < 3; ++i) counts[i] = get_le32(header + 4 * i);
    if (file_size) *file_size = ::file_size(file.handle);
    return true;
}
