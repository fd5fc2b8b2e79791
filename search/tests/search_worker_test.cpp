#include <gtest/gtest.h>

#include <windows.h>

#include "core/clock.h"
#include "core/threads.h"
#include "search/search_worker.h"
#include "search/tests/search_fixture.h"

using namespace search_testing;

namespace {

std::vector<Entry> small_tree() {
    return {{L"X:", -1, true, 0},       {L"Photos", 0, true, 0},    {L"a.jpg", 1, false, 1},
            {L"b.jpg", 1, false, 1},    {L"notes.txt", 0, false, 1}};
}

// Waits up to ms for the condition.
template <class F>
bool wait_for(F condition, int ms) {
    int64_t end = tick64() + ms;
    while (!condition()) {
        if (tick64() > end) return false;
        Sleep(1);
    }
    return true;
}

struct Counter {
    volatile LONG calls = 0;
    static void hit(void* context) { InterlockedIncrement(&static_cast<Counter*>(context)->calls); }
};

class WorkerTest : public ::testing::Test {
protected:
    SearchFixture f;
    Counter counter;
    CountedHold indexer_hold, applier_hold;
    SearchWorker worker;   // last: it ends before what it points to

    void SetUp() override {
        ASSERT_EQ(f.add_drive(L'T', small_tree()), 0);
        ASSERT_TRUE(indexer_hold.create());
        ASSERT_TRUE(applier_hold.create());
        worker.on_results = Counter::hit;
        worker.context = &counter;
        worker.holds.indexer = &indexer_hold;
        worker.holds.applier = &applier_hold;
        ASSERT_TRUE(worker.start_worker(nullptr));
        ASSERT_TRUE(worker.start_worker(nullptr));   // a second call does nothing
    }
    void set_up_job(const SearchTab& tab) {
        worker.stop_search();
        ASSERT_TRUE(f.setup(&worker.job, tab));
    }
};

TEST_F(WorkerTest, BrowseJobRunsTheScopePassAlone) {
    set_up_job(browse_tab(L"T:\\Photos"));
    EXPECT_EQ(worker.job.last_pass, 0);
    ASSERT_TRUE(worker.start_search());
    EXPECT_TRUE(indexer_hold.held());
    EXPECT_TRUE(applier_hold.held());
    EXPECT_TRUE(is_signalled(indexer_hold.event));
    ASSERT_TRUE(wait_for([&] { return worker.done(); }, 5000));
    EXPECT_FALSE(worker.running());
    EXPECT_EQ(worker.progress(), 100);
    EXPECT_EQ(worker.job.result_count(), 2);
    // The holds stay until the owner has collected the results.
    EXPECT_TRUE(indexer_hold.held());
    worker.release_holds();
    EXPECT_FALSE(indexer_hold.held());
    EXPECT_FALSE(applier_hold.held());
    EXPECT_FALSE(is_signalled(indexer_hold.event));
}

TEST_F(WorkerTest, ARequestWhileIdleIsAnsweredOnTheNextTurn) {
    // A browse job run to its end: the worker's loop has turned past every answer
    // before it, so a second answer to one request would have come by then.
    auto run_a_job_through = [&] {
        set_up_job(browse_tab(L"T:\\Photos"));
        ASSERT_TRUE(worker.start_search());
        ASSERT_TRUE(wait_for([&] { return worker.done(); }, 5000));
        worker.release_holds();
    };
    LONG before = counter.calls;
    worker.request_results();
    EXPECT_TRUE(wait_for([&] { return counter.calls > before; }, 5000));
    run_a_job_through();
    // One message per request.
    EXPECT_EQ(counter.calls, before + 1);
    // The event alone decides (the idle worker sleeps on it): it is answered and reset.
    before = counter.calls;
    SetEvent(worker.request);
    EXPECT_TRUE(wait_for([&] { return counter.calls > before; }, 5000));
    run_a_job_through();
    EXPECT_EQ(counter.calls, before + 1);
    EXPECT_FALSE(is_signalled(worker.request));
}

TEST_F(WorkerTest, StopSearchWhilePausedEndsTheJobAndClearsIt) {
    set_up_job(make_tab(L"notes"));
    SetEvent(worker.pause);   // the passes wait while it is set
    ASSERT_TRUE(worker.start_search());
    Sleep(20);
    EXPECT_TRUE(worker.running());
    EXPECT_FALSE(worker.done());
    int64_t start = tick64();
    worker.stop_search();
    EXPECT_LT(tick64() - start, 1000);
    EXPECT_FALSE(worker.running());
    EXPECT_FALSE(indexer_hold.held());
    EXPECT_EQ(worker.job.results.count, 0);
    EXPECT_EQ(worker.job.drives.count, 0);
    // The job is linked to the worker again and a new search runs.
    EXPECT_EQ(worker.job.stop_event, worker.stop);
    set_up_job(make_tab(L"notes"));
    ASSERT_TRUE(worker.start_search());
    ASSERT_TRUE(wait_for([&] { return worker.done(); }, 5000));
    EXPECT_GE(worker.job.result_count(), 1);
}

TEST_F(WorkerTest, ClosingWhileRunningEndsTheThread) {
    set_up_job(make_tab(L"notes"));
    SetEvent(worker.pause);
    ASSERT_TRUE(worker.start_search());
    Sleep(10);
    HANDLE thread = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), worker.thread, GetCurrentProcess(), &thread, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    int64_t start = tick64();
    worker.stop_worker();
    EXPECT_LT(tick64() - start, 2000);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0u);   // it ended by itself
    CloseHandle(thread);
    EXPECT_EQ(worker.quit, nullptr);
    EXPECT_FALSE(indexer_hold.held());
}

TEST_F(WorkerTest, ARunOnTheCallersThreadGivesTheThreadsResults) {
    // A worker without a thread or events, holding the same holds.
    SearchWorker here;
    here.holds = worker.holds;
    ASSERT_TRUE(here.start_here());
    ASSERT_TRUE(here.start_here());   // a second call does nothing
    EXPECT_EQ(here.thread, nullptr);
    EXPECT_EQ(here.job.stop_event, nullptr);
    struct Case {
        SearchTab tab;
        bool trues_only;
        int results;
    } cases[] = {
        {browse_tab(L"T:\\Photos"), false, 2},   // the scope pass alone
        {make_tab(nullptr, L"jpg"), false, 2},   // the extension pass
        {make_tab(L"notes"), false, -1},         // the gram pass, near matches ranked
        {make_tab(L"jpg"), true, 2},             // the gram pass, true matches alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab.query_words ? c.tab.query_words : L"(no words)");
        worker.stop_search();
        ASSERT_TRUE(f.setup(&worker.job, c.tab, {}, false, true, c.trues_only));
        ASSERT_TRUE(worker.start_search());
        ASSERT_TRUE(wait_for([&] { return worker.done(); }, 5000));
        worker.release_holds();

        here.stop_search();
        ASSERT_TRUE(f.setup(&here.job, c.tab, {}, false, true, c.trues_only));
        ASSERT_TRUE(here.run_here());
        EXPECT_TRUE(here.done());
        EXPECT_EQ(here.progress(), 100);
        // The holds stay until the owner has collected the results.
        EXPECT_TRUE(indexer_hold.held());
        EXPECT_TRUE(applier_hold.held());
        here.release_holds();
        EXPECT_FALSE(indexer_hold.held());

        if (c.results >= 0) {
            EXPECT_EQ(here.job.result_count(), c.results);
        }
        EXPECT_GE(here.job.result_count(), 1);
        ASSERT_EQ(here.job.result_count(), worker.job.result_count());
        for (int i = 0; i < here.job.results.count; ++i) {
            const SearchResult& a = here.job.results[i];
            const SearchResult& b = worker.job.results[i];
            EXPECT_EQ(a.drive, b.drive);
            EXPECT_EQ(a.record, b.record);
            EXPECT_EQ(a.score, b.score);
            EXPECT_EQ(a.flags, b.flags);
        }
        EXPECT_EQ(here.job.near_matches_left_out, worker.job.near_matches_left_out);
    }
}

TEST(CountedHold, CountsRaisesAndLowers) {
    CountedHold hold;
    ASSERT_TRUE(hold.create());
    hold.raise();
    hold.raise();
    hold.lower();
    EXPECT_TRUE(is_signalled(hold.event));
    hold.lower();
    EXPECT_FALSE(is_signalled(hold.event));
    hold.lower();   // below zero is ignored
    EXPECT_EQ(hold.count, 0);
    hold.raise();
    EXPECT_TRUE(is_signalled(hold.event));
}

}  // namespace
