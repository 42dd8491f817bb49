// Look-ups of kill links against the fake ESI on 127.0.0.1.

#include "links/EsiClient.h"

#include "PostQueue.h"
#include "links/LinkLookup.h"
#include "support/FakeEsi.h"
#include "support/NoProxyEnvironment.h"
#include "support/Tinyproxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace vrk::test {
namespace {

// Registered while globals are initialised, hence before the tests run. GoogleTest takes ownership
// of the environment and deletes it, so it must not be deleted here; the pointer exists only to
// make the call happen.
[[maybe_unused]] const auto* const kNoProxy =
    ::testing::AddGlobalTestEnvironment(new NoProxyEnvironment);

// The identity for which the look-ups decide between kill and loss. The kinds expected in the
// tests below hold for this corporation only.
const TIdentity kPlayer{FakeEsi::kPlayerCorporation, "", ""};

// Dereferences the parsed link without a check, so the fake must produce a link that parses for
// whatever id is given. It does so for ids it has no kill for as well, which the look-up of 777
// relies on.
TKillLink LinkOf(std::uint64_t id) {
    return *ParseKillLink(FakeEsi::Link(id));
}

// GoogleTest builds a new fixture for each test, so a test starts with its own fake and its own
// limits. Within one test the limits are shared by the clients it makes, and a pause learnt by one
// look-up holds up the next.
class EsiClientTest : public ::testing::Test {
protected:
    // The address ends in a slash on purpose: EveryKindOfTheTable expects a request line with a
    // single slash before "latest", so the client has to join the parts without doubling it.
    TEsiSettings Settings() const {
        TEsiSettings s;
        s.Esi = esi_.Url() + "/";
        s.ConnectTimeout = std::chrono::seconds(5);
        s.StallTimeout = std::chrono::seconds(5);
        return s;
    }
    // Makes a client for this one call. What carries over to the next call is limit_, not the
    // client.
    TKillLinkDetails LookUp(std::uint64_t id, TEsiSettings settings) {
        return TEsiClient(std::move(settings), limit_).LookUp(LinkOf(id), kPlayer);
    }
    TKillLinkDetails LookUp(std::uint64_t id) { return LookUp(id, Settings()); }

    FakeEsi esi_;
    std::shared_ptr<TEsiLimits> limit_ = std::make_shared<TEsiLimits>();

    // Checked after each test, so the requests of look-ups that are meant to fail count as well.
    void TearDown() override { EXPECT_EQ(esi_.Unidentified(), 0u) << esi_.UnidentifiedWhy(); }
};

TEST_F(EsiClientTest, EveryKindOfTheTable) {
    struct Case {
        std::uint64_t Id;
        TKillMailKind Kind;
        std::string HistoryName;
    };
    // The history name is in lower case and carries the kill time, while the Victim field keeps
    // its capitals, as "Other Pilot" in a later test shows. The structure is listed as "astrahus"
    // in place of a pilot.
    const Case cases[] = {
        {FakeEsi::kKill, mkKill, "other pilot (2024.03.03 12:34:56)"},
        {FakeEsi::kLoss, mkLoose, "victim pilot (2024.03.04 12:34:56)"},
        {FakeEsi::kNpcLoss, mkNpcLoose, "victim pilot (2024.03.05 12:34:56)"},
        {FakeEsi::kStructure, mkKill, "astrahus (2024.03.06 12:34:56)"},
        {FakeEsi::kPod, mkKill, "other pilot (2024.03.07 12:34:56)"},
    };
    for (const Case& c : cases) {
        const TKillLinkDetails d = LookUp(c.Id);
        ASSERT_TRUE(d.Success) << c.Id << ": " << d.Error;
        EXPECT_EQ(d.Kind, c.Kind) << c.Id;
        EXPECT_EQ(d.HistoryName, c.HistoryName) << c.Id;
        EXPECT_NE(d.Summary.find("System: "), std::string::npos) << d.Summary;
    }
    // Requests of all five look-ups are kept in order, so the first two belong to kKill: index 0
    // is the GET of the killmail, index 1 the names call with its JSON body.
    const auto requests = esi_.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].RequestLine, "GET /latest/killmails/" + std::to_string(FakeEsi::kKill) +
                                           "/" + FakeEsi::HashOf(FakeEsi::kKill) + "/ HTTP/1.1");
    EXPECT_EQ(requests[0].Header("User-Agent"), EsiUserAgent(""));
    EXPECT_EQ(requests[0].Header("X-Compatibility-Date"), "2026-07-21");
    EXPECT_EQ(requests[1].Header("Content-Type"), "application/json");
    // Only the parties' ids are asked for, never item types.
    for (const auto& call : esi_.NamesCalls())
        for (const std::uint64_t id : call)
            EXPECT_GT(id, 3u);
}

TEST_F(EsiClientTest, WrongHashUnknownIdAndNoEsiFailWithTheReason) {
    TKillLink wrong = LinkOf(FakeEsi::kKill);
    // Forty characters, the length of a real hash, so the link is well formed and the refusal
    // comes from ESI as HTTP 422.
    wrong.Hash = std::string(40, 'a');
    const auto badHash = TEsiClient(Settings(), limit_).LookUp(wrong, kPlayer);
    EXPECT_FALSE(badHash.Success);
    EXPECT_EQ(badHash.Kind, mkInvalid);
    // With no answer there is neither victim nor time to build the name from, so the id stands in
    // for them.
    EXPECT_EQ(badHash.HistoryName, "kill 1001");
    EXPECT_NE(badHash.Error.find("HTTP 422: Invalid killmail_id and/or killmail_hash"),
              std::string::npos)
        << badHash.Error;

    const auto unknown = LookUp(777);
    EXPECT_NE(unknown.Error.find("HTTP 404: Killmail not found"), std::string::npos)
        << unknown.Error;

    // An address left empty and an address where nobody listens must give different reasons, since
    // the player has to do something different about each.
    TEsiSettings none = Settings();
    none.Esi.clear();
    const auto off = LookUp(FakeEsi::kKill, none);
    EXPECT_FALSE(off.Success);
    EXPECT_NE(off.Error.find("ESI address is empty"), std::string::npos) << off.Error;

    TEsiSettings closed = Settings();
    closed.Esi = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    const auto unreachable = LookUp(FakeEsi::kKill, closed);
    EXPECT_FALSE(unreachable.Success);
    EXPECT_NE(unreachable.Error.find("ESI cannot be reached"), std::string::npos)
        << unreachable.Error;
}

TEST_F(EsiClientTest, LookUpGoesThroughTheProxyWithItsLogin) {
    if (!Tinyproxy::Available())
        GTEST_SKIP() << Tinyproxy::Program << " is missing (scripts/deps installs it)";
    Tinyproxy proxy("vrkuser", "proxy-pass-4Tq");
    TEsiSettings s = Settings();
    s.Proxy = proxy.Authority();
    s.ProxyUser = "vrkuser";
    s.ProxyPassword = "proxy-pass-4Tq";
    const auto d = LookUp(FakeEsi::kLoss, s);
    ASSERT_TRUE(d.Success) << d.Error << "\n" << proxy.Log();
    EXPECT_EQ(d.Kind, mkLoose);
    // The fake sees the proxy's requests, not the program's own.
    EXPECT_EQ(esi_.Requests().size(), 2u);

    s.ProxyPassword = "wrong";
    const auto refused = LookUp(FakeEsi::kLoss, s);
    EXPECT_FALSE(refused.Success);
    EXPECT_EQ(esi_.Requests().size(), 2u) << "a refused login reaches nothing";
}

TEST_F(EsiClientTest, SlowEsiPastTheTimeOut) {
    esi_.SetDelay(std::chrono::seconds(4));
    TEsiSettings s = Settings();
    // One second against a delay of four. The five seconds of Settings() would let the answer
    // arrive in time.
    s.StallTimeout = std::chrono::seconds(1);
    const auto d = LookUp(FakeEsi::kKill, s);
    EXPECT_FALSE(d.Success);
    EXPECT_NE(d.Error.find("timed out"), std::string::npos) << d.Error;
}

TEST_F(EsiClientTest, AnswersThatCannotBeReadFailTheLookUp) {
    struct Case {
        std::string Body;
        std::string Reason;
    };
    // The bodies fail at different stages: not JSON at all, an id given as a string, a missing
    // field, 100 nested arrays where 64 are allowed, and a well-formed kill numbered 9 when 1001
    // was asked for.
    const Case cases[] = {
        {"<html>busy</html>", "no valid JSON"},
        {R"({"killmail_id":1001,"killmail_time":"2024-03-03T12:34:56Z","solar_system_id":1,)"
         R"("victim":{"ship_type_id":"587"},"attackers":[]})",
         "\"victim.ship_type_id\" is not a whole number"},
        {R"({"killmail_id":1001,"killmail_time":"2024-03-03T12:34:56Z","victim":{"ship_type_id":1},)"
         R"("attackers":[]})",
         "\"solar_system_id\" is missing"},
        {R"({"killmail_id":1001,"deep":)" + std::string(100, '[') + std::string(100, ']') + "}",
         "deeper than 64"},
        {R"({"killmail_id":9,"killmail_time":"2024-03-03T12:34:56Z","solar_system_id":1,)"
         R"("victim":{"ship_type_id":1},"attackers":[]})",
         "another kill"},
    };
    for (const Case& c : cases) {
        esi_.SetKillmailAnswer(FakeEsi::kKill, c.Body);
        const auto d = LookUp(FakeEsi::kKill);
        EXPECT_FALSE(d.Success);
        EXPECT_NE(d.Error.find(c.Reason), std::string::npos) << d.Error;
    }

    // Another kill is used because the answer for kKill is still replaced by the last body of the
    // loop.
    esi_.SetHugeKillmail(FakeEsi::kPod, 50 * 1024 * 1024);
    const auto huge = LookUp(FakeEsi::kPod);
    EXPECT_FALSE(huge.Success);
    EXPECT_NE(huge.Error.find("larger than"), std::string::npos) << huge.Error;
}

TEST_F(EsiClientTest, NamesEsiCannotGiveShowAsNumbersAndTheRestIsNamed) {
    // Two different failures. An unresolvable id makes the whole names call answer 404, which also
    // costs the other names in it, whereas an omitted one is merely absent from a good answer.
    esi_.SetUnresolvable(FakeEsi::kHunterTwo);
    esi_.OmitName(FakeEsi::kOtherCorp);
    const auto d = LookUp(FakeEsi::kKill);
    ASSERT_TRUE(d.Success) << d.Error;
    EXPECT_EQ(d.Victim, "Other Pilot");
    EXPECT_NE(d.Summary.find("Corporation: " + std::to_string(FakeEsi::kOtherCorp)),
              std::string::npos)
        << d.Summary;
    EXPECT_NE(d.Summary.find("  " + std::to_string(FakeEsi::kHunterTwo)), std::string::npos)
        << d.Summary;
    EXPECT_NE(d.Summary.find("Hunter One"), std::string::npos) << d.Summary;
    // The 404 was split in halves down to the one id.
    const auto calls = esi_.NamesCalls();
    // The refused call and its two halves already make three. The exact number depends on how many
    // ids there are and where the bad one falls, so only a lower bound is checked.
    EXPECT_GT(calls.size(), 2u);
}

TEST_F(EsiClientTest, SplittingStopsWhenFewErrorsAreLeft) {
    esi_.SetUnresolvable(FakeEsi::kHunterTwo);
    // One above the threshold, so that the first 404 reaches it: 11 errors left become 10, and
    // splitting the call further would risk more of them.
    esi_.SetErrorLimit(TEsiLimits::kFewErrorsLeft + 1, std::chrono::seconds(60));
    const auto d = LookUp(FakeEsi::kKill);
    ASSERT_TRUE(d.Success) << d.Error;
    // The first 404 leaves ten errors: no more are spent on purpose.
    EXPECT_EQ(esi_.NamesRequests(), 1u);
    // The victim's id could be resolved, but its name was in the refused call, and no halves were
    // asked for. It shows as a number, and the look-up still succeeds.
    EXPECT_NE(d.Summary.find("Victim: " + std::to_string(FakeEsi::kOtherPilot)), std::string::npos)
        << d.Summary;
}

TEST_F(EsiClientTest, ManyAttackersAreNamedInCallsOfAThousandAtMost) {
    const std::uint64_t id = esi_.AddKillWithAttackers(1200);
    const auto d = TEsiClient(Settings(), limit_).LookUp({id, FakeEsi::HashOf(id)}, kPlayer);
    ASSERT_TRUE(d.Success) << d.Error;
    EXPECT_EQ(d.Kind, mkLoose);
    const auto calls = esi_.NamesCalls();
    // The ids of 1200 attackers do not fit one call. The first is filled to the limit of 1000, and
    // the second holds the other 200 attackers plus the remaining parties, hence more than 200.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].size(), TEsiClient::kMaxNamesPerCall);
    EXPECT_GT(calls[1].size(), 200u);
}

TEST_F(EsiClientTest, ErrorLimitPausesEveryLookUpThatSharesIt) {
    esi_.Throttle(1, std::chrono::seconds(1));
    std::vector<std::chrono::seconds> pauses;
    TEsiClient client(Settings(), limit_, nullptr, [&](const TEsiWait& wait) {
        EXPECT_EQ(wait.Why, TEsiWait::ErrorLimit);
        // Rounded up because the wait is what is left of the second when the callback runs, a
        // little less than 1 s. Rounding down would record 0.
        pauses.push_back(std::chrono::ceil<std::chrono::seconds>(wait.Time));
    });
    const auto d = client.LookUp(LinkOf(FakeEsi::kLoss), kPlayer);
    ASSERT_TRUE(d.Success) << d.Error;
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0], std::chrono::seconds(1));
    // The answer of 420 and the one after the pause.
    const auto requests = esi_.Requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const RecordedRequest& r) { return r.Method == "GET"; }),
              2);
    EXPECT_EQ(esi_.KillmailRequests(), 1u);

    // Few errors left: the next look-up waits for the reset before it asks.
    limit_->Update(200, "3", "1");
    // Status 200 with 3 errors left and a reset in 1 second: a good answer is enough to cause a
    // pause once the count is low, without waiting for a 420.
    EXPECT_GT(limit_->PauseLeft().count(), 0);
    EXPECT_FALSE(limit_->CanSpendError());
    pauses.clear();
    ASSERT_TRUE(client.LookUp(LinkOf(FakeEsi::kKill), kPlayer).Success);
    EXPECT_EQ(pauses.size(), 1u);

    // A reset of days is not believed.
    limit_->Update(420, "0", "999999");
    // 999999 seconds would be more than eleven days; the pause is cut to kLongestPause, so one odd
    // header cannot stop the look-ups for that long.
    EXPECT_LE(limit_->PauseLeft(), TEsiLimits::kLongestPause);
}

TEST_F(EsiClientTest, LookUpOnAWorkerReportsOnTheOwnersThread) {
    PostQueue queue;
    std::optional<TKillLinkDetails> done;
    const auto owner = std::this_thread::get_id();
    TLinkLookup lookup(LinkOf(FakeEsi::kNpcLoss), kPlayer, Settings(), limit_,
                       {[&](const TKillLinkDetails& d) {
                            EXPECT_EQ(std::this_thread::get_id(), owner);
                            done = d;
                        },
                        {}},
                       queue.Poster());
    // The worker only puts its result into the queue. The callback runs inside RunOne, on the
    // thread that calls it, so done is still empty before this line.
    ASSERT_TRUE(queue.RunOne());
    ASSERT_TRUE(done);
    EXPECT_EQ(done->Kind, mkNpcLoose);
    EXPECT_EQ(lookup.Link().Id, FakeEsi::kNpcLoss);
}

TEST_F(EsiClientTest, CancelledMidLookUpEndsAtOnceAndReportsNothing) {
    esi_.SetDelay(std::chrono::seconds(30));
    PostQueue queue;
    bool called = false;
    const auto start = std::chrono::steady_clock::now();
    {
        TLinkLookup lookup(LinkOf(FakeEsi::kKill), kPlayer, Settings(), limit_,
                           {[&](const TKillLinkDetails&) { called = true; }, {}}, queue.Poster());
        // Waits until the request has reached the fake, so that the destructor interrupts a call
        // in progress and not one that has yet to start.
        while (esi_.Requests().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } // the window closes
    // The answer would take 30 seconds, so a destructor that waited for it would exceed these 20.
    // The wide margin keeps a slow machine from failing the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // Gives a result posted late a short time to show up; whether anything was queued does not
    // matter, only that the callback was not called.
    queue.RunOne(std::chrono::milliseconds(100));
    EXPECT_FALSE(called);

    // A result already handed over is dropped by the cancel as well.
    esi_.SetDelay({});
    TLinkLookup quick(LinkOf(FakeEsi::kKill), kPlayer, Settings(), limit_,
                      {[&](const TKillLinkDetails&) { called = true; }, {}}, queue.Poster());
    // The result is now queued but has not run, which is the moment the cancel has to cover.
    // RunOne then still finds the entry and returns true, yet the callback stays uncalled.
    ASSERT_TRUE(queue.WaitPending());
    quick.Cancel();
    EXPECT_TRUE(queue.RunOne());
    EXPECT_FALSE(called);
}

TEST(EsiUserAgent, NamesTheProgramAndWhatIsSetOfHomePageAndContact) {
    // The agent without home page or contact serves as the prefix for the cases, so no version
    // number is fixed here. When both are set, the home page comes first with a plus sign, and a
    // contact of blanks counts as none.
    const std::string program = EsiUserAgent("", "");
    ASSERT_EQ(program.rfind("Vorkal/", 0), 0u) << program;
    struct Case {
        std::string Contact;
        std::string HomePage;
        std::string After;
    };
    const Case cases[] = {
        {"", "", ""},
        {"pilot@example.org", "", " (pilot@example.org)"},
        {"", "https://vorkal.example", " (+https://vorkal.example)"},
        {"Some Pilot", "https://vorkal.example", " (+https://vorkal.example; Some Pilot)"},
        // A contact cannot end the header or add one.
        {"a\r\nX-Other: 1", "", " (aX-Other: 1)"},
        {"  ", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EsiUserAgent(c.Contact, c.HomePage), program + c.After) << c.Contact;
}

TEST(EsiLimits, A429HoldsItsGroupUntilRetryAfterAndTheErrorLimitHoldsEveryRoute) {
    using namespace std::chrono_literals;
    // The braces given to Update hold, in this order, the status, the errors left, the seconds
    // until their reset, the group, its tokens per window, the tokens left and Retry-After. An
    // empty string is a header that was not sent.
    TEsiLimits limits;
    limits.Update("killmail", {200, "100", "60", "killmail", "150/15m", "140", ""});
    limits.Update("names", {200, "100", "60", "universe", "3600/15m", "3500", ""});
    EXPECT_EQ(limits.Wait("killmail").Time, 0ms);
    limits.Update("killmail", {429, "99", "60", "killmail", "150/15m", "0", "3"});
    const TEsiWait held = limits.Wait("killmail");
    EXPECT_EQ(held.Why, TEsiWait::RateLimited);
    EXPECT_EQ(held.Group, "killmail");
    // A range, since the time left shrinks between Update and Wait: just under 3 s is expected for
    // a Retry-After of 3.
    EXPECT_GT(held.Time, 2s);
    EXPECT_LE(held.Time, 3s);
    EXPECT_EQ(limits.Wait("names").Time, 0ms) << "another group goes on";
    // Every call held by the one pause is told the same pause.
    EXPECT_EQ(limits.Wait("killmail").Pause, held.Pause);

    // Without Retry-After: a minute; a Retry-After of days: the longest window. A route whose
    // answer names no group is held alone.
    limits.Update("status", {429, "", "", "", "", "", ""});
    EXPECT_GT(limits.Wait("status").Time, 59s);
    EXPECT_EQ(limits.Wait("names").Time, 0ms);
    limits.Update("names", {429, "", "", "universe", "", "", "999999"});
    EXPECT_LE(limits.Wait("names").Time, TEsiLimits::kLongestRetryAfter);
    EXPECT_GT(limits.Wait("names").Time, 60s);

    // The error limit holds them all, whatever their group.
    TEsiLimits errors;
    errors.Update("killmail", {420, "0", "20", "killmail", "", "", ""});
    // "other" has had no answer at all, yet it is held too, because the error limit is not kept by
    // route or group.
    for (const char* route : {"killmail", "names", "other"}) {
        EXPECT_EQ(errors.Wait(route).Why, TEsiWait::ErrorLimit) << route;
        EXPECT_GT(errors.Wait(route).Time, 19s) << route;
    }
}

TEST(EsiLimits, FewTokensLeftSpaceTheCallsOfTheirGroup) {
    using namespace std::chrono_literals;
    TEsiLimits limits;
    // 150 per 15 minutes: a token comes back every 6 s, a call's two every 12 s.
    limits.Update("killmail", {200, "100", "60", "killmail", "150/15m", "100", ""});
    EXPECT_EQ(limits.Wait("killmail").Time, 0ms);
    EXPECT_EQ(limits.Wait("killmail").Time, 0ms) << "plenty left: no spacing";
    limits.Update("killmail", {200, "100", "60", "killmail", "150/15m", "30", ""});
    EXPECT_EQ(limits.Wait("killmail").Time, 0ms) << "the first call goes";
    // Wait is more than a query: the call before it was let go and took its turn, so the same
    // question now gets the spacing. 900 s for 150 tokens is 6 s a token, and two tokens a call
    // make 12 s.
    const TEsiWait next = limits.Wait("killmail");
    EXPECT_EQ(next.Why, TEsiWait::SlowDown);
    EXPECT_EQ(next.Group, "killmail");
    EXPECT_GT(next.Time, 11s);
    EXPECT_LE(next.Time, 12s);
    EXPECT_EQ(limits.Wait("names").Time, 0ms) << "other groups are not slowed";
    // Tokens back: the calls go at once again.
    limits.Update("killmail", {200, "100", "60", "killmail", "150/15m", "120", ""});
    EXPECT_EQ(limits.Wait("killmail").Time, 0ms);
    // Asked twice because a first call would go even under spacing; only the second shows that the
    // spacing has ended.
    EXPECT_EQ(limits.Wait("killmail").Time, 0ms);
}

TEST_F(EsiClientTest, A429IsWaitedOutAndTheLookUpGoesOn) {
    esi_.RateLimitAt(1, std::chrono::seconds(1));
    std::vector<TEsiWait> pauses;
    TEsiClient client(Settings(), limit_, nullptr,
                      [&](const TEsiWait& wait) { pauses.push_back(wait); });
    const auto d = client.LookUp(LinkOf(FakeEsi::kKill), kPlayer);
    ASSERT_TRUE(d.Success) << d.Error;
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0].Why, TEsiWait::RateLimited);
    EXPECT_EQ(pauses[0].Group, FakeEsi::kKillmailGroup);
    const auto arrivals = esi_.Arrivals();
    ASSERT_GE(arrivals.size(), 2u);
    EXPECT_EQ(arrivals[0].Status, 429);
    EXPECT_EQ(arrivals[1].Status, 200);
    // Measured at the fake, so it shows that the client really stayed quiet for the second and did
    // not just report a pause.
    EXPECT_GE(arrivals[1].At - arrivals[0].At, std::chrono::seconds(1));
}

TEST_F(EsiClientTest, AnEmptyBucketIsWaitedForAndTheLookUpsGoOn) {
    // Three killmail calls a second: the fourth finds the bucket empty.
    esi_.SetBucket(FakeEsi::kKillmailGroup, 6, "1s");
    std::vector<TEsiWait> pauses;
    TEsiClient client(Settings(), limit_, nullptr,
                      [&](const TEsiWait& wait) { pauses.push_back(wait); });
    // Five killmail calls at two tokens each need 10 tokens, and the bucket holds 6, so waiting
    // cannot be avoided if the look-ups follow each other quickly.
    for (const std::uint64_t id :
         {FakeEsi::kKill, FakeEsi::kLoss, FakeEsi::kNpcLoss, FakeEsi::kStructure, FakeEsi::kPod}) {
        const auto d = client.LookUp(LinkOf(id), kPlayer);
        EXPECT_TRUE(d.Success) << id << ": " << d.Error;
    }
    ASSERT_FALSE(pauses.empty());
    for (const TEsiWait& wait : pauses) {
        // Depending on timing the client may slow down beforehand or be told to wait by a 429.
        // Both are fine here; only the error limit must stay out of it.
        EXPECT_NE(wait.Why, TEsiWait::ErrorLimit);
        EXPECT_EQ(wait.Group, FakeEsi::kKillmailGroup);
    }
    for (const auto& a : esi_.Arrivals()) {
        if (a.Path.find("/universe/") != std::string::npos) {
            EXPECT_EQ(a.Status, 200) << "the names calls have no bucket here";
        }
    }
}

TEST_F(EsiClientTest, ADrippingEsiIsGivenUpAtTheLimitOfOneCall) {
    // A byte every 50 ms: the stall time-out never fires, the posts' five minutes would.
    esi_.SetDrip(std::chrono::milliseconds(50));
    TEsiSettings s = Settings();
    // Bounds the whole call, however steadily bytes arrive. The stall time-out of 5 seconds starts
    // afresh with each byte and so cannot end it.
    s.CallLimit = std::chrono::seconds(1);
    const auto start = std::chrono::steady_clock::now();
    const auto d = LookUp(FakeEsi::kKill, s);
    EXPECT_FALSE(d.Success);
    EXPECT_NE(d.Error.find("ESI did not answer within 1 second"), std::string::npos) << d.Error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    // The process-wide limit counts where the settings name none.
    SetEsiCallLimit(std::chrono::milliseconds(700));
    const auto wide = LookUp(FakeEsi::kKill);
    // Put back before the checks, because the limit belongs to the process and would otherwise
    // shorten the calls of later tests. An empty duration restores the default of 30 seconds.
    SetEsiCallLimit({});
    EXPECT_NE(wide.Error.find("within 700 milliseconds"), std::string::npos) << wide.Error;
    EXPECT_EQ(EsiCallLimit(), kEsiCallLimit);
    EXPECT_EQ(kEsiCallLimit, std::chrono::seconds(30));
}

} // namespace
} // namespace vrk::test
