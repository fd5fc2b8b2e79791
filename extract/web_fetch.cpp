// The web-fetch client thread and the web-digest request it serves.
#include "extract/web_fetch.h"

#include <cstdlib>

#include "core/locks.h"
#include "core/text.h"
#include "core/threads.h"
#include "extract/html_text.h"
#include "extract/web_digest.h"

namespace {

// One 1,048,576-byte page buffer per served request; request_fetch receives it as the largest page
// it may store.
constexpr int kPageBytes = 0x100000;
constexpr DWORD kStopWaitMs = 5000;

}  // namespace

// The engine gets the built-in values, so post_query works before start supplies the configured
// engine.
WebFetchClient::WebFetchClient() {
    InitializeCriticalSection(&request.lock);
    default_web_engine(&engine);
}

WebFetchClient::~WebFetchClient() {
    stop();
    std::free(request.address);
    std::free(request.reply);
    DeleteCriticalSection(&request.lock);
}

bool WebFetchClient::start(const WebEngine& web_engine, const wchar_t* program_path) {
    // A running client keeps its current engine and helper settings.
    if (thread) return true;
    engine = web_engine;
    if (program_path) text_copy_n(helper.program_path, kPathUnits, program_path);
    helper.stall_limit_ms = engine.stall_limit_ms;
    helper.total_limit_ms = engine.total_limit_ms;
    // The event is manual-reset, so every later check sees the stop. It is cleared before the
    // thread starts.
    if (!stop_event) stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stop_event) return false;
    ResetEvent(stop_event);
    helper.stop_event = stop_event;
    thread = CreateThread(nullptr, 0, thread_main, this, 0, nullptr);
    if (!thread) return false;
    SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL);
    return true;
}

void WebFetchClient::stop() {
    if (thread) {
        SetEvent(stop_event);
        wait_or_kill_thread(thread, kStopWaitMs);
        thread = nullptr;
    }
    helper.close();
    if (stop_event) CloseHandle(stop_event);
    stop_event = nullptr;
}

// The address is copied before the lock is taken, so the allocation never runs under it. The newer
// address replaces the older one, and an unread reply is dropped.
int WebFetchClient::post(const wchar_t* address) {
    wchar_t* copy = text_dup(address);
    if (!copy) return 0;
    ScopedLock hold(&request.lock);
    std::free(request.address);
    request.address = copy;
    std::free(request.reply);
    request.reply = nullptr;
    // Numbers stay positive, so 0 remains the failure value of post and never matches a request.
    if (++request.number <= 0) request.number = 1;
    request.state = kWebPending;
    return request.number;
}

int WebFetchClient::post_query(const wchar_t* query) {
    wchar_t address[kUrlUnits];
    if (!build_search_address(engine, query, address, kUrlUnits)) return 0;
    return post(address);
}

// The reply's ownership moves to the caller; the request keeps a null pointer.
bool WebFetchClient::take_reply(int* number, wchar_t** reply) {
    ScopedLock hold(&request.lock);
    if (request.state != kWebReady) return false;
    if (number) *number = request.number;
    if (reply) {
        *reply = request.reply;
        request.reply = nullptr;
    }
    request.state = kWebNone;
    return true;
}

bool WebFetchClient::failure_of(int number, HelperFailure* failure, int* detail) {
    ScopedLock hold(&request.lock);
    // Only the most recent failure is kept, so a failure of an older number is lost once a newer
    // one fails.
    if (request.failed_number != number || number == 0) return false;
    if (failure) *failure = request.failure;
    if (detail) *detail = request.failure_detail;
    return true;
}

DWORD WINAPI WebFetchClient::thread_main(void* self) {
    static_cast<WebFetchClient*>(self)->run();
    return 0;
}

void WebFetchClient::serve(int number, const wchar_t* address, uint8_t* page) {
    int length = 0;
    const bool fetched = request_fetch(&helper, address, page, kPageBytes, &length);
    {
        ScopedLock hold(&request.lock);
        // The newer number stays pending and differs from last_number, so run picks it up on its
        // next pass.
        if (request.number != number) return;  // a newer request is served next
        if (!fetched) {
            request.failed_number = number;
            request.failure = helper.failure;
            request.failure_detail = helper.helper_detail;
            return;
        }
    }
    InterlockedIncrement(&pages_fetched);
    wchar_t* text = nullptr;
    int text_length_units = 0;
    WideString digest;
    bool have_digest = false;
    if (length > 0 && html_bytes_to_text(page, length, &text, &text_length_units)) {
        have_digest = digest_page(text, text_length_units, engine.base_address, &digest);
    }
    std::free(text);
    wchar_t* reply = have_digest ? text_dup(digest.c_str()) : nullptr;
    ScopedLock hold(&request.lock);
    if (request.number != number) {
        std::free(reply);
        return;
    }
    std::free(request.reply);
    request.reply = reply;
    // The state becomes ready even with a null reply, so the caller learns that the page gave no
    // digest.
    request.state = kWebReady;
}

void WebFetchClient::run() {
    helper.create_shared_block();
    int last_number = 0;
    for (;;) {
        // A negative message ends the thread; a positive one counts as work, so the loop does not
        // sleep.
        const int message = take_thread_message();
        if (message < 0) break;
        bool worked = message > 0;
        if (check_stop(stop_event, nullptr)) break;
        wchar_t* address = nullptr;
        int number = 0;
        {
            ScopedLock hold(&request.lock);
            // last_number makes each number served once, even if its request stays pending after a
            // dropped or failed fetch.
            if (request.state == kWebPending && request.number != last_number) {
                number = last_number = request.number;
                address = text_dup(request.address);
            }
        }
        if (address) {
            uint8_t* page = static_cast<uint8_t*>(std::malloc(kPageBytes));
            if (page) serve(number, address, page);
            std::free(page);
            std::free(address);
            worked = true;
        }
        // The loop polls and sleeps 1 ms when it had neither a message nor a request.
        if (!worked) Sleep(1);
    }
    // On leaving the loop, Netpick is asked to stop, with the same 5000 ms wait that stop() gives
    // the thread.
    helper.stop_helper(int(kStopWaitMs));
}
