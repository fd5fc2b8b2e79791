// The file layer: enumeration, handles, mappings, buffered writing, record reading,
// text decoding and writing, temporary files and 64-bit I/O.
//
// Paths are UTF-16 texts of at most 259 characters (260-unit buffers). Every
// function returns false (or -1, or null) on a missing file, an unreadable size or a
// failed system call and leaves its object closed or empty. File objects are used by
// one thread at a time.
//
// Text files written here:
// - Text list: the mark FF FE, then UTF-16 little-endian lines, each ended by CR LF
//   (an entry added by text_list_add is the last line, without a break). Readers
//   also accept a UTF-8 mark (EF BB BF), UTF-16 big-endian (FE FF), unmarked UTF-8
//   and the ANSI code page, and CR, LF, CR LF or LF CR as breaks; empty lines are
//   ignored; in lists with comments a line starting with ";" is a comment.
// - Log: the mark EF BB BF once, then UTF-8 lines, optionally each prefixed by the
//   local time as "year-month-day h:mm:ss.mmm > ".
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/buffers.h"

// One enumeration of a wildcard pattern.
class FileFinder {
public:
    WIN32_FIND_DATAW data{};
    HANDLE handle = nullptr;
    wchar_t pattern[kPathUnits] = {};

    FileFinder() = default;
    FileFinder(const FileFinder&) = delete;
    FileFinder& operator=(const FileFinder&) = delete;
    virtual ~FileFinder() { close(); }

    bool first(const wchar_t* pattern);
    bool next();
    void close();

    bool is_folder() const { return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool is_dot_entry() const;
    bool is_reparse_point() const { return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
    int64_t size() const { return (int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow; }
    const FILETIME& last_write_time() const { return data.ftLastWriteTime; }
    const FILETIME& creation_time() const { return data.ftCreationTime; }
    const wchar_t* name() const { return data.cFileName; }
    // The pattern's file part replaced by the entry's name, made absolute (null when
    // that fails). The text lives in the finder until the next call.
    const wchar_t* found_path();

private:
    wchar_t found_[kPathUnits] = {};
};

// Owns one system file handle (null when closed).
class FileHandle {
public:
    HANDLE handle = nullptr;

    FileHandle() = default;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    virtual ~FileHandle() { close(); }

    enum Mode { kReadWrite = 0, kRead = 1, kNoAccess = 2 };
    // Mode 0: CREATE_ALWAYS with create_always, else OPEN_EXISTING with open_existing,
    // else OPEN_ALWAYS. Mode 1: reading, OPEN_EXISTING, sharing reading, writing and
    // deleting (a reader never blocks a writer's replace). Other: no data access.
    // Read sharing only, except for mode 1. Failure leaves the handle closed.
    bool open(SECURITY_ATTRIBUTES* security, const wchar_t* path, int mode, bool create_always = false,
              bool open_existing = false);
    void close();
    bool is_open() const { return handle != nullptr; }
    // Sets the end of file at offset, or at the current position for -1.
    bool truncate(int64_t offset = -1);
};

// A whole-file mapping.
class MappedFile {
public:
    HANDLE file = nullptr;
    HANDLE mapping = nullptr;
    uint8_t* view = nullptr;
    int64_t size = 0;

    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    virtual ~MappedFile() { close(); }

    // map_size 0 maps the whole file. An empty file opens without a view.
    bool open(SECURITY_ATTRIBUTES* security, const wchar_t* path, bool writable = false, int64_t map_size = 0,
              bool share_write = false);
    // With keep_copy, up to max_bytes (-1: all) of the view stay as a heap copy with a
    // zero byte after it, which becomes the view until the next close.
    void close(bool keep_copy = false, int64_t max_bytes = -1);

private:
    bool view_is_copy_ = false;
};

// Buffered sequential writing to a handle it does not own. Stops after the first
// failure until reopened.
class BufferedWriter {
public:
    HANDLE file = nullptr;
    int buffer_size = 0;
    int waiting = 0;
    uint8_t* buffer = nullptr;
    bool failed = false;

    BufferedWriter() = default;
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;
    virtual ~BufferedWriter();

    bool open(HANDLE file, int buffer_size);
    bool write(const void* data, int length);
    bool flush();
    // File position plus the bytes waiting; -1 on failure.
    int64_t position() const;
};

// Reads a file of fixed-size records in large chunks from a handle it does not own.
class RecordReader {
public:
    HANDLE file = nullptr;
    int record_size = 1;
    int64_t start_offset = 0;
    int64_t chunk_start = 0;
    int64_t chunk_end = 0;
    int buffer_size = 1024;
    uint8_t* buffer = nullptr;
    bool end_or_error = false;

    RecordReader() = default;
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;
    virtual ~RecordReader();

    // offset -1 keeps the current position.
    bool open(HANDLE file, int64_t offset, int record_size, int buffer_size);
    // Reads whole records (at most max_records, all that fit for -1); 0 at the end or
    // on error (then end_or_error is set).
    int read_chunk(int max_records = -1);
    // Index of the first record of the current chunk, from the start offset.
    int64_t chunk_index() const;
    const uint8_t* record(int i) const { return buffer + int64_t(i) * record_size; }
};

// A whole file (or its first max_bytes) in a heap block with a zero byte after it.
class FileBytes {
public:
    uint8_t* data = nullptr;
    int64_t length = 0;
    int64_t file_size = 0;

    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    virtual ~FileBytes() { clear(); }

    bool read(const wchar_t* path, int64_t max_bytes = -1);
    void clear();
};

// The decoded content of a text file or byte block.
class DecodedText {
public:
    enum Encoding { kAnsi = 0, kUtf8 = 1, kUtf16Le = 2, kUtf16Be = 3 };

    wchar_t* text = nullptr;
    int length = 0;
    int encoding = kAnsi;
    int input_bytes = 0;
    bool suspect = false;

    DecodedText() = default;
    // Maps the file and decodes it whole; a missing file leaves text null.
    explicit DecodedText(const wchar_t* path, int max_units = -1, unsigned code_page = 0);
    DecodedText(const DecodedText&) = delete;
    DecodedText& operator=(const DecodedText&) = delete;
    virtual ~DecodedText() { clear(); }

    // code_page 0 detects: strict UTF-8 first, then the ANSI code page.
    bool decode(const uint8_t* bytes, int count, int max_units = -1, unsigned code_page = 0);
    void clear();
};

// Writes a text file with a byte-order mark chosen by encoding.
class TextFileWriter {
public:
    enum Encoding { kAnsi = 0, kUtf8 = 1, kUtf16Le = 2 };

    int encoding = kUtf16Le;
    HANDLE file = nullptr;

    TextFileWriter() = default;
    TextFileWriter(const TextFileWriter&) = delete;
    TextFileWriter& operator=(const TextFileWriter&) = delete;
    virtual ~TextFileWriter() { close(); }

    bool open(SECURITY_ATTRIBUTES* security, const wchar_t* path, int encoding);
    bool write(const wchar_t* text, int length = -1);
    // Closes the file; false when the final flush to disk failed.
    bool close();
};

// Owns a temporary file's path; the file is deleted when the path is dropped.
class TempFilePath {
public:
    wchar_t* path = nullptr;

    TempFilePath() = default;
    explicit TempFilePath(const wchar_t* p) { set(p); }
    TempFilePath(const TempFilePath&) = delete;
    TempFilePath& operator=(const TempFilePath&) = delete;
    virtual ~TempFilePath() { set(nullptr); }

    // Deletes the file at the old path (when not empty), then keeps a copy of p.
    bool set(const wchar_t* p);
};

// Path text.
const wchar_t* path_file_name(const wchar_t* path);
int path_folder_length(const wchar_t* path);
// Copies path to out (capacity units) with its file part replaced by name, or
// removed (with its backslash kept) when name is null.
bool path_replace_file_name(wchar_t* out, int capacity, const wchar_t* path, const wchar_t* name);
const wchar_t* path_extension(const wchar_t* path);
bool has_extension(const wchar_t* path, const wchar_t* extension);
bool extension_in_list(const wchar_t* path, const wchar_t* multi_extensions);
bool same_extension(const wchar_t* a, const wchar_t* b);
bool path_is_within(const wchar_t* path, const wchar_t* folder);
// Path texts compared as the file system does: ordinal, ignoring case (all letters,
// not only A-Z). count -1 compares the whole texts; null equals only null.
bool path_equal(const wchar_t* a, const wchar_t* b, int count = -1);
// Units of the part no folder can be created in: "C:\" (3), "\\server\share\"
// (through the share's backslash), "\\?\C:\" (7); 0 for a relative path.
int path_root_length(const wchar_t* path);
// The text after a pattern's last "*", "?" or backslash must end a name (ignoring
// case) for the name to count as a match: the system also matches short 8.3 names,
// so "*.htm" finds "page.html" through "PAGE~1.HTM".
bool name_matches_pattern_tail(const wchar_t* name, const wchar_t* pattern);

// File system tests and actions.
bool path_exists(const wchar_t* path, bool by_attributes = true, DWORD* attributes_out = nullptr);
bool names_exist(const wchar_t* folder, const wchar_t* multi_names, bool want_all, bool by_attributes = true);
bool is_folder(const wchar_t* path);
bool folder_is_empty(const wchar_t* path);
int64_t file_size_by_path(const wchar_t* path);
bool create_folder_tree(const wchar_t* path, SECURITY_ATTRIBUTES* security = nullptr, bool path_is_file = false);
// Security attributes with a null access list: every user may read and write.
SECURITY_ATTRIBUTES* open_access_security();
bool make_temp_file_name(wchar_t* buffer, const wchar_t* prefix);
bool delete_to_recycle_bin(const wchar_t* path, bool allow_undo);
int delete_matching_files(const wchar_t* folder, const wchar_t* pattern);
// Copies length bytes (to the end when negative) after an optional seek (offset -1:
// none). Returns the bytes copied, or -1.
int64_t copy_span(HANDLE target, HANDLE source, int64_t offset, int64_t length);
// Replaces target by source in one step where the system allows (a failed write of
// the source never destroys the target).
bool replace_file(const wchar_t* source, const wchar_t* target);
// Forces the file's written data to the disk.
bool file_flush(HANDLE h);

// Test seam: planned failures of the file layer, as a full or read-only disk gives
// them. Each kind counts its own calls: creating or opening a file for writing
// (FileHandle, MappedFile, TextFileWriter), writing (every write goes through
// file_write / file_write_at), flushing (file_flush), replacing (replace_file),
// creating a folder (create_folder_tree) and reading at an offset (read_span, and the
// index files' own read_span: a disk that fails under a reader). Not for product
// code: tests switch it on, and KorvexCmd reads its environment variable
// KORVEX_FILE_FAULT once at start.
enum FileFaultKind { kFaultCreate = 0, kFaultWrite, kFaultFlush, kFaultReplace, kFaultFolder, kFaultRead, kFileFaultKinds };
// The nth call of the kind from now (1: the next) fails with error; with sticky every
// later call fails too. nth 0 clears the kind.
void set_file_fault(int kind, int nth, DWORD error, bool sticky = false);
void clear_file_faults();
// "disk-full": every write fails with ERROR_DISK_FULL (files and folders are still
// created and renamed). "read-only": every create, write, flush, replace and folder
// creation fails with ERROR_WRITE_PROTECT. Empty: nothing. False for another name.
bool set_file_faults_by_name(const wchar_t* name);
// True (with the planned error as the last error) when this call of the kind is to fail.
bool file_fault_hit(int kind);
// Failures of the kind given since its plan was set.
int file_faults_fired(int kind);

// 64-bit I/O on a handle; every one fails on a null handle.
int64_t file_read(HANDLE h, void* data, int64_t length);
int64_t file_write(HANDLE h, const void* data, int64_t length);
int64_t file_position(HANDLE h);
bool file_seek(HANDLE h, int64_t offset, bool from_current = false);
bool file_seek_end(HANDLE h, int64_t offset = 0);
int64_t file_size(HANDLE h);
// Reads exactly length bytes at offset; false on a short read.
bool file_read_at(HANDLE h, int64_t offset, void* data, int64_t length);
bool file_write_at(HANDLE h, int64_t offset, const void* data, int64_t length);

// Enumeration.
int list_folder(const wchar_t* pattern, StringList* list, bool full_paths, bool want_files, bool want_folders,
                int sleep_every = 0, HANDLE stop = nullptr, HANDLE pause = nullptr);

struct WalkEntry {
    bool is_folder;
    bool is_reparse_point;
    int64_t size;
    FILETIME creation_time;
    FILETIME last_write_time;
};
// kWalkUnreadable: a folder whose listing cannot be opened (access denied and the
// like); path and entry are the folder's, GetLastError() tells why. kWalkTooLong: an
// entry that cannot be reached because its path has 260 characters or more (path is
// the whole path), or a folder whose entries all would (path is the folder's).
// kWalkUnnamable: an entry whose name holds a "\\" or "/", which every path reads as a
// separator (path is the folder and the name joined). None is entered; each is told
// so that a walk that leaves something out can say so.
enum WalkKind { kWalkEntry = 0, kWalkEnter = 1, kWalkLeave = 2, kWalkUnreadable = 3, kWalkTooLong = 4, kWalkUnnamable = 5 };
// The longest path a kWalkTooLong notice may carry: a folder path and a name.
constexpr int kWalkLongPathUnits = 2 * kPathUnits + 2;
// Returns whether to go on; for kWalkEnter, whether to search the folder.
using WalkCallback = bool (*)(int kind, const wchar_t* path, const WalkEntry* entry, void* context,
                              volatile bool* stop);
// Depth-first: root report (with report_root), enter notice, matching files, then
// each sub-folder recursively (with the same arguments, so each gets its own report
// with report_root), then the leave notice. Every enter notice gets its leave notice,
// also when its result said not to search the folder. A sub-folder that is a reparse
// point (junction, folder link) is reported as an entry (whatever report_root says)
// but never entered. A callback that sets *stop ends the walk with true; false when a
// callback returned false or the root is not a readable folder.
bool walk_tree(const wchar_t* root, const wchar_t* pattern, bool report_root, bool want_files,
               WalkCallback callback, void* context);
bool find_sibling_file(bool backward, const wchar_t* path, wchar_t* result, const wchar_t* multi_extensions,
                       const wchar_t* multi_excluded);

// Text files.
int read_text_file(const wchar_t* path, wchar_t* out, int out_units, int* out_length = nullptr);
bool append_log_line(const wchar_t* path, const wchar_t* text, bool with_time);

// Text lists (format at the top). Blanks are kept. Entries are compared as paths
// (ignoring case). Rewrites go to "<list>.bak" first, which then replaces the list,
// so a failed write keeps the old list. Lists in all-users folders pass
// open_access_security() as security.
enum ListReadMode {
    kListUnique = 1,          // skip comment lines, keep the first of equal entries
    kListUniqueNoSlash = 2,   // as unique, a final backslash removed
    kListEveryLine = 3,       // every non-empty line
    kListEveryLineComments = 4,  // every non-empty line that is not a comment
};
// A missing file reads as an empty list (true).
bool read_text_list(const wchar_t* path, StringList* list, int mode);
// Writes the whole list anew (through a work file and a replace).
// The list's folder is created when missing.
bool write_text_list(const wchar_t* path, const StringList* list, SECURITY_ATTRIBUTES* security = nullptr);
// Adds (as the last line) or removes (every equal line) one entry, ignoring case;
// true without writing when nothing changes. False when the list exists but cannot
// be read, or the new list cannot be written (the old one then stays).
bool text_list_add(const wchar_t* path, const wchar_t* entry, SECURITY_ATTRIBUTES* security = nullptr);
bool text_list_remove(const wchar_t* path, const wchar_t* entry, SECURITY_ATTRIBUTES* security = nullptr);
