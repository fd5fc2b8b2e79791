// The web-digest request and the web-fetch client thread that serves it through
// Netpick.
//
// The input bar posts a request (a new number and the search address); the thread
// takes each number once, fetches the page, decodes and digests it and publishes the
// reply with state 2, unless a newer request arrived meanwhile: only the newest
// request counts, older replies are thrown away. A page that gives no digest
// publishes state 2 with no reply. A failed fetch publishes no reply; it is recorded
// as the last failure (number and reason) so that a caller waiting on that number
// learns why.
#pragma once

#include <windows.h>

#include "extract/helper_client.h"
#include "extract/web_engine.h"

enum WebRequestState { kWebNone = 0, kWebPending = 1, kWebReady = 2 };

struct WebDigestRequest {
    CRITICAL_SECTION lock;   // the web-request lock: held only to read or write these fields
    int state = kWebNone;
    int number = 0;
    wchar_t* address = nullptr;  // of the newest request (heap)
    wchar_t* reply = nullptr;    // digest text of the newest reply (heap), null for none
    // The last request that failed without a reply.
    int failed_number = 0;
    HelperFailure failure = HelperFailure::kNone;
    int failure_detail = 0;      // the helper's reason (an HttpFailure code)
};

class WebFetchClient {
public:
    WebDigestRequest request;
    WebEngine engine;
    HelperClient helper{HelperKind::kNetpick};
    HANDLE stop_event = nullptr;
    HANDLE thread = nullptr;
    volatile long pages_fetched = 0;

    WebFetchClient();
    WebFetchClient(const WebFetchClient&) = delete;
    WebFetchClient& operator=(const WebFetchClient&) = delete;
    virtual ~WebFetchClient();

    // Starts the thread (below normal priority). program_path null keeps Netpick
    // beside the running program.
    bool start(const WebEngine& web_engine, const wchar_t* program_path = nullptr);
    // Signals the stop event, waits up to 5000 ms for the thread (which asks Netpick
    // to quit) and terminates it when it has not ended; the block file is deleted.
    void stop();

    // The input bar's side. post() returns the request's number (0 on failure).
    int post(const wchar_t* address);
    // Posts the search address of a query text (see build_search_address).
    int post_query(const wchar_t* query);
    // Posts a request for a single blank, as the input bar does when it is created:
    // Netpick starts and connects to the engine before the user types.
    int warm_up() { return post_query(L" "); }
    // Takes a ready reply: true with state 2, which becomes 0; *reply receives the
    // heap text (free() it; null when the page gave no digest), *number its request.
    bool take_reply(int* number, wchar_t** reply);
    // The failure recorded for a request number, if any.
    bool failure_of(int number, HelperFailure* failure, int* detail);

private:
    static DWORD WINAPI thread_main(void* self);
    void run();
    void serve(int number, const wchar_t* address, uint8_t* page);
};
