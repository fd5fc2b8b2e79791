// The extraction queue with a real extractor thread and the test copy of Textor: the
// road of a document, restarts of a killed Textor, the time and size limits, the
// unread response, the idle exit and Textor's start-up rule.
#include "extract/extraction_queue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/support/test_support.h"
#include "extract/extract_text.h"
#include "extract/helper_service.h"
#include "extract/textor/tests/textor_support.h"

namespace {

using testing_support::ScratchDir;
using testing_support::write_file;

// A cap for waits on a condition that the code under test must bring about.
constexpr int kWaitCapMs = 30000;

// One request's outcome. A length of -1 and kNone stay when extract_text_why does not set them.
struct Answer {
    bool ok = false;
    int length = -1;
    std::wstring text;
    ExtractionFailure failure = ExtractionFailure::kNone;
};

// The buffer holds one unit more than the capacity passed on and is filled with '#'. Text is
// copied only when the call succeeded and the length lies within 0..capacity.
Answer extract(const std::wstring& path, int capacity = 4096) {
    std::vector<wchar_t> out(size_t(capacity) + 1, L'#');
    Answer a;
    // false, unlike the true of the in-process-only call below, lets the request reach the queue
    // and Textor.
    a.ok = extract_text_why(path.c_str(), false, out.data(), capacity, &a.length, &a.failure);
    if (a.ok && a.length >= 0 && a.length <= capacity) a.text.assign(out.data(), size_t(a.length));
    return a;
}

// Waits until pred() holds; false after the cap.
template <typename Pred>
bool wait_until(Pred pred) {
    // Polls once per millisecond for kWaitCapMs rounds, so the cap is at least 30 seconds. The
    // last check after the loop gives the condition one more chance.
    for (int i = 0; i < kWaitCapMs; ++i) {
        if (pred()) return true;
        Sleep(1);
    }
    return pred();
}

// A missing file reads as 0 bytes. The .starts counters rely on this, where no file means no start
// yet.
int64_t file_bytes(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

class ExtractionQueueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(textor_testing::register_test_filter()); }
    static void TearDownTestSuite() { textor_testing::unregister_test_filter(); }
    // Textor serves only while this mutex is held, as the last test shows by releasing it.
    void SetUp() override { ASSERT_TRUE(hold_client_mutex()); }
    // The extractor is stopped before the mutex goes. The idle variable is cleared because one
    // test sets it for the whole process.
    void TearDown() override {
        extractor.stop();
        release_client_mutex();
        SetEnvironmentVariableW(L"KORVEX_TEXTOR_IDLE_MS", nullptr);
    }
    // Defaults are 60 seconds and 256 << 20 = 268,435,456 bytes. Tests pass smaller limits to
    // reach the time and size failures.
    void start(int time_limit_ms = 60000, int64_t size_limit = int64_t(256) << 20) {
        ExtractionLimits limits;
        limits.time_limit_ms = time_limit_ms;
        limits.size_limit_bytes = size_limit;
        ASSERT_TRUE(extractor.start(limits, textor_testing::textor_exe().c_str()));
    }
    std::wstring document(const std::wstring& name, const std::string& content) {
        const std::wstring path = scratch.file(name);
        EXPECT_TRUE(write_file(path, content));
        return path;
    }
    // Terminates the running Textor and waits until it is gone, so the extractor meets a dead
    // helper rather than a dying one.
    void kill_textor() {
        const DWORD id = DWORD(extractor.helper.process_id);
        ASSERT_NE(id, 0u);
        HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        ASSERT_NE(p, nullptr);
        TerminateProcess(p, 9);
        WaitForSingleObject(p, kWaitCapMs);
        CloseHandle(p);
    }

    ScratchDir scratch;
    ExtractorThread extractor;
};

TEST_F(ExtractionQueueTest, DocumentsTakeTheirRoutes) {
    // One start must serve every request below, including the one no filter serves.
    start();
    const Answer filtered = extract(document(L"a.kvxf", "plain\nfiltered \xEF\xBC\xA1 text"));
    ASSERT_TRUE(filtered.ok);
    EXPECT_EQ(filtered.text, L"filtered A text");  // a full-width A, folded
    EXPECT_EQ(extract(document(L"b.tex", "converted")).text, L"converted");
    const Answer rtf = extract(document(L"c.rtf", "{\\rtf1\\ansi Rich \\b bold\\b0  text\\par}"));
    ASSERT_TRUE(rtf.ok);
    EXPECT_EQ(rtf.text, L"Rich bold text");
    // No filter for the type: no text, said as such.
    const Answer none = extract(document(L"d.doc", "x"));
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.failure, ExtractionFailure::kNoText);
    // In-process only never queues.
    wchar_t out[8];
    int length = 0;
    // The call must fail without posting, and starts stays at 1.
    EXPECT_FALSE(extract_text(document(L"e.kvxf", "plain\nx").c_str(), true, out, 8, &length));
    EXPECT_EQ(extractor.helper.starts, 1);
}

// Eight requests at once. Each answer must hold its own number, so no answer goes to another
// requester.
TEST_F(ExtractionQueueTest, ManyThreadsAreServedInTurn) {
    start();
    std::vector<std::wstring> paths;
    for (int i = 0; i < 8; ++i)
        paths.push_back(document(L"doc" + std::to_wstring(i) + L".kvxf", "plain\nnumber " + std::to_string(i)));
    std::vector<Answer> answers(paths.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < paths.size(); ++i) threads.emplace_back([&, i] { answers[i] = extract(paths[i]); });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_TRUE(answers[i].ok);
        EXPECT_EQ(answers[i].text, L"number " + std::to_wstring(i));
    }
}

TEST_F(ExtractionQueueTest, TextorKilledOnceIsRestartedAndTheRequestSurvives) {
    start();
    const std::wstring path = document(L"once.kvxf", "hangonce\nsurvived");
    Answer answer;
    std::thread requester([&] { answer = extract(path); });
    // The .mark file shows Textor is inside the request, so the kill lands mid-request.
    ASSERT_TRUE(wait_until([&] { return testing_support::file_exists(path + L".mark"); }));
    kill_textor();
    requester.join();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, L"survived");
    // One kill gives one restart, and the same request is sent again and answered.
    EXPECT_EQ(extractor.helper.starts, 2);
}

TEST_F(ExtractionQueueTest, TextorKilledTwiceFailsTheRequestAndTheNextOneWorks) {
    start();
    const std::wstring path = document(L"hang.kvxf", "hang");
    const std::wstring starts = path + L".starts";
    Answer answer;
    std::thread requester([&] { answer = extract(path); });
    // The size of .starts grows as the hanging script is started. Waiting for 1, then 2, puts each
    // kill on a fresh start of the same request.
    ASSERT_TRUE(wait_until([&] { return file_bytes(starts) >= 1; }));
    kill_textor();
    ASSERT_TRUE(wait_until([&] { return file_bytes(starts) >= 2; }));
    kill_textor();
    requester.join();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.failure, ExtractionFailure::kHelperDied);
    // Remembered while the file is unchanged: not sent again.
    EXPECT_EQ(extract(path).failure, ExtractionFailure::kFailedBefore);
    EXPECT_EQ(file_bytes(starts), 2);
    EXPECT_TRUE(extract(document(L"after.kvxf", "plain\nfine")).ok);
}

TEST_F(ExtractionQueueTest, TimeLimitEndsAHangingFilterAndTheNextRequestWorks) {
    // A 1500 ms limit ends the hanging script.
    start(1500);
    const std::wstring path = document(L"slow.kvxf", "hang");
    const Answer hung = extract(path);
    EXPECT_FALSE(hung.ok);
    EXPECT_EQ(hung.failure, ExtractionFailure::kTimedOut);
    // The fresh Textor's start counts against the limit too, and on a busy machine
    // may take longer than this short one: the next request gets the default limit.
    extractor.helper.total_limit_ms = 60000;  // read by the extractor thread only within a request
    const Answer next = extract(document(L"next.kvxf", "plain\nnext one"));
    extractor.helper.total_limit_ms = 1500;
    EXPECT_TRUE(next.ok);
    EXPECT_EQ(next.text, L"next one");
    // Not retried while unchanged; retried once after the file changed.
    EXPECT_EQ(extract(path).failure, ExtractionFailure::kFailedBefore);
    EXPECT_EQ(file_bytes(path + L".starts"), 1);
    ASSERT_TRUE(write_file(path, "hang\nchanged"));
    EXPECT_EQ(extract(path).failure, ExtractionFailure::kTimedOut);
    EXPECT_EQ(file_bytes(path + L".starts"), 2);
}

TEST_F(ExtractionQueueTest, FilesOverTheSizeLimitAreNotSent) {
    start(60000, 100);
    // 6 + 200 = 206 bytes exceed the 100-byte limit. The refusal comes before any Textor start, so
    // starts stays 0.
    const Answer big = extract(document(L"big.kvxf", "plain\n" + std::string(200, 'a')));
    EXPECT_FALSE(big.ok);
    EXPECT_EQ(big.failure, ExtractionFailure::kTooLarge);
    EXPECT_EQ(extractor.helper.starts, 0);
    EXPECT_TRUE(extract(document(L"small.kvxf", "plain\nsmall")).ok);
}

TEST_F(ExtractionQueueTest, TextIsCutToTheBlockCapacityLessOne) {
    start();
    // The caller offers more room than the block holds, so the block's capacity less one bounds
    // the length.
    const Answer a = extract(document(L"big.kvxf", "big"), kTextorCapacityUnits + 10);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.length, kTextorCapacityUnits - 1);
    EXPECT_EQ(a.text.find_first_not_of(L'w'), std::wstring::npos);
}

TEST_F(ExtractionQueueTest, PathOf259UnitsFits) {
    start();
    std::wstring path = scratch.path() + L"\\";
    // Leaves room for the five units of ".kvxf". For example, a 40-unit folder prefix gives 214
    // 'n' units.
    const size_t name_units = 259 - path.size() - 5;  // ".kvxf"
    ASSERT_GT(name_units, 0u);
    path += std::wstring(name_units, L'n') + L".kvxf";
    ASSERT_EQ(path.size(), 259u);
    ASSERT_TRUE(write_file(path, "plain\nlong path"));
    const Answer a = extract(path);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, L"long path");
}

TEST_F(ExtractionQueueTest, IdleTextorLeavesAndIsStartedAgain) {
    // A 300 ms idle time makes Textor exit on its own after the first request.
    SetEnvironmentVariableW(L"KORVEX_TEXTOR_IDLE_MS", L"300");
    start();
    ASSERT_TRUE(extract(document(L"one.kvxf", "plain\none")).ok);
    HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, DWORD(extractor.helper.process_id));
    ASSERT_NE(p, nullptr);
    // The process handle signals once Textor has left, before the second request starts it again.
    EXPECT_EQ(WaitForSingleObject(p, kWaitCapMs), WAIT_OBJECT_0);
    CloseHandle(p);
    const Answer two = extract(document(L"two.kvxf", "plain\ntwo"));
    EXPECT_TRUE(two.ok);
    EXPECT_EQ(two.text, L"two");
    EXPECT_EQ(extractor.helper.starts, 2);
}

// Below the queue: the client and Textor over the block.
TEST(TextorClient, NewPostAfterAnUnreadResponse) {
    ASSERT_TRUE(textor_testing::register_test_filter());
    ASSERT_TRUE(hold_client_mutex());
    ScratchDir scratch;
    const std::wstring first = scratch.file(L"first.kvxf");
    const std::wstring second = scratch.file(L"second.kvxf");
    ASSERT_TRUE(write_file(first, "plain\nfirst"));
    ASSERT_TRUE(write_file(second, "plain\nsecond"));
    HelperClient client(HelperKind::kTextor);
    lstrcpynW(client.program_path, textor_testing::textor_exe().c_str(), kPathUnits);
    ASSERT_TRUE(client.create_shared_block());
    ASSERT_TRUE(client.ensure_helper_running());
    // Post the first by hand and leave its answer unread.
    HelperBlockHeader* h = client.header();
    h->command = kCommandRun;
    lstrcpynW(reinterpret_cast<wchar_t*>(client.block.view + 0x18), first.c_str(), kTextorPathUnits);
    InterlockedIncrement(&h->state);
    ASSERT_TRUE(wait_until([&] { return h->state == kStateReady; }));
    wchar_t out[64];
    int length = 0;
    ASSERT_TRUE(request_extraction(&client, second.c_str(), out, 64, &length));
    EXPECT_EQ(std::wstring(out, size_t(length)), L"second");
    EXPECT_EQ(client.starts, 1);
    EXPECT_TRUE(client.stop_helper(5000));
    client.close();
    release_client_mutex();
}

// Without the client mutex, Textor started on a zero-filled block must exit with code 0 before
// serving anything.
TEST(TextorProgram, FnmapWithoutTheClientMutexExits) {
    release_client_mutex();
    ASSERT_FALSE(client_mutex_exists());
    ScratchDir scratch;
    const std::wstring block = scratch.file(L"block.tmp");
    ASSERT_TRUE(write_file(block, std::string(size_t(kTextorBlockSize), '\0')));
    std::wstring command = L"\"" + textor_testing::textor_exe() + L"\" /fnmap:" + block;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, kWaitCapMs), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(info.hProcess, &code);
    EXPECT_EQ(code, 0u);  // the start-up checks failed: nothing served
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
}

// With no extractor thread started, a queued type fails at once with kNoExtractor instead of
// waiting.
TEST(ExtractionQueue, WithoutAnExtractorThreadQueuedTypesFailAtOnce) {
    wchar_t out[8];
    int length = 0;
    ExtractionFailure failure = ExtractionFailure::kNone;
    EXPECT_FALSE(queue_extraction(L"C:\\x.doc", out, 8, &length, &failure));
    EXPECT_EQ(failure, ExtractionFailure::kNoExtractor);
}

}  // namespace
