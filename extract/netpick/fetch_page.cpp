// Netpick's download loop: 1,024-byte reads into one growing buffer, copied into the
// caller's area once at the end.
#include "extract/netpick/fetch_page.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "core/buffers.h"
#include "core/http_request.h"

namespace {

constexpr int kReadPiece = 1024;
constexpr int kGrowStep = 10240;

// Reports a failure code through *out_length, when given, and returns false, so each error exit is
// a single statement.
bool fail(volatile long* out_length, int failure) {
    if (out_length) *out_length = failure;
    return false;
}

}  // namespace

bool fetch_page(volatile long* cancel, const wchar_t* url, uint8_t* out, int capacity, volatile long* out_length,
                HttpRequest* client) {
    if (!cancel || !url || !out || capacity <= 0 || !out_length || !client) return fail(out_length, kHttpBadAddress);
    *out_length = 0;
    client->keep_handles = true;
    if (!client->start(url, true, false, true)) return fail(out_length, client->failure);

    // Only what fits the area is kept: a page that never ends cannot exhaust memory.
    uint8_t* buffer = nullptr;
    int buffer_capacity = 0;
    int kept = 0;
    int64_t received = 0;
    uint8_t discard[kReadPiece];
    for (;;) {
        // Exchanging 0 for 0 reads the flag atomically without changing it; only the value 1 stops
        // the loop, and it is checked only between reads.
        if (InterlockedCompareExchange(cancel, 0, 0) == 1) {
            std::free(buffer);
            client->close_handles(false);
            return fail(out_length, kHttpCancelled);
        }
        uint8_t* target = discard;
        // While fewer than capacity - 1 bytes are kept, the buffer grows to take a whole piece at
        // its end; after that, pieces land in discard and are dropped. A read can overshoot: with
        // capacity 1500, two reads keep 2048 bytes, and n below becomes 1499.
        if (kept < capacity - 1) {
            if (!grow_to_fit(reinterpret_cast<void**>(&buffer), kept, kReadPiece, &buffer_capacity, kGrowStep, 1)) {
                std::free(buffer);
                client->close_handles(false);
                return fail(out_length, kHttpOutOfMemory);
            }
            target = buffer + kept;
        }
        int count = 0;
        if (!client->read(target, kReadPiece, &count)) {
            std::free(buffer);
            client->close_handles(false);
            return fail(out_length, client->failure);
        }
        // A read of zero bytes ends the body.
        if (count == 0) break;
        if (target != discard) kept += count;
        // received also counts discarded bytes, so *out_length shows the whole download so far,
        // capped at 0x7FFFFFFF, until the final length replaces it.
        received += count;
        *out_length = long(received < 0x7FFFFFFF ? received : 0x7FFFFFFF);
    }
    // One unit is kept back for the terminating zero byte, so out[n] always lies within capacity.
    const int n = kept < capacity - 1 ? kept : capacity - 1;
    if (n > 0) std::memcpy(out, buffer, size_t(n));
    out[n] = 0;
    std::free(buffer);
    *out_length = n;
    return true;
}
