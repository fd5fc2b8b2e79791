// Thread and event helpers.
#include <gtest/gtest.h>

#include "core/threads.h"

namespace {

// Waits on the event passed in, then returns 7, which the tests read as the sign that the thread
// ended normally.
DWORD WINAPI wait_forever(void* event) {
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 7;
}

}  // namespace

TEST(Threads, IsSignalled) {
    // A null or invalid handle counts as signalled.
    EXPECT_TRUE(is_signalled(nullptr));
    EXPECT_TRUE(is_signalled(INVALID_HANDLE_VALUE));
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(is_signalled(e));
    SetEvent(e);
    EXPECT_TRUE(is_signalled(e));
    CloseHandle(e);
    // A closed handle makes the wait fail: counted as signalled only when asked.
    EXPECT_FALSE(is_signalled(e, false));
    EXPECT_TRUE(is_signalled(e, true));
}

TEST(Threads, EventScopeRestoresTheOppositeState) {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        // true sets the event for the scope and resets it at the end; false does the reverse.
        EventScope held(e, true);
        EXPECT_TRUE(is_signalled(e));
    }
    EXPECT_FALSE(is_signalled(e));
    SetEvent(e);
    {
        EventScope cleared(e, false);
        EXPECT_FALSE(is_signalled(e));
    }
    EXPECT_TRUE(is_signalled(e));
    CloseHandle(e);
    EventScope none(nullptr, true);  // a null event is ignored
}

TEST(Threads, WaitOrKill) {
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE ends = CreateThread(nullptr, 0, wait_forever, go, 0, nullptr);
    HANDLE watch = nullptr;
    // The exit code is later read through this duplicate, not through the handle given to
    // wait_or_kill_thread.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), ends, GetCurrentProcess(), &watch, 0, FALSE, DUPLICATE_SAME_ACCESS));
    SetEvent(go);
    wait_or_kill_thread(ends, 5000);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(watch, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(watch);

    ResetEvent(go);
    HANDLE hangs = CreateThread(nullptr, 0, wait_forever, go, 0, nullptr);
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), hangs, GetCurrentProcess(), &watch, 0, FALSE, DUPLICATE_SAME_ACCESS));
    // The event is reset, so the thread is still waiting after 50 ms. An exit code of DWORD(-1)
    // instead of 7 shows it did not return on its own.
    wait_or_kill_thread(hangs, 50);
    EXPECT_EQ(WaitForSingleObject(watch, 2000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(watch, &code));
    EXPECT_EQ(code, DWORD(-1));
    CloseHandle(watch);
    CloseHandle(go);
}
