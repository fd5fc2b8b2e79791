// The full check of a drive's name index: every byte of the record table, the name
// store, the hash index, the children index, the extension buckets and the text-cache
// entries the records point at is read and checked against the others, as SQLite's
// integrity check does for its pages. Nothing is written.
//
// Found wrong (each a problem of the file named):
//   file2.idx  size not a multiple of 8; an empty table; a live record whose offset
//              is outside the name store or whose record does not parse
//   file3.dat  a record that does not parse or whose name is damaged; a name hash
//              that is not the name's; a parent outside the table, deleted or not a
//              folder; a root that is not "X:" or has a parent
//   file4.idx  shorter than its group table; a group outside the file or cut short;
//              entries not ordered by hash byte; an entry naming a record that is
//              deleted, out of range, or in another group or with another hash byte;
//              a live record listed not exactly once
//   file5.idx  a list outside the file or cut short; a child whose parent is not the
//              folder or whose folder bit is wrong; a live record not listed exactly
//              once in its parent's list
//   file1.idx  not a bucket file; a record in a bucket not its own, deleted or out
//              of range; a record with an extension missing from its bucket
// The text-cache entries are checked with the segments (index/words/segment_check.h).
#pragma once

#include <cstdint>

#include "core/buffers.h"
#include "core/files.h"
#include "index/check_report.h"

// The paths of the files to check (kPathUnits each).
struct NameFilePaths {
    wchar_t buckets[kPathUnits] = {};
    wchar_t record_table[kPathUnits] = {};
    wchar_t name_store[kPathUnits] = {};
    wchar_t hash_index[kPathUnits] = {};
    wchar_t children_index[kPathUnits] = {};
};

// What the segment check needs to know of every record (index = record number).
struct CheckedRecords {
    int32_t count = 0;
    GrowArray<uint8_t> live{0, 4096};          // 1: not deleted and readable
    GrowArray<uint16_t> name_segment{0, 4096};
    GrowArray<uint16_t> content_segment{0, 4096};   // 0xFFFF also when the record has no field
    GrowArray<uint8_t> summary_flags{0, 4096};
    GrowArray<int32_t> text_offset{0, 4096};        // -1 also when the record has no field
};

// Checks every file; problems go to report. False when a file is missing or cannot
// be read at all (also a problem of that file). records is filled as far as the
// record table and the name store allow.
bool check_name_files(const NameFilePaths& paths, CheckReport* report, CheckedRecords* records);

// The quick check a reader affords before it trusts open files: the record table's
// size, the headers and sizes of the other three, and the root record. Problems go
// to report; false when any was found.
bool quick_check_name_files(HANDLE record_table, HANDLE name_store, HANDLE hash_index, HANDLE children_index,
                            CheckReport* report);
// The records whose summary has the flag, or -1 when the table cannot be read.
int64_t count_summary_flag(HANDLE record_table, uint8_t flag);
