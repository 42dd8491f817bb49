/*
 * Runs HTTP posts through the send thread against a fake board on the loopback address and checks
 * the callbacks, their order and the requests that reach the board. A test numbers its posts as
 * items, fills their parameters with Params, starts them with Send and runs the receiver's loop
 * through WaitFinished, whose argument is the total finished so far in the test. The callbacks
 * land in recorder_, which keeps a separate sequence for each item, while board_ keeps the
 * requests. Posts run at the same time, so expectations are tied to an item or a path and not to
 * the order of arrival. The callbacks wait for the loop unless a test changes the dispatchers, so
 * what happens between Send and the next wait matters.
 */
#include "PostingFixture.h"

#include "support/NoProxyEnvironment.h"
#include "support/TempFolder.h"
#include "support/Tinyproxy.h"

#include <unistd.h>

#include <cstdlib>
#include <set>
#include <stdexcept>
#include <thread>

namespace vrk::test {
namespace {

// The variable exists for its initialiser, which registers the environment before main runs the
// tests. GoogleTest takes ownership of the pointer, so it must not be deleted here.
[[maybe_unused]] const auto* const kNoProxy =
    ::testing::AddGlobalTestEnvironment(new NoProxyEnvironment);

using Mode = FakeKillboard::Mode;

TEST(SplitHost, TakesTheHostNameOutOfTheUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://kb.example/post.php?a=1", "kb.example"},
        {"http://kb.example", "kb.example"},
        {"kb.example/post", "kb.example"},
        {"kb.example", "kb.example"},
        {"/path", "/path"}, // nothing before the first "/": the whole text
        {"", ""},
        {"x http://kb/p", "x kb"},
        {"HTTP://kb/p", "HTTP:"},
        {"ftp://kb/p", "ftp:"},
        {"https://kb.example/p", "kb.example"},
        {"http://kb.example:8080/p", "kb.example"},
        {"http://user:pw@kb.example/p", "kb.example"},
        {"http://[::1]:8080/p", "[::1]"},
    };
    for (const auto& [url, host] : cases)
        EXPECT_EQ(SplitHost(url), host) << url;
}

class SendThreadTest : public PostingTest {};

TEST_F(SendThreadTest, AnswersReachOnAnswerWhateverTheyMean) {
    board_.SetLargeSize(3 * 1024 * 1024 + 17);
    board_.SetSlowDelay(std::chrono::milliseconds(10));
    const std::string accepted = board_.AnswerText(Mode::Accepted);
    // The accepted text stands at the very end of 3,145,745 bytes, so a lost tail or a lost piece
    // in the middle makes the comparison fail.
    const std::string large = std::string(3 * 1024 * 1024 + 17 - accepted.size(), 'x') + accepted;
    struct Case {
        Mode ServerMode;
        std::string Answer;
    };
    const std::vector<Case> cases = {
        {Mode::Accepted, accepted},
        {Mode::Duplicate, board_.AnswerText(Mode::Duplicate)},
        {Mode::BadPassword, board_.AnswerText(Mode::BadPassword)},
        {Mode::Invalid, board_.AnswerText(Mode::Invalid)},
        {Mode::Unknown, board_.AnswerText(Mode::Unknown)},
        {Mode::ErrorStatus, board_.AnswerText(Mode::ErrorStatus)},
        {Mode::Empty, ""},
        {Mode::Redirect, accepted},
        {Mode::Slow, accepted},
        {Mode::Large, large},
        // The connection breaks in the middle of the page: what came so far is the answer.
        {Mode::Reset, accepted.substr(0, accepted.size() / 2)},
    };
    // All posts are under way together, so each case gets a path of its own to carry its server
    // mode.
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string path = "/case" + std::to_string(i);
        board_.SetMode(path, cases[i].ServerMode);
        Send(Params(static_cast<int>(i), board_.Url(path)));
    }
    ASSERT_TRUE(WaitFinished(static_cast<int>(cases.size())));
    for (size_t i = 0; i < cases.size(); ++i) {
        const int item = static_cast<int>(i);
        // An HTTP error status gives the same sequence as a good page: once an answer arrives the
        // send counts as done, and its meaning is left to OnAnswer. Expected fills in {id} for the
        // item.
        std::vector<std::string> expected = {"start", "log:TRY {id} 127.0.0.1", "log:DONE {id}",
                                             "answer:" + cases[i].Answer, "finish"};
        // Index 3 is the place after start, TRY and DONE, so the redirect line is expected just
        // before the answer.
        if (cases[i].ServerMode == Mode::Redirect)
            expected.insert(expected.begin() + 3,
                            "log:REDIR {id} " + board_.Url(FakeKillboard::RedirectPath));
        EXPECT_EQ(recorder_.Sequence(item), Expected(item, expected)) << "case " << i;
        EXPECT_EQ(recorder_.ServerName(item), "127.0.0.1");
    }
    // The redirect is followed, as browsers do for a 302, with a GET.
    std::vector<std::string> lines;
    // "/case7" is the Redirect entry by its index in cases; inserting an entry before it means
    // changing the path here and below.
    for (const auto& r : board_.Requests())
        if (r.Path == "/case7" || r.Path == FakeKillboard::RedirectPath)
            lines.push_back(r.Method + " " + r.Path);
    EXPECT_EQ(lines, (std::vector<std::string>{"POST /case7", "GET /redirected"}));
}

TEST_F(SendThreadTest, AnswerIsCutAtItsLimitAndTheThreadStillFinishes) {
    constexpr std::size_t kMiB = 1024 * 1024;
    board_.SetMode("/endless", Mode::Endless);
    board_.SetMode("/exact", Mode::Large);
    // The page is exactly as long as the limit given to the third case, which shows that the limit
    // is inclusive: 1,048,576 bytes under a limit of 1,048,576 are kept without a CUT line.
    board_.SetLargeSize(kMiB);
    struct Case {
        const char* Path;
        std::size_t Limit; // zero: the default
        std::size_t Kept;
        bool Cut;
    };
    // The second case leaves the limit at zero and so pins the default: 16 MiB, that is 16,777,216
    // bytes, are kept.
    const Case cases[] = {
        {"/endless", kMiB, kMiB, true},
        {"/endless", 0, 16 * kMiB, true},
        {"/exact", kMiB, kMiB, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto p = Params(static_cast<int>(i), board_.Url(cases[i].Path));
        p.MaxAnswerBytes = cases[i].Limit;
        Send(p);
    }
    ASSERT_TRUE(WaitFinished(static_cast<int>(std::size(cases))));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto events = recorder_.Events(static_cast<int>(i));
        std::vector<std::string> kinds;
        // A log event is reduced to its first word, so a line beginning "TRY " counts as "TRY",
        // while other events keep their kind. The changing ids and byte counts drop out of the
        // comparison.
        for (const auto& e : events)
            kinds.push_back(e.Kind == "log" ? e.Text.substr(0, e.Text.find(' ')) : e.Kind);
        const auto expected =
            cases[i].Cut
                ? std::vector<std::string>{"start", "TRY", "DONE", "CUT", "answer", "finish"}
                : std::vector<std::string>{"start", "TRY", "DONE", "answer", "finish"};
        ASSERT_EQ(kinds, expected);
        // The answer is the last event but one, with or without a CUT line before it.
        EXPECT_EQ(events[events.size() - 2].Text.size(), cases[i].Kept);
        if (cases[i].Cut) {
            // Index 3 is the CUT line, after start, TRY and DONE; it must name the number of bytes
            // kept.
            EXPECT_NE(events[3].Text.find(std::to_string(cases[i].Kept) + " bytes"),
                      std::string::npos)
                << events[3].Text;
        }
    }
}

// A server that keeps a send busy as long as it likes, before its answer or by trickling it.
TEST_F(SendThreadTest, DeadlineEndsEveryPostInTime) {
    board_.SetMode("/silent", Mode::Stall);
    board_.SetMode("/trickle", Mode::Slow);
    board_.SetSlowDelay(std::chrono::milliseconds(300)); // never still for the stall time
    const std::string page = board_.AnswerText(Mode::Accepted);
    // Item 0 gets no answer at all and item 1 gets one in pieces, so the same deadline must end
    // both a silent and a moving transfer.
    for (const int item : {0, 1}) {
        auto p = Params(item, board_.Url(item == 0 ? "/silent" : "/trickle"));
        p.Deadline = std::chrono::seconds(1);
        Send(p);
    }
    ASSERT_TRUE(WaitFinished(2));
    // Item 2 sets no deadline of its own and takes the process-wide one. The stall time is ten
    // times longer, so the stall check cannot be what ends this post. The change comes after the
    // first two posts have finished, so theirs can only be the deadline in their parameters.
    SetSendTimeouts({.Connect = std::chrono::seconds(10),
                     .Stall = std::chrono::seconds(10),
                     .Deadline = std::chrono::seconds(1)});
    Send(Params(2, board_.Url("/silent")));
    ASSERT_TRUE(WaitFinished(3));

    // With no byte of an answer received, the failure is an ERR line and OnAnswer is not called:
    // start, TRY, ERR, finish.
    for (const int item : {0, 2}) {
        const auto seq = recorder_.Sequence(item);
        ASSERT_EQ(seq.size(), 4u) << item;
        EXPECT_EQ(seq[2], Expected(item, {"log:ERR {id} 28 Operation timed out: the transfer took "
                                          "longer than 1 second"})[0]);
    }
    const auto events = recorder_.Events(1);
    // Once part of the page has come, the same timeout gives DONE, then CUT in place of ERR, and
    // the part is still handed over: start, TRY, DONE, CUT, answer, finish.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[3].Text, Expected(1, {"CUT {id} 28 Operation timed out: the transfer took "
                                           "longer than 1 second"})[0]);
    EXPECT_EQ(events[4].Kind, "answer");
    EXPECT_LT(events[4].Text.size(), page.size());
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // answer is a prefix of the page.
    EXPECT_EQ(page.rfind(events[4].Text, 0), 0u) << "what came so far is the answer";
    EXPECT_EQ(events[5].Kind, "finish");
}

TEST_F(SendThreadTest, StopEndsTheThreadsOfOneSendAndNoOthers) {
    board_.SetMode("/answered", Mode::Accepted);
    board_.SetMode("/silent", Mode::Stall);
    board_.SetMode("/trickle", Mode::Slow);
    board_.SetMode("/other", Mode::Stall);
    board_.SetSlowDelay(std::chrono::seconds(1));
    // Copies of a token share one cancel state, so cancelling send reaches the three posts that
    // hold a copy of it, while otherSend is independent.
    const TCancelToken send, otherSend;
    const std::vector<std::pair<std::string, TCancelToken>> posts = {
        {"/answered", send}, {"/silent", send}, {"/trickle", send}, {"/other", otherSend}};
    for (size_t i = 0; i < posts.size(); ++i) {
        auto p = Params(static_cast<int>(i), board_.Url(posts[i].first));
        p.Cancel = posts[i].second;
        Send(p);
    }
    const auto logged = [&](int item, const std::string& part) {
        for (const auto& line : recorder_.Sequence(item))
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    };
    // The cancel must meet known states: item 0 finished, items 1 and 3 waiting at the board for
    // an answer, and item 2 already receiving its page. Cancelling earlier could catch a post
    // before its request or its DONE line and give other sequences.
    ASSERT_TRUE(loop_.RunUntil([&] {
        return recorder_.Finished() == 1 && board_.RequestCount() == 4 && logged(2, "DONE");
    }));
    send.Cancel();
    // Three is item 0, which had finished before, plus the two posts just cancelled.
    ASSERT_TRUE(WaitFinished(3));
    EXPECT_FALSE(logged(3, "finish")) << "another send goes on";

    EXPECT_EQ(recorder_.Sequence(0),
              Expected(0, {"start", "log:TRY {id} 127.0.0.1", "log:DONE {id}",
                           "answer:" + board_.AnswerText(Mode::Accepted), "finish"}));
    // Cancelled before any answer, the post reports ERR with code 42 and skips OnAnswer.
    EXPECT_EQ(recorder_.Sequence(1),
              Expected(1, {"start", "log:TRY {id} 127.0.0.1",
                           "log:ERR {id} 42 The transfer was cancelled", "finish"}));
    const auto trickle = recorder_.Sequence(2);
    // Cancelled in the middle of the page, the post logs CUT after DONE and still delivers what it
    // has, which makes six entries.
    ASSERT_EQ(trickle.size(), 6u);
    EXPECT_EQ(trickle[3], Expected(2, {"log:CUT {id} 42 The transfer was cancelled"})[0]);

    // The last post is still stalled and has to be ended as well before the test returns.
    otherSend.Cancel();
    ASSERT_TRUE(WaitFinished(4));
    EXPECT_TRUE(logged(3, "ERR"));
}

TEST_F(SendThreadTest, FailuresBeforeTheSendLogNothing) {
    // libcurl refuses option texts above 8,000,000 bytes, the one way the client, the
    // connection or the request can fail to be made without a fault of memory.
    const std::string huge(8'000'001, 'h');
    // One byte above the limit is placed in three different settings, so that each post fails at
    // another stage: the proxy for the client, the user name for the connection, the URL for the
    // request.
    auto client = Params(0, board_.Url("/p"));
    client.Proxy = huge;
    auto connection = Params(1, board_.Url("/p"));
    connection.UserName = huge;
    auto request = Params(2, board_.Url("/" + huge));
    for (const auto& p : {client, connection, request})
        Send(p);
    ASSERT_TRUE(WaitFinished(3));
    // Neither TRY nor ERR appears, because these posts fail before there is anything to send;
    // OnFinish still runs.
    for (int item = 0; item < 3; ++item)
        EXPECT_EQ(recorder_.Sequence(item), (std::vector<std::string>{"start", "finish"}));
    EXPECT_EQ(board_.RequestCount(), 0u);
}

TEST_F(SendThreadTest, RefusedHeaderLineEndsTheThread) {
    const std::vector<std::string> refused = {"NoColon", ": no name", "   : blank name", ""};
    for (size_t i = 0; i < refused.size(); ++i) {
        auto p = Params(static_cast<int>(i), board_.Url("/p"));
        // The first line of Header is dropped, so the refused line stands between two good ones.
        // One bad line ends the whole post; it is not skipped in favour of its neighbours.
        p.Header = "first line\r\nX-Good: 1\r\n" + refused[i] + "\r\nX-After: 2";
        Send(p);
    }
    ASSERT_TRUE(WaitFinished(static_cast<int>(refused.size())));
    // The refused line is logged as it was written, and no TRY follows because the thread ends
    // before the request.
    for (size_t i = 0; i < refused.size(); ++i)
        EXPECT_EQ(recorder_.Sequence(static_cast<int>(i)),
                  (std::vector<std::string>{"start", "log:HDR " + refused[i], "finish"}));
    EXPECT_EQ(board_.RequestCount(), 0u);
}

TEST_F(SendThreadTest, HeaderRules) {
    auto p = Params(0, board_.Url("/p"));
    // CRLF, a lone LF and a lone CR each end a line. The first line is dropped, a later name
    // replaces an earlier one whatever its case, so "x-one: uno" wins over "X-One: 1", and a name
    // with a blank value is not sent. For Accept this also suppresses the header libcurl would add
    // by itself.
    p.Header = "X-First: never sent\r\n"
               "X-One: 1\nX-Two: 2\rx-one: uno\r\n"
               "Accept:\r\n"
               "X-Empty:   \r\n"
               "Content-Type: application/x-www-form-urlencoded\r\n"
               "X-Spaced :  padded value  ";
    // The explicit length keeps the zero byte, at which a plain C string would end: 6 bytes of
    // "a=1&b=", then \0, \xFF and "&c" make 10.
    p.Body = std::string("a=1&b=\0\xFF&c", 10);
    Send(p);
    ASSERT_TRUE(WaitFinished(1));
    ASSERT_EQ(board_.RequestCount(), 1u);
    const RecordedRequest r = board_.Requests()[0];
    EXPECT_EQ(r.RequestLine, "POST /p HTTP/1.1");
    EXPECT_EQ(r.HeaderCount("X-First"), 0);
    EXPECT_EQ(r.HeaderCount("X-One"), 1);
    EXPECT_EQ(r.Header("X-One"), "uno");
    EXPECT_EQ(r.Header("X-Two"), "2");
    EXPECT_EQ(r.HeaderCount("Accept"), 0);
    EXPECT_EQ(r.HeaderCount("X-Empty"), 0);
    EXPECT_EQ(r.Header("X-Spaced"), "padded value");
    EXPECT_EQ(r.Header("User-Agent"), "VRK");
    EXPECT_EQ(r.HeaderCount("Expect"), 0);
    EXPECT_EQ(r.Header("Content-Length"), "10");
    EXPECT_EQ(r.Body, p.Body);
    // The body splits at "&" into a, b and c; the last counts although it has no "=".
    EXPECT_EQ(r.Fields.size(), 3u);
}

TEST_F(SendThreadTest, HeaderCanReplaceTheAgentAndHostOfTheClient) {
    auto p = Params(0, board_.Url("/p"));
    p.Header = "ignored\r\nUser-Agent: Other\r\nContent-Type: text/plain";
    Send(p);
    auto oneLine = Params(1, board_.Url("/q"));
    // A header text of one line is nothing but the first line, so it is dropped and the request
    // goes out with the defaults.
    oneLine.Header = "Only: the first line";
    Send(oneLine);
    auto empty = Params(2, board_.Url("/r"));
    empty.Header = "";
    Send(empty);
    ASSERT_TRUE(WaitFinished(3));
    // The three requests can arrive in any order, so they are told apart by path.
    for (const auto& r : board_.Requests()) {
        if (r.Path == "/p") {
            EXPECT_EQ(r.Header("User-Agent"), "Other");
            EXPECT_EQ(r.Header("Content-Type"), "text/plain");
        } else {
            EXPECT_EQ(r.HeaderCount("Only"), 0);
            EXPECT_EQ(r.Header("User-Agent"), "VRK");
        }
    }
}

TEST_F(SendThreadTest, RequestTargetIsThePathAfterTheHostName) {
    const std::string authority = board_.Authority();
    // An address without a path asks for "/", one without a scheme is still posted, and a double
    // slash is kept. In the last case the space, the byte C0 and "#" are escaped, so "#c" is sent
    // as part of the path and not cut off as a fragment.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://" + authority + "/post.php?a=post&x=1", "/post.php?a=post&x=1"},
        {"http://" + authority, "/"},
        {"http://" + authority + "/", "/"},
        {authority + "/no/scheme", "/no/scheme"},
        {"http://" + authority + "//two", "//two"},
        {"http://" + authority + "/a b\xC0#c", "/a%20b%C0%23c"},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        Send(Params(static_cast<int>(i), cases[i].first));
    ASSERT_TRUE(WaitFinished(static_cast<int>(cases.size())));
    // Arrival order is open and "/" is expected twice, so a multiset is needed; a set would hide a
    // missing one.
    std::multiset<std::string> expected, seen;
    for (const auto& c : cases)
        expected.insert(c.second);
    for (const auto& r : board_.Requests())
        seen.insert(r.Target);
    EXPECT_EQ(seen, expected);
}

TEST_F(SendThreadTest, SendFailuresReportLibcurlsCodeAndText) {
    const int closedPort = FreeLoopbackPort();
    board_.SetMode("/stall", Mode::Stall);
    board_.SetMode("/loop", Mode::Redirect);
    // The redirect target redirects again, so the chain ends only at the limit on redirects.
    board_.SetMode(FakeKillboard::RedirectPath, Mode::Redirect);

    Send(Params(0, "http://127.0.0.1:" + std::to_string(closedPort) + "/p"));
    auto stalled = Params(1, board_.Url("/stall"));
    stalled.StallTimeout = std::chrono::seconds(1);
    Send(stalled);
    Send(Params(2, board_.Url("/loop")));
    Send(Params(3, "http://"));
    ASSERT_TRUE(WaitFinished(4));

    struct Case {
        int Item;
        int Code;
        const char* TextPart;
    };
    // The text parts are short pieces of libcurl's message; "onnect" fits both "Connect" and
    // "connect".
    const Case cases[] = {
        {0, 7, "onnect"},     // CURLE_COULDNT_CONNECT
        {1, 28, "1 second"},  // CURLE_OPERATION_TIMEDOUT: no byte moved for a second
        {2, 47, "redirects"}, // CURLE_TOO_MANY_REDIRECTS
        {3, 3, ""},           // CURLE_URL_MALFORMAT
    };
    for (const auto& c : cases) {
        const auto seq = recorder_.Sequence(c.Item);
        // Start, TRY, ERR and finish: the redirect loop too ends without DONE or REDIR lines,
        // since no final answer was reached.
        ASSERT_EQ(seq.size(), 4u) << c.Item;
        EXPECT_EQ(seq[0], "start");
        EXPECT_EQ(seq[1].rfind("log:TRY ", 0), 0u) << seq[1];
        // The space after the code belongs to the prefix, so code 3 does not also match 35.
        const std::string errorPrefix =
            Expected(c.Item, {"log:ERR {id} " + std::to_string(c.Code) + " "})[0];
        EXPECT_EQ(seq[2].rfind(errorPrefix, 0), 0u) << seq[2];
        EXPECT_GT(seq[2].size(), errorPrefix.size()) << "a text follows the code";
        EXPECT_NE(seq[2].find(c.TextPart), std::string::npos) << seq[2];
        EXPECT_EQ(seq[3], "finish");
    }
    // At most ten redirects are followed.
    size_t loopRequests = 0;
    for (const auto& r : board_.Requests())
        loopRequests += r.Path == "/loop" || r.Path == FakeKillboard::RedirectPath ? 1 : 0;
    // The first POST to "/loop" and the ten redirects followed make 11 requests.
    EXPECT_EQ(loopRequests, 11u);
}

TEST_F(SendThreadTest, ProcessWideStallTimeout) {
    // The values are given by position: connect, then stall. The post below sets no stall time, so
    // the process-wide second must end it with code 28.
    SetSendTimeouts({std::chrono::seconds(10), std::chrono::seconds(1)});
    board_.SetMode(Mode::Stall);
    Send(Params(0, board_.Url("/p")));
    ASSERT_TRUE(WaitFinished(1));
    const auto seq = recorder_.Sequence(0);
    ASSERT_EQ(seq.size(), 4u);
    EXPECT_EQ(seq[2].rfind(Expected(0, {"log:ERR {id} 28 "})[0], 0), 0u) << seq[2];
}

TEST_F(SendThreadTest, SixteenThreadsAtOnceAreAllReported) {
    constexpr int kThreads = 16;
    board_.SetSlowDelay(std::chrono::milliseconds(5));
    for (int i = 0; i < kThreads; ++i) {
        board_.SetMode("/t" + std::to_string(i), i % 2 ? Mode::Slow : Mode::Accepted);
        auto p = Params(i, board_.Url("/t" + std::to_string(i)));
        // Mail number and path number agree, so a body sent with another thread's URL shows up in
        // the check of mails.
        p.Body = "killmail=mail+" + std::to_string(i);
        Send(p);
    }
    ASSERT_TRUE(WaitFinished(kThreads));
    std::set<long> ids;
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(recorder_.Sequence(i),
                  Expected(i, {"start", "log:TRY {id} 127.0.0.1", "log:DONE {id}",
                               "answer:" + board_.AnswerText(Mode::Accepted), "finish"}))
            << i;
        // Each worker waits in OnStart until the loop runs, and the loop first runs in
        // WaitFinished, after all sends. All 16 are therefore alive together and their ids must
        // differ.
        ids.insert(recorder_.Events(i).front().ThreadId);
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads));
    EXPECT_EQ(ids.count(static_cast<long>(::gettid())), 0u);
    std::set<std::string> mails;
    // The form value arrives decoded, so "mail+3" is read as "mail 3" and stored as "mail 3 /t3".
    // A request without the field gives "?" and matches no expected entry.
    for (const auto& r : board_.Requests())
        mails.insert(r.Field("killmail").value_or("?") + " " + r.Path);
    ASSERT_EQ(mails.size(), static_cast<size_t>(kThreads));
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(mails.count("mail " + std::to_string(i) + " /t" + std::to_string(i)), 1u);
}

TEST_F(SendThreadTest, ThreadCreatedSuspendedRunsWhenStarted) {
    // Until Start is called there is no system thread and the id is 0. The object is not deleted
    // here because a send thread frees itself when it is done.
    auto* thread = new TSendThread(Params(0, board_.Url("/p")));
    EXPECT_EQ(thread->ThreadId(), 0);
    thread->Start();
    ASSERT_TRUE(WaitFinished(1));
    EXPECT_EQ(recorder_.Sequence(0).size(), 5u);
    EXPECT_EQ(board_.RequestCount(), 1u);
}

TEST_F(SendThreadTest, WithoutDispatcherCallbacksRunOnTheWorker) {
    auto p = Params(0, board_.Url("/p"));
    // With no dispatcher the callbacks are called directly on the worker, so they must do their
    // own locking.
    p.Dispatch = nullptr;
    std::set<std::thread::id> where;
    std::mutex m;
    // The recorder's callback is copied out before OnLog is replaced, and the new one captures it
    // by value.
    auto inner = p.OnLog;
    p.OnLog = [&, inner](TSendThread& t, const std::string& text) {
        {
            std::lock_guard lock(m);
            where.insert(std::this_thread::get_id());
        }
        inner(t, text);
    };
    Send(p);
    // No call goes through the loop here, so the test waits for the threads themselves.
    ASSERT_TRUE(WaitForSendThreads(std::chrono::seconds(60)));
    EXPECT_EQ(recorder_.Sequence(0),
              Expected(0, {"start", "log:TRY {id} 127.0.0.1", "log:DONE {id}",
                           "answer:" + board_.AnswerText(Mode::Accepted), "finish"}));
    EXPECT_EQ(where.size(), 1u);
    EXPECT_EQ(where.count(std::this_thread::get_id()), 0u);
}

TEST_F(SendThreadTest, PostedLogLinesDoNotHoldTheWorker) {
    auto p = Params(0, board_.Url("/p"));
    // PostDispatch takes the log lines, which are queued without waiting; start, answer and finish
    // still go through Dispatch and hold the worker until they have run.
    p.PostDispatch = loop_.Poster();
    Send(p);
    // The loop runs just until OnStart is recorded, which releases the worker for the send.
    ASSERT_TRUE(loop_.RunUntil([&] { return !recorder_.Sequence(0).empty(); }));
    // Nobody runs the receiver's calls now, and yet the post goes out.
    EXPECT_TRUE(board_.WaitForRequests(1));
    ASSERT_TRUE(WaitFinished(1));
    EXPECT_EQ(recorder_.Sequence(0),
              Expected(0, {"start", "log:TRY {id} 127.0.0.1", "log:DONE {id}",
                           "answer:" + board_.AnswerText(Mode::Accepted), "finish"}));
}

TEST_F(SendThreadTest, PostedLogLinesRunBeforeTheThreadIsFreed) {
    // No call waits after the last line: only the thread's own care keeps it for the lines
    // still queued.
    auto p = Params(0, board_.Url("/p"));
    p.PostDispatch = loop_.Poster();
    p.OnAnswer = nullptr;
    p.OnFinish = nullptr;
    Send(p);
    ASSERT_TRUE(loop_.RunUntil([&] { return !recorder_.Sequence(0).empty(); }));
    ASSERT_TRUE(board_.WaitForRequests(1));
    // The post is over by now, but its log lines are still queued and refer to the thread, so it
    // must stay alive and the wait must time out.
    EXPECT_FALSE(WaitForSendThreads(std::chrono::milliseconds(300)))
        << "the thread went while its lines were queued";
    // The zero wait only asks whether the threads are gone, while the loop runs the queued lines
    // that keep this one alive.
    ASSERT_TRUE(loop_.RunUntil([] { return WaitForSendThreads(std::chrono::milliseconds(0)); }));
    EXPECT_EQ(recorder_.Sequence(0),
              Expected(0, {"start", "log:TRY {id} 127.0.0.1", "log:DONE {id}"}));
}

TEST_F(SendThreadTest, ErrorInsideAPostedLogLineStillLeavesOnFinish) {
    auto p = Params(0, board_.Url("/p"));
    p.PostDispatch = loop_.Poster();
    auto log = p.OnLog;
    p.OnLog = [log](TSendThread& t, const std::string& text) {
        log(t, text);
        throw std::runtime_error("log");
    };
    Send(p);
    ASSERT_TRUE(WaitFinished(1));
    const auto seq = recorder_.Sequence(0);
    // The worker does not wait for a posted line, so how far it gets before the error takes effect
    // is open. The test fixes the first lines, a finish at the end and that it comes once.
    ASSERT_GE(seq.size(), 3u);
    EXPECT_EQ(seq[1], Expected(0, {"log:TRY {id} 127.0.0.1"})[0]);
    EXPECT_EQ(seq.back(), "finish");
    EXPECT_EQ(std::count(seq.begin(), seq.end(), "finish"), 1);
}

TEST_F(SendThreadTest, ErrorInsideACallbackEndsTheBodyButNotOnFinish) {
    auto inStart = Params(0, board_.Url("/start"));
    // This callback replaces the recording one, so "start" is missing from the sequence of item 0.
    inStart.OnStart = [](TSendThread&) { throw std::runtime_error("start"); };
    auto inLog = Params(1, board_.Url("/log"));
    auto log = inLog.OnLog;
    inLog.OnLog = [log](TSendThread& t, const std::string& text) {
        log(t, text);
        throw std::runtime_error("log");
    };
    auto inAnswer = Params(2, board_.Url("/answer"));
    inAnswer.OnAnswer = [](TSendThread&, const TThreadCreateParams&, TMemoryStream&) {
        throw std::runtime_error("answer");
    };
    auto inFinish = Params(3, board_.Url("/finish"));
    auto finish = inFinish.OnFinish;
    // The finish is recorded before the throw, so the full sequence of five shows that an error in
    // OnFinish changes nothing before it and does not bring down the process.
    inFinish.OnFinish = [finish](TSendThread& t) {
        finish(t);
        throw std::runtime_error("finish");
    };
    for (const auto& p : {inStart, inLog, inAnswer, inFinish})
        Send(p);
    ASSERT_TRUE(WaitFinished(4));
    EXPECT_EQ(recorder_.Sequence(0), (std::vector<std::string>{"finish"}));
    EXPECT_EQ(recorder_.Sequence(1), Expected(1, {"start", "log:TRY {id} 127.0.0.1", "finish"}));
    EXPECT_EQ(recorder_.Sequence(2),
              Expected(2, {"start", "log:TRY {id} 127.0.0.1", "log:DONE {id}", "finish"}));
    EXPECT_EQ(recorder_.Sequence(3).size(), 5u);
    std::set<std::string> paths;
    for (const auto& r : board_.Requests())
        paths.insert(r.Path);
    // An error in OnStart or at the TRY line comes before the request, so those two posts never
    // reach the board.
    EXPECT_EQ(paths, (std::set<std::string>{"/answer", "/finish"}));
}

// A dispatcher that runs the first `allowed` calls and then reports its receiver gone.
TCallbackDispatcher GoneAfter(int allowed, std::shared_ptr<std::atomic<int>> refused) {
    // The counter is shared through a pointer because copies of the returned function must count
    // together. With allowed = 2 the calls that read 0 and 1 run, and the one that reads 2 is
    // refused.
    auto count = std::make_shared<std::atomic<int>>(0);
    return [=](std::function<void()> call) {
        if (count->fetch_add(1) >= allowed) {
            ++*refused;
            return false;
        }
        call();
        return true;
    };
}

TEST_F(SendThreadTest, GoneReceiverGetsNoFurtherCallsAndTheThreadEnds) {
    std::vector<std::shared_ptr<std::atomic<int>>> refused;
    for (int item = 0; item < 4; ++item) {
        refused.push_back(std::make_shared<std::atomic<int>>(0));
        auto p = Params(item, board_.Url("/p" + std::to_string(item)));
        // The item number is also the number of calls allowed, so each post loses its receiver one
        // callback later than the one before.
        p.Dispatch = GoneAfter(item, refused.back());
        Send(p);
    }
    // No finish is recorded once the receiver is gone, so WaitFinished would not see these posts
    // end.
    ASSERT_TRUE(WaitForSendThreads(std::chrono::seconds(60)));
    // Gone at OnStart, at trytosend, at send_done, at OnAnswer.
    EXPECT_EQ(recorder_.Sequence(0), (std::vector<std::string>{}));
    EXPECT_EQ(recorder_.Sequence(1), (std::vector<std::string>{"start"}));
    EXPECT_EQ(recorder_.Sequence(2), Expected(2, {"start", "log:TRY {id} 127.0.0.1"}));
    EXPECT_EQ(recorder_.Sequence(3),
              Expected(3, {"start", "log:TRY {id} 127.0.0.1", "log:DONE {id}"}));
    // Exactly one refusal means the thread stops calling after the first false, and OnFinish is
    // not tried either.
    for (const auto& r : refused)
        EXPECT_EQ(r->load(), 1);
    std::set<std::string> paths;
    for (const auto& r : board_.Requests())
        paths.insert(r.Path);
    EXPECT_EQ(paths, (std::set<std::string>{"/p2", "/p3"}));
}

TEST_F(SendThreadTest, ClosedLoopReleasesAWaitingWorker) {
    Send(Params(0, board_.Url("/p")));
    // The loop has not run since Send, so OnStart cannot have been called. Closing makes that call
    // fail, and the worker ends without sending instead of waiting for good.
    loop_.Close();
    ASSERT_TRUE(WaitForSendThreads(std::chrono::seconds(60)));
    EXPECT_TRUE(recorder_.Sequence(0).empty());
    EXPECT_EQ(board_.RequestCount(), 0u);
}

TEST_F(SendThreadTest, RefusedHeaderLineNeverShowsASecret) {
    auto p = Params(0, board_.Url("/p"));
    // The second line has no colon, so it is refused and would be logged word for word.
    p.Header = "first\r\nX-Key board-secret and proxy-secret";
    // "secret" is also part of the longer entry. Replacing it first would leave "board-***", so
    // the expected "***" shows that the longer secret is masked whole. The password is masked as
    // well without being listed here.
    p.Secrets = {"board-secret", "", "secret"};
    p.Password = "proxy-secret";
    Send(p);
    ASSERT_TRUE(WaitFinished(1));
    EXPECT_EQ(recorder_.Sequence(0),
              (std::vector<std::string>{"start", "log:HDR X-Key *** and ***", "finish"}));
}

TEST_F(SendThreadTest, FaultyMessageFormatsGiveBuiltInLines) {
    auto p = Params(0, board_.Url("/p"));
    p.Messages = {"", "%s %s %s", "", "%d %d"};
    Send(p);
    ASSERT_TRUE(WaitFinished(1));
    const auto seq = recorder_.Sequence(0);
    ASSERT_EQ(seq.size(), 5u);
    EXPECT_NE(seq[1].find("127.0.0.1"), std::string::npos) << seq[1];
    // A log entry begins with "log:", 4 characters, so a longer one has a text of its own.
    EXPECT_GT(seq[2].size(), 4u) << seq[2];
}

// A TLS server with a certificate no authority signed: openssl s_server, started here.
class SelfSignedServer {
public:
    static constexpr const char* Program = "/usr/bin/openssl";
    static bool Available() { return ::access(Program, X_OK) == 0; }

    SelfSignedServer() {
        const std::string key = (folder_ / "key.pem").string();
        const std::string cert = (folder_ / "cert.pem").string();
        // The wait matters: the server below reads the key and certificate files this command
        // writes.
        ChildProcess({Program, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                      "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                      "-subj", "/CN=127.0.0.1", "-days", "1"},
                     folder_ / "req.log")
            .Wait();
        // A free port can be taken by another process before the server binds it, so each attempt
        // asks for a new one.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = FreeLoopbackPort();
            server_ = ChildProcess({Program, "s_server", "-quiet", "-accept",
                                    "127.0.0.1:" + std::to_string(port_), "-cert", cert, "-key",
                                    key, "-www"},
                                   folder_ / "server.log");
            if (WaitListening(server_, port_))
                return;
        }
        throw std::runtime_error("openssl s_server did not start: " + folder_.Read("server.log"));
    }
    int Port() const { return port_; }

private:
    // Members are destroyed in reverse order, so the folder, declared first, outlasts the server
    // process that uses its files.
    TempFolder folder_;
    ChildProcess server_;
    int port_ = 0;
};

TEST_F(SendThreadTest, HttpsVerifiesTheServersCertificate) {
    if (!SelfSignedServer::Available())
        GTEST_SKIP() << "no /usr/bin/openssl to play a TLS server";
    SelfSignedServer server;
    Send(Params(0, "https://127.0.0.1:" + std::to_string(server.Port()) + "/p"));
    ASSERT_TRUE(WaitFinished(1));
    const auto seq = recorder_.Sequence(0);
    // Start, TRY, ERR and finish: the post stops at the handshake, so there is neither a DONE line
    // nor an answer.
    ASSERT_EQ(seq.size(), 4u);
    EXPECT_EQ(seq[1], Expected(0, {"log:TRY {id} 127.0.0.1"})[0]);
    // CURLE_PEER_FAILED_VERIFICATION: the handshake happened and the certificate was refused.
    EXPECT_EQ(seq[2].rfind(Expected(0, {"log:ERR {id} 60 "})[0], 0), 0u) << seq[2];
}

} // namespace
} // namespace vrk::test
