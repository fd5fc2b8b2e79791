// A small synchronous HTTP client over WinINet, and the URL escaping of query texts.
//
// One request at a time: start() sends a GET (or a POST of form data) to an http or
// https address, follows 301, 302 and 303 answers itself (at most kMaxRedirects of
// them), and succeeds only for a final 200; the caller then reads the body in pieces
// with read() on its own worker thread. Time-outs are the system's; callers that
// need a bound on a request (the web digest does) enforce it from outside, by ending
// the process that runs it.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <cstdint>

// Longest address the client works with, terminator included (the system's limit).
constexpr int kUrlUnits = 2084;
constexpr int kMaxRedirects = 10;

// Why the last start() or read() failed (HttpRequest::failure). Values 100 to 599 are
// the final HTTP status of the server; 12000 to 12999 are WinINet error codes; the
// small values below are the client's own. Kept stable: the web page fetcher hands
// them to its client through the shared block.
enum HttpFailure {
    kHttpNoFailure = 0,
    kHttpNoConnection = 1,   // the system reports no Internet connection
    kHttpBadAddress = 2,     // empty, not http:// or https://, or not parseable
    kHttpTooManyRedirects = 3,
    kHttpReadFailed = 4,     // the body broke off (the WinINet code is kept when known)
    kHttpOutOfMemory = 5,
    kHttpCancelled = 6,
};

// A short English description of a failure code into out (capacity units).
void describe_http_failure(int failure, wchar_t* out, int capacity);

class HttpRequest {
public:
    CRITICAL_SECTION lock;           // for owners that share the object between threads
    bool not_ready = true;           // set from start() until a 200 answer arrived
    wchar_t* address = nullptr;      // the requested address (owned)
    wchar_t* redirect_address = nullptr;  // the last Location followed (owned, or null)
    bool keep_handles = false;       // keep the root and connection handles between requests
    HINTERNET root = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    int64_t total_read = 0;
    int64_t content_length = -1;     // from the answer, -1 when it has none
    int failure = kHttpNoFailure;    // why the last start() or read() failed

    HttpRequest();
    // Starts a request at once (see start()).
    HttpRequest(const wchar_t* url, bool no_auto_redirect, bool use_cache, bool send_cookies,
                const uint8_t* post_data = nullptr, int post_length = 0);
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;
    virtual ~HttpRequest();

    // True when the server answered 200 (after redirects) and the body can be read.
    // post_data (already form-encoded UTF-8) with a positive length makes it a POST.
    bool start(const wchar_t* url, bool no_auto_redirect, bool use_cache, bool send_cookies,
               const uint8_t* post_data = nullptr, int post_length = 0);
    // Reads up to size bytes of the body; *count 0 is the end (the handles are then
    // closed). False when not ready or the read fails.
    bool read(void* buffer, int size, int* count);
    // Closes the request handle; the connection and root too with all, or when the
    // handles are not kept.
    void close_handles(bool all);

private:
    wchar_t connected_host_[256] = {};  // what `connection` is connected to
    int connected_port_ = 0;
    unsigned long long connected_checked_at_ = 0;  // tick of the last "connected" answer
    bool open_connection(const wchar_t* host, int port, const wchar_t* user, const wchar_t* password);
};

// Writes the URL-safe form of url into out (out_size units, terminated): a space
// becomes "%20", every non-ASCII character its UTF-8 bytes as "%XX" (upper-case
// hexadecimal), and what the system escapes in an address is escaped. False (out
// empty) when the result would not fit out or kUrlUnits units.
bool escape_url(const wchar_t* url, wchar_t* out, int out_size);
