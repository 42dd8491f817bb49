// One request against the fake killboard, as the kill-link look-ups and the posts make it.

#include "platform/HttpTransfer.h"
#include "platform/CurlLibrary.h"
#include "support/FakeKillboard.h"
#include "support/NoProxyEnvironment.h"
#include "support/Tinyproxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vrk::test {
namespace {

// Registered while static objects are initialised, so the environment is in place before the first
// test runs. GoogleTest takes ownership of the pointer, so it must not be deleted here.
[[maybe_unused]] const auto* const kNoProxy =
    ::testing::AddGlobalTestEnvironment(new NoProxyEnvironment);

using Mode = FakeKillboard::Mode;

// GoogleTest builds a new fixture object for each test, so the board starts with no recorded
// requests and counts such as RequestCount() concern one test alone.
class HttpTransferTest : public ::testing::Test {
protected:
    // The limits outlive the fixture, as they are set through a free function. TearDown therefore
    // puts the defaults back, or the 100000-byte cap of the endless-answer test would reach later
    // tests.
    void SetUp() override { SetHttpLimits({std::chrono::seconds(10), std::chrono::seconds(10)}); }
    void TearDown() override { SetHttpLimits({}); }

    // The method is named because a request that leaves it unset goes out as a POST, which the
    // tests below rely on when they build a bare THttpRequest.
    THttpRequest Get(const std::string& path) {
        THttpRequest r;
        r.Method = "GET";
        r.Url = board_.Url(path);
        return r;
    }

    // Copies the board's list into the fixture so that the returned reference stays valid until
    // the next call. With no request recorded the expectation has already failed, and a blank
    // record is added only because front() on an empty vector is undefined.
    const RecordedRequest& Only() {
        requests_ = board_.Requests();
        EXPECT_EQ(requests_.size(), 1u);
        if (requests_.empty())
            requests_.emplace_back();
        return requests_.front();
    }

    FakeKillboard board_;
    std::vector<RecordedRequest> requests_;
};

TEST_F(HttpTransferTest, GetWithHeaderLinesBringsStatusHeadersAndBody) {
    // The second value has two spaces before it and one after; the lookup must give "41", and must
    // find both names whatever their case.
    board_.SetExtraHeaders("X-ESI-Error-Limit-Remain: 87\r\nX-ESI-Error-Limit-Reset:  41 \r\n");
    THttpRequest request = Get("/v1/killmails/1/abc/?datasource=tranquility");
    // A name with nothing after its colon is an acceptable line, unlike the one without a colon
    // that makes PerformHttp refuse the request further down.
    request.HeaderLines = {"Accept: application/json", "X-Gone:", "User-Agent: links"};
    const THttpResult r = PerformHttp(request);
    EXPECT_TRUE(r.Ok) << r.Error;
    EXPECT_TRUE(r.Attempted);
    EXPECT_TRUE(r.Sent);
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.FinalUrl, request.Url);
    EXPECT_EQ(r.Body, board_.AnswerText(Mode::Accepted));
    EXPECT_EQ(r.Header("x-esi-error-limit-remain"), "87");
    EXPECT_EQ(r.Header("X-ESI-Error-Limit-Reset"), "41");
    EXPECT_EQ(r.Header("Content-Type"), "text/html");
    EXPECT_FALSE(r.Header("X-Absent").has_value());

    const RecordedRequest& seen = Only();
    EXPECT_EQ(seen.RequestLine, "GET /v1/killmails/1/abc/?datasource=tranquility HTTP/1.1");
    EXPECT_EQ(seen.Header("Accept"), "application/json");
    EXPECT_EQ(seen.Header("User-Agent"), "links");
    EXPECT_EQ(seen.HeaderCount("Content-Length"), 0);
    EXPECT_TRUE(seen.Body.empty());
}

TEST_F(HttpTransferTest, PostSendsEveryByteAndAnErrorStatusIsStillAnAnswer) {
    board_.SetMode(Mode::ErrorStatus);
    THttpRequest request;
    request.Url = board_.Url("/api/killmail/add");
    // The length is given because the body holds a NUL: 17 bytes of JSON, the NUL and 0xFF make
    // 19, while the plain constructor would stop after 17.
    request.Body = std::string("{\"killmail_id\":1}\0\xFF", 19);
    request.HeaderLines = {"Content-Type: application/json"};
    request.UserAgent = "VRK links";
    const THttpResult r = PerformHttp(request);
    // Ok tells that a whole answer arrived, not that the board was content, so callers have to
    // look at Status as well.
    EXPECT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Status, 500);
    EXPECT_EQ(r.Body, board_.AnswerText(Mode::ErrorStatus));

    const RecordedRequest& seen = Only();
    EXPECT_EQ(seen.Method, "POST");
    EXPECT_EQ(seen.Body, request.Body);
    EXPECT_EQ(seen.Header("Content-Type"), "application/json");
    EXPECT_EQ(seen.Header("User-Agent"), "VRK links");
    EXPECT_EQ(seen.HeaderCount("Expect"), 0);
}

TEST_F(HttpTransferTest, RedirectGivesTheFinalAddressAndOnlyTheFinalHead) {
    board_.SetMode("/post", Mode::Redirect);
    std::vector<std::string> calls;
    THttpHooks hooks;
    // Both hooks write to one list, so the comparison at the end checks order and number together:
    // one "before" although the redirect leads to a second request, and one "begins", for the
    // final answer only.
    hooks.BeforeSend = [&] { calls.push_back("before"); };
    hooks.OnAnswerBegins = [&](const THttpResult& head) {
        calls.push_back("begins " + std::to_string(head.Status) + " " + head.FinalUrl);
    };
    THttpRequest request;
    request.Url = board_.Url("/post");
    const THttpResult r = PerformHttp(request, hooks);
    EXPECT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.FinalUrl, board_.Url(FakeKillboard::RedirectPath));
    EXPECT_EQ(r.Redirects, 1);
    EXPECT_EQ(r.Body, board_.AnswerText(Mode::Accepted));
    EXPECT_FALSE(r.Header("Location").has_value()) << "the redirect's head is not the answer's";
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "before", "begins 200 " + board_.Url(FakeKillboard::RedirectPath)}));
}

TEST_F(HttpTransferTest, EndlessAnswerIsCutAtTheLimitAndIsNoWholeAnswer) {
    board_.SetMode(Mode::Endless);
    SetHttpLimits({.Connect = std::chrono::seconds(10),
                   .Stall = std::chrono::seconds(10),
                   .MaxAnswerBytes = 100000});
    const THttpResult r = PerformHttp(Get("/p"));
    // A status of 200 came with the head, yet the transfer is not Ok: the body stops at exactly
    // 100000 bytes. Code that judged by Status alone would take the cut page for a whole one.
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.Sent);
    EXPECT_TRUE(r.Truncated);
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body.size(), 100000u);
    EXPECT_EQ(r.Code, 23); // CURLE_WRITE_ERROR
    EXPECT_NE(r.Error.find("100000 bytes"), std::string::npos) << r.Error;
}

TEST(NextHttpHop, BodyAndHeaderLinesStayWithTheirOrigin) {
    // The fields are the address, whether a body is being posted, and whether the caller's header
    // lines still go along.
    const THttpHop post{"https://kb.example/post.php?a=post", true, true};
    const THttpHop get{"http://esi.example/v1/k/", false, true};
    struct Case {
        THttpHop From;
        const char* Location;
        long Status;
        bool Follow;
        std::string Url;
        bool Post;
        bool KeepHeaders;
    };
    const Case cases[] = {
        {post, "/done", 307, true, "https://kb.example/done", true, true},
        {post, "HTTPS://KB.EXAMPLE:443/done", 308, true, "https://KB.EXAMPLE:443/done", true, true},
        {post, "?a=kill_detail&kll_id=7", 303, true,
         "https://kb.example/post.php?a=kill_detail&kll_id=7", false, true},
        {post, "/form", 302, true, "https://kb.example/form", false, true},
        {post, "https://kb.example:8443/done", 307, false, "https://kb.example:8443/done", false,
         false},
        {post, "https://other.example/done", 308, false, "https://other.example/done", false,
         false},
        {post, "https://other.example/page", 301, true, "https://other.example/page", false, false},
        {post, "http://kb.example/done", 307, false, "http://kb.example/done", false, false},
        {post, "http://kb.example/page", 302, false, "http://kb.example/page", false, false},
        {post, "ftp://kb.example/file", 302, false, "ftp://kb.example/file", false, false},
        {post, "http://[::1", 302, false, "http://[::1", false, false},
        {get, "https://esi.example/v2/k/", 307, true, "https://esi.example/v2/k/", false, false},
        {get, "/v2/k/", 308, true, "http://esi.example/v2/k/", false, true},
        {get, "http://esi.example:80/v2/", 301, true, "http://esi.example:80/v2/", false, true},
        // Back home after another origin: the lines left behind stay behind.
        {{"http://other.example/x", false, false},
         "http://esi.example/y",
         302,
         true,
         "http://esi.example/y",
         false,
         false},
        {{"http://esi.example/x", false, false},
         "/y",
         302,
         true,
         "http://esi.example/y",
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.From.Url + " -> " + c.Location + " " + std::to_string(c.Status));
        const THttpRedirect r = NextHttpHop(c.From, c.Location, c.Status);
        EXPECT_EQ(r.Follow, c.Follow);
        EXPECT_EQ(r.Next.Url, c.Url);
        // For a refused hop only the address is compared, so the last two values in those rows
        // have no effect.
        if (c.Follow) {
            EXPECT_EQ(r.Next.Post, c.Post);
            EXPECT_EQ(r.Next.KeepHeaders, c.KeepHeaders);
        }
    }
}

TEST_F(HttpTransferTest, FailuresSayWhereTheyHappened) {
    THttpRequest refused = Get("/p");
    // One bad line refuses the whole request, the good line with it, before BeforeSend runs and
    // before anything reaches the board.
    refused.HeaderLines = {"X-Good: 1", "no colon"};
    bool before = false;
    THttpHooks hooks;
    hooks.BeforeSend = [&] { before = true; };
    const THttpResult header = PerformHttp(refused, hooks);
    EXPECT_EQ(header.RefusedHeader, "no colon");
    EXPECT_FALSE(header.Attempted);
    EXPECT_FALSE(before);

    THttpRequest method = Get("/p");
    method.Method = "PUT";
    EXPECT_FALSE(PerformHttp(method).Attempted);
    EXPECT_EQ(board_.RequestCount(), 0u);

    THttpRequest closed;
    // Nothing is expected to listen on this port, so the result is the middle stage: Attempted is
    // true but Sent is not.
    closed.Url = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/p";
    const THttpResult connect = PerformHttp(closed);
    EXPECT_TRUE(connect.Attempted);
    EXPECT_FALSE(connect.Ok);
    EXPECT_FALSE(connect.Sent);
    EXPECT_EQ(connect.Code, 7); // CURLE_COULDNT_CONNECT
    // Why, in the words of the system, and where to.
    EXPECT_NE(connect.Error.find("Connection refused"), std::string::npos) << connect.Error;
    EXPECT_NE(connect.Error.find("127.0.0.1"), std::string::npos) << connect.Error;

    THttpRequest scheme;
    // The address points at the board's own port, so the zero request count shows that the scheme
    // was refused, not that nobody was there.
    scheme.Url = "ftp://127.0.0.1:" + std::to_string(board_.Port()) + "/p";
    const THttpResult ftp = PerformHttp(scheme);
    EXPECT_EQ(ftp.Code, 1); // CURLE_UNSUPPORTED_PROTOCOL
    EXPECT_EQ(board_.RequestCount(), 0u);
}

TEST_F(HttpTransferTest, CancelEndsThisTransferAlone) {
    board_.SetMode(Mode::Stall);
    // Atomic because the canceller thread writes it while the hook reads it during the transfer.
    std::atomic<bool> stop{false};
    THttpHooks hooks;
    hooks.Cancelled = [&] { return stop.load(); };
    std::thread canceller([&] {
        // Waits until the board has the request; stopping earlier could end the transfer before it
        // was under way and would not test a stalled answer.
        board_.WaitForRequests(1);
        stop = true;
    });
    const THttpResult stalled = PerformHttp(Get("/stall"), hooks);
    // The thread holds references to locals of this test, and destroying a thread that is still
    // joinable ends the program.
    canceller.join();
    EXPECT_FALSE(stalled.Ok);
    EXPECT_TRUE(stalled.Cancelled);
    EXPECT_FALSE(stalled.TooLarge);
    EXPECT_EQ(stalled.Error, "The transfer was cancelled");
}

// The program does not link OpenSSL; the send threads reach its per-thread cleanup through the
// libcurl they load, which this machine builds on OpenSSL.
TEST_F(HttpTransferTest, ThreadsFreeTheTlsLibrarysStateThroughLibcurl) {
    // The transfer and EndHttpThread run on the same thread, since the state to be freed belongs
    // to the thread that made the transfer.
    std::thread worker([&] {
        EXPECT_TRUE(PerformHttp(Get("/kb")).Ok);
        EndHttpThread();
    });
    worker.join();
    const TCurlLibrary* curl = LoadedCurl();
    // Must stop the test on failure, because the pointer is dereferenced below.
    ASSERT_NE(curl, nullptr);
    EXPECT_EQ(curl, Curl());
    EXPECT_NE(curl->TlsThreadStop, nullptr);
}

} // namespace
} // namespace vrk::test
