// The check of a drive's word-index segments and text cache against its records.
//
// A segment file is checked as a whole: its header, record table, kind (a name
// segment must say "names", a content segment "content"), document table and gram
// directory parse (segment_reader.h); every posting decodes inside the file and the
// last one ends at the end of the file; the deleted count matches the deleted bits.
// The quick form stops after the directory and the posting that lies last in the
// file, which is what a search can afford before it trusts a segment.
//
// Against the records (CheckedRecords of the name check): every document of a
// segment is a live record that names this segment (unless its deleted bit is set),
// and every live record that names a segment is a document of it; a record that
// names no segment is pending. A record's text-cache entry must read.
#pragma once

#include <cstdint>

#include "core/buffers.h"
#include "index/check_report.h"
#include "index/names/name_check.h"

class SegmentView;

// Checks the segment file at path (kind and number from its name). full: every
// posting; records (optional): the references both ways are checked for the records
// this segment holds, and held (records->count entries) gets 1 for each live
// document. False when anything is wrong (said in report under the file's name).
bool check_segment_file(const wchar_t* path, bool full, const CheckedRecords* records, GrowArray<uint8_t>* held,
                        CheckReport* report);
// The same over the file's bytes already at hand (size bytes at image, the file at
// path), with parsed (optional) their parse, which is then not done again.
bool check_segment_image(const wchar_t* path, const uint8_t* image, int64_t size, const SegmentView* parsed, bool full,
                         const CheckedRecords* records, GrowArray<uint8_t>* held, CheckReport* report);

// Every "file7-*.dat" and "file8-*.dat" of the folder (paths as a reader resolves
// them, through resolve when given), all of them fully, then the references of the
// records to segments and text-cache entries (text_cache_path may be empty).
void check_drive_segments(const wchar_t* drive_folder, const CheckedRecords& records, const wchar_t* text_cache_path,
                          CheckReport* report);
