// The main program's side of a helper program (Textor or Netpick): the shared block
// it creates, the helper process it starts, restarts and stops, and the posting of
// one request at a time (block format in helper_block.h).
//
// A client object belongs to one thread (the extractor thread for Textor, the
// web-fetch client thread for Netpick); only that thread calls it. Rules:
//   - the helper is started by the first request that finds it absent, and again by
//     a later request after it ended;
//   - a helper that dies before it answered is restarted once for that request (the
//     request stays in the block); a second death fails the request;
//   - with limits set, a request whose helper reports no progress for stall_limit_ms,
//     or that runs total_limit_ms in all, is cancelled: the helper is ended and
//     started again at once, ready for the next request;
//   - stop_helper() asks the helper to quit and ends it when it does not in time;
//   - close() ends everything and deletes the block file.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/buffers.h"
#include "core/files.h"
#include "extract/helper_block.h"

// Why the last request of a client failed.
enum class HelperFailure {
    kNone,
    kBadArgument,     // a missing argument, a capacity that is not positive, an overlong text
    kNoBlock,         // the shared block could not be created
    kCannotStart,     // the helper program could not be started
    kHelperDied,      // the helper ended twice while it held the request
    kTimedOut,        // no progress within the stall limit, or over the total limit
    kStopped,         // the client's stop event was signalled
    kHelperFailed,    // the helper answered with failure (see HelperClient::helper_detail)
};
const wchar_t* helper_failure_text(HelperFailure failure);

class HelperClient {
public:
    HelperKind kind;
    wchar_t block_path[kPathUnits] = {};
    MappedFile block;                    // no view when its creation failed
    HANDLE process = nullptr;
    HANDLE thread = nullptr;
    volatile long process_id = 0;        // of the running helper (0: none); readable from any thread
    wchar_t program_path[kPathUnits] = {};  // the helper beside the main program by default
    HANDLE stop_event = nullptr;         // waited on between polls when set (else a 1 ms sleep)
    int stall_limit_ms = 0;              // 0: none
    int total_limit_ms = 0;              // 0: none
    HelperFailure failure = HelperFailure::kNone;
    int helper_detail = 0;               // the helper's reason when it answered ok 0
    int starts = 0;                      // helper processes started (for the caller's reports)

    explicit HelperClient(HelperKind helper_kind);
    HelperClient(const HelperClient&) = delete;
    HelperClient& operator=(const HelperClient&) = delete;
    virtual ~HelperClient() { close(); }

    // Creates the block file in the temporary folder and maps it; zeroes the header
    // and writes the capacity. False (no block) when any step fails.
    bool create_shared_block();
    // True when the helper runs or was started now.
    bool ensure_helper_running();
    // Posts text (a path or a URL) and waits for the answer, which is copied into out
    // (capacity units of the kind: UTF-16 units for Textor, bytes for Netpick),
    // unscrambled and terminated when there is room.
    bool request(const wchar_t* text, void* out, int capacity, int* out_length);
    // Sends the quit command and waits up to timeout_ms for the helper to end, then
    // terminates it. True when no helper runs afterwards.
    bool stop_helper(int timeout_ms);
    // Ends the helper at once, unmaps the block and deletes its file.
    void close();

    HelperBlockHeader* header() const { return reinterpret_cast<HelperBlockHeader*>(block.view); }

private:
    bool helper_has_ended() const;
    void forget_process();
    void end_process_now();
    void withdraw_request();
};

// The requests of the two kinds, on the owning thread only.
bool request_extraction(HelperClient* client, const wchar_t* path, wchar_t* out, int capacity, int* out_length);
bool request_fetch(HelperClient* client, const wchar_t* url, uint8_t* out, int capacity_bytes, int* out_length);

// One turn of a client thread's loop (the extractor thread, the web-fetch client
// thread): takes one pending window message of the thread, if any, and dispatches
// it. 1 when a message was handled, 0 when none was waiting, -1 for WM_QUIT.
int take_thread_message();

// Creates (or opens) the main program's mutex that helpers look for; the handle is
// kept until release_client_mutex(). True when the mutex exists afterwards.
bool hold_client_mutex();
void release_client_mutex();
