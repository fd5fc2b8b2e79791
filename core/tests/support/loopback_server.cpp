// The loopback HTTP server of the tests (see loopback_server.h).
#include <winsock2.h>
#include <ws2tcpip.h>

#include "core/tests/support/loopback_server.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace testing_support {

namespace {

// Allocated in accept_main for each connection thread. connection_main deletes it after serving,
// or accept_main deletes it when the thread cannot be created.
struct ConnectionArg {
    LoopbackServer* server;
    uintptr_t socket;
};

// Any status not listed gets the reason "Status".
const char* reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 404: return "Not Found";
        default: return "Status";
    }
}

// send may accept only part of the data, so it loops; a zero or negative return ends with false.
bool send_all(uintptr_t s, const char* data, size_t size) {
    while (size > 0) {
        const int n = send(SOCKET(s), data, int(size), 0);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Adds text/html only when the caller's headers lack a Content-Type. A length of -1 gives
// "Connection: close" instead of Content-Length, so the body ends when the socket closes. Example:
// head(404, "", 35) yields the status line, Content-Type, "Content-Length: 35" and a blank line.
std::string head(int status, const std::string& headers, long long length) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
    if (headers.find("Content-Type:") == std::string::npos) text += "Content-Type: text/html\r\n";
    text += headers;
    if (length >= 0) {
        text += "Content-Length: " + std::to_string(length) + "\r\n";
    } else {
        text += "Connection: close\r\n";
    }
    return text + "\r\n";
}

}  // namespace

// Both events are manual-reset: once set they stay set, so every waiting thread sees stop, and
// after release_holds every later hold answers at once.
LoopbackServer::LoopbackServer() : listener_(uintptr_t(INVALID_SOCKET)) {
    InitializeCriticalSection(&lock_);
    InitializeConditionVariable(&changed_);
    stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    release_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

LoopbackServer::~LoopbackServer() {
    // stop runs first because threads still wait on the events and lock that are destroyed next.
    stop();
    CloseHandle(stop_event_);
    CloseHandle(release_event_);
    DeleteCriticalSection(&lock_);
}

bool LoopbackServer::start() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname then reads the chosen port back into address.
    address.sin_port = 0;
    int size = sizeof(address);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(s, 64) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        closesocket(s);
        return false;
    }
    listener_ = uintptr_t(s);
    port_ = ntohs(address.sin_port);
    // The stop event is cleared before the accept thread starts, since that thread and each
    // connection thread test it.
    ResetEvent(stop_event_);
    accept_thread_ = CreateThread(nullptr, 0, accept_main, this, 0, nullptr);
    return accept_thread_ != nullptr;
}

void LoopbackServer::stop() {
    if (!accept_thread_) return;
    // Closing the listener makes the blocked accept fail so the accept thread ends. After that no
    // connection thread can be added, so the snapshot of threads_ below is complete.
    SetEvent(stop_event_);
    closesocket(SOCKET(listener_));
    WaitForSingleObject(accept_thread_, INFINITE);
    CloseHandle(accept_thread_);
    accept_thread_ = nullptr;
    EnterCriticalSection(&lock_);
    for (uintptr_t s : sockets_) shutdown(SOCKET(s), SD_BOTH);
    // The threads are waited on outside the lock because connection threads take it in answer and
    // serve_connection.
    std::vector<HANDLE> threads = threads_;
    LeaveCriticalSection(&lock_);
    for (HANDLE t : threads) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    // Sockets are closed only after every connection thread has returned, so no thread uses a
    // closed socket.
    for (uintptr_t s : sockets_) closesocket(SOCKET(s));
    threads_.clear();
    sockets_.clear();
    WSACleanup();
}

std::wstring LoopbackServer::url(const std::string& path) const {
    // The path is widened unit by unit, which suits only ASCII paths.
    return L"http://127.0.0.1:" + std::to_wstring(port_) + std::wstring(path.begin(), path.end());
}

void LoopbackServer::add(const std::string& path, int status, const std::string& body, const std::string& extra_headers,
                         Behavior behavior) {
    EnterCriticalSection(&lock_);
    // When two routes share a path, answer and requests both take the later one, as their loops
    // keep the last match.
    routes_.push_back(Route{path, status, body, extra_headers, behavior, 0});
    LeaveCriticalSection(&lock_);
}

void LoopbackServer::release_holds() { SetEvent(release_event_); }

int LoopbackServer::requests(const std::string& path) {
    EnterCriticalSection(&lock_);
    int n = 0;
    for (const Route& r : routes_)
        if (r.path == path) n = r.count;
    LeaveCriticalSection(&lock_);
    return n;
}

std::string LoopbackServer::last_request() {
    EnterCriticalSection(&lock_);
    std::string copy = last_request_;
    LeaveCriticalSection(&lock_);
    return copy;
}

std::vector<std::string> LoopbackServer::targets() {
    EnterCriticalSection(&lock_);
    std::vector<std::string> copy = targets_;
    LeaveCriticalSection(&lock_);
    return copy;
}

bool LoopbackServer::wait_requests(const std::string& path, int n) {
    // The deadline is 60000 ms. answer wakes the condition after every counted request; the loop
    // rechecks because a wake may concern another path.
    const ULONGLONG until = GetTickCount64() + 60000;
    EnterCriticalSection(&lock_);
    for (;;) {
        int seen = 0;
        for (const Route& r : routes_)
            if (r.path == path) seen = r.count;
        if (seen >= n) break;
        const ULONGLONG now = GetTickCount64();
        if (now >= until) {
            LeaveCriticalSection(&lock_);
            return false;
        }
        SleepConditionVariableCS(&changed_, &lock_, DWORD(until - now));
    }
    LeaveCriticalSection(&lock_);
    return true;
}

DWORD WINAPI LoopbackServer::accept_main(void* self) {
    LoopbackServer* server = static_cast<LoopbackServer*>(self);
    for (;;) {
        SOCKET s = accept(SOCKET(server->listener_), nullptr, nullptr);
        // A failed accept, including one caused by stop closing the listener, ends the thread. A
        // connection accepted after stop is set is closed at once.
        if (s == INVALID_SOCKET) return 0;
        if (WaitForSingleObject(server->stop_event_, 0) == WAIT_OBJECT_0) {
            closesocket(s);
            return 0;
        }
        ConnectionArg* arg = new ConnectionArg{server, uintptr_t(s)};
        // The socket and its thread are registered under one lock, so stop sees both or neither.
        EnterCriticalSection(&server->lock_);
        server->sockets_.push_back(uintptr_t(s));
        HANDLE t = CreateThread(nullptr, 0, connection_main, arg, 0, nullptr);
        if (t) server->threads_.push_back(t);
        LeaveCriticalSection(&server->lock_);
        if (!t) delete arg;
    }
}

DWORD WINAPI LoopbackServer::connection_main(void* arg) {
    ConnectionArg* c = static_cast<ConnectionArg*>(arg);
    c->server->serve_connection(c->socket);
    delete c;
    return 0;
}

// Reads until a blank line ends the head, then reads the body, records the request and answers. It
// repeats while the answer keeps the connection alive. Bytes past a body stay in pending for the
// next request.
void LoopbackServer::serve_connection(uintptr_t socket) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            // A blocked receive is not woken by a shutdown from another thread on
            // every system, so the stop event is looked at between short waits.
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(SOCKET(socket), &readable);
            timeval wait{0, 20000};
            const int ready = select(0, &readable, nullptr, nullptr, &wait);
            if (WaitForSingleObject(stop_event_, 0) == WAIT_OBJECT_0 || ready < 0) {
                shutdown(SOCKET(socket), SD_BOTH);
                return;
            }
            if (ready == 0) continue;
            const int n = recv(SOCKET(socket), buffer, sizeof(buffer), 0);
            if (n <= 0) {
                shutdown(SOCKET(socket), SD_BOTH);
                return;
            }
            pending.append(buffer, size_t(n));
        }
        // With pending "GET /a HTTP/1.1\r\n\r\nGET /b…", request becomes "GET /a HTTP/1.1" and
        // pending keeps the second request.
        const std::string request = pending.substr(0, end);
        pending.erase(0, end + 4);
        // A body (of a POST) follows the head by its Content-Length.
        std::string lower = request;
        for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
        const size_t length_at = lower.find("\r\ncontent-length:");
        // The header is found in a lowercase copy so case is ignored. 17 is the length of
        // "\r\ncontent-length:", and atol skips the spaces before the number.
        const size_t body_length = length_at == std::string::npos ? 0 : size_t(atol(request.c_str() + length_at + 17));
        // Reads until the whole body is there or the peer closes or fails.
        while (pending.size() < body_length) {
            const int n = recv(SOCKET(socket), buffer, sizeof(buffer), 0);
            if (n <= 0) break;
            pending.append(buffer, size_t(n));
        }
        EnterCriticalSection(&lock_);
        last_request_ = request + "\r\n\r\n" + pending.substr(0, body_length);
        LeaveCriticalSection(&lock_);
        pending.erase(0, body_length);
        // The target is the text between the first two spaces: "GET /x?y=1 HTTP/1.1" gives
        // "/x?y=1". A head without two spaces ends the connection.
        const size_t first_space = request.find(' ');
        const size_t second_space = request.find(' ', first_space + 1);
        if (first_space == std::string::npos || second_space == std::string::npos) break;
        bool keep_alive = false;
        // The connection ends when sending fails or the chosen behavior left keep_alive false.
        if (!answer(socket, request.substr(first_space + 1, second_space - first_space - 1), &keep_alive) ||
            !keep_alive) {
            break;
        }
    }
    shutdown(SOCKET(socket), SD_BOTH);
}

bool LoopbackServer::answer(uintptr_t socket, const std::string& target, bool* keep_alive) {
    // The query is dropped for the route lookup, but the full target is recorded.
    const std::string path = target.substr(0, target.find('?'));
    // Used when no route matches: a 404 answered normally.
    Route route{path, 404, "<html><body>not found</body></html>", "", kAnswer, 0};
    EnterCriticalSection(&lock_);
    targets_.push_back(target);
    for (Route& r : routes_) {
        if (r.path == path) {
            ++r.count;
            // The route is copied under the lock so its behavior runs unlocked while other threads
            // change the counters.
            route = r;
        }
    }
    WakeAllConditionVariable(&changed_);
    LeaveCriticalSection(&lock_);

    switch (route.behavior) {
        case kStall:
            WaitForSingleObject(stop_event_, INFINITE);
            return false;
        case kHold: {
            HANDLE events[2] = {release_event_, stop_event_};
            // WAIT_OBJECT_0 is the release event and falls through to a normal answer; stop ends
            // the connection.
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) return false;
            break;
        }
        case kDrip: {
            const std::string h = head(route.status, route.headers, -1);
            if (!send_all(socket, h.data(), h.size())) return false;
            const std::string piece(512, 'x');
            // Sends 512 bytes about every 2 ms until a send fails or stop is set.
            while (send_all(socket, piece.data(), piece.size())) {
                if (WaitForSingleObject(stop_event_, 2) == WAIT_OBJECT_0) break;
            }
            return false;
        }
        case kStallBody: {
            const std::string h = head(route.status, route.headers, (long long)route.body.size());
            // The header promises the full length but only half is sent (500 of a 1000-byte body),
            // leaving the client waiting for the rest.
            if (!send_all(socket, h.data(), h.size()) || !send_all(socket, route.body.data(), route.body.size() / 2)) {
                return false;
            }
            WaitForSingleObject(stop_event_, INFINITE);
            return false;
        }
        case kAnswer:
            break;
    }
    const std::string text = head(route.status, route.headers, (long long)route.body.size()) + route.body;
    *keep_alive = true;
    return send_all(socket, text.data(), text.size());
}

}  // namespace testing_support
