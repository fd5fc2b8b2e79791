// A small HTTP/1.1 server on 127.0.0.1 for the tests of the HTTP client, Netpick and
// the web digest. It binds port 0 (the system picks a free port, so parallel test
// runs never collide), serves each connection on a thread of its own with
// keep-alive, and answers from a table of routes keyed by the path without its query.
// Every request target is recorded, and tests wait on the request counters (never on
// time) to know what the server has seen.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace testing_support {

class LoopbackServer {
public:
    enum Behavior {
        kAnswer,      // status, headers and body with a Content-Length
        kStall,       // read the request, then never answer (until stop)
        kHold,        // answer only after release_holds()
        kDrip,        // headers, then body bytes in small pieces without end (until stop or close)
        kStallBody,   // headers and half of the body, then nothing more (until stop)
    };

    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool start();
    void stop();
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path
    std::wstring url(const std::string& path) const;

    // extra_headers: full lines, each ended by "\r\n" (for example a Location).
    void add(const std::string& path, int status, const std::string& body, const std::string& extra_headers = "",
             Behavior behavior = kAnswer);
    void release_holds();

    int requests(const std::string& path);
    std::vector<std::string> targets();
    // The head and body of the last request received.
    std::string last_request();
    // Waits until path has seen at least n requests; false after a minute (a hung
    // test, not a time measurement).
    bool wait_requests(const std::string& path, int n);

private:
    struct Route {
        std::string path;
        int status;
        std::string body;
        std::string headers;
        Behavior behavior;
        int count;
    };
    static DWORD WINAPI accept_main(void* self);
    static DWORD WINAPI connection_main(void* arg);
    void serve_connection(uintptr_t socket);
    bool answer(uintptr_t socket, const std::string& target, bool* keep_alive);

    uintptr_t listener_;
    int port_ = 0;
    HANDLE accept_thread_ = nullptr;
    HANDLE stop_event_ = nullptr;
    HANDLE release_event_ = nullptr;
    CRITICAL_SECTION lock_;
    CONDITION_VARIABLE changed_;
    std::vector<Route> routes_;
    std::vector<std::string> targets_;
    std::string last_request_;
    std::vector<HANDLE> threads_;
    std::vector<uintptr_t> sockets_;
};

}  // namespace testing_support
