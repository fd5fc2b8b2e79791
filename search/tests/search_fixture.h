// Helpers of the search tests: drives with hand-made name indexes and name segments
// in a data root that lives in a scratch folder.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/tests/support/test_support.h"
#include "index/data_root.h"
#include "index/drive_index.h"
#include "index/extension_buckets.h"
#include "index/segment_writer.h"
#include "index/tests/name_index_fixture.h"
#include "index/tokenizer.h"
#include "search/passes.h"
#include "search/search_job.h"
#include "search/search_tabs.h"

namespace search_testing {

using name_index_testing::Entry;
using testing_support::ScratchDir;

// Writes a name segment over the given records (increasing record numbers) and names,
// as the segment builder does: one unit per name, its first 1,124 characters.
inline bool write_name_segment(const std::wstring& path, const std::vector<int32_t>& records,
                               const std::vector<std::wstring>& names) {
    std::map<uint32_t, std::pair<std::vector<uint16_t>, std::vector<uint8_t>>> postings;
    std::vector<uint16_t> doc_values;
    Tokenizer tokenizer;
    for (size_t u = 0; u < names.size(); ++u) {
        int length = int(names[u].size());
        if (length > kUnitMaxChars) length = kUnitMaxChars;
        int n = tokenizer.tokenize_unit(names[u].c_str(), length);
        if (n < 0) return false;
        for (int g = 0; g < n; ++g) {
            auto& p = postings[tokenizer.orders[g]];
            p.first.push_back(uint16_t(u));
            p.second.push_back(tokenizer.counts[g] > 15 ? 15 : tokenizer.counts[g]);
        }
        doc_values.push_back(uint16_t(names[u].size() - 1 > 255 ? 255 : names[u].size() - 1));
    }
    std::vector<uint32_t> recs(records.begin(), records.end());
    std::vector<uint32_t> orders;
    for (auto& p : postings) orders.push_back(p.first);
    SegmentWriter writer;
    if (!writer.create(path.c_str()) ||
        !writer.write_tables(true, int(names.size()), recs.data(), doc_values.data(), int(recs.size())) ||
        !writer.begin_grams(orders.data(), int(orders.size())))
        return false;
    for (auto& p : postings)
        if (!writer.add_gram(p.second.first.data(), p.second.second.data(), int(p.second.first.size()))) return false;
    return writer.finish();
}

// A data root whose drives are hand-made indexes in a scratch folder.
class SearchFixture {
public:
    ScratchDir dir;
    DataRoot root;

    SearchFixture() {
        grow_to_fit(reinterpret_cast<void**>(&root.drives), 0, kMaxDrives, &root.drive_capacity, 0,
                    sizeof(DriveIndex*), true);
    }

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
               bool content = false) {
        job->index_lock = &root.index_lock;
        if (!tab_to_job(tab, !content, job)) return false;
        StringList list(10);
        for (const std::wstring& s : scopes) list.append(s.c_str());
        SearchSetup setup;
        setup.scopes = &list;
        setup.content = content;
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

}  // namespace search_testing
