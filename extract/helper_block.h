// The shared blocks between the main program and its helper programs (Textor, the
// text extractor, and Netpick, the web page fetcher). Each block is a temporary file
// that both sides map whole; one request is in flight at a time. All integers are
// 32-bit little-endian.
//
// TextorBlock, 0x200220 bytes:           NetpickBlock, 0x101060 bytes:
//   0x000  state                           0x000  state
//   0x004  command (1 extract, 2 quit)     0x004  command (1 fetch, 2 quit)
//   0x008  retries                         0x008  retries
//   0x00C  ok                              0x00C  ok
//   0x010  capacity (units, 0x100000)      0x010  capacity (bytes, 0x100000)
//   0x014  length (units)                  0x014  length (bytes)
//   0x018  path, 260 UTF-16 units          0x018  url, 2084 UTF-16 units
//   0x220  text, capacity UTF-16 units     0x1060 data, capacity bytes
//
// state is changed only with interlocked operations: 0 idle (or taken by the helper),
// 1 request posted, 2 response ready. The client writes every other field before the
// increment that posts; the helper writes its answer before the increments that mark
// it ready. A post while Netpick works turns 0 back into 1, which cancels the work.
//
// ok is 1 for success, 0 for failure (a quit answers 1). With ok 0 Netpick leaves the
// reason of the failure in length (an HttpFailure code: an HTTP status, a WinINet
// error or one of the client's own small codes), so that the user can be told why.
// While Netpick downloads, length counts the bytes received so far: the client
// watches it to see that the download is alive.
//
// The answer is scrambled with a fixed 16-bit mask per helper: Textor XORs each of
// its length text units, Netpick the first length / 2 little-endian 16-bit units of
// the data (an odd last byte stays as it is). The client XORs its copy again.
#pragma once

#include <cstdint>

enum class HelperKind { kTextor = 0, kNetpick = 1 };

enum HelperCommand { kCommandNone = 0, kCommandRun = 1, kCommandQuit = 2 };
enum HelperState { kStateIdle = 0, kStatePosted = 1, kStateReady = 2 };

struct HelperBlockHeader {
    volatile long state;
    int32_t command;
    int32_t retries;
    int32_t ok;
    int32_t capacity;
    volatile long length;
};
static_assert(sizeof(HelperBlockHeader) == 0x18, "block header is 24 bytes");

constexpr int kTextorPathUnits = 260;
constexpr int kTextorCapacityUnits = 0x100000;
constexpr int kTextorTextOffset = 0x220;
constexpr int kTextorBlockSize = kTextorTextOffset + 2 * kTextorCapacityUnits;  // 0x200220

constexpr int kNetpickUrlUnits = 2084;
constexpr int kNetpickCapacityBytes = 0x100000;
constexpr int kNetpickDataOffset = 0x1060;
constexpr int kNetpickBlockSize = kNetpickDataOffset + kNetpickCapacityBytes;  // 0x101060

constexpr uint16_t kTextorScrambleMask = 0x5A3C;
constexpr uint16_t kNetpickScrambleMask = 0xC3A5;

// The mutex of the main program; helpers run only while it exists.
constexpr wchar_t kClientMutexName[] = L"Global\\KORVEX_CLIENT";

// Layout facts of one kind of block.
struct HelperLayout {
    int block_size;
    int request_offset;   // path or url field
    int request_units;    // its size in UTF-16 units, terminator included
    int answer_offset;    // text or data area
    int capacity;         // units (Textor) or bytes (Netpick) the client writes
    int answer_unit_size; // 2 for text, 1 for page bytes
    uint16_t mask;
    const wchar_t* temp_prefix;   // of the block file's name
    const wchar_t* program_name;  // file name of the helper beside the main program
};
const HelperLayout& helper_layout(HelperKind kind);

// XORs a helper's answer in place with its mask: count units of text (Textor), or
// the first count / 2 16-bit units of count bytes (Netpick). Its own inverse.
void scramble_answer(HelperKind kind, void* data, int count);
