// Helpers of the data root and drive tests: data roots in scratch folders, volumes
// made by hand and drive folders written directly.
#pragma once

#include <windows.h>

#include <string>

#include "core/tests/support/test_support.h"
#include "core/text.h"
#include "index/drives/data_root.h"
#include "index/drives/signature.h"

namespace drive_testing {

using testing_support::ScratchDir;

inline std::wstring root_in(const ScratchDir& dir) { return dir.file(L"Korvex.dat"); }

// A data root that uses a fixed folder in the scratch folder.
inline void place_root(DataRoot* root, const ScratchDir& dir) {
    root->places.root_folder.assign(root_in(dir).c_str());
}

inline VolumeInfo make_volume(wchar_t letter, const wchar_t* guid, const wchar_t* label = nullptr,
                              bool internal = true, const wchar_t* friendly = nullptr) {
    VolumeInfo v;
    v.letter = letter;
    v.internal = internal;
    v.serial = 0x1234;
    v.guid_name = text_dup(guid);
    v.label = label ? text_dup(label) : nullptr;
    v.file_system = text_dup(L"NTFS");
    v.device_name = text_dup(L"\\Device\\HarddiskVolume9");
    v.friendly_name = friendly ? text_dup(friendly) : nullptr;
    return v;
}

inline void merge_one(DataRoot* root, VolumeInfo v) {
    VolumeList list;
    list.add(&v);
    root->merge_volumes(&list);
}

// Writes folder\sig.dat with the given texts and flags (no DataRoot involved).
inline bool write_signature_file(const std::wstring& folder, const wchar_t* guid, const wchar_t* label,
                                 uint16_t flags = 0) {
    ByteBuffer bytes;
    int length = 0;
    if (!encode_signature(flags, guid, label, nullptr, &bytes, &length)) return false;
    return testing_support::write_file(folder + L"\\sig.dat",
                                       std::string(reinterpret_cast<const char*>(bytes.data), size_t(length)));
}

// A drive folder "drv-NNNN" with a valid signature for the GUID name.
inline bool make_drive_folder(const std::wstring& root, int number, const wchar_t* guid) {
    wchar_t name[16];
    swprintf(name, 16, L"drv-%04d", number);
    std::wstring folder = root + L"\\" + name;
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    return write_signature_file(folder, guid, nullptr);
}

inline std::wstring guid_for(int i) {
    wchar_t text[64];
    swprintf(text, 64, L"\\\\?\\Volume{00000000-0000-0000-0000-%012d}\\", i);
    return text;
}

inline bool exists(const std::wstring& path) { return testing_support::file_exists(path); }

inline std::wstring drive_file(const DriveIndex* drive, const wchar_t* name) {
    return std::wstring(drive->folder_path.c_str()) + L"\\" + name;
}

}  // namespace drive_testing
