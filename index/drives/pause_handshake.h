// The pause handshake between the user interface and the indexer thread.
//
// Before an operation drops or rewrites a drive's files while the indexer may be
// working on them, it sets the pause request and waits (up to 5,000 ms) for the
// indexer to set pause acknowledged between two steps; afterwards both events are
// reset. When the wait times out the caller goes on anyway, under the index lock.
// Both events are manual-reset.
#pragma once

#include <windows.h>

constexpr DWORD kPauseWaitMs = 5000;

class PauseHandshake {
public:
    HANDLE request = nullptr;
    HANDLE acknowledged = nullptr;
    // Set by the indexer thread while it runs and answers the handshake; with no
    // indexer there is nobody to wait for.
    volatile LONG indexer_running = 0;
    DWORD wait_ms = kPauseWaitMs;

    PauseHandshake();
    PauseHandshake(const PauseHandshake&) = delete;
    PauseHandshake& operator=(const PauseHandshake&) = delete;
    virtual ~PauseHandshake();

    // The request is set: the indexer is paused (or being paused) already.
    bool paused() const;
    // Sets the request and waits for the acknowledgement when an indexer runs.
    // Returns whether this call started the pause (false when it was already
    // paused); the acknowledgement may have timed out either way.
    bool begin();
    // Resets both events.
    void end();
    // The indexer's side: acknowledges a pending request; true when one was pending.
    bool acknowledge_if_requested();
};

// Pauses the indexer for its lifetime when wanted and not already paused; resets
// the events afterwards only when it started the pause itself.
class PauseScope {
public:
    PauseScope(PauseHandshake* handshake, bool wanted);
    PauseScope(const PauseScope&) = delete;
    PauseScope& operator=(const PauseScope&) = delete;
    virtual ~PauseScope();

    bool started() const { return started_; }

private:
    PauseHandshake* handshake_;
    bool started_ = false;
};
