// Every file of a drive folder "drv-%04d" by name: the final files, the work files
// of whole-file rewrites and the temporary files of builds. Each line says who
// writes the file and where its format is stated.
//
// Final files:
//   "sig.dat"          signature: volume identity and index options
//                      (written and read by signature.cpp; format in signature.h)
//   "file1.idx"        extension buckets (extension_buckets.cpp; format there)
//   "file2.idx"        record table            } written by the name build
//   "file3.dat"        name store              } (name_build.cpp), read by
//   "file4.idx"        name hash index         } name_lookup.cpp and search;
//   "file5.idx"        children index          } formats in name_records.h
//   "file7-%04d.dat"   name-word segments      } written by segment_build.cpp through
//   "file8-%04d.dat"   content segments        } segment_writer.cpp, read by
//                                              } segment_reader.cpp (segment_format.h)
//   "file9.dat"        extracted-text cache (text_cache.cpp; format in text_cache.h)
//   "wfc.dat"          saved change queue of the watcher
//   "file9-moves.dat"  the new text fields of a text-cache compaction, present only
//                      while one is being committed (text_cache_moves.h)
// Work files, each replacing its final file (work_file.h) or deleted after use:
//   "tmp-sig.dat", "file1.idx.tmp", "tmp-file2.idx", "tmp-file3.dat",
//   "tmp-file4.idx", "tmp-file5.idx", "tmp-file9.dat", "tmp-file9-moves.dat",
//   "tmp-file7-%04d.dat" /
//   "tmp-file8-%04d.dat" (work_path_of: "tmp-" before the final name)
//   "file4.tmp"        the name build's per-record hash entries (name_records.h)
//   "file7.tmp" / "file8.tmp"  texts of one new segment (text_work.h)
//   "tmp-idx7-buf.dat" / "tmp-idx8-buf.dat"  posting spill of the segment indexer
//                      (segment_build.h)
//   "tmp-mrg-1.dat", "tmp-mrg-2.dat"  segment merger
//   "bk-<final name>"  a final file moved aside while a set of files is replaced
//                      (work_file.h) or a segment is merged; leftovers are deleted
//                      when the drive's files are opened
#pragma once

#include <cstdint>

#include "core/buffers.h"

inline constexpr wchar_t kSignatureFile[] = L"sig.dat";
inline constexpr wchar_t kSignatureWorkFile[] = L"tmp-sig.dat";

inline constexpr wchar_t kBucketsFile[] = L"file1.idx";
inline constexpr wchar_t kRecordTableFile[] = L"file2.idx";
inline constexpr wchar_t kNameStoreFile[] = L"file3.dat";
inline constexpr wchar_t kHashIndexFile[] = L"file4.idx";
inline constexpr wchar_t kChildrenIndexFile[] = L"file5.idx";
inline constexpr wchar_t kBucketsWorkFile[] = L"file1.idx.tmp";
inline constexpr wchar_t kRecordTableWorkFile[] = L"tmp-file2.idx";
inline constexpr wchar_t kNameStoreWorkFile[] = L"tmp-file3.dat";
inline constexpr wchar_t kHashEntriesFile[] = L"file4.tmp";
inline constexpr wchar_t kHashIndexWorkFile[] = L"tmp-file4.idx";
inline constexpr wchar_t kChildrenIndexWorkFile[] = L"tmp-file5.idx";

inline constexpr wchar_t kTextCacheFile[] = L"file9.dat";
inline constexpr wchar_t kTextCacheWorkFile[] = L"tmp-file9.dat";
inline constexpr wchar_t kChangeQueueFile[] = L"wfc.dat";

inline constexpr wchar_t kNameSegmentWord[] = L"file7";
inline constexpr wchar_t kContentSegmentWord[] = L"file8";
inline constexpr wchar_t kNameSegmentPattern[] = L"file7-*.dat";
inline constexpr wchar_t kContentSegmentPattern[] = L"file8-*.dat";
inline constexpr wchar_t kNameSegmentBackupPattern[] = L"bk-file7-*.dat";
inline constexpr wchar_t kContentSegmentBackupPattern[] = L"bk-file8-*.dat";
inline constexpr wchar_t kNameFileBackupPattern[] = L"bk-file?.*";
inline constexpr wchar_t kNameTextWorkFile[] = L"file7.tmp";
inline constexpr wchar_t kContentTextWorkFile[] = L"file8.tmp";
inline constexpr wchar_t kNameSpillFile[] = L"tmp-idx7-buf.dat";
inline constexpr wchar_t kContentSpillFile[] = L"tmp-idx8-buf.dat";
inline constexpr wchar_t kMergeWorkFiles[2][16] = {L"tmp-mrg-1.dat", L"tmp-mrg-2.dat"};

inline constexpr wchar_t kWorkPrefix[] = L"tmp-";
inline constexpr wchar_t kBackupPrefix[] = L"bk-";

// Segment numbers fit the 16-bit fields of the name store, 0xFFFF meaning none.
inline constexpr int kMaxSegmentNumber = 0xFFFE;

inline const wchar_t* segment_word(bool names) { return names ? kNameSegmentWord : kContentSegmentWord; }
inline const wchar_t* segment_pattern(bool names) { return names ? kNameSegmentPattern : kContentSegmentPattern; }
inline const wchar_t* text_work_file(bool names) { return names ? kNameTextWorkFile : kContentTextWorkFile; }
inline const wchar_t* spill_file(bool names) { return names ? kNameSpillFile : kContentSpillFile; }

// "file7-%04d.dat" / "file8-%04d.dat" into out (capacity units); false when the
// number is out of range or out is too small.
bool segment_file_name(bool names, int number, wchar_t* out, int capacity);
// The kind and number of a segment file name ("file7-" or "file8-", 1 to 5 digits
// up to kMaxSegmentNumber, ".dat"; case ignored); false for any other name.
bool parse_segment_name(const wchar_t* file_name, bool* names, int* number);
// The work file beside a final file: its name with "tmp-" in front.
bool work_path_of(const wchar_t* final_path, WideString* out);
// The name a final file is moved aside to: "bk-" in front.
bool backup_path(const wchar_t* final_path, WideString* out);
