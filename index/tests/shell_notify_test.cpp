// The shell-notify thread and its window, driven as the shell drives it: the
// notification message sent with a pair of item lists and the event bits.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "core/tests/support/test_support.h"
#include "core/window_messages.h"
#include "index/changes/change_queue.h"
#include "index/engine/shell_notify.h"

using testing_support::ScratchDir;

namespace {

// One change handed to queue_change: the action code and the path as received.
struct Queued {
    int action;
    std::wstring path;
};

// Stands for the engine: drive states by letter, and what reached it.
struct FakeIndex {
    // Guards queued and volumes, which the notify thread fills while the test thread reads them.
    CRITICAL_SECTION lock;
    // Drive state per letter A to Z as fake_state returns it; -1 is no drive record, which stops
    // queuing, 0 a drive without a live watcher and 1 a live watched drive, as the tests use them.
    int states[26];
    std::vector<Queued> queued;
    std::vector<std::pair<wchar_t, bool>> volumes;
    // Auto-reset (the FALSE manual-reset argument), so each wait consumes one volume callback.
    HANDLE volume_seen = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Incremented with InterlockedIncrement on the notify thread and read by the stop test.
    volatile LONG polls = 0;

    FakeIndex() {
        InitializeCriticalSection(&lock);
        for (int& s : states) s = -1;
    }
    ~FakeIndex() {
        CloseHandle(volume_seen);
        DeleteCriticalSection(&lock);
    }
};

int fake_state(void* context, wchar_t letter) {
    auto* fake = static_cast<FakeIndex*>(context);
    // Only upper-case letters index the table; anything else reads as no drive record.
    return letter >= L'A' && letter <= L'Z' ? fake->states[letter - L'A'] : -1;
}

bool fake_queue(void* context, int action, const wchar_t* path) {
    auto* fake = static_cast<FakeIndex*>(context);
    EnterCriticalSection(&fake->lock);
    fake->queued.push_back({action, path});
    LeaveCriticalSection(&fake->lock);
    return true;
}

void fake_volume(void* context, wchar_t letter, bool arrived) {
    auto* fake = static_cast<FakeIndex*>(context);
    EnterCriticalSection(&fake->lock);
    fake->volumes.push_back({letter, arrived});
    LeaveCriticalSection(&fake->lock);
    SetEvent(fake->volume_seen);
}

int fake_poll(void* context, DWORD wait_ms) {
    InterlockedIncrement(&static_cast<FakeIndex*>(context)->polls);
    // SleepEx with alertable TRUE waits the time the loop asks for while letting queued APCs run.
    SleepEx(wait_ms, TRUE);
    return 0;
}

struct ThreadArgs {
    ShellNotifyTarget target;
    HANDLE stop;
    HWND window;
    HANDLE ready;
};

DWORD WINAPI notify_thread(void* parameter) {
    auto* args = static_cast<ThreadArgs*>(parameter);
    // run_shell_notify stores its window through &args->window and signals ready; its return value
    // becomes the thread's exit code.
    return run_shell_notify(args->target, args->stop, &args->window, args->ready);
}

// The thread running with the fake as its target.
class ShellNotifyTest : public ::testing::Test {
protected:
    FakeIndex fake;
    // Value-initialized so window stays nullptr until the thread sets it.
    ThreadArgs args{};
    HANDLE thread = nullptr;
    ScratchDir dir;

    void SetUp() override {
        args.target.context = &fake;
        args.target.drive_state = fake_state;
        args.target.queue_change = fake_queue;
        args.target.volume_change = fake_volume;
        args.target.poll_watchers = fake_poll;
        // Both events are manual-reset: stop stays set until the thread sees it, and ready stays
        // set once signalled.
        args.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        args.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread = CreateThread(nullptr, 0, notify_thread, &args, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        // The window handle is valid only after ready, and every test sends to args.window.
        WaitForSingleObject(args.ready, INFINITE);
        ASSERT_NE(args.window, nullptr);
    }
    void TearDown() override {
        // The stop test joins and closes the thread itself and sets it to nullptr, so this is
        // skipped there.
        if (thread) {
            SetEvent(args.stop);
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        CloseHandle(args.stop);
        CloseHandle(args.ready);
    }

    // Sends the notification as the shell does: wParam the address of two item
    // lists (the second may be missing), lParam the event bits.
    void notify(const std::wstring& first, const std::wstring& second, LONG events) {
        // A missing second path becomes a nullptr second entry.
        PIDLIST_ABSOLUTE pair[2] = {ILCreateFromPathW(first.c_str()),
                                    second.empty() ? nullptr : ILCreateFromPathW(second.c_str())};
        ASSERT_NE(pair[0], nullptr) << "no item list for the path";
        // SendMessageW returns only after the window handled the message, so the item lists can be
        // freed right after and any queued change is already recorded.
        SendMessageW(args.window, kShellChangeMessage, reinterpret_cast<WPARAM>(pair), events);
        ILFree(pair[0]);
        if (pair[1]) ILFree(pair[1]);
    }
    std::vector<Queued> take_queued() {
        EnterCriticalSection(&fake.lock);
        std::vector<Queued> q;
        // Swapping under the lock returns everything queued so far and leaves the list empty for
        // the next case.
        q.swap(fake.queued);
        LeaveCriticalSection(&fake.lock);
        return q;
    }
    std::wstring file(const wchar_t* name) {
        std::wstring path = dir.file(name);
        // The file is written so the path exists when ILCreateFromPathW builds an item list from
        // it.
        testing_support::write_file(path, "x");
        return path;
    }
};

TEST_F(ShellNotifyTest, TheWindowIsHiddenAndTitledForTheShell) {
    // Looking up the title alone must find this thread's window, and the window is never shown.
    EXPECT_EQ(FindWindowW(nullptr, kShellNotifyTitle), args.window);
    EXPECT_FALSE(IsWindowVisible(args.window));
}

TEST_F(ShellNotifyTest, VolumeArrivalAndRemovalReachTheVolumeHandler) {
    // State 0: C has a drive record without a live watcher, so every volume event must reach
    // volume_change.
    fake.states[L'C' - L'A'] = 0;
    struct Case {
        LONG events;
        bool arrived;
    } cases[] = {{kShellDriveAdd, true}, {kShellMediaInserted, true}, {kShellDriveRemoved, false},
                 {kShellMediaRemoved, false}};
    for (const Case& c : cases) {
        notify(L"C:\\", L"", c.events);
        // The auto-reset event is consumed once per case, and the list is cleared before the next,
        // so each case sees exactly its own callback.
        ASSERT_EQ(WaitForSingleObject(fake.volume_seen, 10000), WAIT_OBJECT_0) << std::hex << c.events;
        EnterCriticalSection(&fake.lock);
        ASSERT_EQ(fake.volumes.size(), 1u);
        EXPECT_EQ(fake.volumes[0].first, L'C');
        EXPECT_EQ(fake.volumes[0].second, c.arrived) << std::hex << c.events;
        fake.volumes.clear();
        LeaveCriticalSection(&fake.lock);
    }
    // Volume events queue no file changes.
    EXPECT_TRUE(take_queued().empty());
}

TEST_F(ShellNotifyTest, ALiveWatchedDriveIsLeftToItsWatcherButItsRemovalPassesOn) {
    // State 1: a live watched drive.
    fake.states[L'C' - L'A'] = 1;
    std::wstring a = file(L"a.txt");
    notify(a, L"", kShellCreate | kShellAttributes);
    notify(L"C:\\", L"", kShellDriveAdd);
    notify(L"C:\\", L"", kShellDriveRemoved);
    // One wait suffices: the removal's callback is the last expected, and by then an arrival
    // callback would already be recorded.
    ASSERT_EQ(WaitForSingleObject(fake.volume_seen, 10000), WAIT_OBJECT_0);
    EnterCriticalSection(&fake.lock);
    // The removal was posted after the arrival would have been: only the removal came.
    ASSERT_EQ(fake.volumes.size(), 1u);
    EXPECT_FALSE(fake.volumes[0].second);
    LeaveCriticalSection(&fake.lock);
    EXPECT_TRUE(take_queued().empty());
}

TEST_F(ShellNotifyTest, FileEventsOfADriveWithoutAWatcherAreQueued) {
    std::wstring a = file(L"a.txt"), b = file(L"b.txt");
    // Upper-cased because fake_state answers only for A to Z.
    wchar_t letter = wchar_t(towupper(a[0]));
    fake.states[letter - L'A'] = 0;
    struct Case {
        const char* what;
        LONG events;
        bool second;
        std::vector<Queued> expected;
    } cases[] = {
        {"attributes", kShellAttributes, false, {{kChangeModified, a}}},
        {"create", kShellCreate, false, {{kChangeAdded, a}}},
        {"mkdir", kShellMkdir, false, {{kChangeAdded, a}}},
        {"delete", kShellDelete, false, {{kChangeRemoved, a}}},
        {"rmdir", kShellRmdir, false, {{kChangeRemoved, a}}},
        {"delete with a second path", kShellDelete, true, {{kChangeRenamedOld, a}, {kChangeRenamedNew, b}}},
        {"rename", kShellRenameItem, true, {{kChangeRenamedOld, a}, {kChangeRenamedNew, b}}},
        {"rename folder", kShellRenameFolder, true, {{kChangeRenamedOld, a}, {kChangeRenamedNew, b}}},
        {"rename without the new name", kShellRenameItem, false, {}},
        {"several bits, in the listed order", kShellCreate | kShellAttributes, false,
         {{kChangeModified, a}, {kChangeAdded, a}}},
        {"an event that is not a file change", 0x2000, false, {}},
    };
    // Each case sends a, with b as second path when asked: a delete with a second path becomes a
    // rename pair, a rename without the new name queues nothing, and with several bits the
    // attribute change comes before the create.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notify(a, c.second ? b : L"", c.events);
        std::vector<Queued> got = take_queued();
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].action, c.expected[i].action) << i;
            // Paths are compared without regard to case.
            EXPECT_EQ(_wcsicmp(got[i].path.c_str(), c.expected[i].path.c_str()), 0) << i;
        }
    }
    // No drive record for the letter: nothing is queued.
    fake.states[letter - L'A'] = -1;
    notify(a, L"", kShellCreate);
    EXPECT_TRUE(take_queued().empty());
}

TEST_F(ShellNotifyTest, MessagesThatNoShellSentAreIgnored) {
    fake.states[L'C' - L'A'] = 0;
    // Addresses that are not an item-list pair of this process.
    SendMessageW(args.window, kShellChangeMessage, 0, kShellCreate);
    SendMessageW(args.window, kShellChangeMessage, 0x10, kShellCreate);
    void* wild[2] = {reinterpret_cast<void*>(0x20), reinterpret_cast<void*>(0x7FFFFFFF0000)};
    SendMessageW(args.window, kShellChangeMessage, reinterpret_cast<WPARAM>(wild), kShellCreate | kShellDriveAdd);
    // An item list that never ends within the bound.
    std::vector<uint8_t> endless(70000, 0x10);
    void* runaway[2] = {endless.data(), nullptr};
    SendMessageW(args.window, kShellChangeMessage, reinterpret_cast<WPARAM>(runaway), kShellCreate);
    // Volume messages whose wParam is not a letter, then a good one behind them.
    PostMessageW(args.window, MSG_VOLUME_CHANGE, 0x12345, 0);
    PostMessageW(args.window, MSG_VOLUME_CHANGE, L'1', 0);
    PostMessageW(args.window, MSG_VOLUME_CHANGE, L'D' + 0x10000, 0);
    // The event fires for the valid message, posted last, so the two rejected ones were already
    // handled by then.
    ASSERT_EQ(WaitForSingleObject(fake.volume_seen, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(take_queued().empty());
    EnterCriticalSection(&fake.lock);
    ASSERT_EQ(fake.volumes.size(), 1u);
    EXPECT_EQ(fake.volumes[0].first, L'D');
    EXPECT_TRUE(fake.volumes[0].second);
    LeaveCriticalSection(&fake.lock);
}

TEST_F(ShellNotifyTest, TheStopEventEndsTheThreadAndTakesTheWindow) {
    // The loop polls the watchers between messages.
    while (fake.polls < 3) Sleep(1);
    SetEvent(args.stop);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeThread(thread, &code);
    // run_shell_notify returns 0 after a stop.
    EXPECT_EQ(code, 0u);
    // The window is destroyed before the thread exits.
    EXPECT_FALSE(IsWindow(args.window));
    CloseHandle(thread);
    // Cleared so TearDown does not wait on or close the handle again.
    thread = nullptr;
}

}  // namespace
