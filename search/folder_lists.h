// The four lists that classify paths: common folders, not-common folders, forbidden
// folders and often-used files. Each is a StringList of paths without duplicates
// (compared ignoring case), made of built-in entries and the lines of a text list
// file (core/files.h; empty lines and lines beginning with ";" are skipped):
//   "iKorvex\common-folders.txt"      per-user application data
//   "iKorvex\not-common-folders.txt"  per-user application data
//   "iKorvex\forbidden-folders.txt"   all-users application data (open access rights)
//   "iKorvex\often-used-files.txt"    per-user application data; a final backslash
//                                     is removed from each line
// Built-in not-common entries: ":\$RECYCLE.BIN\S-", ":\RECYCLER\S-",
// ":\Program Files\", ":\ProgramFiles\" (matched after the drive letter), the
// Windows folder, the temporary folder and the current and default paths of the
// program-files, common-files, printers, printer-links, network, network-links,
// local and roaming application-data, all-users application-data, internet-cache,
// internet, history, recycle-bin and recent-documents shell folders.
// Built-in forbidden entries (for the content index): "\Temporary Internet Files\",
// the temporary folder and the current and default paths of the printers,
// printer-links, network, network-links, internet-cache and internet shell folders.
// Folder entries from the system end with a backslash, so that "C:\Windows\" does not
// also classify "C:\WindowsApps".
#pragma once

#include "core/buffers.h"

enum FolderListKind {
    kCommonFolders = 0,
    kNotCommonFolders = 1,
    kForbiddenFolders = 2,
    kOftenUsedFiles = 3,
};

// Where the list files live; empty fields mean the system's folders.
struct FolderListPlaces {
    WideString user_folder;        // instead of the per-user application-data folder
    WideString all_users_folder;   // instead of the all-users application-data folder
};
// The places every list function uses (the system's folders unless a test or a tool
// changed them).
FolderListPlaces* folder_list_places();

// The list file of a kind into path (kPathUnits units); false when the folder is
// unknown or the path does not fit.
bool folder_list_path(int kind, wchar_t* path);

// Fills the common and not-common lists (either may be null): built-in entries only
// with with_builtins, file lines only with with_files.
bool load_folder_classes(StringList* common, StringList* not_common, bool with_builtins, bool with_files);
// Fills the forbidden list; files_only skips the built-in entries.
bool load_forbidden(StringList* list, bool files_only);
bool load_often_used(StringList* list);

// Adds or removes one entry of a list file (ignoring case; nothing is written when
// nothing changes). The owner reloads its list afterwards.
bool folder_list_add(int kind, const wchar_t* entry);
bool folder_list_remove(int kind, const wchar_t* entry);

// True when the path contains an entry of the list, ignoring case.
bool path_in_folder_list(const wchar_t* path, const StringList& list);
