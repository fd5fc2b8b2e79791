/*
 * Lists mounted drive letters as VolumeInfo records and decides which volumes are indexable.
 * list_volumes walks the logical drive strings and calls describe_volume for each root.
 * describe_volume classifies the volume by drive type and bus, skips floppy and CD-ROM devices,
 * and collects label, serial, GUID name and device name. In full detail it also matches the
 * volume's storage device number against setup API device interfaces to find a friendly name.
 * VolumeInfo owns its heap texts, and take moves them between records.
 */
#include "index/drives/volumes.h"

#include <setupapi.h>
#include <winioctl.h>

#include <cstdio>
#include <cstdlib>

#include "core/text.h"

namespace {

// Device interface classes of the storage devices a volume can live on.
const GUID kDiskInterface = {0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};
const GUID kCdRomInterface = {0x53f56308, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};
const GUID kFloppyInterface = {0x53f56311, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

// Interface detail data needing more bytes than this is skipped rather than allocated.
constexpr int kMaxInterfaceDetailBytes = 1024;

// Empty text becomes null, so a missing label or file system is stored as null.
wchar_t* dup_or_null(const wchar_t* text) { return (text && text[0]) ? text_dup(text) : nullptr; }

// The storage device number of an opened device, or -1.
long number_of_device(const wchar_t* device_path) {
    // Zero access is enough for the storage-number query, so read rights on the device are not
    // needed.
    HANDLE h = CreateFileW(device_path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    STORAGE_DEVICE_NUMBER number{};
    DWORD got = 0;
    BOOL ok = DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &got, nullptr);
    CloseHandle(h);
    // A short answer counts as a failure, the same as a failed call.
    if (!ok || got < sizeof number) return -1;
    return long(number.DeviceNumber);
}

// Fills one VolumeInfo for the root "X:\" in the detail asked; false when the root is
// not indexable or cannot be read.
bool describe_volume(const wchar_t* root, VolumeDetail detail, VolumeInfo* v) {
    UINT type = GetDriveTypeW(root);
    int bus = -1;
    // The bus is queried only for fixed drives in full detail. If the query fails, bus stays -1,
    // which volume_kind treats as internal.
    if (type == DRIVE_FIXED && detail == VolumeDetail::kFull) {
        wchar_t device[8];
        // Builds a device path such as "\\.\C:" from the root's letter.
        swprintf(device, 8, L"\\\\.\\%c:", root[0]);
        if (query_bus_type(device, &bus) != 0) bus = -1;
    }
    int kind = volume_kind(type, bus);
    if (kind < 0) return false;

    // QueryDosDeviceW takes the bare "C:" form, without a backslash.
    wchar_t dos_name[3] = {root[0], L':', 0};
    wchar_t device_name[kPathUnits] = {};
    if (QueryDosDeviceW(dos_name, device_name, kPathUnits) == 0) return false;
    // The last unit is forced to zero, so the device name is always terminated.
    device_name[kPathUnits - 1] = 0;
    if (is_excluded_device_name(device_name)) return false;

    wchar_t label[kPathUnits + 1] = {};
    wchar_t file_system[51] = {};
    DWORD serial = 0;
    if (!GetVolumeInformationW(root, label, kPathUnits + 1, &serial, nullptr, nullptr, file_system, 51))
        return false;

    wchar_t guid_name[kPathUnits] = {};
    // A volume without a GUID name is skipped, because the GUID name identifies the volume's
    // record.
    if (!GetVolumeNameForVolumeMountPointW(root, guid_name, kPathUnits) || guid_name[0] == 0) return false;

    v->letter = to_upper_ascii(root[0]);
    v->internal = kind == 1;
    v->serial = serial;
    v->label = dup_or_null(label);
    v->guid_name = text_dup(guid_name);
    v->file_system = dup_or_null(file_system);
    v->device_name = text_dup(device_name);
    // Only the GUID name and the device name must be copied. If either copy fails, the record is
    // freed and the volume is skipped.
    if (!v->guid_name || !v->device_name) {
        v->clear();
        return false;
    }
    // kNames skips the device number and the setup API enumeration below.
    if (detail == VolumeDetail::kNames) return true;
    long number = device_number(v->letter);
    // A missing device number or friendly name still yields the volume, with friendly_name left
    // null.
    if (number != -1) friendly_name(number, type, device_name, &v->friendly_name);
    return true;
}

}  // namespace

void VolumeInfo::clear() {
    std::free(label);
    std::free(guid_name);
    std::free(file_system);
    std::free(device_name);
    std::free(friendly_name);
    *this = VolumeInfo{};
}

// Moves ownership: this record's texts are freed, the pointers are copied, and the source is
// zeroed so that each text is freed once.
void VolumeInfo::take(VolumeInfo* from) {
    if (from == this) return;
    clear();
    *this = *from;
    *from = VolumeInfo{};
}

void VolumeList::clear() {
    for (int i = 0; i < items.count; ++i) items[i].clear();
    items.free_all();
}

bool VolumeList::add(VolumeInfo* from) {
    // The new slot is zeroed before take, because take clears it first and would otherwise free
    // uninitialised pointers.
    if (!items.grow(1)) return false;
    items.data[items.count] = VolumeInfo{};
    items.data[items.count].take(from);
    ++items.count;
    return true;
}

int volume_kind(UINT drive_type, int bus_type) {
    // Returns 0 for external, 1 for internal and -1 for not indexable. Removable drives are 0. A
    // fixed disk on a USB or 1394 bus is 0, and any other fixed disk is 1. CD-ROM, network and
    // other types are -1.
    if (drive_type == DRIVE_REMOVABLE) return 0;
    if (drive_type != DRIVE_FIXED) return -1;
    return (bus_type == kBusType1394 || bus_type == kBusTypeUsb) ? 0 : 1;
}

bool is_excluded_device_name(const wchar_t* device_name) {
    // 14 and 13 are the lengths of the two prefixes, so numbered devices such as a name ending in
    // "Floppy0" match as well.
    return text_compare_n_nocase(device_name, L"\\Device\\Floppy", 14) == 0 ||
           text_compare_n_nocase(device_name, L"\\Device\\CdRom", 13) == 0;
}

int query_bus_type(const wchar_t* device_path, int* bus_type) {
    HANDLE h = CreateFileW(device_path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    // First learn the descriptor's size from its header, then read it whole.
    STORAGE_DESCRIPTOR_HEADER header{};
    DWORD got = 0;
    int result = -1;
    // The descriptor's declared size must be at least the descriptor structure and at most 64 KiB
    // before a block of that size is allocated.
    if (DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &header, sizeof header, &got, nullptr) &&
        got >= sizeof header && header.Size >= sizeof(STORAGE_DEVICE_DESCRIPTOR) && header.Size <= 65536) {
        HeapPtr block(std::malloc(header.Size));
        if (block.ptr && DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, block.ptr, header.Size,
                                         &got, nullptr) &&
            got >= offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) + sizeof(STORAGE_BUS_TYPE)) {
            *bus_type = int(block.as<STORAGE_DEVICE_DESCRIPTOR>()->BusType);
            result = 0;
        }
    }
    CloseHandle(h);
    return result;
}

long device_number(wchar_t letter) {
    wchar_t device[8];
    swprintf(device, 8, L"\\\\.\\%c:", to_upper_ascii(letter));
    return number_of_device(device);
}

DWORD friendly_name(long number, UINT drive_type, const wchar_t* device_name, wchar_t** out) {
    *out = nullptr;
    const GUID* interface_class = nullptr;
    // Removable devices whose NT name contains "\Floppy" are searched under the floppy class, and
    // other removable devices under the disk class.
    if (drive_type == DRIVE_REMOVABLE)
        interface_class = text_find_nocase(device_name, L"\\Floppy") ? &kFloppyInterface : &kDiskInterface;
    else if (drive_type == DRIVE_FIXED)
        interface_class = &kDiskInterface;
    else if (drive_type == DRIVE_CDROM)
        interface_class = &kCdRomInterface;
    if (!interface_class) return 0;

    HDEVINFO set = SetupDiGetClassDevsW(interface_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return 0;
    DWORD instance = 0;
    alignas(8) uint8_t detail_block[kMaxInterfaceDetailBytes];
    SP_DEVICE_INTERFACE_DATA interface_data{};
    interface_data.cbSize = sizeof interface_data;
    // Each present interface of the class is opened to compare its storage device number. The loop
    // stops at the first match even if the friendly name cannot be read.
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, interface_class, i, &interface_data); ++i) {
        DWORD needed = 0;
        // The first call only learns the needed size. It fails by design, so its result is not
        // checked.
        SetupDiGetDeviceInterfaceDetailW(set, &interface_data, nullptr, 0, &needed, nullptr);
        if (needed == 0 || needed > kMaxInterfaceDetailBytes) continue;
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(detail_block);
        // cbSize must be the fixed structure size, not the buffer size, or the call rejects the
        // buffer.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &interface_data, detail, needed, nullptr, &device)) continue;
        if (number_of_device(detail->DevicePath) != number) continue;
        wchar_t name[kPathUnits + 1] = {};
        DWORD type = 0;
        if (SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, &type, reinterpret_cast<BYTE*>(name),
                                              kPathUnits * sizeof(wchar_t), nullptr)) {
            name[kPathUnits - 1] = 0;
            *out = text_dup(name);
            // The device instance is returned only when the name was copied, so 0 means no
            // friendly name.
            if (*out) instance = device.DevInst;
        }
        break;
    }
    SetupDiDestroyDeviceInfoList(set);
    return instance;
}

bool list_volumes(VolumeList* list, wchar_t letter, VolumeDetail detail) {
    list->clear();
    wchar_t roots[kPathUnits + 1] = {};
    DWORD n = GetLogicalDriveStringsW(kPathUnits, roots);
    if (n > kPathUnits) return false;  // cannot happen with 26 letters; the buffer is the limit
    wchar_t wanted = to_upper_ascii(letter);
    // The roots form a double-zero-terminated list such as "C:\", "D:\" followed by an empty
    // string. Each step skips one root and its terminator.
    for (const wchar_t* root = roots; *root; root += text_length(root) + 1) {
        // A letter of 0 lists every root. Otherwise only the root with the matching letter, in any
        // case, is described.
        if (wanted && to_upper_ascii(root[0]) != wanted) continue;
        VolumeInfo v;
        if (!describe_volume(root, detail, &v)) continue;
        // When the list cannot grow, v is freed and false is returned. Volumes already added stay
        // in the list.
        if (!list->add(&v)) {
            v.clear();
            return false;
        }
    }
    return true;
}
