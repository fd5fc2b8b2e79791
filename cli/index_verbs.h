// The verbs that read the index (search, find, drives) as functions: parsed
// arguments in, an index source, the output sink, the exit code out. KorvexCmd runs
// them on a data root it opens in process; a running engine runs them on its
// resident data root for a KorvexCmd that asked over the named pipe
// (cli/pipe_server.h), and `live` answers its query lines through run_search_verb.
// Both give the same lines for the same index.
#pragma once

#include <string>

#include "cli/options.h"
#include "cli/output_sink.h"
#include "core/buffers.h"
#include "search/search_holds.h"

class DataRoot;

// Where a verb finds the index.
struct IndexSource {
    // A data root kept open by a running engine: volumes merged (drives present with
    // their letters), name files open and current. The verb opens and writes nothing
    // and reads it under its index lock. Null: the verb opens the data root of its
    // arguments in process, for reading only.
    DataRoot* resident = nullptr;
    // Raised while a search runs (an engine's indexer and applier holds).
    SearchHolds holds;
};

struct SearchArgs {
    CommonOptions common;
    bool content = false;
    const wchar_t* extensions = nullptr;
    StringList scopes{10};
    bool folders = false;
    bool with_near = false;
    bool count_only = false;
    long limit = -1;
    bool scores = false;
    bool absent = false;
    std::wstring text;
    bool have_text = false;
};

// Parses the arguments of search (argv[0] is the verb). Returns 0 when they are
// good, else the exit code after printing the usage error. The strings of argv must
// outlive args.
int parse_search_args(int argc, wchar_t** argv, SearchArgs* args);
// Searches as the result list does and prints the rows (see the verb's help).
int run_search_verb(SearchArgs& args, const IndexSource& source, OutputSink* sink = nullptr);

struct FindArgs {
    CommonOptions common;
    wchar_t path[kPathUnits] = {};   // full path, resolved against the caller's folder
    bool list = false;               // --list: every path below path instead of its record
};
int parse_find_args(int argc, wchar_t** argv, FindArgs* args);
int run_find_verb(const FindArgs& args, const IndexSource& source, OutputSink* sink = nullptr);

struct DrivesArgs {
    CommonOptions common;
};
int parse_drives_args(int argc, wchar_t** argv, DrivesArgs* args);
int run_drives_verb(const DrivesArgs& args, const IndexSource& source, OutputSink* sink = nullptr);

// Opens the data root of the options for reading as search does in process and
// leaves it open: volumes taken, the name index of every mounted drive opened (with
// its text cache when with_texts). A source for serving an index that no engine
// keeps current (tests). False after saying why on stderr.
bool open_index_for_reading(const CommonOptions& common, bool with_texts, DataRoot* root);

// Runs search, find or drives on the source, its output into sink (the caller's
// thread output meanwhile). argv[0] is the verb. The --data-root option is taken
// and ignored when the source is resident (the caller matched the root already).
// Another verb is a usage error (exit code 2).
int run_index_verb(int argc, wchar_t** argv, const IndexSource& source, OutputSink* sink);
// True for the verbs run_index_verb runs.
bool is_index_verb(const wchar_t* verb);
