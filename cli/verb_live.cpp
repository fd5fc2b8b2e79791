// KorvexCmd live: the index engine of Korvex on the console.
//
//   KorvexCmd live [--data-root DIR] [--mode 0|1|2] [LETTER...]
//
// Starts the engine (index/engine/index_engine.h) on the drives, which builds what is
// missing in the background and keeps every index current, and answers the queries
// read from standard input, one per line, while it works. Each answer is the result
// lines of KorvexCmd search followed by one empty line. A line beginning with ":" is
// a command (:content TEXT, :status, :quit). The end of standard input ends it as
// :quit does: the engine is shut down in order and nothing is lost. While it runs,
// KorvexCmd search, find and drives on the same data root are answered by it over
// the engine pipe (cli/pipe_server.h).
#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdlib>

#include "cli/index_verbs.h"
#include "cli/options.h"
#include "cli/pipe_server.h"
#include "cli/segment_stage.h"
#include "cli/verbs.h"
#include "core/buffers.h"
#include "core/clock.h"
#include "core/text.h"
#include "core/threads.h"
#include "index/drives/data_root.h"
#include "index/drives/volumes.h"
#include "extract/extraction_queue.h"
#include "extract/helper_client.h"
#include "index/engine/index_engine.h"

namespace {

constexpr int kMaxLineUnits = 4096;
constexpr DWORD kActivityCheckMs = 50;

int usage_live(const wchar_t* message) {
    if (message) err_printf(L"KorvexCmd live: %ls\n", message);
    print_verb_help(L"live", true);
    return kExitFailure;
}

// The letters of the mounted volumes the data root holds a name index for.
int indexed_letters(const CommonOptions& common, wchar_t letters[27]) {
    DataRoot root;
    apply_common_options(common, &root);
    root.places.existing_only = true;
    if (!root.open_for_reading()) return -1;
    VolumeList volumes;
    int n = 0;
    if (!list_volumes(&volumes, 0)) return -1;
    for (int v = 0; v < volumes.count() && n < 26; ++v) {
        int d = root.find_drive_by_volume(volumes[v].guid_name);
        if (d < 0 || !root.drives[d]->index_names || !volumes[v].letter) continue;
        letters[n++] = to_upper_ascii(volumes[v].letter);
    }
    letters[n] = 0;
    return n;
}

// Standard input, line by line: wide text from a console, UTF-8 from a pipe or a file.
class InputLines {
public:
    InputLines() : input_(GetStdHandle(STD_INPUT_HANDLE)) {
        DWORD mode = 0;
        console_ = input_ && GetConsoleMode(input_, &mode);
    }

    // The next line without its line break into line (kMaxLineUnits units). False at
    // the end of the input; *too_long when the line was cut.
    bool next(wchar_t* line, bool* too_long) {
        *too_long = false;
        int n = 0;
        for (;;) {
            wchar_t c = 0;
            if (!next_unit(&c)) {
                line[n < kMaxLineUnits ? n : kMaxLineUnits - 1] = 0;
                return n > 0;
            }
            if (c == L'\n') break;
            if (n < kMaxLineUnits - 1)
                line[n++] = c;
            else
                *too_long = true;
        }
        if (n > 0 && line[n - 1] == L'\r') --n;
        line[n] = 0;
        return true;
    }

private:
    HANDLE input_;
    bool console_ = false;
    wchar_t units_[1024];
    int unit_count_ = 0, unit_next_ = 0;
    char bytes_[4096 + 4];
    int byte_count_ = 0;
    bool ended_ = false;
    bool first_ = true;

    bool next_unit(wchar_t* c) {
        while (unit_next_ >= unit_count_) {
            if (ended_ || !fill()) return false;
        }
        *c = units_[unit_next_++];
        return true;
    }

    bool fill() {
        unit_next_ = unit_count_ = 0;
        if (!input_ || input_ == INVALID_HANDLE_VALUE) return ended_ = true, false;
        if (console_) {
            DWORD got = 0;
            if (!ReadConsoleW(input_, units_, 1024, &got, nullptr) || got == 0) return ended_ = true, false;
            unit_count_ = int(got);
            return true;
        }
        DWORD got = 0;
        if (!ReadFile(input_, bytes_ + byte_count_, 4096 - byte_count_, &got, nullptr) || got == 0) {
            ended_ = true;
            // A last byte run cut inside a character still ends the input.
            return false;
        }
        byte_count_ += int(got);
        int start = 0;
        if (first_ && byte_count_ >= 3 && uint8_t(bytes_[0]) == 0xEF && uint8_t(bytes_[1]) == 0xBB &&
            uint8_t(bytes_[2]) == 0xBF)
            start = 3;
        first_ = false;
        // Only whole UTF-8 sequences are turned into text; the rest waits.
        int end = byte_count_;
        int back = 0;
        while (back < 3 && end - back - 1 >= start && (uint8_t(bytes_[end - back - 1]) & 0xC0) == 0x80) ++back;
        if (end - back - 1 >= start) {
            uint8_t lead = uint8_t(bytes_[end - back - 1]);
            int need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (need > back + 1) end = end - back - 1;
        }
        unit_count_ = end > start ? MultiByteToWideChar(CP_UTF8, 0, bytes_ + start, end - start, units_, 1024) : 0;
        int left = byte_count_ - end;
        if (left > 0) memmove(bytes_, bytes_ + end, size_t(left));
        byte_count_ = left;
        return true;
    }
};

const wchar_t* stage_name(int stage) {
    switch (stage) {
    case 1: return L"building names";
    case 2: return L"name segments";
    case 3: return L"content segments";
    case 4: return L"complete";
    default: return L"idle";
    }
}

void print_status(IndexEngine* engine) {
    DriveStatus drives[32];
    int n = engine->drive_status(drives, 32);
    int64_t now = engine->now();
    for (int i = 0; i < n; ++i) {
        const DriveStatus& s = drives[i];
        if (!s.index_names) continue;
        wchar_t records[32], names[32], docs[32], crawl[64];
        if (s.records < 0)
            text_copy_n(records, 32, L"no");
        else
            count_text(s.records, records);
        if (s.crawling)
            swprintf(crawl, 64, L"running (%lld folders)", (long long)s.crawled_folders);
        else if (s.last_crawl_end > 0)
            swprintf(crawl, 64, L"ended %lld s ago", (long long)((now - s.last_crawl_end) / 1000));
        else
            text_copy_n(crawl, 64, L"none this session");
        out_printf(L"%ls stage %d (%ls)%ls; %ls records; pending %ls names, %ls documents; segments %d names, %d "
                   L"content (%d in memory); queue %d%ls; crawl %ls\n",
                   s.name, s.stage, stage_name(s.stage), s.present ? L"" : L", absent", records,
                   count_text(s.pending_names, names), count_text(s.pending_contents, docs), s.name_segments,
                   s.content_segments, s.loaded_segments, s.queued_changes, s.watching ? L", watched" : L"", crawl);
    }
    const EngineCounters& c = engine->counters;
    out_printf(L"engine%ls: %lld full builds, %lld name and %lld content segments, %lld merges, %lld changes applied "
               L"(%lld failed), %lld folders crawled, %lld segments preloaded\n",
               engine->indexer_hold.held() ? L" (index work held: the user is active or a search runs)" : L"",
               (long long)c.full_builds, (long long)c.name_segments, (long long)c.content_segments,
               (long long)c.merges, (long long)c.applied_changes, (long long)c.failed_changes,
               (long long)c.crawled_folders, (long long)c.preloaded);
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory))
        out_printf(L"memory: working set %.1f MiB, peak %.1f MiB\n", memory.WorkingSetSize / 1048576.0,
                   memory.PeakWorkingSetSize / 1048576.0);
}

// One query line: the search verb's lines for the text, from the resident index.
void answer_query(IndexEngine* engine, const wchar_t* text, bool content) {
    SearchArgs args;
    args.text = text;
    args.have_text = true;
    args.content = content;
    IndexSource source;
    source.resident = &engine->root;
    source.holds.indexer = &engine->indexer_hold;
    source.holds.applier = &engine->applier_hold;
    run_search_verb(args, source, nullptr);
}

struct ActivityContext {
    IndexEngine* engine;
    HANDLE stop;
};

// The main program calls the activity check from its idle loop; the console has none.
DWORD WINAPI activity_main(void* parameter) {
    auto* c = static_cast<ActivityContext*>(parameter);
    while (WaitForSingleObject(c->stop, kActivityCheckMs) == WAIT_TIMEOUT) c->engine->user_activity_check();
    return 0;
}

int run_live(int argc, wchar_t** argv) {
    CommonOptions common;
    argc = take_common_options(argc, argv, &common);
    if (argc < 0) return usage_live(nullptr);
    int mode = kWorkModeLeastMemory;
    // --mode N is taken out; the drive letters stay.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (lstrcmpW(argv[i], L"--mode") == 0) {
            if (i + 1 >= argc) return usage_live(L"--mode needs 0, 1 or 2");
            const wchar_t* m = argv[++i];
            if (!(m[0] >= L'0' && m[0] <= L'2' && m[1] == 0)) return usage_live(L"--mode needs 0, 1 or 2");
            mode = m[0] - L'0';
            continue;
        }
        if (argv[i][0] == L'-' && argv[i][1] == L'-') return usage_live(L"unknown option");
        argv[kept++] = argv[i];
    }
    argc = kept;
    wchar_t letters[27] = {};
    int letter_count = parse_drive_letters(L"live", argc, argv, letters);
    if (letter_count < 0) return usage_live(nullptr);
    if (letter_count == 0) {
        letter_count = indexed_letters(common, letters);
        if (letter_count <= 0) {
            err_printf(L"KorvexCmd live: the data root indexes no mounted drive; name the drives to index "
                       L"(KorvexCmd live C)\n");
            return kExitFailure;
        }
    }

    // Documents of the types not read in process go through the extraction queue to
    // Textor, as under Korvex; without it they could never be tried. Its stop is
    // signalled before the engine shuts down, so that no indexer waits on Textor.
    ExtractorThread extractor;
    if (!hold_client_mutex() || !extractor.start(load_extraction_limits()))
        err_printf(L"KorvexCmd live: the extractor thread cannot be started; documents read by Textor get no text\n");
    auto stop_extraction = [&extractor]() {
        if (extractor.stop_event) SetEvent(extractor.stop_event);
    };
    IndexEngine engine;
    apply_common_options(common, &engine.root);
    plug_in_content_sources(&engine.root);
    EngineSettings settings;
    settings.work_mode = mode;
    settings.letters = letters;
    if (!engine.start(settings)) {
        print_data_root_failure(L"KorvexCmd live", engine.root);
        return kExitFailure;
    }
    print_root_notes(L"KorvexCmd live", engine.root);
    bool ok = true;
    for (int k = 0; k < letter_count; ++k) {
        int i = engine.root.find_drive(letters[k]);
        if (i < 0 || !engine.root.drives[i]->present) {
            err_printf(L"KorvexCmd live: %c: is not a mounted local fixed volume\n", letters[k]);
            ok = false;
        } else if (!engine.root.drives[i]->index_names) {
            err_printf(L"KorvexCmd live: %c: is not indexed (a removable drive is indexed once Korvex is told to)\n",
                       letters[k]);
            ok = false;
        }
    }
    if (engine.root.unclean)
        err_printf(L"KorvexCmd live: the last session did not end cleanly; the indexes are repaired as they open\n");
    if (!ok) {
        stop_extraction();
        engine.shutdown();
        return kExitFailure;
    }

    // KorvexCmd search, find and drives on this data root ask the engine meanwhile.
    IndexSource source;
    source.resident = &engine.root;
    source.holds.indexer = &engine.indexer_hold;
    source.holds.applier = &engine.applier_hold;
    PipeServer server;
    if (!server.start(source))
        err_printf(L"KorvexCmd live: another engine serves this data root already; KorvexCmd search on it is not "
                   L"answered from here\n");

    HANDLE activity_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ActivityContext activity{&engine, activity_stop};
    HANDLE activity_thread = activity_stop ? CreateThread(nullptr, 0, activity_main, &activity, 0, nullptr) : nullptr;
    install_console_break(activity_stop);

    InputLines input;
    GrowArray<wchar_t> line(kMaxLineUnits, kMaxLineUnits);
    wchar_t* text = line.data;
    bool too_long = false;
    while (text && !is_signalled(activity_stop) && input.next(text, &too_long)) {
        if (too_long) {
            err_printf(L"KorvexCmd live: a line longer than %d characters is not a query; ignored\n", kMaxLineUnits);
        } else if (text[0] == L':') {
            if (lstrcmpW(text, L":quit") == 0) break;
            if (lstrcmpW(text, L":status") == 0) {
                print_status(&engine);
            } else if (_wcsnicmp(text, L":content ", 9) == 0) {
                answer_query(&engine, text + 9, true);
            } else {
                err_printf(L"KorvexCmd live: unknown command \"%ls\" (:content TEXT, :status, :quit)\n", text);
            }
        } else if (text[0]) {
            answer_query(&engine, text, false);
        }
        out_printf(L"\n");
        flush_output();
    }
    if (activity_stop) SetEvent(activity_stop);
    if (activity_thread) wait_or_kill_thread(activity_thread, 5000);
    remove_console_break();
    server.stop();
    stop_extraction();
    engine.shutdown();
    if (activity_stop) CloseHandle(activity_stop);
    flush_output();
    return kExitOk;
}

constexpr const wchar_t* kLiveHelp =
    L"Runs the index engine of Korvex on the drives and answers searches while it works. Whatever a drive's index\n"
    L"lacks is built in the background (the name index, then the words of the names, then the text of the\n"
    L"documents), changes are followed as they happen (live watchers, the periodic crawl), small segments are\n"
    L"merged, and with --mode 1 or 2 segments are read into memory, one every 300 ms.\n"
    L"\nReads standard input one line at a time; each line is answered with the lines KorvexCmd search prints for\n"
    L"it (the full paths of the true matches, best first), followed by one empty line. A line beginning with \":\"\n"
    L"is a command:\n"
    L"  :content TEXT  the documents whose text holds every word of TEXT, each path followed by a snippet line\n"
    L"  :status        one line per drive: stage, records, pending names and documents, segments, queue length,\n"
    L"                 crawl; a line of what the engine has done, and one of its memory\n"
    L"  :quit          ends, as the end of standard input or Ctrl+C does\n"
    L"While live runs, KorvexCmd search, find and drives on the same data root are answered by it, from the\n"
    L"index it holds in memory. Searches hold the index work while they run. The engine stops in order:\n"
    L"changes not yet applied are saved in the drive folder (\"wfc.dat\"), caches are written. After a killed\n"
    L"session the next start repairs the indexes and goes on.\n"
    L"\nLETTER is a drive letter; without one, every mounted drive the data root indexes.\n"
    L"\nOptions:\n"
    KORVEX_HELP_DATA_ROOT
    L"  --mode N         work mode: 0 least memory (segments read per search), 1 fast name search (name segments\n"
    L"                   kept in memory), 2 fast content search (all segments kept in memory)\n"
    L"\nExit codes: 0 ended cleanly, 2 bad usage, no data root, or a drive that is not mounted or not indexed.\n";

}  // namespace

KORVEX_VERB_HELP(live, L"live", L"live [--data-root DIR] [--mode 0|1|2] [LETTER...]  run the index engine and answer "
                                L"queries from standard input",
                 kLiveHelp, run_live);
