// The mounted volumes that can be indexed, and how each is told apart.
//
// The index follows volumes, not drive letters: a volume is known by its volume GUID
// name ("\\?\Volume{...}\"), so a drive that comes back under another letter finds
// its old index. Fixed drives are internal unless their storage bus is USB or
// IEEE 1394; removable drives are never internal; network, optical, RAM and unknown
// drives, and DOS devices named "\Device\Floppy..." or "\Device\CdRom...", are not
// indexable and never listed.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/buffers.h"

// Storage bus types that make a fixed drive external.
constexpr int kBusType1394 = 4;
constexpr int kBusTypeUsb = 7;

// One mounted volume. A plain record: its texts are heap blocks (malloc) owned by
// the record and freed by clear(); copying is done only by take().
struct VolumeInfo {
    wchar_t letter = 0;             // A-Z, 0 when not mounted
    bool internal = false;          // fixed and not on USB / IEEE 1394
    uint32_t serial = 0;
    wchar_t* label = nullptr;       // null when empty
    wchar_t* guid_name = nullptr;   // the volume's identity
    wchar_t* file_system = nullptr; // null when empty
    wchar_t* device_name = nullptr; // DOS device the letter maps to
    wchar_t* friendly_name = nullptr;  // of the disk device; null when not found

    // Frees the five texts and zeroes the record.
    void clear();
    // Frees this record's texts, then moves every field of from into it; from is
    // left zeroed.
    void take(VolumeInfo* from);
};

// A list of volumes; clearing or destroying it frees every element's texts.
class VolumeList {
public:
    GrowArray<VolumeInfo> items{0, 8};

    VolumeList() = default;
    VolumeList(const VolumeList&) = delete;
    VolumeList& operator=(const VolumeList&) = delete;
    virtual ~VolumeList() { clear(); }

    void clear();
    // Moves the volume into the list (from is left zeroed). False when out of memory
    // (from keeps its texts).
    bool add(VolumeInfo* from);
    int count() const { return items.count; }
    VolumeInfo& operator[](int i) { return items[i]; }
};

// How much of each volume a listing asks the system for. kNames is what a reader of
// the index needs, each drive's letter and volume (its identity, label, serial, file
// system and device name): the same volumes as kFull, without the storage bus query
// (internal then says only fixed, not whether on USB / IEEE 1394) and without the disk
// device's friendly name, which take several milliseconds a volume (the friendly name
// loads the device set-up library and walks every disk device).
enum class VolumeDetail { kFull, kNames };

// Clears the list and appends one VolumeInfo per indexable volume, in the order of
// the logical-drive list. letter 0 lists every volume, another letter only that
// drive. False only when a working buffer cannot be had.
bool list_volumes(VolumeList* list, wchar_t letter, VolumeDetail detail = VolumeDetail::kFull);

// The storage bus type of a device path ("\\.\C:"): 0 and *bus_type, or -1 when the
// device cannot be opened or queried.
int query_bus_type(const wchar_t* device_path, int* bus_type);

// The storage device number behind a drive letter, or -1.
long device_number(wchar_t letter);

// The friendly name of the disk device with the given storage device number, chosen
// by drive type (removable: floppy class for "\Floppy" devices, else disk; fixed:
// disk; CD-ROM: CD-ROM class). Writes a new heap text to *out (free() it) and
// returns the device instance, or 0 with *out null when not found.
DWORD friendly_name(long number, UINT drive_type, const wchar_t* device_name, wchar_t** out);

// The volume list's decision for one drive type and bus query: 1 internal, 0
// external, -1 not indexable. bus_type is -1 when the query failed.
int volume_kind(UINT drive_type, int bus_type);
// True for DOS device names of floppy and optical drives (never indexed).
bool is_excluded_device_name(const wchar_t* device_name);
