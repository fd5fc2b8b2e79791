// The WinINet client against a loopback server, and the escaping of query texts.
#include "core/http_request.h"

#include <gtest/gtest.h>

#include <string>

#include "core/tests/support/loopback_server.h"

namespace {

using testing_support::LoopbackServer;

// Calls read until it fails or reports zero units and appends each chunk, so a page longer than
// 1024 bytes takes several calls. A failed read ends the loop just as the end of the body does, so
// the result holds whatever arrived before it.
std::string read_all(HttpRequest* request) {
    std::string body;
    char piece[1024];
    int count = 0;
    while (request->read(piece, sizeof(piece), &count) && count > 0) body.append(piece, size_t(count));
    return body;
}

// Each test gets a fresh loopback server with no routes. ASSERT_TRUE in SetUp stops the test when
// the server cannot start, so later calls to url and port never run against a dead server.
class HttpRequestTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
    LoopbackServer server;
};

// The 5000-byte body is larger than one 1024-byte read piece, so the byte counters are checked
// across several reads. The same object is then restarted on a missing page.
TEST_F(HttpRequestTest, ReadsA200PageAndRefusesReadsAfterAFailure) {
    const std::string page = "<html><body>" + std::string(5000, 'a') + "</body></html>";
    server.add("/page", 200, page);
    HttpRequest request(server.url("/page").c_str(), true, false, true);
    ASSERT_FALSE(request.not_ready);
    EXPECT_EQ(request.content_length, int64_t(page.size()));
    EXPECT_EQ(read_all(&request), page);
    EXPECT_EQ(request.total_read, int64_t(page.size()));
    EXPECT_EQ(request.request, nullptr);  // the end of the body closed the handles

    // The object starts again; a 404 leaves it not ready and a read touches nothing.
    EXPECT_FALSE(request.start(server.url("/missing").c_str(), true, false, true));
    EXPECT_EQ(request.failure, 404);
    // The buffer is prefilled and count is set to a non-zero value, so any write by a read on the
    // failed request would show. Only the buffer is compared afterwards.
    char buffer[4] = {'k', 'e', 'e', 'p'};
    int count = 7;
    EXPECT_FALSE(request.read(buffer, sizeof(buffer), &count));
    EXPECT_EQ(std::string(buffer, 4), "keep");
}

// Empty text, upper- and mixed-case schemes, other schemes and a host with no scheme must all fail
// with kHttpBadAddress. A request count of zero for /page shows that none of them reached the
// server.
TEST_F(HttpRequestTest, RefusesAddressesOtherThanLowerCaseHttpAndHttps) {
    server.add("/page", 200, "x");
    const std::wstring port = std::to_wstring(server.port());
    const std::wstring refused[] = {
        L"", L"HTTP://127.0.0.1:" + port + L"/page", L"Http://127.0.0.1:" + port + L"/page",
        L"ftp://127.0.0.1:" + port + L"/page", L"file:///C:/windows/win.ini", L"127.0.0.1:" + port + L"/page",
        L"javascript:alert(1)",
    };
    HttpRequest request;
    for (const std::wstring& address : refused) {
        // The wide address is narrowed unit by unit only to label the failure message, which is
        // enough for these ASCII inputs.
        EXPECT_FALSE(request.start(address.c_str(), true, false, true)) << std::string(address.begin(), address.end());
        EXPECT_EQ(request.failure, kHttpBadAddress);
    }
    EXPECT_EQ(server.requests("/page"), 0);
}

// The chain mixes an absolute Location, a relative one carrying a query, and a relative one
// without a query. It then adds a self-redirect and a redirect status that has no Location.
TEST_F(HttpRequestTest, FollowsRedirectChainsAndEndsLoops) {
    server.add("/r1", 301, "", "Location: " + std::string("http://127.0.0.1:") + std::to_string(server.port()) + "/r2\r\n");
    server.add("/r2", 302, "", "Location: /r3?x=1\r\n");  // relative: resolved against /r2
    server.add("/r3", 303, "", "Location: /final\r\n");
    server.add("/final", 200, "landed");
    server.add("/loop", 302, "", "Location: /loop\r\n");
    server.add("/nowhere", 302, "");  // a redirect without a Location

    HttpRequest request;
    ASSERT_TRUE(request.start(server.url("/r1").c_str(), true, false, true));
    EXPECT_EQ(read_all(&request), "landed");
    ASSERT_NE(request.redirect_address, nullptr);
    // A relative Location still leaves redirect_address as the full address of the last page
    // reached, not as the bare path.
    EXPECT_STREQ(request.redirect_address, server.url("/final").c_str());
    // Index 2 is the third request the server saw (r1, r2, r3), so the relative Location was sent
    // with its query string intact.
    EXPECT_EQ(server.targets().at(2), "/r3?x=1");

    EXPECT_FALSE(request.start(server.url("/loop").c_str(), true, false, true));
    EXPECT_EQ(request.failure, kHttpTooManyRedirects);
    // The loop is cut off after the server has seen kMaxRedirects + 1 requests to /loop, and the
    // failure is kHttpTooManyRedirects rather than an HTTP status.
    EXPECT_EQ(server.requests("/loop"), kMaxRedirects + 1);

    EXPECT_FALSE(request.start(server.url("/nowhere").c_str(), true, false, true));
    // A redirect with no Location is not followed, and the failure carries the status itself.
    EXPECT_EQ(request.failure, 302);
}

// Unlike the first test, where the end of the body cleared request, keep_handles leaves connection
// open after the body, so a second start can reuse it. close_handles(true) must then be called to
// release everything down to root.
TEST_F(HttpRequestTest, KeptHandlesServeTheNextPageOnTheSameConnection) {
    server.add("/a", 200, "first");
    server.add("/b", 200, "second");
    HttpRequest request;
    request.keep_handles = true;
    ASSERT_TRUE(request.start(server.url("/a").c_str(), true, false, true));
    EXPECT_EQ(read_all(&request), "first");
    EXPECT_NE(request.connection, nullptr);
    ASSERT_TRUE(request.start(server.url("/b").c_str(), true, false, true));
    EXPECT_EQ(read_all(&request), "second");
    request.close_handles(true);
    EXPECT_EQ(request.root, nullptr);
}

TEST_F(HttpRequestTest, PostsFormDataAndSendsAnEmptyPostAsAGet) {
    server.add("/form", 200, "posted");
    const std::string data = "q=caf%C3%A9&n=1";
    HttpRequest request(server.url("/form").c_str(), true, false, true, reinterpret_cast<const uint8_t*>(data.data()),
                        int(data.size()));
    EXPECT_EQ(read_all(&request), "posted");
    std::string sent = server.last_request();
    // rfind with position 0 only compares at the start, so it returns 0 only when the request line
    // begins with the method and path.
    EXPECT_EQ(sent.rfind("POST /form ", 0), 0u) << sent;
    EXPECT_NE(sent.find("Content-type: application/x-www-form-urlencoded"), std::string::npos) << sent;
    EXPECT_EQ(sent.substr(sent.size() - data.size()), data);

    // The same data pointer with length 0 counts as no body: the request goes out as a GET, and
    // its text ends at the blank line after the headers.
    ASSERT_TRUE(request.start(server.url("/form").c_str(), true, false, true,
                              reinterpret_cast<const uint8_t*>(data.data()), 0));
    sent = server.last_request();
    EXPECT_EQ(sent.rfind("GET /form ", 0), 0u) << sent;
    EXPECT_EQ(sent.substr(sent.size() - 4), "\r\n\r\n");
}

// The cases cover a blank, then two-, three- and four-byte UTF-8 sequences. The last comes from a
// surrogate pair in 16-bit wchar_t. Unreserved ASCII must pass through unchanged.
TEST(EscapeUrl, EscapesBlanksAndNonAsciiAsUtf8) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"http://h/search?q=a b", L"http://h/search?q=a%20b"},
        {L"http://h/?q=caf\u00e9", L"http://h/?q=caf%C3%A9"},
        {L"http://h/?q=\u20ac1", L"http://h/?q=%E2%82%AC1"},
        {L"http://h/?q=\U0001F600", L"http://h/?q=%F0%9F%98%80"},
        {L"http://h/plain-ascii_1.2~", L"http://h/plain-ascii_1.2~"},
    };
    for (const Case& c : cases) {
        wchar_t out[kUrlUnits];
        ASSERT_TRUE(escape_url(c.in, out, kUrlUnits));
        EXPECT_STREQ(out, c.out);
    }
}

TEST(EscapeUrl, RefusesResultsThatDoNotFit) {
    wchar_t small[12];
    EXPECT_FALSE(escape_url(L"http://h/?q=a b", small, 12));
    EXPECT_STREQ(small, L"");
    EXPECT_TRUE(escape_url(L"http://h/a", small, 12));
    std::wstring long_text = L"http://h/?q=" + std::wstring(700, L'\u00e9');  // 4,200 units escaped
    wchar_t out[kUrlUnits];
    EXPECT_FALSE(escape_url(long_text.c_str(), out, kUrlUnits));
}

// Only a telling substring is required in each description: the status number, "redirect", or
// "connect" for the network error number. The rest of the wording is free.
TEST(DescribeHttpFailure, NamesStatusesAndNetworkErrors) {
    wchar_t text[128];
    describe_http_failure(404, text, 128);
    EXPECT_NE(std::wstring(text).find(L"404"), std::wstring::npos);
    describe_http_failure(kHttpTooManyRedirects, text, 128);
    EXPECT_NE(std::wstring(text).find(L"redirect"), std::wstring::npos);
    describe_http_failure(12029, text, 128);
    EXPECT_NE(std::wstring(text).find(L"connect"), std::wstring::npos);
}

}  // namespace
