// Helpers of the search tests: drives with hand-made name indexes and name segments
// in a data root that lives in a scratch folder.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "core/files.h"
#include "core/tests/support/test_support.h"
#include "index/drives/data_root.h"
#include "index/drives/drive_index.h"
#include "index/names/extension_buckets.h"
#include "index/words/pending.h"
#include "index/words/segment_build.h"
#include "index/words/text_work.h"
#include "index/tests/name_index_fixture.h"
#include "search/passes.h"
#include "search/search_job.h"
#include "search/search_tabs.h"

namespace search_testing {

using name_index_testing::Entry;
using testing_support::ScratchDir;

// Writes a name segment over the given records (increasing record numbers) and names
// through the segment indexer, as the segment builder does.
inline bool write_name_segment(const std::wstring& path, const std::vector<int32_t>& records,
                               const std::vector<std::wstring>& names) {
    std::wstring work = path + L".work";
    TextWorkWriter writer;
    if (!writer.create(work.c_str())) return false;
    for (size_t i = 0; i < names.size(); ++i)
        if (!writer.add(records[i], names[i].c_str(), int(names[i].size()))) return false;
    bool ok = writer.finish() && index_text_file(nullptr, nullptr, path.c_str(), work.c_str(), true);
    DeleteFileW(work.c_str());
    return ok;
}

// A data root whose drives are hand-made indexes in a scratch folder.
class SearchFixture {
public:
    ScratchDir dir;
    DataRoot root;


    // A drive with the records (record n is entries[n]) and name segments of at most
    // per_segment records each (0: no segment). Returns its index in the drive set.
    int add_drive(wchar_t letter, const std::vector<Entry>& entries, int per_segment = 65536) {
        int number = root.drive_count;
        wchar_t name[16];
        wsprintfW(name, L"drv-%04d", number);
        std::wstring folder = dir.file(name);
        CreateDirectoryW(folder.c_str(), nullptr);
        if (!name_index_testing::write_index(folder, entries)) return -1;
        if (per_segment > 0) {
            int segment = 0;
            for (size_t first = 0; first < entries.size(); first += size_t(per_segment), ++segment) {
                std::vector<int32_t> records;
                std::vector<std::wstring> names;
                for (size_t n = first; n < entries.size() && n < first + size_t(per_segment); ++n) {
                    records.push_back(int32_t(n));
                    names.push_back(entries[n].name);
                }
                wchar_t file[32];
                wsprintfW(file, L"file7-%04d.dat", segment);
                if (!write_name_segment(folder + L"\\" + file, records, names)) return -1;
            }
        }
        auto* drive = new DriveIndex;
        drive->volume.letter = letter;
        drive->present = true;
        drive->index_names = true;
        drive->folder_name.assign(name);
        drive->folder_path.assign(folder.c_str());
        if (!drive->files.open(folder.c_str()) ||
            !rebuild_buckets(&drive->buckets, drive->files.record_table.handle) || !root.append_drive(drive)) {
            delete drive;
            return -1;
        }
        return number;
    }

    std::wstring folder_of(int drive) const { return root.drives[drive]->folder_path.c_str(); }

    // Prepares a job for the text (one tab, as the result list would) over the drives.
    bool setup(SearchJob* job, const SearchTab& tab, const std::vector<std::wstring>& scopes = {},
               bool content = false, bool all_true_matches = true, bool true_matches_only = false) {
        job->index_lock = &root.index_lock;
        if (!tab_to_job(tab, !content, job)) return false;
        StringList list(10);
        for (const std::wstring& s : scopes) list.append(s.c_str());
        SearchSetup setup;
        setup.scopes = &list;
        setup.content = content;
        setup.all_true_matches = all_true_matches;
        setup.true_matches_only = true_matches_only;
        return setup_search_job(job, &root, setup);
    }

    // Runs every pass in this thread.
    static void run(SearchJob* job) {
        for (int pass = 0; pass <= job->last_pass; ++pass) run_pass(job, pass);
        job->done = true;
    }
};

// A tab that searches query words, with an optional extension filter.
inline SearchTab make_tab(const wchar_t* words, const wchar_t* extensions = nullptr, bool folders_only = false) {
    SearchTab tab{};
    tab.query_words = const_cast<wchar_t*>(words);
    tab.extensions = const_cast<wchar_t*>(extensions);
    tab.extension_filter = extensions != nullptr;
    tab.folders_only = folders_only;
    return tab;
}

inline SearchTab browse_tab(const wchar_t* folder) {
    SearchTab tab{};
    tab.query_words = const_cast<wchar_t*>(folder);
    tab.browse = true;
    return tab;
}

// The full paths ("X:\...") of the job's results, in result order.
inline std::vector<std::wstring> result_paths(SearchFixture& f, const SearchJob& job) {
    std::vector<std::wstring> out;
    for (int i = 0; i < job.results.count; ++i) {
        DriveIndex* drive = f.root.drives[job.results[i].drive];
        out.push_back(name_index_testing::record_path(&drive->files, int32_t(job.results[i].record)));
    }
    return out;
}

// The file name of a result's record.
inline std::wstring result_name(SearchFixture& f, const SearchResult& r) {
    std::wstring path = name_index_testing::record_path(&f.root.drives[r.drive]->files, int32_t(r.record));
    return path.substr(path.find_last_of(L'\\') + 1);
}

// The job's results in result order: true matches first, each group by score.
inline bool in_result_order(const SearchJob& job) {
    for (int i = 1; i < job.results.count; ++i) {
        const SearchResult& a = job.results[i - 1];
        const SearchResult& b = job.results[i];
        if (is_true_result(a) != is_true_result(b)) {
            if (!is_true_result(a)) return false;
        } else if (a.score < b.score) {
            return false;
        }
    }
    return true;
}

}  // namespace search_testing
