// KorvexCmd notes: the notes store from the console, for scripts and tests.
//
//   KorvexCmd notes [--folder DIR] [--salvage] COMMAND ...
//
// Reading commands (list, show, export) open the store read-only, so they also work
// while Korvex has it open; the others open it for writing, as Korvex does at start
// (which also moves the backup generations on by one).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "cli/verbs.h"
#include "core/clock.h"
#include "core/files.h"
#include "core/text.h"
#include "notes/note_picture.h"
#include "notes/note_store.h"
#include "notes/note_view.h"

namespace {

// NOTES_HELP is a macro rather than an array so that adjacent string literals can join it: kUsage
// prefixes the usage line to it, and KORVEX_VERB_HELP at the end takes it as the verb's help text.
#define NOTES_HELP \
    L"Commands:\n" \
    L"  list                 one line per note: index, type, colour, created, modified, text\n" \
    L"  show N               the whole text (or path) of note N on stdout, exactly as stored; its details\n" \
    L"                       on stderr\n" \
    L"  add TEXT             add a text note (TEXT \"-\": UTF-8 from stdin, without its final line break);\n" \
    L"                       prints its index\n" \
    L"  add-file PATH        add a note that refers to an existing file\n" \
    L"  add-picture FILE     add a picture note (any picture the system reads; stored as PNG)\n" \
    L"  edit N TEXT          replace the text of text note N (\"-\": stdin); prints the new index\n" \
    L"  delete N             delete note N\n" \
    L"  colour N RRGGBB      set the colour of note N (\"default\" for the default colour)\n" \
    L"  compact              rewrite the data file without deleted notes\n" \
    L"  export FILE          write every note as UTF-8 text (times, type, colour, then the text)\n" \
    L"  restore [G]          replace a damaged store by backup generation G (default: the newest good\n" \
    L"                       one); the damaged files are kept beside it\n" \
    L"Options:\n" \
    L"  --folder DIR         the store's folder (default: iKorvex\\note.dat in the application-data folder)\n" \
    L"  --salvage            open a damaged store anyway, leaving out the notes that cannot be read\n" \
    L"list, show and export only read (they also work while Korvex has the store open); the other\n" \
    L"commands write, and each start of a writer keeps the store as backup generation 5 of 5.\n" \
    L"Exit codes: 0 done; 1 no such note, or no notes to list; 2 bad usage, a damaged store, a store\n" \
    L"that another program writes, or a failed write.\n"

constexpr wchar_t kHelp[] = NOTES_HELP;
// The full text printed to stdout for --help, -h or help, and to stderr after every usage error.
constexpr wchar_t kUsage[] = L"Usage: KorvexCmd notes [--folder DIR] [--salvage] COMMAND\n" NOTES_HELP;

// Prints the message and the whole usage text on stderr, then returns kExitFailure so callers can
// return its result directly.
int usage_error(const wchar_t* message) {
    err_printf(L"KorvexCmd notes: %ls\n%ls", message, kUsage);
    return kExitFailure;
}

// Accepts only a decimal number that wcstol consumes to the end and that fits a non-negative int:
// "12" gives 12, while "12x" (end stops at 'x'), "-1" and the empty string are refused.
bool parse_index(const wchar_t* text, int* out) {
    if (!text || !*text) return false;
    wchar_t* end = nullptr;
    const long value = wcstol(text, &end, 10);
    if (!end || *end || value < 0 || value > INT32_MAX) return false;
    *out = int(value);
    return true;
}

// Turns a Windows error code into its system message. The message usually ends in a line break,
// which is trimmed so the output stays one line. When the system has no text, "error N" is printed
// instead.
void print_system_error(const wchar_t* what, DWORD error) {
    wchar_t text[300] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, 300, nullptr);
    int n = text_length(text);
    while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L' ')) text[--n] = 0;
    if (!n) _snwprintf(text, 300, L"error %lu", error);
    err_printf(L"KorvexCmd notes: %ls: %ls\n", what, text);
}

// Explains why open_note_store failed, based on store.status. In the damaged case, each damage
// flag that is set adds a clause, followed by a pointer to restore or --salvage. Statuses without
// a case of their own fall back to the system message for store.last_error.
void print_open_failure(const NoteStore& store) {
    switch (store.status) {
    case kNoteNoFolder:
        print_system_error(L"cannot use the notes folder", store.last_error);
        return;
    case kNoteInUse:
        err_printf(L"KorvexCmd notes: the notes store in \"%ls\" is open for writing in another program\n",
                   store.folder);
        return;
    case kNoteUnfinished:
        print_system_error(L"cannot finish an interrupted compaction of the notes store", store.last_error);
        return;
    case kNoteDamaged: {
        const NoteDamage& d = store.damage;
        err_printf(L"KorvexCmd notes: the notes store in \"%ls\" is damaged:", store.folder);
        if (d.bad_entries)
            err_printf(L" %lld notes point at no readable record (the first is note %lld);", d.bad_entries,
                       d.first_bad_index);
        if (d.index_size_odd) err_printf(L" the index file has a cut entry;");
        if (d.data_missing) err_printf(L" the data file is missing or cut;");
        if (d.index_missing) err_printf(L" the index file is missing;");
        err_printf(L" nothing was changed.\n");
        // good_backup is a generation number, and 0 means no backup generation could be read, so
        // it works as both the flag and the value printed.
        if (d.good_backup) {
            wchar_t when[40] = L"?";
            format_file_date_time(d.good_backup_time, true, when);
            err_printf(L"The newest good backup is generation %d, written %ls. \"KorvexCmd notes restore\" puts it in "
                       L"place (the damaged files are kept beside it); \"--salvage\" opens the store without the "
                       L"unreadable notes instead.\n",
                       d.good_backup, when);
        } else {
            err_printf(L"No backup generation is readable; \"--salvage\" opens the store without the unreadable "
                       L"notes.\n");
        }
        return;
    }
    default:
        print_system_error(L"cannot read the notes store", store.last_error);
    }
}

// "default" in any case sets *use_default and leaves *colour untouched. Otherwise one leading '#'
// is allowed, and exactly six characters must then parse completely as hex.
bool parse_colour(const wchar_t* text, bool* use_default, uint32_t* colour) {
    *use_default = lstrcmpiW(text, L"default") == 0;
    if (*use_default) return true;
    if (text[0] == L'#') ++text;
    if (text_length(text) != 6) return false;
    wchar_t* end = nullptr;
    // The bytes are reordered, not just parsed: "FF8000" gives rgb 0xFF8000, so red 0xFF moves to
    // the low byte, green 0x80 stays, blue 0x00 moves up, and the result is 0x000080FF.
    const unsigned long rgb = wcstoul(text, &end, 16);
    if (!end || *end) return false;
    // RRGGBB on the command line; 0x00BBGGRR in the store.
    *colour = uint32_t(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
    return true;
}

// Reads all of stdin as UTF-8 into a new heap text.
wchar_t* read_stdin_text(int* length) {
    // Reads stdin to its end into a growing byte buffer, drops a UTF-8 byte-order mark, converts
    // the rest to UTF-16 and trims one final line break. Returns nullptr if memory runs out. The
    // text comes from malloc, and add_or_edit_text hands it to a HeapPtr.
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    ByteBuffer bytes;
    int used = 0;
    for (;;) {
        // The buffer grows whenever less than 64 KiB remain free, to used plus 256 KiB, so each
        // ReadFile below always has room for its 65536 bytes.
        if (used + 65536 > bytes.capacity && !bytes.set_capacity(used + 65536 * 4)) return nullptr;
        DWORD got = 0;
        // A failed read or a read of zero bytes ends the loop, and whatever was read up to then is
        // kept.
        if (!ReadFile(in, bytes.data + used, 65536, &got, nullptr) || got == 0) break;
        used += int(got);
    }
    // A byte-order mark (EF BB BF) that an editor or a shell may put in front is not part of the
    // note.
    int skip = used >= 3 && bytes.data[0] == 0xEF && bytes.data[1] == 0xBB && bytes.data[2] == 0xBF ? 3 : 0;
    // The first conversion call only measures the result. Empty input, or input that is only a
    // byte-order mark, skips it and yields an empty text.
    int units = used - skip ? MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<char*>(bytes.data) + skip,
                                                        used - skip, nullptr, 0)
                                  : 0;
    // One extra unit is allocated for the terminator written below.
    auto* text = static_cast<wchar_t*>(std::malloc((size_t(units) + 1) * sizeof(wchar_t)));
    if (!text) return nullptr;
    if (units) MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<char*>(bytes.data) + skip, used - skip, text, units);
    // A final line break is the end of the input, not part of the note.
    if (units > 0 && text[units - 1] == L'\n') --units;
    // Only one break is removed: "hi\r\n" goes from 4 units to 3 and then 2, while "a\n\n" keeps
    // its first '\n'.
    if (units > 0 && text[units - 1] == L'\r') --units;
    text[units] = 0;
    *length = units;
    return text;
}

// A note's text exactly as stored, line breaks untouched, so that scripts read it
// back byte for byte: UTF-8 into a pipe or a file, wide text to a console.
void write_exact(const wchar_t* text, int length) {
    // Text already queued through stdout by the CRT must reach the handle before the raw writes
    // below, or it could appear after the note.
    fflush(stdout);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0, done = 0;
    // GetConsoleMode succeeds only for a console. A redirected handle (pipe or file) fails it and
    // gets UTF-8 bytes instead.
    if (GetConsoleMode(out, &mode)) {
        // The console takes large blocks, but not unbounded ones.
        for (int at = 0; at < length; at += int(done)) {
            // For example, 20000 units are written as 8192, 8192 and 3616.
            const DWORD chunk = length - at > 8192 ? 8192 : DWORD(length - at);
            // A failed write or a write of zero units stops the output, so the loop cannot spin
            // forever.
            if (!WriteConsoleW(out, text + at, chunk, &done, nullptr) || done == 0) return;
        }
        return;
    }
    // Measures the UTF-8 size first. An empty text gives 0 bytes, yet malloc still receives 1,
    // never 0.
    const int bytes = length ? WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr) : 0;
    HeapPtr utf8(std::malloc(size_t(bytes) + 1));
    if (!utf8.ptr) return;
    WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.as<char>(), bytes, nullptr, nullptr);
    // WriteFile may take fewer bytes than offered, so each pass resumes at the first byte not yet
    // written.
    for (int at = 0; at < bytes;) {
        if (!WriteFile(out, utf8.as<char>() + at, DWORD(bytes - at), &done, nullptr) || done == 0) return;
        at += int(done);
    }
}

// For each entry of note_list, a view is opened and one tab-separated line is printed: index,
// type, colour, created, modified, text. A note whose view cannot be opened is reported on stderr
// and skipped, but it still counts in list.count, so the result is kExitNothingFound only when the
// list itself is empty.
int list_notes(NoteStore* store) {
    GrowArray<NoteListItem>& list = note_list(store);
    for (int i = 0; i < list.count; ++i) {
        const int index = int(list[i].index);
        NoteView* view = note_view(store, index);
        if (!view) {
            err_printf(L"KorvexCmd notes: note %d cannot be read\n", index);
            continue;
        }
        wchar_t colour[16], created[40] = L"?", modified[40] = L"?";
        format_note_colour(view->header, false, colour);
        format_file_date_time(file_time_from_value(view->header.created), true, created);
        format_file_date_time(file_time_from_value(view->header.modified), true, modified);
        // kNoteDisplayUnits plus one for the terminator. _snwprintf leaves the buffer unterminated
        // when the text fills the count, which is why line[kNoteDisplayUnits] is set afterwards.
        wchar_t line[kNoteDisplayUnits + 1];
        if (view->header.type == kNotePicture) {
            if (view->has_picture) {
                _snwprintf(line, kNoteDisplayUnits, L"[picture %d x %d]", view->picture.width, view->picture.height);
            } else {
                _snwprintf(line, kNoteDisplayUnits, L"[picture that cannot be decoded]");
            }
            line[kNoteDisplayUnits] = 0;
        } else {
            // One line per note: breaks and tabs become spaces.
            text_copy(line, view->display_text);
            for (wchar_t* c = line; *c; ++c) {
                if (*c == L'\r' || *c == L'\n' || *c == L'\t') *c = L' ';
            }
        }
        out_printf(L"%d\t%ls\t%ls\t%ls\t%ls\t%ls\n", index, note_type_name(view->header.type), colour, created, modified,
                   line);
        // Each view is dropped as soon as its line is printed instead of being kept for the whole
        // listing.
        store->views->drop(index);
    }
    // skipped_notes is set when --salvage opened the store without its unreadable notes, so the
    // listing is incomplete.
    if (store->skipped_notes)
        err_printf(L"KorvexCmd notes: %lld notes could not be read and are not listed\n", store->skipped_notes);
    if (list.count == 0) {
        err_printf(L"KorvexCmd notes: no notes in \"%ls\"\n", store->folder);
        return kExitNothingFound;
    }
    return kExitOk;
}

// The details go to stderr so that stdout carries only the note's content. The record is read raw
// and owned by a HeapPtr. A picture is decoded only to check it and report its size: stdout gets a
// summary line, not the PNG bytes.
int show_note(NoteStore* store, int index) {
    NoteRecordHeader header;
    uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!read_note_data(store, index, &header, &data, &length)) {
        err_printf(L"KorvexCmd notes: there is no note %d\n", index);
        return kExitNothingFound;
    }
    HeapPtr owned(data);
    wchar_t colour[16], created[40] = L"?", modified[40] = L"?";
    format_note_colour(header, false, colour);
    format_file_date_time(file_time_from_value(header.created), true, created);
    format_file_date_time(file_time_from_value(header.modified), true, modified);
    err_printf(L"note %d: %ls, colour %ls, created %ls, modified %ls, %u bytes\n", index, note_type_name(header.type),
               colour, created, modified, length);
    if (header.type == kNotePicture) {
        NotePicture picture;
        if (!decode_picture(data, length, &picture)) {
            err_printf(L"KorvexCmd notes: the picture of note %d cannot be decoded\n", index);
            return kExitFailure;
        }
        out_printf(L"picture %d x %d, %u bytes PNG\n", picture.width, picture.height, length);
        return kExitOk;
    }
    // A text record holds UTF-16 units, so the byte length is halved: 10 bytes give 5 units.
    write_exact(reinterpret_cast<const wchar_t*>(data), int(length / sizeof(wchar_t)));
    return kExitOk;
}

// add and edit return the note's new index, or a negative value on failure, with GetLastError
// describing the failure. On success only the index goes to stdout, so a script can capture it.
int report_index(int index, const wchar_t* what) {
    if (index < 0) {
        print_system_error(what, GetLastError());
        return kExitFailure;
    }
    out_printf(L"%d\n", index);
    return kExitOk;
}

// Editing needs a note that exists and is a text note. A negative result from read_note_header
// means there is no such note.
int need_text_note(NoteStore* store, int index) {
    NoteRecordHeader header;
    if (read_note_header(store, index, &header, nullptr) < 0) {
        err_printf(L"KorvexCmd notes: there is no note %d\n", index);
        return kExitNothingFound;
    }
    if (header.type != kNoteText) {
        err_printf(L"KorvexCmd notes: note %d is a %ls note; only text notes can be edited\n", index,
                   note_type_name(header.type));
        return kExitFailure;
    }
    return kExitOk;
}

// An index of -1 means add. For text from the command line, length stays -1. For "-", the text
// comes from stdin and length holds its counted units, so embedded zeros are not needed to end it.
int add_or_edit_text(NoteStore* store, int index, const wchar_t* arg) {
    int length = -1;
    HeapPtr from_stdin;
    const wchar_t* text = arg;
    if (lstrcmpW(arg, L"-") == 0) {
        from_stdin.reset(read_stdin_text(&length));
        text = from_stdin.as<wchar_t>();
        // A stdin text that cannot be read or allocated is reported as a usage error, before the
        // store is touched.
        if (!text) return usage_error(L"cannot read the text from stdin");
    }
    if (index < 0) return report_index(add_text_note(store, text, length), L"cannot add the note");
    const int checked = need_text_note(store, index);
    if (checked != kExitOk) return checked;
    return report_index(edit_text_note(store, index, text, length), L"cannot save the edited note");
}

// The path is made absolute against the current directory before it is stored. GetFullPathNameW
// returns the needed size when the buffer is too small, so n >= kPathUnits means it did not fit. A
// result of 0 is reported with the same message.
int add_file(NoteStore* store, const wchar_t* arg) {
    wchar_t full[kPathUnits];
    const DWORD n = GetFullPathNameW(arg, kPathUnits, full, nullptr);
    if (n == 0 || n >= DWORD(kPathUnits)) return usage_error(L"the path is too long");
    if (!path_exists(full)) {
        err_printf(L"KorvexCmd notes: cannot find \"%ls\"\n", full);
        return kExitFailure;
    }
    return report_index(add_file_note(store, full), L"cannot add the note");
}

int add_picture(NoteStore* store, const wchar_t* arg) {
    FileBytes bytes;
    if (!bytes.read(arg)) {
        err_printf(L"KorvexCmd notes: cannot read \"%ls\"\n", arg);
        return kExitFailure;
    }
    NotePicture picture;
    // The length limit keeps the size within the uint32_t passed on and within int range. Decoding
    // here checks that the file really is a picture before anything is written.
    if (bytes.length > 0x7FFFFFFF || !decode_picture(bytes.data, uint32_t(bytes.length), &picture)) {
        err_printf(L"KorvexCmd notes: \"%ls\" is not a picture the system can read\n", arg);
        return kExitFailure;
    }
    return report_index(add_picture_note(store, picture), L"cannot add the picture note");
}

// Works on the folder rather than on an open store. The folder is --folder, or else the default
// notes folder. A generation from the command line must be 1 to kNoteBackupGenerations, and when
// none is given, the newest good one that the damage check reports is used.
int restore(const NoteOpenOptions& options, int argc, wchar_t** argv) {
    wchar_t folder[kPathUnits];
    if (options.folder) {
        text_copy_n(folder, kPathUnits, options.folder);
    } else if (!notes_folder_path(folder)) {
        return usage_error(L"cannot find the application-data folder");
    }
    int generation = 0;
    // The message names 1 to 5, matching the help text, while the check itself uses
    // kNoteBackupGenerations.
    if (argc > 1 && (!parse_index(argv[1], &generation) || generation < 1 || generation > kNoteBackupGenerations))
        return usage_error(L"the generation is a number from 1 to 5");
    {
        // Only a store that does not open is replaced.
        NoteStore store;
        // A private copy of the options, opened read-only and without salvage: with --salvage a
        // damaged store could open, and it would then be wrongly refused as undamaged.
        NoteOpenOptions check = options;
        check.read_only = true;
        check.salvage = false;
        if (open_note_store(&store, check)) {
            err_printf(L"KorvexCmd notes: the notes store in \"%ls\" is not damaged; nothing was changed\n", folder);
            return kExitFailure;
        }
        // Failures other than damage, such as a store another program is writing, are reported and
        // never lead to a restore.
        if (store.status != kNoteDamaged) {
            print_open_failure(store);
            return kExitFailure;
        }
        if (!generation) generation = store.damage.good_backup;
    }
    if (!generation) {
        err_printf(L"KorvexCmd notes: no backup generation is readable\n");
        return kExitFailure;
    }
    if (!restore_note_backup(folder, generation)) {
        print_system_error(L"cannot restore the backup", GetLastError());
        return kExitFailure;
    }
    err_printf(L"KorvexCmd notes: backup generation %d restored; the damaged files are kept beside it\n", generation);
    return kExitOk;
}

// Handles help first, then leading "--" options, then the command. The command's name and argument
// count are checked against the shapes table before the store is opened, so a usage error never
// opens the store. Commands that write open it for writing; the others open it read-only.
int run_notes(int argc, wchar_t** argv) {
    if (argc == 2 && (lstrcmpW(argv[1], L"--help") == 0 || lstrcmpW(argv[1], L"-h") == 0 ||
                      lstrcmpiW(argv[1], L"help") == 0)) {
        out_printf(L"%ls", kUsage);
        return kExitOk;
    }
    NoteOpenOptions options;
    int at = 1;
    // Option parsing stops at the first argument not starting with "--". A "--folder" with no
    // value after it falls through to "unknown option".
    for (; at < argc && argv[at][0] == L'-' && argv[at][1] == L'-'; ++at) {
        if (lstrcmpW(argv[at], L"--folder") == 0 && at + 1 < argc) {
            options.folder = argv[++at];
        } else if (lstrcmpW(argv[at], L"--salvage") == 0) {
            options.salvage = true;
        } else {
            return usage_error(L"unknown option");
        }
    }
    if (at >= argc) return usage_error(L"no command given");
    const wchar_t* command = argv[at];
    // For "show 3", count is 2, args[0] is "show" and args[1] is "3".
    const int count = argc - at;  // the command and its arguments
    wchar_t** args = argv + at;
    struct Shape {
        const wchar_t* name;
        int arguments;
        bool writes;
        bool takes_index;
    };
    static const Shape shapes[] = {
        {L"list", 0, false, false},    {L"show", 1, false, true},        {L"export", 1, false, false},
        {L"add", 1, true, false},      {L"add-file", 1, true, false},    {L"add-picture", 1, true, false},
        {L"edit", 2, true, true},      {L"delete", 1, true, true},       {L"colour", 2, true, true},
        {L"color", 2, true, true},     {L"compact", 0, true, false},
    };
    // restore is handled before the table because its argument is optional and it opens the store
    // itself.
    if (lstrcmpiW(command, L"restore") == 0) {
        if (count > 2) return usage_error(L"restore takes at most one generation");
        return restore(options, count, args);
    }
    const Shape* shape = nullptr;
    // The names in the table are distinct, so at most one matches. "colour" and "color" share the
    // same shape.
    for (const Shape& s : shapes) {
        if (lstrcmpiW(s.name, command) == 0) shape = &s;
    }
    if (!shape) return usage_error(L"unknown command");
    // Every command in the table takes an exact number of arguments, with no optional ones.
    if (count - 1 != shape->arguments) return usage_error(L"wrong number of arguments");
    int index = -1;
    if (shape->takes_index && !parse_index(args[1], &index)) return usage_error(L"a note is named by its index (a number)");

    // Only the writing commands open the store for writing, which per the help text also moves the
    // backup generations on.
    options.read_only = !shape->writes;
    NoteStore store;
    if (!open_note_store(&store, options)) {
        print_open_failure(store);
        return kExitFailure;
    }
    // A writer that opened with --salvage is about to save a store that lacks those notes, so it
    // is told how many are gone.
    if (store.skipped_notes && shape->writes)
        err_printf(L"KorvexCmd notes: opened without %lld unreadable notes\n", store.skipped_notes);

    // Dispatch compares against the table's own name, so a command typed as "LIST" still matches
    // these exact-case comparisons.
    const wchar_t* name = shape->name;
    if (lstrcmpW(name, L"list") == 0) return list_notes(&store);
    if (lstrcmpW(name, L"show") == 0) return show_note(&store, index);
    if (lstrcmpW(name, L"export") == 0) {
        if (!export_notes(&store, args[1])) {
            print_system_error(L"cannot write the export", GetLastError());
            return kExitFailure;
        }
        // The count reported is the number of entries in note_list after the export.
        err_printf(L"KorvexCmd notes: %d notes exported to \"%ls\"\n", note_list(&store).count, args[1]);
        return kExitOk;
    }
    if (lstrcmpW(name, L"add") == 0) return add_or_edit_text(&store, -1, args[1]);
    if (lstrcmpW(name, L"edit") == 0) return add_or_edit_text(&store, index, args[2]);
    if (lstrcmpW(name, L"add-file") == 0) return add_file(&store, args[1]);
    if (lstrcmpW(name, L"add-picture") == 0) return add_picture(&store, args[1]);
    if (lstrcmpW(name, L"delete") == 0) {
        // Any failure of delete_note is reported as a missing note.
        if (delete_note(&store, index, false)) return kExitOk;
        err_printf(L"KorvexCmd notes: there is no note %d\n", index);
        return kExitNothingFound;
    }
    if (lstrcmpW(name, L"compact") == 0) {
        // The data size is captured before compaction so that both sizes can be reported
        // afterwards.
        const int64_t before = store.data_size;
        if (!compact_note_data(&store, 0, 0)) {
            print_system_error(L"cannot compact the notes store", store.last_error);
            return kExitFailure;
        }
        err_printf(L"KorvexCmd notes: data file compacted from %lld to %lld bytes\n", before, store.data_size);
        return kExitOk;
    }
    // colour
    bool use_default = false;
    uint32_t colour = 0;
    if (!parse_colour(args[2], &use_default, &colour)) return usage_error(L"a colour is RRGGBB in hex, or \"default\"");
    // Only "colour" and "color" get this far, since every other command returned above. When
    // setting the colour fails, reading the header tells a missing note (kExitNothingFound) apart
    // from a failed write (kExitFailure).
    if (set_note_colour(&store, index, use_default, colour)) return kExitOk;
    if (read_note_header(&store, index, nullptr, nullptr) < 0) {
        err_printf(L"KorvexCmd notes: there is no note %d\n", index);
        return kExitNothingFound;
    }
    print_system_error(L"cannot change the colour", GetLastError());
    return kExitFailure;
}

}  // namespace

// Registers the verb under "notes" with its one-line summary, the full NOTES_HELP text and
// run_notes as the entry point.
KORVEX_VERB_HELP(notes, L"notes",
                 L"notes [--folder DIR] list|show N|add TEXT|add-file PATH|add-picture FILE|edit N TEXT|delete N|"
                 L"colour N RRGGBB|compact|export FILE|restore [G]  the notes store",
                 NOTES_HELP, run_notes);
