// Layout facts of the two shared blocks and the answer scrambling (format in
// helper_block.h).
#include "extract/helper_block.h"

#include <cstring>

namespace {

const HelperLayout kLayouts[] = {
    {kTextorBlockSize, 0x18, kTextorPathUnits, kTextorTextOffset, kTextorCapacityUnits, 2, kTextorScrambleMask,
     L"vortextor", L"Textor.exe"},
    {kNetpickBlockSize, 0x18, kNetpickUrlUnits, kNetpickDataOffset, kNetpickCapacityBytes, 1, kNetpickScrambleMask,
     L"vornetpick", L"Netpick.exe"},
};

}  // namespace

const HelperLayout& helper_layout(HelperKind kind) { return kLayouts[kind == HelperKind::kNetpick ? 1 : 0]; }

void scramble_answer(HelperKind kind, void* data, int count) {
    if (!data || count <= 0) return;
    const uint16_t mask = helper_layout(kind).mask;
    const int units = kind == HelperKind::kNetpick ? count / 2 : count;
    uint8_t* bytes = static_cast<uint8_t*>(data);
    // Byte-wise so that the little-endian order holds at any alignment.
    for (int i = 0; i < units; ++i) {
        bytes[2 * i] ^= uint8_t(mask & 0xFF);
        bytes[2 * i + 1] ^= uint8_t(mask >> 8);
    }
}
