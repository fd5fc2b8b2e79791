/*
 * Shared helpers for the KorvexCmd verbs: they pull the common options and switches out of argv in
 * place, parse drive-letter arguments, format counts and system error texts, and turn a DataRoot's
 * failure and rejection state into one-line messages on stderr. The read-only openers tie these
 * together. open_root_and_find opens an existing root, matches a letter to a drive record through
 * one listing of the mounted volumes, and hands the listed volumes to the records by take_volumes.
 * It then prints the root's notes and rebuild notes. A console break handler, kept in atomics,
 * lets long verbs signal their stop events instead of being ended.
 */
#include "cli/options.h"

#include <windows.h>

#include <atomic>
#include <cwchar>

#include "cli/verbs.h"
#include "core/files.h"
#include "core/text.h"
#include "index/drives/data_root.h"
#include "index/drives/drive_commit.h"
#include "index/drives/drive_index.h"
#include "index/drives/drive_lock.h"
#include "index/drives/volumes.h"

// Compacts argv in place: kept starts at 1 so argv[0] stays, and each non-matching argument slides
// down over removed ones.
int take_flag(int argc, wchar_t** argv, const wchar_t* flag, bool* set) {
    *set = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (lstrcmpW(argv[i], flag) == 0)
            *set = true;
        else
            argv[kept++] = argv[i];
    }
    return kept;
}

// Accepts both "--data-root DIR" and "--data-root=DIR"; a later occurrence overwrites an earlier
// one. Example: {"verb","--data-root","D:\\r","x"} leaves {"verb","x"} and returns 2.
int take_common_options(int argc, wchar_t** argv, CommonOptions* options) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const wchar_t* arg = argv[i];
        if (wcscmp(arg, L"--data-root") == 0) {
            // The next argument is consumed whatever it is, even one starting with "--"; only a
            // missing or empty one is rejected.
            if (i + 1 >= argc || argv[i + 1][0] == 0) {
                err_printf(L"%ls: --data-root needs a folder\n", argv[0]);
                return -1;
            }
            options->data_root = argv[++i];
        } else if (wcsncmp(arg, L"--data-root=", 12) == 0) {
            if (arg[12] == 0) {
                err_printf(L"%ls: --data-root needs a folder\n", argv[0]);
                return -1;
            }
            options->data_root = arg + 12;
        } else {
            argv[kept++] = argv[i];
        }
    }
    return kept;
}

void apply_common_options(const CommonOptions& options, DataRoot* root) {
    if (options.data_root) root->places.root_folder.assign(options.data_root);
}

// Digits are produced least significant first, then copied back in reverse with a comma before
// each remaining group of three. Example: 1234567 gives digits "7654321", d=7; commas follow i=6
// and i=3, giving "1,234,567".
const wchar_t* count_text(long long n, wchar_t* out) {
    wchar_t digits[24];
    // Negating in unsigned arithmetic keeps the most negative long long from overflowing; at most
    // 19 digits, 6 commas, a sign and the terminator fit in 32 units.
    unsigned long long v = n < 0 ? 0ULL - (unsigned long long)n : (unsigned long long)n;
    int d = 0;
    do {
        digits[d++] = wchar_t(L'0' + v % 10);
        v /= 10;
    } while (v);
    int k = 0;
    if (n < 0) out[k++] = L'-';
    for (int i = d - 1; i >= 0; --i) {
        out[k++] = digits[i];
        if (i > 0 && i % 3 == 0) out[k++] = L',';
    }
    out[k] = 0;
    return out;
}

void system_error_text(unsigned long error, wchar_t* out, int capacity) {
    out[0] = 0;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, out,
                             DWORD(capacity), nullptr);
    // Trailing line breaks, spaces and periods are cut so the text can be embedded mid-sentence
    // after ": ".
    while (n > 0 && (out[n - 1] == L'\n' || out[n - 1] == L'\r' || out[n - 1] == L' ' || out[n - 1] == L'.'))
        out[--n] = 0;
    // An unknown code, or one whose text was all trailing characters, falls back to "error N".
    if (n == 0) swprintf(out, capacity, L"error %lu", error);
}

void print_data_root_failure(const wchar_t* verb, const DataRoot& root) {
    wchar_t reason[256] = L"";
    // The system text is the default reason; the kFailNoRoot cases below replace it with a more
    // specific one for three known codes.
    if (root.failure_error) system_error_text(root.failure_error, reason, 256);
    const wchar_t* path = root.failure_path;
    switch (root.failure) {
    case kFailNoRoot:
        if (root.failure_error == ERROR_FILE_EXISTS && root.failure_blocker[0])
            swprintf(reason, 256, L"\"%ls\" is a file, not a folder", root.failure_blocker);
        else if (root.failure_error == ERROR_INVALID_DRIVE)
            swprintf(reason, 256, L"there is no drive %c:", path[0]);
        else if (root.failure_error == ERROR_FILENAME_EXCED_RANGE)
            swprintf(reason, 256, L"its path is longer than %d characters", kMaxPathLength);
        // An empty failure path means no candidate folder was found at all, so no path is named.
        if (path[0])
            err_printf(L"%ls: the data root folder \"%ls\" cannot be created%ls%ls\n", verb, path,
                       reason[0] ? L": " : L"", reason);
        else
            err_printf(L"%ls: no folder can hold the data root (none can be created)\n", verb);
        break;
    case kFailRunningMarker:
        err_printf(L"%ls: the data root \"%ls\" cannot be written (read-only or full?)%ls%ls\n", verb, root.root(),
                   reason[0] ? L": " : L"", reason);
        break;
    case kFailVolumeList:
        err_printf(L"%ls: the mounted volumes cannot be listed%ls%ls\n", verb, reason[0] ? L": " : L"", reason);
        break;
    case kFailDriveFolder:
        err_printf(L"%ls: the drive folder \"%ls\" cannot be created or removed%ls%ls\n", verb, path,
                   reason[0] ? L": " : L"", reason);
        break;
    case kFailSignature:
        err_printf(L"%ls: the drive signature in \"%ls\" cannot be written (read-only or full?)%ls%ls\n", verb, path,
                   reason[0] ? L": " : L"", reason);
        break;
    case kFailRootMissing:
        if (path[0])
            err_printf(L"%ls: there is no data root at \"%ls\" (KorvexCmd index builds it)\n", verb, path);
        else
            err_printf(L"%ls: there is no data root (KorvexCmd index builds it)\n", verb);
        break;
    case kFailDriveSetFull:
        err_printf(L"%ls: the data root already tracks %d drives; no more can be indexed (forget an absent drive "
                   L"first)\n",
                   verb, kMaxDrives);
        break;
    default:
        err_printf(L"%ls: the data root \"%ls\" cannot be used\n", verb, root.root());
        break;
    }
}

void print_root_notes(const wchar_t* verb, const DataRoot& root) {
    if (root.unusable_remembered.length > 0)
        err_printf(L"%ls: note: the remembered data root under \"%ls\" cannot be used; using \"%ls\" now\n", verb,
                   root.unusable_remembered.c_str(), root.root());
    print_rejected_folders(verb, root);
}

void print_rejected_folders(const wchar_t* verb, const DataRoot& root) {
    for (int i = 0; i < root.rejected_folders.count; ++i) {
        // A folder without a matching reason entry is reported as a bad signature, the only kind
        // whose message adds the repair hint.
        int reason = i < root.rejected_reasons.count ? root.rejected_reasons[i] : kRejectBadSignature;
        const wchar_t* why = reason == kRejectNoSignature       ? L"has no signature (sig.dat missing)"
                             : reason == kRejectDuplicateVolume ? L"has a damaged signature: it names the volume of "
                                                                  L"another drive folder"
                                                                : L"has a damaged signature (sig.dat malformed)";
        err_printf(L"%ls: warning: drive folder \"%ls\\%ls\" %ls; its index is not used and the folder is left as "
                   L"it is%ls\n",
                   verb, root.root(), root.rejected_folders.at(i), why,
                   reason == kRejectBadSignature ? L" (KorvexCmd index of its drive repairs it)" : L"");
    }
    for (int i = 0; i < root.repaired_folders.count; ++i)
        err_printf(L"%ls: note: drive folder \"%ls\\%ls\" had a damaged signature; it was given a new one\n", verb,
                   root.root(), root.repaired_folders.at(i));
}

// "t" and "T:\" give 'T'; "T:\x", "TT" and "1:" give 0. arg[3] is read only after arg[2] is known
// to be a backslash, so no unit past the terminator is touched.
wchar_t parse_drive_letter(const wchar_t* arg) {
    wchar_t c = to_upper_ascii(arg[0]);
    if (c < L'A' || c > L'Z') return 0;
    if (arg[1] == 0) return c;
    if (arg[1] != L':') return 0;
    if (arg[2] == 0 || (arg[2] == L'\\' && arg[3] == 0)) return c;
    return 0;
}

// Duplicates are dropped and first-seen order is kept; the first non-letter argument stops the
// scan with -1 and leaves letters unterminated.
int parse_drive_letters(const wchar_t* verb, int argc, wchar_t** argv, wchar_t letters[27]) {
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        wchar_t letter = parse_drive_letter(argv[i]);
        if (!letter) {
            err_printf(L"KorvexCmd %ls: \"%ls\" is not a drive letter\n", verb, argv[i]);
            return -1;
        }
        if (!text_find_char(letters, letter)) letters[count++] = letter;
    }
    letters[count] = 0;
    return count;
}

namespace {

// The handler runs on a thread of its own: the events are read atomically.
std::atomic<HANDLE> g_break_stop{nullptr};
std::atomic<HANDLE> g_break_also{nullptr};
bool g_break_installed = false;

// Returning TRUE marks the break as handled, so the default handler that ends the process is not
// run; the verb is expected to notice the events and stop.
BOOL WINAPI on_console_break(DWORD) {
    if (HANDLE stop = g_break_stop.load()) SetEvent(stop);
    if (HANDLE also = g_break_also.load()) SetEvent(also);
    return TRUE;
}

}  // namespace

void install_console_break(HANDLE stop, HANDLE also) {
    g_break_stop = stop;
    g_break_also = also;
    // The handler is registered only once; later calls just swap the events it signals.
    if (!g_break_installed) g_break_installed = SetConsoleCtrlHandler(on_console_break, TRUE) != FALSE;
}

// The events are cleared after unregistering, so a handler call already in flight sees null and
// sets nothing.
void remove_console_break() {
    if (g_break_installed) SetConsoleCtrlHandler(on_console_break, FALSE);
    g_break_installed = false;
    g_break_stop = nullptr;
    g_break_also = nullptr;
}

namespace {

// The drives' current letters and volumes from one listing of the mounted volumes (in
// memory only; the data root is opened for reading and nothing is written into it).
// A reader needs each drive's letter and volume only: the listing leaves out what the
// drives display and indexing show (the storage bus, the disk's friendly name;
// volumes.h).
// With a letter, also the drive record of the volume mounted there, found by that
// volume's GUID name (a letter stored with a record may be stale, the listing is not):
// its index into *drive, -1 when none, and whether a volume is mounted there into
// *mounted.
void find_letters(DataRoot* root, wchar_t letter, int* drive, bool* mounted) {
    // The outputs are defaulted first, so a failed listing reads as "not mounted, no drive".
    if (drive) *drive = -1;
    if (mounted) *mounted = false;
    VolumeList volumes;
    if (!list_volumes(&volumes, 0, VolumeDetail::kNames)) return;
    wchar_t wanted = to_upper_ascii(letter);
    // A zero letter skips the search but still runs take_volumes below.
    for (int v = 0; wanted && v < volumes.count(); ++v) {
        if (to_upper_ascii(volumes[v].letter) != wanted) continue;
        if (mounted) *mounted = true;
        if (drive && volumes[v].guid_name) *drive = root->find_drive_by_volume(volumes[v].guid_name);
        break;
    }
    // This runs after the lookup because taking a volume empties its GUID name, which the lookup
    // needs.
    take_volumes(root, &volumes);
}

// open_root_for_reading, with the drive of a letter found in the same listing.
bool open_root_and_find(const wchar_t* verb, DataRoot* root, wchar_t letter, int* drive, bool* mounted) {
    // Set before opening so that no root folder is created or remembered.
    root->places.existing_only = true;
    if (!root->open_for_reading()) {
        print_data_root_failure(verb, *root);
        return false;
    }
    // The notes name each drive by its letter where its volume is mounted.
    find_letters(root, letter, drive, mounted);
    print_root_notes(verb, *root);
    // Checked after the notes so that warnings about rejected folders still explain an empty root.
    if (root->drive_count == 0) {
        err_printf(L"%ls: the data root \"%ls\" holds no index (KorvexCmd index builds it)\n", verb, root->root());
        return false;
    }
    print_rebuild_notes(verb, *root);
    return true;
}

}  // namespace

bool open_root_for_reading(const wchar_t* verb, DataRoot* root) {
    return open_root_and_find(verb, root, 0, nullptr, nullptr);
}

void print_rebuild_notes(const wchar_t* verb, const DataRoot& root) {
    for (int i = 0; i < root.drive_count; ++i) {
        const DriveIndex* drive = root.drives[i];
        // Records without a folder have no index files to check for a rebuild or pending commit.
        if (!drive->has_folder()) continue;
        const wchar_t* folder = drive->folder_path.c_str();
        wchar_t name[64];
        drive_display_name(drive, name, 64);
        if (drive_rebuild_running(folder))
            err_printf(L"%ls: note: the index of %ls is being rebuilt by another run; the answers come from its "
                       L"index as last committed\n",
                       verb, name);
        else if (commit_pending(folder))
            err_printf(L"%ls: note: the last rebuild of %ls was committed but not all its files were moved in; the "
                       L"answers come from the committed index (KorvexCmd index finishes the move)\n",
                       verb, name);
    }
}

// The order of preference: a letter such as "T:", else a non-empty label in quotes, else the
// volume GUID name, else the drive folder's name.
void drive_display_name(const DriveIndex* drive, wchar_t* out, int capacity) {
    if (drive->volume.letter)
        swprintf(out, capacity, L"%c:", drive->volume.letter);
    else if (drive->volume.label && drive->volume.label[0])
        swprintf(out, capacity, L"\"%ls\"", drive->volume.label);
    else if (drive->volume.guid_name)
        swprintf(out, capacity, L"%ls", drive->volume.guid_name);
    else
        swprintf(out, capacity, L"%ls", drive->folder_name.c_str());
}

int open_drive_for_reading(const wchar_t* verb, DataRoot* root, wchar_t letter) {
    int index = -1;
    bool mounted = false;
    if (!open_root_and_find(verb, root, letter, &index, &mounted)) return -1;
    // An unmounted letter is reported before a missing index, since a record can only be matched
    // through a mounted volume.
    if (!mounted) {
        err_printf(L"%ls: %c: is not a mounted local fixed or removable volume\n", verb, letter);
        return -1;
    }
    if (index < 0) {
        err_printf(L"%ls: drive %c: has no index in \"%ls\" (KorvexCmd index %c builds it)\n", verb, letter,
                   root->root(), letter);
        return -1;
    }
    return index;
}

bool open_name_files_for_reading(DriveIndex* drive) {
    FileHandle* handles[] = {&drive->files.record_table, &drive->files.name_store, &drive->files.hash_index,
                             &drive->files.children_index};
    const wchar_t* names[] = {kRecordTableFile, kNameStoreFile, kHashIndexFile, kChildrenIndexFile};
    bool all = true;
    // "all" is placed last in the conjunction so every file is still tried after an earlier one
    // fails; with it first, short-circuiting would skip the rest.
    for (int i = 0; i < 4; ++i) {
        wchar_t path[kPathUnits];
        all = drive->has_folder() && committed_file_path(drive->folder_path.c_str(), names[i], path) &&
              handles[i]->open(nullptr, path, FileHandle::kRead) && all;
    }
    return all;
}

// Only volumes with a GUID name can be matched to a record; a record that already has a letter
// keeps its volume, so at most one volume is taken per record.
void take_volumes(DataRoot* root, VolumeList* volumes) {
    for (int v = 0; v < volumes->count(); ++v) {
        if (!(*volumes)[v].guid_name) continue;
        int d = root->find_drive_by_volume((*volumes)[v].guid_name);
        if (d < 0 || root->drives[d]->volume.letter) continue;
        root->drives[d]->volume.take(&(*volumes)[v]);
        root->drives[d]->present = true;
    }
}
