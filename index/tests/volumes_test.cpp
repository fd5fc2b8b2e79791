// The volume list on the machine the tests run on. The test session maps the
// fixture folders as the fixed drives T:, U: and V:; these tests only read them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/text.h"
#include "index/drives/volumes.h"

namespace {

// Bit n of the GetLogicalDrives mask stands for the letter 'A' + n.
bool letter_mapped(wchar_t letter) { return (GetLogicalDrives() >> (letter - L'A')) & 1; }

// Scans from Z down to D, skipping A to C, and returns 0 when every letter in that range is
// mapped.
wchar_t unmapped_letter() {
    for (wchar_t c = L'Z'; c >= L'D'; --c)
        if (!letter_mapped(c)) return c;
    return 0;
}

}  // namespace

TEST(Volumes, EveryListedVolumeIsIndexableAndComplete) {
    VolumeList list;
    // Letter 0 asks for all volumes.
    ASSERT_TRUE(list_volumes(&list, 0));
    ASSERT_GT(list.count(), 0);
    wchar_t previous = 0;
    for (int i = 0; i < list.count(); ++i) {
        const VolumeInfo& v = list[i];
        SCOPED_TRACE(std::string(1, char(v.letter)));
        ASSERT_TRUE(v.letter >= L'A' && v.letter <= L'Z');
        // Letters must rise strictly, so no letter is listed twice.
        EXPECT_GT(v.letter, previous);  // logical-drive order
        previous = v.letter;
        wchar_t root[] = {v.letter, L':', L'\\', 0};
        UINT type = GetDriveTypeW(root);
        EXPECT_TRUE(type == DRIVE_FIXED || type == DRIVE_REMOVABLE);
        int bus = -1;
        wchar_t device[] = {L'\\', L'\\', L'.', L'\\', v.letter, L':', 0};
        // A failed bus query becomes -1 before it is passed to volume_kind, which is how the
        // lister is expected to treat it.
        if (query_bus_type(device, &bus) != 0) bus = -1;
        // A volume counts as internal only when volume_kind gives 1 for its drive type and bus.
        EXPECT_EQ(v.internal, volume_kind(type, bus) == 1);
        ASSERT_NE(v.guid_name, nullptr);
        // Compares the first 11 units without regard to case; the name must also end with a
        // backslash.
        EXPECT_EQ(text_compare_n_nocase(v.guid_name, L"\\\\?\\Volume{", 11), 0) << v.guid_name;
        EXPECT_EQ(v.guid_name[text_length(v.guid_name) - 1], L'\\');
        ASSERT_NE(v.device_name, nullptr);
        EXPECT_FALSE(is_excluded_device_name(v.device_name));
        // Empty texts are kept as null, never as "".
        EXPECT_TRUE(v.label == nullptr || v.label[0] != 0);
        EXPECT_TRUE(v.file_system == nullptr || v.file_system[0] != 0);
        EXPECT_TRUE(v.friendly_name == nullptr || v.friendly_name[0] != 0);
    }
}

TEST(Volumes, TheNamesListingListsTheSameVolumesWithoutTheDeviceDetails) {
    // Checked both for all letters and for the single fixture letter T.
    for (wchar_t letter : {wchar_t(0), L'T'}) {
        VolumeList full, names;
        ASSERT_TRUE(list_volumes(&full, letter));
        // The kNames detail level must agree with the full listing on every field except
        // friendly_name, which it leaves null.
        ASSERT_TRUE(list_volumes(&names, letter, VolumeDetail::kNames));
        ASSERT_EQ(names.count(), full.count());
        ASSERT_GT(names.count(), 0);
        auto same = [](const wchar_t* a, const wchar_t* b) { return (!a && !b) || (a && b && text_compare(a, b) == 0); };
        for (int i = 0; i < names.count(); ++i) {
            const VolumeInfo& n = names[i];
            const VolumeInfo& f = full[i];
            SCOPED_TRACE(std::string(1, char(f.letter)));
            EXPECT_EQ(n.letter, f.letter);
            EXPECT_TRUE(same(n.guid_name, f.guid_name));
            EXPECT_TRUE(same(n.label, f.label));
            EXPECT_TRUE(same(n.file_system, f.file_system));
            EXPECT_TRUE(same(n.device_name, f.device_name));
            EXPECT_EQ(n.serial, f.serial);
            EXPECT_EQ(n.friendly_name, nullptr);
        }
    }
}

TEST(Volumes, FixtureDriveIsAnInternalFixedVolume) {
    VolumeList list;
    // A lower-case letter is accepted, and the entry comes back under the upper-case one.
    ASSERT_TRUE(list_volumes(&list, L't'));
    ASSERT_EQ(list.count(), 1) << "the fixture drive T: is not mapped";
    const VolumeInfo& t = list[0];
    EXPECT_EQ(t.letter, L'T');
    EXPECT_TRUE(t.internal);
    wchar_t guid[kPathUnits];
    // The GUID name and serial are checked against direct Windows volume queries.
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(L"T:\\", guid, kPathUnits));
    EXPECT_STREQ(t.guid_name, guid);
    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationW(L"T:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(t.serial, serial);

    // Each fixture drive is a volume of its own.
    VolumeList u;
    ASSERT_TRUE(list_volumes(&u, L'U'));
    ASSERT_EQ(u.count(), 1);
    EXPECT_NE(text_compare_nocase(u[0].guid_name, t.guid_name), 0);
}

TEST(Volumes, LetterWithoutVolumeGivesAnEmptyList) {
    wchar_t letter = unmapped_letter();
    ASSERT_NE(letter, 0);
    VolumeList list;
    VolumeInfo stale{};
    // A stale entry with an owned text sits in the list before the call, so the test shows the
    // list is emptied even when no volume is found.
    stale.guid_name = text_dup(L"x");
    ASSERT_TRUE(list.add(&stale));
    ASSERT_TRUE(list_volumes(&list, letter));
    EXPECT_EQ(list.count(), 0);  // cleared first
}

TEST(Volumes, FloppyAndOpticalDevicesAreNeverListed) {
    struct Case {
        const wchar_t* name;
        bool excluded;
    } cases[] = {
        {L"\\Device\\Floppy0", true},       {L"\\device\\FLOPPY1", true},   {L"\\Device\\CdRom0", true},
        {L"\\Device\\cdrom3", true},        {L"\\Device\\HarddiskVolume1", false},
        {L"\\Device\\Flop", false},         {L"\\Device\\CdRo", false},     {L"", false},
        {L"\\??\\Floppy0", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_excluded_device_name(c.name), c.excluded) << c.name;
}

TEST(Volumes, QueriesOnMissingDevicesFailCleanly) {
    wchar_t letter = unmapped_letter();
    ASSERT_NE(letter, 0);
    EXPECT_EQ(device_number(letter), -1);
    // Preset so the test can show that a failed query leaves the output untouched.
    int bus = 12345;
    wchar_t device[] = {L'\\', L'\\', L'.', L'\\', letter, L':', 0};
    EXPECT_EQ(query_bus_type(device, &bus), -1);
    EXPECT_EQ(bus, 12345);
    // A non-null value, so the test can show that friendly_name writes null on failure.
    wchar_t* name = reinterpret_cast<wchar_t*>(1);
    // No device carries this number; network drives have no device class at all.
    EXPECT_EQ(friendly_name(0x7FFFFFF, DRIVE_FIXED, L"\\Device\\HarddiskVolume1", &name), 0u);
    EXPECT_EQ(name, nullptr);
    // A remote drive type gives 0 and a null name whatever the number.
    EXPECT_EQ(friendly_name(0, DRIVE_REMOTE, L"\\Device\\Mup", &name), 0u);
    EXPECT_EQ(name, nullptr);
}

TEST(Volumes, TakeMovesEveryTextAndClearFreesThem) {
    VolumeInfo a{};
    a.letter = L'T';
    a.internal = true;
    a.serial = 7;
    a.label = text_dup(L"L");
    a.guid_name = text_dup(L"G");
    a.file_system = text_dup(L"F");
    a.device_name = text_dup(L"D");
    a.friendly_name = text_dup(L"N");
    VolumeInfo b{};
    b.label = text_dup(L"old");
    // take moves every field into b and zeroes a, letter included.
    b.take(&a);
    EXPECT_EQ(a.guid_name, nullptr);
    EXPECT_EQ(a.letter, 0);
    EXPECT_STREQ(b.label, L"L");
    EXPECT_STREQ(b.friendly_name, L"N");
    EXPECT_EQ(b.serial, 7u);
    // clear leaves every text null and the letter 0.
    b.clear();
    EXPECT_EQ(b.label, nullptr);
    EXPECT_EQ(b.letter, 0);
}
