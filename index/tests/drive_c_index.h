// A data root of its own holding the name index of drive C: (the test prefix's small
// system drive) with its name segments: the index the KorvexCmd tests search.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "core/tests/support/test_support.h"

#include "index/drives/data_root.h"
#include "index/drives/drive_index.h"
#include "index/names/name_build.h"
#include "index/words/pending.h"
#include "index/words/segment_build.h"

// Builds it in root (a folder that may not exist yet); false when a step fails.
inline bool build_drive_c_index(const std::wstring& root) {
    DataRoot data;
    data.places.root_folder.assign(root.c_str());
    if (!data.open_data_root(L"C")) return false;
    int d = data.find_drive(L'C');
    if (d < 0) return false;
    DriveIndex* drive = data.drives[d];
    if (!drive->index_names) {
        drive->index_names = true;
        if (!data.reset_drive_index(drive, false)) return false;
    }
    close_drive_files(drive);
    NameBuildOptions options;
    options.letter = L'C';
    if (!build_name_index(options, drive->folder_path.c_str())) return false;
    if (!open_drive_files(drive) || !load_pending(drive, true)) return false;
    SegmentBuildOptions build;
    build.background_pacing = false;
    build.index_lock = &data.index_lock;
    for (bool nothing = false; !nothing;)
        if (!build_segment(build, true, drive, &nothing)) return false;
    data.close_data_root();
    return true;
}

// A test suite over that index, built once for the suite in a scratch folder. Its tests
// run KorvexCmd.exe at kcmd (skipped when the program was not built).
class DriveCIndexSuite : public ::testing::Test {
protected:
    static inline testing_support::ScratchDir* dir = nullptr;
    static inline std::wstring root;
    static inline bool ready = false;

    static void SetUpTestSuite() {
        dir = new testing_support::ScratchDir;
        root = dir->file(L"root");
        ready = build_drive_c_index(root);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void require_index_and(const std::wstring& kcmd) {
        if (GetFileAttributesW(kcmd.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no KorvexCmd.exe";
        ASSERT_TRUE(ready);
    }
};
