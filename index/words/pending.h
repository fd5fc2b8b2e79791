// The pending lists of a drive: which records wait for a name segment or a content
// segment, and which record slots are free for reuse. They mirror the state flags of
// the record table (kSummaryNamePending, kSummaryContentPending, kSummaryDeleted) so
// that the segment builder need not scan the table each time.
//
// Every function runs under the index lock, on the drive's open files.
#pragma once

#include <cstdint>

#include "index/drives/drive_index.h"

inline constexpr int kPendingNames = 0x01;     // add_pending flags
inline constexpr int kPendingContent = 0x02;
// Where a NameRecord keeps its name-segment number (the content-segment number's
// place varies and is in RecordView::content_segment_pos).
inline constexpr int kNameSegmentFieldOffset = 20;

// Fills the lists from the whole record table (read through a 20,480-byte buffer)
// unless they are loaded already; force drops and reloads them. False when the record
// table is not open or cannot be read.
bool load_pending(DriveIndex* drive, bool force);
// A deleted record goes to the free slots; otherwise to the name list with
// kPendingNames and to the content list with kPendingContent. Only while loaded.
void add_pending(DriveIndex* drive, int flags, int32_t record, bool deleted);
// The last free slot, or -1; with remove it leaves the list.
int32_t take_free_slot(DriveIndex* drive, bool remove);
// After an unclean shutdown: every name-segment or content-segment number of a
// record that is not a registered segment of its kind is reset to 0xFFFF and the
// record is made pending for that kind again (content only for records with a
// content-segment field). Needs the drive's segment set.
void check_segment_refs(DriveIndex* drive);

// Removes the first `count` items of a pending list.
void drop_pending_front(GrowArray<int32_t>* list, int count);
