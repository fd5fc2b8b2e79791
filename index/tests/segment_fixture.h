// Helpers of the word-index tests: a drive record over a name index built from a
// small tree in a scratch folder, with its segment set and pending lists, and a text
// source that serves document texts from a table.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/tests/support/test_support.h"
#include "index/drives/drive_hooks.h"
#include "index/drives/drive_index.h"
#include "index/names/name_build.h"
#include "index/names/name_lookup.h"
#include "index/words/pending.h"
#include "index/words/segment_reader.h"
#include "index/words/segment_set.h"
#include "index/words/tokenizer.h"

namespace segment_testing {

using testing_support::ScratchDir;

// Texts by file name; a name that is missing yields no text.
inline std::map<std::wstring, std::wstring>& texts() {
    static std::map<std::wstring, std::wstring> table;
    return table;
}
inline int& source_calls() {
    static int calls = 0;
    return calls;
}

inline bool table_source(const wchar_t* path, bool, wchar_t* buffer, int capacity, int* length) {
    ++source_calls();
    auto it = texts().find(path_file_name(path));
    if (it == texts().end()) return false;
    int n = int(it->second.size()) < capacity ? int(it->second.size()) : capacity;
    memcpy(buffer, it->second.data(), size_t(n) * 2);
    if (n < capacity) buffer[n] = 0;
    *length = n;
    return true;
}

inline bool& table_source_on() {
    static bool on = false;
    return on;
}

// While the object lives, every TestDrive made gets the table source as its document
// text source.
struct TableSource {
    TableSource() {
        texts().clear();
        source_calls() = 0;
        table_source_on() = true;
    }
    ~TableSource() { table_source_on() = false; }
};

// A drive whose name index is built from tree (relative paths; a trailing backslash
// makes a folder) in a scratch folder, opened, with segments and pending lists.
class TestDrive {
public:
    ScratchDir dir;
    std::wstring tree;
    std::wstring folder;
    DriveIndex drive;
    // The drive's own hooks, as a data root would give them.
    DriveHooks hooks;
    CRITICAL_SECTION lock;

    TestDrive(const std::vector<std::wstring>& entries, bool content_on) {
        InitializeCriticalSection(&lock);
        if (table_source_on()) hooks.document_text = table_source;
        drive.hooks = &hooks;
        tree = dir.file(L"tree");
        folder = dir.file(L"drv-0000");
        CreateDirectoryW(tree.c_str(), nullptr);
        CreateDirectoryW(folder.c_str(), nullptr);
        for (const std::wstring& e : entries) {
            std::wstring path = tree + L"\\" + e;
            if (!e.empty() && e.back() == L'\\')
                CreateDirectoryW(path.c_str(), nullptr);
            else
                testing_support::write_file(path, "x");
        }
        NameBuildOptions options;
        options.root_folder = tree.c_str();
        options.content_on = content_on;
        built = build_name_index(options, folder.c_str());
        drive.folder_name.assign(L"drv-0000");
        drive.folder_path.assign(folder.c_str());
        drive.present = true;
        drive.index_names = true;
        drive.index_content = content_on;
        drive.volume.letter = L'T';
        drive.segments = new SegmentSet;
        drive.segments->load(folder.c_str());
        opened = open_drive_files(&drive) && load_pending(&drive, false);
    }
    ~TestDrive() {
        close_drive_files(&drive);
        delete drive.segments;
        drive.segments = nullptr;
        DeleteCriticalSection(&lock);
    }

    bool ready() const { return built && opened; }
    HANDLE table() { return drive.files.record_table.handle; }
    HANDLE store() { return drive.files.name_store.handle; }
    // The record of a path relative to the tree ("a\b.txt"), or -1.
    int32_t record_of(const std::wstring& relative) {
        std::wstring path = L"X:\\" + relative;
        return find_path(&drive.files, path.c_str());
    }
    RecordView view_of(int32_t n, RecordSummary* summary = nullptr) {
        RecordView view;
        read_record(n, table(), store(), &view, summary);
        return view;
    }
    std::wstring segment_path(bool names, int number) {
        wchar_t name[32];
        segment_file_name(names, number, name, 32);
        return folder + L"\\" + name;
    }

private:
    bool built = false;
    bool opened = false;
};

// A segment file read whole, with its view.
struct LoadedSegment {
    std::string bytes;
    SegmentView view;
    bool ok = false;
    explicit LoadedSegment(const std::wstring& path) {
        bytes = testing_support::read_file(path);
        ok = view.open(reinterpret_cast<const uint8_t*>(bytes.data()), int64_t(bytes.size()));
    }
    // The records of the documents whose units hold the gram.
    std::vector<uint32_t> records_with(const Gram& gram) {
        std::vector<uint32_t> out;
        int g = view.find_gram(gram_order(gram));
        if (g < 0) return out;
        std::vector<uint16_t> units(65536);
        std::vector<uint8_t> counts(65536);
        int m = view.gram_postings(g, units.data(), counts.data());
        for (int i = 0; i < m; ++i) {
            uint32_t r = view.document_record(view.unit_document(units[i]));
            if (out.empty() || out.back() != r) out.push_back(r);
        }
        return out;
    }
};

}  // namespace segment_testing
