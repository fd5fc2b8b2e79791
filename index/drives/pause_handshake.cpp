/*
 * Coordinates a pause between a requesting thread and the indexer thread through two unsignalled,
 * manual-reset events. The requester calls begin, the indexer answers with
 * acknowledge_if_requested between steps, and end resets both events. PauseScope wraps begin and
 * end, and only the scope that started a pause ends it.
 */
#include "index/drives/pause_handshake.h"

PauseHandshake::PauseHandshake() {
    request = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    acknowledged = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

PauseHandshake::~PauseHandshake() {
    if (request) CloseHandle(request);
    if (acknowledged) CloseHandle(acknowledged);
}

bool PauseHandshake::paused() const { return request && WaitForSingleObject(request, 0) == WAIT_OBJECT_0; }

bool PauseHandshake::begin() {
    // Returns false when already paused, so a nested PauseScope leaves the reset to the outer one.
    if (!request || paused()) return false;
    SetEvent(request);
    // The compare-exchange of 0 with 0 is an atomic read. The wait's result is ignored, so a
    // timeout still returns true.
    if (InterlockedCompareExchange(&indexer_running, 0, 0) != 0 && acknowledged)
        WaitForSingleObject(acknowledged, wait_ms);
    return true;
}

void PauseHandshake::end() {
    if (request) ResetEvent(request);
    if (acknowledged) ResetEvent(acknowledged);
}

bool PauseHandshake::acknowledge_if_requested() {
    if (!paused()) return false;
    if (acknowledged) SetEvent(acknowledged);
    return true;
}

PauseScope::PauseScope(PauseHandshake* handshake, bool wanted) : handshake_(handshake) {
    if (wanted && handshake_) started_ = handshake_->begin();
}

PauseScope::~PauseScope() {
    if (started_) handshake_->end();
}
