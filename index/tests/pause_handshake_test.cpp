/*
 * Checks PauseScope and PauseHandshake in three cases. With no indexer running, a pause starts and
 * ends without waiting. With a running indexer, played here by a thread that polls
 * acknowledge_if_requested, the pause waits for its acknowledgement, and the acknowledgement event
 * is reset when the pause ends. With an indexer that never answers, begin() gives up after wait_ms
 * and the caller goes on.
 */
#include <gtest/gtest.h>

#include "core/clock.h"
#include "index/drives/pause_handshake.h"

namespace {

// Its fields are volatile LONGs because the test thread and the polling thread share them. stop
// ends the loop, and acknowledged records that at least one pause was answered.
struct FakeIndexer {
    PauseHandshake* handshake;
    volatile LONG acknowledged = 0;
    volatile LONG stop = 0;

    static DWORD WINAPI run(void* p) {
        auto* self = static_cast<FakeIndexer*>(p);
        while (!self->stop) {
            if (self->handshake->acknowledge_if_requested()) InterlockedExchange(&self->acknowledged, 1);
            Sleep(1);
        }
        return 0;
    }
};

}  // namespace

TEST(PauseHandshake, WithoutIndexerNothingIsAwaited) {
    PauseHandshake h;
    int64_t start = tick64();
    {
        PauseScope scope(&h, true);
        EXPECT_TRUE(scope.started());
        EXPECT_TRUE(h.paused());
    }
    // Less than a second shows that nothing was awaited, since indexer_running was never set.
    EXPECT_LT(tick64() - start, 1000);
    EXPECT_FALSE(h.paused());
    // A scope constructed with false starts no pause and leaves the handshake unpaused.
    PauseScope unwanted(&h, false);
    EXPECT_FALSE(unwanted.started());
    EXPECT_FALSE(h.paused());
}

TEST(PauseHandshake, RunningIndexerAcknowledgesAndEventsAreReset) {
    PauseHandshake h;
    // Marking the indexer as running makes begin() wait for an acknowledgement.
    h.indexer_running = 1;
    FakeIndexer indexer{&h};
    HANDLE thread = CreateThread(nullptr, 0, FakeIndexer::run, &indexer, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    {
        PauseScope scope(&h, true);
        ASSERT_TRUE(scope.started());
        // begin() returned: the acknowledgement is there (well before the timeout).
        EXPECT_EQ(WaitForSingleObject(h.acknowledged, 0), WAIT_OBJECT_0);
        // A nested pause finds the indexer paused and leaves the events alone.
        {
            PauseScope nested(&h, true);
            // The nested scope reports false, so leaving it does not end the outer pause, as the
            // check below confirms.
            EXPECT_FALSE(nested.started());
        }
        EXPECT_TRUE(h.paused());
    }
    EXPECT_FALSE(h.paused());
    // After the outer scope ends, the acknowledgement event is no longer signalled, so the next
    // pause cannot see a stale answer.
    EXPECT_NE(WaitForSingleObject(h.acknowledged, 0), WAIT_OBJECT_0);
    indexer.stop = 1;
    // The indexer lives on this stack, so the thread is joined before the function returns.
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
    EXPECT_EQ(indexer.acknowledged, 1);
}

TEST(PauseHandshake, SilentIndexerTimesOutAndTheCallerGoesOn) {
    PauseHandshake h;
    h.indexer_running = 1;
    h.wait_ms = 100;
    int64_t start = tick64();
    EXPECT_TRUE(h.begin());
    int64_t waited = tick64() - start;
    // The lower bound of 90 rather than 100 leaves room for the coarseness of the tick count.
    EXPECT_GE(waited, 90);
    EXPECT_LT(waited, 3000);
    h.end();
    EXPECT_FALSE(h.paused());
}
