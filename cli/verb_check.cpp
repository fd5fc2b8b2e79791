// KorvexCmd check: the full check of drives' indexes.
//
//   KorvexCmd check [--data-root DIR] LETTER...
//
// Reads every file of each drive's index completely and prints each problem as
// "X: FILE: what is wrong", then one verdict line per drive. Writes nothing.
#include <windows.h>

#include "cli/options.h"
#include "cli/verbs.h"
#include "core/text.h"
#include "index/drives/data_root.h"
#include "index/drives/drive_commit.h"
#include "index/names/name_check.h"
#include "index/words/segment_check.h"

namespace {

// Prints the check verb's help and returns the failure exit code, so every bad-usage path ends the
// same way.
int usage_check() {
    print_verb_help(L"check", true);
    return kExitFailure;
}

// Carries the drive letter through the report's untyped context pointer, so print_problem can
// prefix each problem line with it.
struct PrintContext {
    wchar_t letter;
};

// Called by the report once per problem. The context must be the PrintContext that check_drive
// installs.
void print_problem(void* context, const wchar_t* file, const wchar_t* text) {
    out_printf(L"%c: %ls: %ls\n", static_cast<PrintContext*>(context)->letter, file, text);
}

// Fills out with the committed path of the named file in the drive folder. False means that path
// could not be formed, which the caller reports as a folder path too long.
bool resolved(const DriveIndex* drive, const wchar_t* name, wchar_t* out) {
    return committed_file_path(drive->folder_path.c_str(), name, out);
}

// True when the drive's index is sound.
bool check_drive(const DriveIndex* drive, wchar_t letter) {
    PrintContext context{letter};
    CheckReport report;
    report.on_problem = print_problem;
    report.context = &context;
    NameFilePaths paths;
    wchar_t text_cache[kPathUnits];
    // All six paths are resolved before any file is read. One failure ends this drive as unsound
    // without a verdict line.
    if (!resolved(drive, kBucketsFile, paths.buckets) || !resolved(drive, kRecordTableFile, paths.record_table) ||
        !resolved(drive, kNameStoreFile, paths.name_store) || !resolved(drive, kHashIndexFile, paths.hash_index) ||
        !resolved(drive, kChildrenIndexFile, paths.children_index) || !resolved(drive, kTextCacheFile, text_cache)) {
        err_printf(L"KorvexCmd check: %c: the path of the drive folder is too long\n", letter);
        return false;
    }
    CheckedRecords records;
    // When names_read is false, the verdict stays damaged even if no problem was recorded.
    bool names_read = check_name_files(paths, &report, &records);
    // Segments are checked against the records the name files yielded. With zero records there is
    // nothing to cross-check, so this step is skipped.
    if (records.count > 0) check_drive_segments(drive->folder_path.c_str(), records, text_cache, &report);
    wchar_t record[kPathUnits];
    // The commit record is optional and is read only when it exists. Any result of
    // read_commit_record other than 1 adds one problem.
    if (resolved(drive, kCommitRecordFile, record) && path_exists(record)) {
        StringList names;
        if (read_commit_record(drive->folder_path.c_str(), &names) != 1)
            report.add(kCommitRecordFile, L"is damaged; KorvexCmd index %c rebuilds the drive", letter);
    }
    // For each file with problems, this prints how many of them the report counted but did not
    // list.
    for (int i = 0; i < report.files().count; ++i) {
        int64_t more = report.unreported(report.files().at(i));
        if (more > 0)
            out_printf(L"%c: %ls: %lld more problems of this file not listed\n", letter, report.files().at(i),
                       (long long)more);
    }
    wchar_t count[32];
    // Sound needs both no problems and readable name files. In the damaged line, 1 problem prints
    // "1 problem" and 3 print "3 problems".
    if (report.problems == 0 && names_read) {
        out_printf(L"%c: sound: %ls records (%ls)\n", letter, count_text(records.count, count),
                   drive->folder_path.c_str());
        return true;
    }
    out_printf(L"%c: damaged: %ls problem%ls in \"%ls\" (KorvexCmd index %c rebuilds the index)\n", letter,
               count_text(report.problems, count), report.problems == 1 ? L"" : L"s", drive->folder_path.c_str(),
               letter);
    return false;
}

int run_check(int argc, wchar_t** argv) {
    CommonOptions options;
    argc = take_common_options(argc, argv, &options);
    if (argc < 0) return usage_check();
    // Fewer than two arguments left after the common options means no drive letter was given.
    if (argc < 2) {
        err_printf(L"KorvexCmd check: no drive letter given\n");
        return usage_check();
    }
    // Holds up to 26 letters plus a terminating zero.
    wchar_t letters[27] = {};
    int letter_count = parse_drive_letters(L"check", argc, argv, letters);
    if (letter_count < 0) return usage_check();
    bool sound = true;
    for (int k = 0; k < letter_count; ++k) {
        DataRoot root;
        apply_common_options(options, &root);
        int index = open_drive_for_reading(L"KorvexCmd check", &root, letters[k]);
        if (index < 0) {
            sound = false;
            continue;
        }
        // check_drive runs before the && so every drive is checked. Once any drive fails, sound
        // stays false.
        sound = check_drive(root.drives[index], letters[k]) && sound;
    }
    return sound ? kExitOk : kExitFailure;
}

constexpr const wchar_t* kCheckHelp =
    L"Checks the index of each drive named completely, reading every byte: every record and name, every hash\n"
    L"group, children list and extension bucket, every segment's directory and postings, the text-cache entries,\n"
    L"and that the records and the segments point at each other. Prints each problem as \"X: FILE: what\",\n"
    L"then \"X: sound\" or \"X: damaged\". Writes nothing; KorvexCmd index rebuilds a damaged index.\n"
    L"\nOptions:\n"
    KORVEX_HELP_DATA_ROOT_READ
    L"\nExit codes: 0 every drive sound, 2 a drive damaged, without an index, or bad usage.\n";

}  // namespace

// Registers the verb with its one-line summary, full help and entry point.
KORVEX_VERB_HELP(check, L"check", L"check [--data-root DIR] LETTER...  check every file of drives' indexes completely",
                 kCheckHelp, run_check);
