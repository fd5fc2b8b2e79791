// Options every KorvexCmd verb that opens the index understands, and the texts that
// explain why the data root could not be used.
#pragma once

#include <windows.h>

class DataRoot;
class DriveIndex;
class VolumeList;

// The --data-root line of a verb's help text: for verbs that may create the root, and
// for verbs that only read an existing one.
#define KORVEX_HELP_DATA_ROOT                                                                                   \
    L"  --data-root DIR  use the folder DIR itself as the data root (default: the one Korvex uses, remembered in\n" \
    L"                   the all-users application-data folder, else chosen by free space)\n"
#define KORVEX_HELP_DATA_ROOT_READ                                                                              \
    L"  --data-root DIR  the data root to read (default: the one Korvex uses); it must exist and hold an index:\n" \
    L"                   nothing is created\n"

struct CommonOptions {
    // --data-root DIR: use DIR itself as the data root folder instead of the
    // remembered one.
    const wchar_t* data_root = nullptr;
};

// Takes the common options out of argv (argv[0], the verb, stays); the verb's own
// arguments keep their order. Returns the new argc, or -1 after printing a usage
// error (an option without its value).
int take_common_options(int argc, wchar_t** argv, CommonOptions* options);

// Takes every occurrence of the switch flag (no value) out of argv[1..]; the other
// arguments keep their order. Returns the new argc; *set tells whether it was given.
int take_flag(int argc, wchar_t** argv, const wchar_t* flag, bool* set);

// Makes the data root use the options' folder, when one was given.
void apply_common_options(const CommonOptions& options, DataRoot* root);

// Prints the last failure of the data root to stderr as one clear line, prefixed by
// the verb's name.
void print_data_root_failure(const wchar_t* verb, const DataRoot& root);
// Prints a note when the remembered data root could not be used, and the warnings
// of print_rejected_folders.
void print_root_notes(const wchar_t* verb, const DataRoot& root);
// Prints a warning for every drive folder that was not loaded.
void print_rejected_folders(const wchar_t* verb, const DataRoot& root);
// "T", "t:", "T:\" -> 'T'; 0 for anything that is not a drive letter.
wchar_t parse_drive_letter(const wchar_t* arg);
// Collects the distinct drive letters of argv[1] to argv[argc - 1] into letters (at
// most 26, zero-terminated). Returns their count, or -1 after naming on stderr the
// first argument that is not a drive letter.
int parse_drive_letters(const wchar_t* verb, int argc, wchar_t** argv, wchar_t letters[27]);

// A long verb stops cleanly on Ctrl+C, Ctrl+Break or the console's closing: the break
// sets stop (and also, when given) instead of ending the process mid-write. Calling it
// again replaces the events; remove_console_break takes the handler away.
void install_console_break(HANDLE stop, HANDLE also = nullptr);
void remove_console_break();

// Opens an existing data root for reading only (nothing is created or remembered)
// and checks that it holds at least one drive's index. False after printing one line
// that names the root looked at and says that KorvexCmd index builds it.
bool open_root_for_reading(const wchar_t* verb, DataRoot* root);

// Prints a note for every drive whose index another run is rebuilding right now, or
// whose committed rebuild is not all moved in yet: the answers come from the index
// as committed.
void print_rebuild_notes(const wchar_t* verb, const DataRoot& root);
// How a drive is named in messages: "T:", else its label in quotes, else its volume
// GUID name, else its folder name.
void drive_display_name(const DriveIndex* drive, wchar_t* out, int capacity);

// Opens the data root for reading only and finds the drive record of the volume
// mounted at the letter. Returns its index in root->drives, or -1 after printing why
// not (no root, no such volume, no index for it).
int open_drive_for_reading(const wchar_t* verb, DataRoot* root, wchar_t letter);

// Gives each drive record of a mounted volume (matched by volume GUID name) that
// volume's information and marks it present, in memory only; a record that has a
// letter already is left alone. Taken volumes are left empty (guid_name null).
void take_volumes(DataRoot* root, VolumeList* volumes);

// Opens the drive's four name files for reading only, so that a look-up or a search
// also works on a data root that cannot be written or whose files Korvex holds.
// True when all four opened (those that could are left open).
bool open_name_files_for_reading(DriveIndex* drive);

// A count with thousands separators ("170,132"); out holds at least 32 units.
const wchar_t* count_text(long long n, wchar_t* out);

// The system's text for an error code, without the final line break (or "error N").
void system_error_text(unsigned long error, wchar_t* out, int capacity);
