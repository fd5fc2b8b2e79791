// The kill test of the notes store.
//
//   notes_crash [--kills N] [--seed S] [--folder DIR]
//
// Starts a writer (this program with --writer) that adds, edits, deletes, colours,
// re-times and compacts notes at random, logging "B ..." before and "D ..." after
// every operation; kills it at a random moment; opens the store again as Korvex does
// and checks that every note whose operation had finished is there and reads back
// exactly (type, data, colour, times), that nothing else is there but the result of
// the one operation the kill interrupted, and that the store opens without damage.
// Exit code 0 when every kill passed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/files.h"
#include "notes/note_picture.h"
#include "notes/note_store.h"

namespace {

// An xorshift generator. The seed is spread by a multiply, and the +1 turns seed 0 into state 1
// rather than 0, which xorshift would never leave.
struct Random {
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // n must be positive; the modulo slightly favours low values when n is not a power of two.
    int below(int n) { return int(next() % uint64_t(n)); }
};

// The content of a note made from a seed: the writer stores it, the checker
// regenerates it.
std::wstring generated_text(uint64_t seed) {
    Random r(seed);
    static const wchar_t kUnits[] = L"abcdefghij KLMNOP 0123456789\r\n\x00FC\x00E9\x4E2D\x6587\x65E5";
    // One text in 20 is long (20000 to 59999 units), the rest 0 to 2999. The loop stops at or past
    // length, so a surrogate pair added at length - 1 makes the text one unit longer.
    const int length = r.below(20) == 0 ? 20000 + r.below(40000) : r.below(3000);
    std::wstring text;
    text.reserve(size_t(length) + 2);
    while (int(text.size()) < length) {
        if (r.below(50) == 0) {
            text += L"\xD83D\xDE00";  // a surrogate pair
        } else {
            // Subtracting one keeps the array's terminator out of the choice.
            text += kUnits[r.below(int(sizeof kUnits / sizeof(wchar_t)) - 1)];
        }
    }
    return text;
}

std::wstring generated_path(uint64_t seed) {
    return L"C:\\notes crash\\folder " + std::to_wstring(seed) + L"\\file \x4E2D.txt";
}

void generated_picture(uint64_t seed, NotePicture* picture) {
    Random r(seed);
    picture->allocate(1 + r.below(40), 1 + r.below(40));
    const int bytes = picture->width * picture->height * 4;
    // The fourth byte of each pixel is 255 and the others are random, so the checker can
    // regenerate the picture and compare its pixels byte for byte.
    for (int i = 0; i < bytes; ++i) picture->pixels[i] = (i % 4 == 3) ? 255 : uint8_t(r.next());
}

// ---------------------------------------------------------------- the writer

struct Log {
    HANDLE file = INVALID_HANDLE_VALUE;
    void line(const char* format, ...) {
        char text[200];
        va_list args;
        va_start(args, format);
        const int n = vsnprintf(text, sizeof text, format, args);
        va_end(args);
        DWORD done = 0;
        // One write per line: a kill leaves at most the last line cut.
        WriteFile(file, text, DWORD(n), &done, nullptr);
    }
};

int run_writer(const wchar_t* folder, const wchar_t* log_path, uint64_t seed, bool compaction_heavy, bool durable,
               const wchar_t* counter_name) {
    // The counter is shared with the driver and counts finished operations, so the driver can wait
    // for progress before the kill.
    HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, counter_name);
    auto* counter = mapping ? static_cast<volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
    Log log;
    // FILE_APPEND_DATA puts every WriteFile at the file's end.
    log.file = CreateFileW(log_path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    // Each exit code from 3 to 11 names the step that failed. The driver treats any exit code
    // other than its kill code 9 as a failure.
    if (!counter || log.file == INVALID_HANDLE_VALUE) return 3;
    NoteStore store;
    NoteOpenOptions options;
    options.folder = folder;
    options.durable = durable;
    if (!open_note_store(&store, options)) return 4;
    log.line("O\n");
    Random r(seed);
    for (int op = 0; op < 100000; ++op) {
        GrowArray<NoteListItem>& list = note_list(&store);
        const int live = list.count;
        // pick is -1 when no note is live, which forces the add branch below.
        const int pick = live ? int(list[r.below(live)].index) : -1;
        const int roll = r.below(100);
        // Shifted right once so the value stays below 2^63 and survives being logged with %llu and
        // read back with %lld.
        const uint64_t content = r.next() >> 1;
        NoteRecordHeader header;
        // Thresholds of 0 KiB and 0 % make compaction always due, so false here means it failed.
        // It is picked for 30 % of operations in heavy runs and 3 % otherwise.
        if (compaction_heavy ? roll < 30 : roll < 3) {
            log.line("B compact\n");
            if (!compact_note_data(&store, 0, 0)) return 5;
            log.line("D compact\n");
        } else if (roll < 45 || pick < 0) {
            const int type = roll % 10 == 0 ? kNotePicture : roll % 10 == 1 ? kNoteFile : kNoteText;
            // A new note takes the next entry, so the index is predicted as entry_count. It is
            // logged before the call so that an interrupted add still names its note.
            const int expected = int(store.entry_count);
            // The B line goes out before the operation starts, so a kill anywhere inside it leaves
            // the intent in the log.
            log.line("B add %d %d %llu\n", expected, type, content);
            int index;
            if (type == kNoteText) {
                index = add_text_note(&store, generated_text(content).c_str());
            } else if (type == kNoteFile) {
                index = add_file_note(&store, generated_path(content).c_str());
            } else {
                NotePicture picture;
                generated_picture(content, &picture);
                index = add_picture_note(&store, picture);
            }
            if (index != expected || read_note_header(&store, index, &header, nullptr) < 0) return 6;
            log.line("D add %d %llu %llu\n", index, header.created, header.modified);
        } else if (roll < 65) {
            if (read_note_header(&store, pick, &header, nullptr) < 0) return 7;
            // Only text notes are edited; continue skips the counter increment, and no B line has
            // been logged.
            if (header.type != kNoteText) continue;
            const int expected = int(store.entry_count);
            // An edit's B line carries the old index, the predicted new index and the content
            // seed.
            log.line("B edit %d %d %llu\n", pick, expected, content);
            const int index = edit_text_note(&store, pick, generated_text(content).c_str());
            if (index != expected || read_note_header(&store, index, &header, nullptr) < 0) return 8;
            log.line("D edit %d %llu %llu\n", index, header.created, header.modified);
        } else if (roll < 80) {
            log.line("B delete %d\n", pick);
            if (!delete_note(&store, pick, false)) return 9;
            log.line("D delete\n");
        } else if (roll < 90) {
            // One colour change in four sets the default-colour flag instead of a colour.
            const int use_default = r.below(4) == 0;
            const uint32_t colour = uint32_t(content & 0xFFFFFF);
            log.line("B colour %d %d %u\n", pick, use_default, colour);
            if (!set_note_colour(&store, pick, use_default != 0, colour)) return 10;
            log.line("D colour\n");
        } else {
            const int which = r.below(2);
            // The time is the low 44 bits of content added to a fixed base.
            const uint64_t when = 0x01C0000000000000ull + (content & 0xFFFFFFFFFFFull);
            log.line("B time %d %d %llu\n", pick, which, when);
            if (!set_note_time(&store, pick, when, which)) return 11;
            log.line("D time\n");
        }
        // The counter rises only after the D line is written, so the driver's target counts
        // finished operations.
        InterlockedIncrement(counter);
    }
    return 0;
}

// ---------------------------------------------------------------- the checker

struct Expected {
    // A model note as the log describes it. A time of 0 means the log never recorded it, and
    // compare then skips that check.
    int type = kNoteText;
    uint64_t content = 0;
    bool use_default = true;
    uint32_t colour = 0xFFFFFF;
    uint64_t created = 0;   // 0: not known
    uint64_t modified = 0;
};

using Model = std::map<int, Expected>;

// a, b and c hold the B line's numbers. done is set when a D line followed, and d1 to d3 then hold
// that line's numbers.
struct Operation {
    std::string kind;
    long long a = 0, b = 0, c = 0;
    bool done = false;
    long long d1 = 0, d2 = 0, d3 = 0;
};

std::vector<Operation> read_log(const wchar_t* path) {
    std::vector<Operation> ops;
    FileBytes bytes;
    if (!bytes.read(path)) return ops;
    std::string text(reinterpret_cast<char*>(bytes.data), size_t(bytes.length));
    size_t at = 0;
    for (;;) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // a line cut by the kill
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        char kind[16] = {};
        long long x = 0, y = 0, z = 0;
        if (line[0] == 'B') {
            Operation op;
            sscanf(line.c_str(), "B %15s %lld %lld %lld", kind, &x, &y, &z);
            op.kind = kind;
            op.a = x, op.b = y, op.c = z;
            ops.push_back(op);
        } else if (line[0] == 'D' && !ops.empty()) {
            sscanf(line.c_str(), "D %15s %lld %lld %lld", kind, &x, &y, &z);
            ops.back().done = true;
            ops.back().d1 = x, ops.back().d2 = y, ops.back().d3 = z;
        }
    }
    return ops;
}

// Plays one logged operation onto the model. verify also applies an unfinished one here to form
// the after state, in which its times stay unknown.
void apply(Model* model, const Operation& op) {
    if (op.kind == "add") {
        Expected e;
        e.type = int(op.b);
        e.content = uint64_t(op.c);
        // An add's D line is "D add index created modified", so d2 and d3 are its times.
        if (op.done) e.created = uint64_t(op.d2), e.modified = uint64_t(op.d3);
        (*model)[int(op.a)] = e;
    } else if (op.kind == "edit") {
        // The edited note moves to the new index with its type, colour and creation time, and
        // takes the new content. operator[] makes a default entry if the old index was not in the
        // model.
        Expected e = (*model)[int(op.a)];
        e.content = uint64_t(op.c);
        // A finished edit's D line gives the new modification time; otherwise it is unknown.
        e.modified = op.done ? uint64_t(op.d3) : 0;
        model->erase(int(op.a));
        (*model)[int(op.b)] = e;
    } else if (op.kind == "delete") {
        model->erase(int(op.a));
    } else if (op.kind == "colour") {
        Expected& e = (*model)[int(op.a)];
        e.use_default = op.b != 0;
        if (!e.use_default) e.colour = uint32_t(op.c);
    } else if (op.kind == "time") {
        // which 0 sets the creation time, anything else the modification time.
        Expected& e = (*model)[int(op.a)];
        (op.b == 0 ? e.created : e.modified) = uint64_t(op.c);
    }
}

// Empty when the note reads back as expected, else what differs.
std::string compare(NoteStore* store, int index, const Expected& e) {
    NoteRecordHeader header;
    uint8_t* data = nullptr;
    uint32_t length = 0;
    // The checks run in a fixed order (readable, type, colour flag, colour, times, content), and
    // the first mismatch is reported.
    if (!read_note_data(store, index, &header, &data, &length)) return "missing";
    HeapPtr owned(data);
    if (header.type != e.type) return "wrong type";
    if (((header.flags & kNoteDefaultColour) != 0) != e.use_default) return "wrong colour flag";
    if (!e.use_default && header.colour != e.colour) return "wrong colour";
    if (e.created && header.created != e.created) return "wrong creation time";
    if (e.modified && header.modified != e.modified) return "wrong modification time";
    if (e.type == kNotePicture) {
        NotePicture want, got;
        generated_picture(e.content, &want);
        if (!decode_picture(data, length, &got) || got.width != want.width || got.height != want.height ||
            std::memcmp(got.pixels, want.pixels, size_t(want.width) * want.height * 4) != 0)
            return "wrong picture";
        return "";
    }
    const std::wstring want = e.type == kNoteText ? generated_text(e.content) : generated_path(e.content);
    // Texts and paths are compared as raw UTF-16 bytes against the string regenerated from the
    // seed.
    if (length != want.size() * sizeof(wchar_t) || std::memcmp(data, want.data(), length) != 0) return "wrong data";
    return "";
}

// Checks the reopened store against the model of finished operations and the one
// interrupted operation; on success the model becomes the store's state.
bool verify(NoteStore* store, Model* model, const Operation* open_op, std::string* why) {
    // after is the model as it would be had the interrupted operation finished.
    Model after = *model;
    if (open_op) apply(&after, *open_op);
    Model actual;
    std::vector<int> touched;
    // A compaction names no note, so every note is then checked as untouched.
    if (open_op && open_op->kind != "compact") {
        touched.push_back(int(open_op->a));
        if (open_op->kind == "edit") touched.push_back(int(open_op->b));
    }
    auto is_touched = [&](int i) {
        for (int t : touched)
            if (t == i) return true;
        return false;
    };
    // Each note the interrupted operation did not touch must read back exactly as the model says.
    for (const auto& [index, e] : *model) {
        if (is_touched(index)) continue;
        const std::string diff = compare(store, index, e);
        if (!diff.empty()) {
            *why = "note " + std::to_string(index) + ": " + diff;
            return false;
        }
        actual[index] = e;
    }
    // Each note the interrupted operation touched is either as before or as after.
    for (int index : touched) {
        const bool before_has = model->count(index) != 0, after_has = after.count(index) != 0;
        // On a side where the note is absent, the store matches only if the entry reads as free,
        // deleted or unreadable.
        const bool matches_before = before_has ? compare(store, index, (*model)[index]).empty()
                                               : read_note_header(store, index, nullptr, nullptr) < 0;
        const bool matches_after = after_has ? compare(store, index, after[index]).empty()
                                             : read_note_header(store, index, nullptr, nullptr) < 0;
        if (!matches_before && !matches_after) {
            *why = "note " + std::to_string(index) + " is neither as before nor as after the interrupted " +
                   open_op->kind;
            return false;
        }
        // When both sides match, after is taken. The times are copied from the store because the
        // interrupted operation never logged them.
        const Model& source = matches_after ? after : *model;
        if (source.count(index)) {
            Expected e = source.at(index);
            NoteRecordHeader header;
            read_note_header(store, index, &header, nullptr);
            e.created = header.created;
            e.modified = header.modified;
            actual[index] = e;
        }
    }
    // An interrupted edit may leave the old and the new note, never neither.
    if (open_op && open_op->kind == "edit" && !actual.count(int(open_op->a)) && !actual.count(int(open_op->b))) {
        *why = "the interrupted edit lost note " + std::to_string(open_op->a);
        return false;
    }
    // When the new note of an interrupted edit exists and the old note's creation time is known,
    // the new note must carry that time.
    if (open_op && open_op->kind == "edit" && actual.count(int(open_op->b)) && model->count(int(open_op->a)) &&
        (*model)[int(open_op->a)].created && actual[int(open_op->b)].created != (*model)[int(open_op->a)].created) {
        *why = "the edited note lost its creation time";
        return false;
    }
    // The count catches live notes that the model does not know, such as one left at an unexpected
    // index.
    const int listed = note_list(store).count;
    if (listed != int(actual.size())) {
        *why = "the store lists " + std::to_string(listed) + " notes, expected " + std::to_string(actual.size());
        return false;
    }
    *model = actual;
    return true;
}

int run_driver(const wchar_t* folder, int kills, uint64_t seed) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t counter_name[64];
    // The name includes the driver's process id, so runs in parallel do not share a counter.
    swprintf(counter_name, 64, L"Local\\korvex-notes-crash-%lu", GetCurrentProcessId());
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, counter_name);
    auto* counter = mapping ? static_cast<volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
    if (!counter) {
        fprintf(stderr, "notes_crash: no shared counter\n");
        return 2;
    }
    Model model;
    Random r(seed);
    std::map<std::string, int> landed;
    int failures = 0;
    for (int k = 0; k < kills; ++k) {
        const std::wstring log = std::wstring(folder) + L"\\..\\crash-log-" + std::to_wstring(k) + L".txt";
        // Every third kill is compaction-heavy and every odd one is durable; kill 5 is both. The
        // counter is reset before each writer starts.
        const bool heavy = k % 3 == 2, durable = k % 2 == 1;
        wchar_t command[2048];
        // Each writer gets its own seed, seed * 1000 + k, so the operation mix differs from kill
        // to kill.
        swprintf(command, 2048, L"\"%ls\" --writer --folder \"%ls\" --log \"%ls\" --seed %llu --counter %ls%ls%ls",
                 self, folder, log.c_str(), seed * 1000 + k, counter_name, heavy ? L" --heavy" : L"",
                 durable ? L" --durable" : L"");
        *counter = 0;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            fprintf(stderr, "notes_crash: cannot start the writer (%lu)\n", GetLastError());
            return 2;
        }
        // A random moment: after a random number of finished operations, then a
        // random stretch of the next one.
        const LONG target = 1 + r.below(durable ? 8 : 40);
        while (*counter < target && WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) Sleep(0);
        // The driver waits until the writer has finished target operations (1 to 8 when durable, 1
        // to 40 otherwise) or has exited. A spin of up to 2,999,999 empty steps then lands the
        // kill between two operations or inside the next one.
        const uint64_t spin = r.next() % 3000000;
        // The empty volatile asm statement keeps the compiler from removing the delay loop.
        for (uint64_t i = 0; i < spin; ++i) asm volatile("");
        // Exit code 9 marks the writer as killed by the driver.
        TerminateProcess(pi.hProcess, 9);
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);

        std::vector<Operation> ops = read_log(log.c_str());
        DeleteFileW(log.c_str());
        // Any other code means the writer stopped on its own, so its log cannot be matched to a
        // kill and the run ends.
        if (code != 9) {
            fprintf(stderr, "kill %d: the writer ended by itself with code %lu%s\n", k, code,
                    code == 4 ? " (it could not open the store)" : "");
            ++failures;
            break;
        }
        const Operation* open_op = nullptr;
        // Finished operations go into the model in log order. An unfinished one is kept as
        // open_op, and verify accepts either of its outcomes.
        for (const Operation& op : ops) {
            if (op.done) {
                apply(&model, op);
            } else {
                open_op = &op;
            }
        }
        // Tallies where the kills landed, for the summary line.
        landed[open_op ? open_op->kind : "between operations"]++;
        NoteStore store;
        NoteOpenOptions options;
        options.folder = folder;
        std::string why;
        // The store is opened as a writer with default options, as the program opens it, so an
        // interrupted compaction is handled by this open.
        if (!open_note_store(&store, options)) {
            why = "the store does not open (status " + std::to_string(store.status) + ")";
        } else {
            verify(&store, &model, open_op, &why);
        }
        printf("kill %2d: %3zu operations logged, interrupted %-8s %s%s\n", k, ops.size(),
               open_op ? open_op->kind.c_str() : "-", why.empty() ? "ok, notes: " : "FAILED: ",
               why.empty() ? std::to_string(model.size()).c_str() : why.c_str());
        fflush(stdout);
        if (!why.empty()) {
            ++failures;
            break;  // the model no longer describes the store
        }
    }
    printf("kills: %d, failures: %d; interrupted:", kills, failures);
    for (const auto& [kind, n] : landed) printf(" %s %d,", kind.c_str(), n);
    printf(" notes at the end: %zu\n", model.size());
    return failures ? 1 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const wchar_t* folder = nullptr;
    const wchar_t* log = nullptr;
    const wchar_t* counter = nullptr;
    bool writer = false, heavy = false, durable = false;
    int kills = 8;
    // The seed comes from the tick count unless one is given; it is printed below so that a run
    // can be repeated.
    uint64_t seed = GetTickCount();
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == L"--writer") writer = true;
        else if (a == L"--heavy") heavy = true;
        else if (a == L"--durable") durable = true;
        else if (a == L"--folder" && has_value) folder = argv[++i];
        else if (a == L"--log" && has_value) log = argv[++i];
        else if (a == L"--counter" && has_value) counter = argv[++i];
        else if (a == L"--kills" && has_value) kills = _wtoi(argv[++i]);
        else if (a == L"--seed" && has_value) seed = _wcstoui64(argv[++i], nullptr, 10);
        else {
            fprintf(stderr, "usage: notes_crash [--kills N] [--seed S] [--folder DIR]\n");
            return 2;
        }
    }
    // Writer mode needs the folder, the log and the counter name, and returns 2 without them.
    if (writer) return folder && log && counter ? run_writer(folder, log, seed, heavy, durable, counter) : 2;
    printf("seed %llu\n", (unsigned long long)seed);
    wchar_t made[MAX_PATH];
    if (!folder) {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        swprintf(made, MAX_PATH, L"%lskorvex-notes-crash-%lu-%lu\\store", temp, GetCurrentProcessId(), GetTickCount());
        folder = made;
    }
    // The model starts empty, so the store must too.
    if (path_exists(folder)) {
        fprintf(stderr, "notes_crash: %ls exists already; the test starts from an empty store\n", folder);
        return 2;
    }
    create_folder_tree(folder);
    const int result = run_driver(folder, kills, seed);
    if (folder == made && result == 0) {
        // A failed store stays for inspection; a passed one goes.
        *wcsrchr(made, L'\\') = 0;
        // Cutting "\store" off removes the whole folder made for this run, which is the parent of
        // the store and of the crash logs.
        delete_to_recycle_bin(made, false);
    } else if (result != 0) {
        fprintf(stderr, "the store is in %ls\n", folder);
    }
    return result;
}
