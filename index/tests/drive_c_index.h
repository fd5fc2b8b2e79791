// A data root of its own holding the name index of drive C: (the test prefix's small
// system drive) with its name segments: the index the KorvexCmd tests search.
#pragma once

#include <string>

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
