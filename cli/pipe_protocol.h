// The named pipe on which a running engine answers KorvexCmd's index verbs (search,
// find, drives) from its resident index.
//
// Pipe: "\\.\pipe\Korvex-" + 16 hex digits of the 64-bit FNV-1a hash of the data
// root's full path, upper-cased, as UTF-16 units; byte mode. Only local clients of
// the current user (PIPE_REJECT_REMOTE_CLIENTS and a DACL naming the user alone).
//
// One request and one answer per connection, all numbers little-endian 32-bit,
// texts UTF-16 without terminator:
//
// Request (client -> server), at most kMaxRequestBytes in all:
//   0   4  magic "KVRQ"
//   4   4  total bytes of the request, this head included
//   8   4  version (3)
//   12  4  flags: 1 the client's stdout is a console, 2 its stderr is a console
//   16  4  console width of the client's stdout (0 when not a console)
//   20  4  n = number of texts that follow (2 .. kMaxRequestTexts)
//   24  .. n texts, each: 4 unit count, then the units. The first is the data root
//          the client means (full path); the second the verb; then its arguments,
//          with any path already made full by the client.
//
// Answer (server -> client), sent while the verb runs so that neither side ever
// holds a whole answer (a search may list a million paths):
//   0   4  magic "KVAN"
//   4   4  status: 0 answered, 1 refused (another data root, shutting down: the
//          client answers in process), 2 malformed request
//   8   .. blocks, each: 4 byte count m (1 .. kMaxAnswerBlockBytes), then m bytes of
//          whole output records (cli/output_sink.h): stdout and stderr in the order
//          the verb wrote them
//   ..  4  0, the end of the blocks
//   ..  4  exit code of the verb
// An answer without its end was cut short (the engine stopped or failed). The
// client closes its end once it has read the answer; the server then drops the
// connection.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/buffers.h"

constexpr uint32_t kRequestMagic = 0x5152564B;   // "KVRQ"
constexpr uint32_t kAnswerMagic = 0x4E41564B;    // "KVAN"
constexpr uint32_t kProtocolVersion = 3;
constexpr int kRequestHeadBytes = 24;
constexpr int kAnswerHeadBytes = 8;
constexpr int kMaxRequestBytes = 65536;
constexpr int kMaxRequestTexts = 256;
// The largest block a client takes; the server sends blocks that large.
constexpr int kMaxAnswerBlockBytes = 1 << 20;
constexpr int kAnswerBlockBytes = kMaxAnswerBlockBytes;
// Each side's buffer of the pipe holds a whole block: the server hands a block over
// in one write and goes on formatting the next while the client prints. Every
// operation on a pipe is a round trip through the system, so a huge answer moves in
// a few large ones; in 64 KiB steps its hundreds of hand-overs, each waiting for the
// other process to be scheduled, cost more than the answer itself on a busy machine.
constexpr DWORD kPipeBufferBytes = DWORD(kAnswerBlockBytes);
constexpr uint32_t kRequestStdoutConsole = 1;
constexpr uint32_t kRequestStderrConsole = 2;

enum AnswerStatus : uint32_t { kAnswered = 0, kRefused = 1, kMalformed = 2 };

// The pipe name of a data root (full path); false when the path is empty or too long.
bool engine_pipe_name(const wchar_t* root_path, wchar_t* out, int capacity);

struct EngineRequest {
    uint32_t flags = 0;
    int console_width = 0;
    StringList texts{8};   // data root, verb, arguments
};

// Builds the request bytes; false when it would exceed kMaxRequestBytes.
bool encode_request(const EngineRequest& request, ByteBuffer* out, int* byte_count);
// Reads request bytes (the whole request, head included); false for anything
// malformed: wrong magic, version or length, a count out of bounds, a text that runs
// past the end or holds a 0 unit, bytes left over.
bool decode_request(const uint8_t* bytes, int byte_count, EngineRequest* out);

void put_u32(uint8_t* p, uint32_t v);
uint32_t get_u32(const uint8_t* p);
