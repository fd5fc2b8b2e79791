/*
 * Checks word-index segment files and the records' references to them, writing every problem into
 * a CheckReport. check_segment_file maps a file and passes its bytes to check_segment_image, which
 * parses them (or reuses a given parse) and then compares, in turn, the kind against the name, the
 * deleted count against the deleted bits, the postings (all of them, or only the one lying last)
 * against the file's end or its chunk filter, and each live document against the records.
 * check_drive_segments does this for name segments and then content segments, using a held array
 * to find records that name a segment which does not list them, and finally checks that the
 * text-cache entries of live records can be read.
 */
#include "index/words/segment_check.h"

#include <windows.h>

#include <cstring>
#include <initializer_list>

#include "core/files.h"
#include "core/text.h"
#include "index/byte_order.h"
#include "index/drive_files.h"
#include "index/drives/drive_commit.h"
#include "index/names/name_records.h"
#include "index/words/segment_reader.h"
#include "index/words/text_cache.h"

namespace {

// Each pass clears the lowest set bit with b & (b - 1): 0b1011 becomes 0b1010, then 0b1000, then
// 0, so the result is 3.
int popcount8(uint8_t b) {
    int n = 0;
    for (; b; b &= uint8_t(b - 1)) ++n;
    return n;
}

// The posting of gram g: its size, or -1 when it is damaged or outside the file.
int posting_size(const SegmentView& view, int g, uint16_t* units, uint8_t* counts, int64_t* offset) {
    // Each directory entry holds a little-endian 32-bit posting offset at byte 0 and a 16-bit
    // value at byte 4 that is one less than the count passed on as m. Byte 6 goes to
    // decode_posting as it is.
    const uint8_t* e = view.data + view.entries_offset + int64_t(g) * kGramEntryBytes;
    *offset = get_le32(e);
    int m = get_le16(e + 4) + 1;
    // *offset is already set when -1 is returned here, so the caller can report where the bad
    // posting claimed to lie.
    if (*offset < view.postings_offset || *offset >= view.postings_end || m > int(view.unit_count)) return -1;
    return decode_posting(view.data + *offset, view.data + view.postings_end, e[6], m, int(view.unit_count), units,
                          counts);
}

}  // namespace

bool check_segment_file(const wchar_t* path, bool full, const CheckedRecords* records, GrowArray<uint8_t>* held,
                        CheckReport* report) {
    // Mapped, so that the quick form touches only the pages it reads.
    MappedFile bytes;
    // A file of size 0 with no view passes this test and is left for the parse to judge; a
    // non-empty file without a view counts as unreadable.
    if (!bytes.open(nullptr, path) || (bytes.size > 0 && !bytes.view)) {
        report->add(path_file_name(path), L"cannot be read");
        return false;
    }
    return check_segment_image(path, bytes.view, bytes.size, nullptr, full, records, held, report);
}

bool check_segment_image(const wchar_t* path, const uint8_t* image, int64_t size, const SegmentView* parsed, bool full,
                         const CheckedRecords* records, GrowArray<uint8_t>* held, CheckReport* report) {
    const wchar_t* file = path_file_name(path);
    bool names = false;
    int number = -1;
    // Success is judged by whether problems grew during this call, so problems already in a shared
    // report from earlier files do not fail this one.
    int64_t before = report->problems;
    if (!parse_segment_name(file, &names, &number)) {
        report->add(file, L"is not a segment file name");
        return false;
    }
    SegmentView own;
    // A given parse is used only if it describes exactly these bytes and this size; otherwise the
    // image is parsed again into own.
    if (!parsed || parsed->data != image || parsed->size != size) {
        if (!own.open(image, size)) {
            report->add(file, L"is damaged: its header, tables or gram directory do not parse (%lld bytes)",
                        (long long)size);
            return false;
        }
        parsed = &own;
    }
    const SegmentView& view = *parsed;
    if (view.names != names) {
        report->add(file, L"holds a %ls segment under a %ls segment's name", view.names ? L"name" : L"content",
                    names ? L"name" : L"content");
        return false;
    }
    int deleted = 0;
    // One bit per document, rounded up to whole bytes: 10 documents read 2 bytes.
    for (uint32_t i = 0; i < (view.document_count + 7) / 8; ++i)
        deleted += popcount8(image[SegmentView::kDeletedBitsOffset + i]);
    if (uint32_t(deleted) != view.deleted_count)
        report->add(file, L"counts %u deleted documents, but %d deleted bits are set", view.deleted_count, deleted);

    // These buffers are static, so every call reuses them rather than sizing its own;
    // decode_posting writes at most kMaxSegmentUnits entries into each.
    static uint16_t units[kMaxSegmentUnits];
    static uint8_t counts[kMaxSegmentUnits];
    // Starting at postings_offset means a segment with no grams must end, or begin its filter,
    // right where the postings begin.
    int64_t last_end = view.postings_offset;
    if (full) {
        for (uint32_t g = 0; g < view.gram_count; ++g) {
            int64_t offset = 0;
            int used = posting_size(view, int(g), units, counts, &offset);
            if (used < 0) {
                report->add(file, L"the posting of gram %u at %lld is damaged or runs past the end", g,
                            (long long)offset);
                continue;
            }
            // last_end keeps the furthest end of any posting, which need not be the posting with
            // the highest offset.
            if (offset + used > last_end) last_end = offset + used;
        }
    } else if (view.gram_count > 0) {
        // Only the posting that lies last: a file cut short or padded shows there.
        int last = 0;
        int64_t last_offset = -1;
        // Picks the entry with the greatest offset; on a tie the first gram found is kept. Only
        // that posting is decoded.
        for (uint32_t g = 0; g < view.gram_count; ++g) {
            int64_t offset = get_le32(view.data + view.entries_offset + int64_t(g) * kGramEntryBytes);
            if (offset > last_offset) {
                last_offset = offset;
                last = int(g);
            }
        }
        int64_t offset = 0;
        int used = posting_size(view, last, units, counts, &offset);
        if (used < 0)
            report->add(file, L"the posting of gram %d at %lld is damaged or runs past the end", last,
                        (long long)offset);
        else
            last_end = offset + used;
    }
    // A content segment may end with its chunk filter, whose trailer must then hold
    // together and begin where the postings end.
    int64_t filter_at = 0;
    int filter_bytes = 0, filter_probes = 0;
    bool trailer = false;
    bool filtered = !view.names && read_chunk_filter_trailer(image, size, view.postings_offset, view.unit_count,
                                                             &filter_at, &filter_bytes, &filter_probes, &trailer);
    // These end checks run only if nothing was reported for this file yet. With a valid filter it
    // must start where the postings end; with a trailer that did not validate, a mismatch against
    // the size is reported as a damaged filter; with no filter, the postings must end at the
    // file's end.
    if (report->problems == before && filtered && last_end != filter_at)
        report->add(file, L"has its chunk filter at %lld, but its postings end at %lld", (long long)filter_at,
                    (long long)last_end);
    else if (report->problems == before && !filtered && trailer && last_end != size)
        report->add(file, L"has a damaged chunk filter: its trailer does not fit the file (%lld bytes, %u units)",
                    (long long)size, view.unit_count);
    else if (report->problems == before && !filtered && last_end != size)
        report->add(file, L"is %lld bytes long, but its postings end at %lld (cut short, padded or zero-filled)",
                    (long long)size, (long long)last_end);

    if (records) {
        for (uint32_t d = 0; d < view.document_count; ++d) {
            uint32_t n = view.document_record(int(d));
            // Deleted documents are skipped before any record lookup, so stale record numbers
            // behind a set deleted bit are never reported.
            if (view.is_deleted(int(d))) continue;
            if (n >= uint32_t(records->count) || !records->live[n]) {
                report->add(file, L"holds record %u, which is %ls", n,
                            n >= uint32_t(records->count) ? L"beyond the record table" : L"deleted or unreadable");
                continue;
            }
            uint16_t named = names ? records->name_segment[n] : records->content_segment[n];
            // The record's 16-bit segment field must equal this file's number; held is set only on
            // a match, so a mismatched record is also reported later as not held.
            if (named != uint16_t(number))
                report->add(file, L"holds record %u, whose record names %ls segment %u instead", n,
                            names ? L"name" : L"content", unsigned(named));
            else if (held)
                (*held)[n] = 1;
        }
    }
    return report->problems == before;
}

void check_drive_segments(const wchar_t* drive_folder, const CheckedRecords& records, const wchar_t* text_cache_path,
                          CheckReport* report) {
    // Name segments are checked first, then content segments, each pass with its own held array
    // sized to the record count.
    for (bool names : {true, false}) {
        GrowArray<uint8_t> held;
        if (!held.reserve(records.count + 1)) return;
        std::memset(held.data, 0, size_t(records.count) + 1);
        held.count = records.count;
        // The segments the committed index has: those of the folder, unless a commit
        // is pending, whose record names them (drive_commit.h).
        StringList found;
        StringList committed;
        // A return value of 1 means a commit is pending. Committed names missing from the folder
        // are then added to found, and folder files not in the commit record are skipped below.
        bool pending = read_commit_record(drive_folder, &committed) == 1;
        WideString pattern;
        if (!pattern.join_path(drive_folder, segment_pattern(names))) return;
        list_folder(pattern.c_str(), &found, false, true, false);
        for (int i = 0; pending && i < committed.count; ++i) {
            bool kind = false;
            int number = 0;
            if (parse_segment_name(committed.at(i), &kind, &number) && kind == names &&
                found.find(committed.at(i), false) < 0)
                found.append(committed.at(i));
        }
        GrowArray<uint8_t> exists;
        // exists is indexed by segment number, kMaxSegmentNumber + 1 entries, and tells "segment
        // missing" apart from "segment lacks the record".
        if (!exists.reserve(kMaxSegmentNumber + 1)) return;
        std::memset(exists.data, 0, size_t(kMaxSegmentNumber) + 1);
        for (int i = 0; i < found.count; ++i) {
            if (pending && committed.find(found.at(i), false) < 0) continue;
            wchar_t path[kPathUnits];
            if (!committed_file_path(drive_folder, found.at(i), path)) continue;
            bool kind = false;
            int number = 0;
            if (parse_segment_name(found.at(i), &kind, &number)) exists.data[number] = 1;
            // Every file is checked fully, and each one fills held for the live documents whose
            // records name it.
            check_segment_file(path, true, &records, &held, report);
        }
        for (int32_t n = 0; n < records.count; ++n) {
            if (!records.live[n]) continue;
            uint16_t s = names ? records.name_segment[n] : records.content_segment[n];
            uint8_t pending_flag = names ? kSummaryNamePending : kSummaryContentPending;
            // Only name records are required to be pending when they name no segment; a content
            // record with no segment is never reported.
            if (s == kNoSegment) {
                if (names && !(records.summary_flags[n] & pending_flag))
                    report->add(kNameStoreFile, L"record %d has no name segment and does not wait for one", n);
                continue;
            }
            if (held[n]) continue;
            if (!exists.data[s])
                report->add(kNameStoreFile, L"record %d names %ls segment %u, which does not exist", n,
                            names ? L"name" : L"content", unsigned(s));
            else
                report->add(kNameStoreFile, L"record %d names %ls segment %u, which does not hold it", n,
                            names ? L"name" : L"content", unsigned(s));
        }
    }
    // The text cache is opened only if some live record has a text offset other than -1, so a
    // drive without cached texts needs no cache file.
    bool any_text = false;
    for (int32_t n = 0; n < records.count && !any_text; ++n) any_text = records.live[n] && records.text_offset[n] != -1;
    if (!any_text) return;
    FileHandle cache;
    if (!text_cache_path || !text_cache_path[0] || !cache.open(nullptr, text_cache_path, FileHandle::kRead)) {
        report->add(kTextCacheFile, L"records point into it, but it cannot be opened");
        return;
    }
    for (int32_t n = 0; n < records.count; ++n) {
        int32_t at = records.text_offset[n];
        if (!records.live[n] || at == -1) continue;
        // An offset inside the header, or an entry whose size cannot be read, is reported for that
        // record, and the loop goes on with the next one.
        if (at < kTextCacheHeaderBytes || text_cache_entry_size(cache.handle, at) < 0)
            report->add(kTextCacheFile, L"the text entry of record %d at %d cannot be read", n, at);
    }
}
