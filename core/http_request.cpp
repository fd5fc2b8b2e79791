// The WinINet client: one request at a time, redirects followed by hand so that every
// hop is checked for its scheme, and the escaping of query texts into addresses.
#include "core/http_request.h"

#include <wininet.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "core/text.h"

namespace {

bool starts_with_web_scheme(const wchar_t* url) {
    return std::wcsncmp(url, L"http://", 7) == 0 || std::wcsncmp(url, L"https://", 8) == 0;
}

// WinINet's view of an open handle: false when it reports the handle disconnected.
bool still_connected(HINTERNET handle) {
    // A failed query also counts as disconnected, so callers drop and reopen a handle they cannot
    // confirm rather than reuse it.
    DWORD state = 0;
    DWORD size = sizeof(state);
    if (!InternetQueryOptionW(handle, INTERNET_OPTION_CONNECTED_STATE, &state, &size)) return false;
    return (state & INTERNET_STATE_DISCONNECTED) == 0;
}

// Taking the field's address lets it be nulled in place; a second call on the same field finds
// null and does nothing.
void close_handle(HINTERNET* handle) {
    if (*handle) InternetCloseHandle(*handle);
    *handle = nullptr;
}

// Milliseconds, compared against GetTickCount64 differences in start(). A "connected" answer
// younger than this skips InternetGetConnectedState.
constexpr ULONGLONG kConnectedStateLifeMs = 2000;

// Codes from 12000 to 12999 are passed through, so describe_http_failure can name or number them;
// any other last error collapses to kHttpReadFailed.
int wininet_failure() {
    const DWORD error = GetLastError();
    return error >= 12000 && error <= 12999 ? int(error) : kHttpReadFailed;
}

}  // namespace

// Nothing is written when out is null or capacity is not positive; capacity counts wide units,
// terminator included.
void describe_http_failure(int failure, wchar_t* out, int capacity) {
    if (!out || capacity <= 0) return;
    const wchar_t* text = nullptr;
    switch (failure) {
        case kHttpNoFailure: text = L"no failure"; break;
        case kHttpNoConnection: text = L"the system reports no Internet connection"; break;
        case kHttpBadAddress: text = L"the address is not a valid http or https address"; break;
        case kHttpTooManyRedirects: text = L"too many redirects (a redirect loop?)"; break;
        case kHttpReadFailed: text = L"the page broke off while it was read"; break;
        case kHttpOutOfMemory: text = L"out of memory"; break;
        case kHttpCancelled: text = L"cancelled by a newer request"; break;
        case ERROR_INTERNET_CANNOT_CONNECT: text = L"cannot connect to the server"; break;
        case ERROR_INTERNET_NAME_NOT_RESOLVED: text = L"the server name cannot be resolved"; break;
        case ERROR_INTERNET_TIMEOUT: text = L"the server did not answer in time"; break;
        case ERROR_INTERNET_CONNECTION_RESET: text = L"the connection was reset"; break;
        case ERROR_INTERNET_CONNECTION_ABORTED: text = L"the connection was aborted"; break;
        default: break;
    }
    // Named texts are tried first, then the HTTP status range, then the WinINet range. For
    // example, 404 gives "the server answered HTTP status 404", and 12150 gives "network error
    // 12150".
    if (text) {
        std::swprintf(out, size_t(capacity), L"%ls", text);
    } else if (failure >= 100 && failure <= 599) {
        std::swprintf(out, size_t(capacity), L"the server answered HTTP status %d", failure);
    } else if (failure >= 12000 && failure <= 12999) {
        std::swprintf(out, size_t(capacity), L"network error %d", failure);
    } else {
        std::swprintf(out, size_t(capacity), L"failure %d", failure);
    }
}

// The converting constructor delegates here, so the lock exists before start() runs, and the
// destructor can always delete it.
HttpRequest::HttpRequest() { InitializeCriticalSection(&lock); }

HttpRequest::HttpRequest(const wchar_t* url, bool no_auto_redirect, bool use_cache, bool send_cookies,
                         const uint8_t* post_data, int post_length)
    : HttpRequest() {
    // The result is dropped; the caller learns the outcome from not_ready and failure.
    start(url, no_auto_redirect, use_cache, send_cookies, post_data, post_length);
}

HttpRequest::~HttpRequest() {
    // Passing true ignores keep_handles, so the root and connection never outlive the object.
    close_handles(true);
    std::free(address);
    std::free(redirect_address);
    DeleteCriticalSection(&lock);
}

// The request handle always goes. Clearing the host and port after a full close makes
// open_connection's reuse test fail until a new connection is made.
void HttpRequest::close_handles(bool all) {
    close_handle(&request);
    if (all || !keep_handles) {
        close_handle(&connection);
        close_handle(&root);
        connected_host_[0] = 0;
        connected_port_ = 0;
    }
}

bool HttpRequest::open_connection(const wchar_t* host, int port, const wchar_t* user, const wchar_t* password) {
    // A kept connection serves only the server it was made to.
    if (connection && (!still_connected(connection) || port != connected_port_ ||
                       text_compare_nocase(host, connected_host_) != 0)) {
        close_handle(&connection);
    }
    if (connection) return true;
    connection = InternetConnectW(root, host, INTERNET_PORT(port), user, password, INTERNET_SERVICE_HTTP,
                                  INTERNET_FLAG_EXISTING_CONNECT, 0);
    if (!connection) return false;
    // The host and port are recorded for the next call's reuse comparison.
    text_copy_n(connected_host_, int(sizeof(connected_host_) / sizeof(wchar_t)), host);
    connected_port_ = port;
    return true;
}

bool HttpRequest::start(const wchar_t* url, bool no_auto_redirect, bool use_cache, bool send_cookies,
                        const uint8_t* post_data, int post_length) {
    // When handles are not kept, every request starts from a new root and connection.
    close_handle(&request);
    if (!keep_handles) close_handles(true);
    // State is reset before any early return, so a failed start() leaves not_ready true and
    // failure set.
    not_ready = true;
    total_read = 0;
    content_length = -1;
    failure = kHttpNoFailure;

    // Asking the system for its connected state can cost tens of milliseconds, so a
    // "connected" answer stands for a while; "not connected" is asked anew each time.
    const ULONGLONG now = GetTickCount64();
    // A value of 0 means either never asked or last answered "not connected", which forces a new
    // query. Example: if the answer was "connected" at tick 10000, a start at 11500 skips the
    // query, and one at 12000 asks again.
    if (connected_checked_at_ == 0 || now - connected_checked_at_ >= kConnectedStateLifeMs) {
        DWORD connected_flags = 0;
        if (!InternetGetConnectedState(&connected_flags, 0)) {
            connected_checked_at_ = 0;
            failure = kHttpNoConnection;
            return false;
        }
        connected_checked_at_ = now;
    }
    // The length is taken before canonicalizing. A length of kUrlUnits or more would leave no room
    // for the terminator.
    if (!url || !*url || !starts_with_web_scheme(url) || text_length(url) >= kUrlUnits) {
        failure = kHttpBadAddress;
        return false;
    }
    // address is replaced even when later steps fail, so it always names the latest requested url.
    std::free(address);
    address = text_dup(url);
    std::free(redirect_address);
    redirect_address = nullptr;
    if (!address) {
        failure = kHttpOutOfMemory;
        return false;
    }

    // The request and connection are closed so that open_connection makes a new connection under
    // this root.
    if (root && !still_connected(root)) {
        close_handle(&request);
        close_handle(&connection);
    }
    if (!root) {
        // INTERNET_OPEN_TYPE_PRECONFIG takes the system's proxy settings.
        root = InternetOpenW(L"Microsoft Internet Explorer", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        if (!root) {
            failure = wininet_failure();
            return false;
        }
    }

    // A single allocation is split into five kUrlUnits slices: the canonical address, host, user,
    // password and Location. The host slice later receives the combined redirect address.
    wchar_t* work = static_cast<wchar_t*>(std::malloc(kUrlUnits * sizeof(wchar_t) * 5));
    if (!work) {
        failure = kHttpOutOfMemory;
        return false;
    }
    wchar_t* host = work + kUrlUnits;
    wchar_t* user = host + kUrlUnits;
    wchar_t* password = user + kUrlUnits;
    wchar_t* location = password + kUrlUnits;
    const wchar_t* current = address;
    const bool is_post = post_data && post_length > 0;

    // hops counts the redirects already followed. Each pass canonicalizes current, cracks it,
    // sends the request, and then either stops or moves on to the Location.
    for (int hops = 0;; ++hops) {
        DWORD units = kUrlUnits;
        if (FAILED(UrlCanonicalizeW(current, work, &units, URL_ESCAPE_UNSAFE)) || !starts_with_web_scheme(work)) {
            failure = kHttpBadAddress;
            break;
        }
        URL_COMPONENTSW parts{};
        parts.dwStructSize = sizeof(parts);
        parts.lpszHostName = host;
        parts.dwHostNameLength = kUrlUnits;
        parts.lpszUserName = user;
        parts.dwUserNameLength = kUrlUnits;
        parts.lpszPassword = password;
        parts.dwPasswordLength = kUrlUnits;
        parts.dwUrlPathLength = 1;  // a pointer into work: the path runs with its query to the end
        // Clearing these stops a component absent from this hop from keeping the previous hop's
        // value. An empty host is then rejected.
        host[0] = user[0] = password[0] = 0;
        if (!InternetCrackUrlW(work, 0, 0, &parts) || !host[0]) {
            failure = kHttpBadAddress;
            break;
        }
        const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
        const wchar_t* path = parts.lpszUrlPath && *parts.lpszUrlPath ? parts.lpszUrlPath : L"/";
        if (!open_connection(host, parts.nPort, user, password)) {
            failure = wininet_failure();
            break;
        }

        DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_RESYNCHRONIZE |
                      INTERNET_FLAG_HYPERLINK | INTERNET_FLAG_NO_UI;
        if (secure) flags |= INTERNET_FLAG_SECURE;
        // Without this flag WinINet may follow redirects itself, and those hops then bypass the
        // scheme check in this loop.
        if (no_auto_redirect) flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
        if (!use_cache) flags |= INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE;
        if (!send_cookies) flags |= INTERNET_FLAG_NO_COOKIES;
        // A null verb makes WinINet send a GET.
        request = HttpOpenRequestW(connection, is_post ? L"POST" : nullptr, path, nullptr, nullptr, nullptr, flags, 0);
        if (!request) {
            failure = wininet_failure();
            break;
        }
        const wchar_t* header = is_post ? L"Content-type: application/x-www-form-urlencoded\r\n" : nullptr;
        // DWORD(-1) lets WinINet measure the null-terminated header itself. The const_cast exists
        // because the API takes non-const optional data.
        if (!HttpSendRequestW(request, header, header ? DWORD(-1) : 0, is_post ? const_cast<uint8_t*>(post_data) : nullptr,
                              is_post ? DWORD(post_length) : 0)) {
            failure = wininet_failure();
            break;
        }

        DWORD status = 0;
        DWORD size = sizeof(status);
        if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
            failure = wininet_failure();
            break;
        }
        // Only 200 counts as success. Any other 2xx, such as 204, ends the loop with failure set
        // to that status.
        if (status == 200) {
            DWORD length = 0;
            size = sizeof(length);
            if (HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, nullptr)) {
                content_length = length;
            }
            not_ready = false;
            break;
        }
        failure = int(status);
        // Only 301 to 303 are followed. A 404 or 307 ends here with failure holding that status.
        if (status < 301 || status > 303) break;
        // The size is in bytes and leaves room for a terminator. A missing or empty Location ends
        // the loop with the 3xx status in failure.
        size = DWORD((kUrlUnits - 1) * sizeof(wchar_t));
        if (!HttpQueryInfoW(request, HTTP_QUERY_LOCATION, location, &size, nullptr) || !location[0]) break;
        // Ten redirects are followed. The eleventh Location, seen at hops 10, fails with
        // kHttpTooManyRedirects.
        if (hops + 1 > kMaxRedirects) {
            failure = kHttpTooManyRedirects;
            break;
        }
        // A relative Location is resolved against the address that answered it.
        units = kUrlUnits;
        // work still holds this hop's canonical address. The host slice is free by now and
        // receives the combined address.
        if (FAILED(UrlCombineW(work, location, host, &units, 0))) {
            failure = kHttpBadAddress;
            break;
        }
        std::free(redirect_address);
        redirect_address = text_dup(host);
        if (!redirect_address) {
            failure = kHttpOutOfMemory;
            break;
        }
        current = redirect_address;
        close_handle(&request);
        // The connection is closed so the next hop connects to whatever host the new address
        // names. The redirect itself is not a failure, so failure is cleared.
        close_handle(&connection);
        failure = kHttpNoFailure;
    }
    std::free(work);
    // On any failure the half-open request is closed. On success it stays open for read().
    if (not_ready) {
        close_handle(&request);
        if (!keep_handles) close_handles(true);
    }
    return !not_ready;
}

bool HttpRequest::read(void* buffer, int size, int* count) {
    // The count is cleared first, so a caller sees 0 on every failure path where count is given.
    if (count) *count = 0;
    if (not_ready || !request || !buffer || size <= 0 || !count) return false;
    DWORD got = 0;
    if (!InternetReadFile(request, buffer, DWORD(size), &got)) {
        failure = wininet_failure();
        return false;
    }
    total_read += got;
    *count = int(got);
    // Zero bytes marks the end of the body. The request handle is closed, so later reads return
    // false until the next start().
    if (got == 0) close_handles(false);
    return true;
}

bool escape_url(const wchar_t* url, wchar_t* out, int out_size) {
    if (!out || out_size <= 0) return false;
    out[0] = 0;
    if (!url) return false;
    // The first half of this buffer builds the output and the second holds UrlEscapeW's result.
    wchar_t* work = static_cast<wchar_t*>(std::malloc(2 * kUrlUnits * sizeof(wchar_t)));
    if (!work) return false;
    wchar_t* escaped = work + kUrlUnits;
    DWORD units = kUrlUnits;
    // If UrlEscapeW fails, ok stays false, the loop never runs and out stays empty.
    bool ok = SUCCEEDED(UrlEscapeW(url, escaped, &units, 0));
    int n = 0;
    // One unit is reserved for the terminator, and the bound never exceeds the work slice.
    const int limit = (out_size < kUrlUnits ? out_size : kUrlUnits) - 1;
    for (const wchar_t* p = escaped; ok && *p; ++p) {
        char bytes[8];
        int count = 0;
        if (*p == ' ') {
            count = 0;
        } else if (*p < 0x80) {
            bytes[0] = char(*p);
            count = 1;
        } else {
            // A surrogate pair converts as one character.
            const int pair = (*p >= 0xD800 && *p <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) ? 2 : 1;
            count = WideCharToMultiByte(CP_UTF8, 0, p, pair, bytes, sizeof(bytes), nullptr, nullptr);
            if (count <= 0) ok = false;
            p += pair - 1;
        }
        // Example: é (U+00E9) is encoded in UTF-8 as C3 A9, which becomes "%C3%A9" (six units),
        // while a plain "a" is copied as it is.
        if (*p == ' ' || count > 1 || (count == 1 && static_cast<unsigned char>(bytes[0]) >= 0x80)) {
            const int escapes = *p == ' ' ? 1 : count;
            // The check comes before any writing. On overflow the function returns false with out
            // empty, never a truncated address.
            if (n + 3 * escapes > limit) {
                ok = false;
                break;
            }
            if (*p == ' ') {
                n += std::swprintf(work + n, size_t(kUrlUnits - n), L"%%20");
            } else {
                for (int i = 0; i < count; ++i) {
                    n += std::swprintf(work + n, size_t(kUrlUnits - n), L"%%%02X", unsigned(static_cast<unsigned char>(bytes[i])));
                }
            }
        } else if (count == 1) {
            if (n + 1 > limit) {
                ok = false;
                break;
            }
            work[n++] = *p;
        }
    }
    if (ok) {
        work[n] = 0;
        // Because n never exceeds limit, out_size always has room for the text and its terminator.
        text_copy_n(out, out_size, work, n);
    }
    std::free(work);
    return ok;
}
