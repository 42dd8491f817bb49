// A board that answers a post with a redirect: the mail and the board's secrets go again only
// to the board's own origin, and the log says where the mail went.

#include "PostingFixture.h"

#include <algorithm>
#include <set>

namespace vrk::test {
namespace {

using Mode = FakeKillboard::Mode;

constexpr const char* kSecret = "board-secret";

class RedirectTest : public PostingTest {
protected:
    TThreadCreateParams Post(int item, const std::string& target) {
        auto p = Params(item, board_.Url(target));
        p.Header = "POST\r\nX-Board-Key: " + std::string(kSecret);
        p.Body = "killmail=x&password=" + std::string(kSecret);
        p.Secrets = {kSecret};
        return p;
    }

    FakeKillboard other_;
};

TEST_F(RedirectTest, OnlyTheBoardsOwnOriginGetsTheMailAgain) {
    const std::string accepted = board_.AnswerText(Mode::Accepted);
    const std::string secret = kSecret;
    struct Case {
        std::string Target;
        int Status;
        std::string Location;
        std::string FinalUrl;    // empty: not followed
        std::string LoggedUrl;   // as the log shows it
        std::string NextRequest; // method and target of the followed request
        bool BodyAgain;
        bool HeadersAgain; // the board's own header lines
    };
    const std::vector<Case> cases = {
        {"/s307", 307, board_.Url("/t307?key=" + secret), board_.Url("/t307?key=" + secret),
         board_.Url("/t307?key=***"), "POST /t307?key=" + secret, true, true},
        {"/s308", 308, "/t308", board_.Url("/t308"), board_.Url("/t308"), "POST /t308", true, true},
        // The open-source board answers a posted link with its kill page.
        {"/?a=post", 303, "?a=kill_detail&kll_id=7", board_.Url("/?a=kill_detail&kll_id=7"),
         board_.Url("/?a=kill_detail&kll_id=7"), "GET /?a=kill_detail&kll_id=7", false, true},
        // Another port is another origin: no second post there, and no secret in a GET.
        {"/x307", 307, other_.Url("/t"), "", other_.Url("/t"), "", false, false},
        {"/x302", 302, other_.Url("/u"), other_.Url("/u"), other_.Url("/u"), "GET /u", false,
         false},
    };
    std::set<std::string> posted;
    for (size_t i = 0; i < cases.size(); ++i) {
        board_.SetRedirect(cases[i].Target, cases[i].Status, cases[i].Location);
        posted.insert(cases[i].Target);
        Send(Post(static_cast<int>(i), cases[i].Target));
    }
    ASSERT_TRUE(WaitFinished(static_cast<int>(cases.size())));

    std::vector<RecordedRequest> followed;
    for (const auto* board : {&board_, &other_})
        for (const auto& r : board->Requests())
            if (posted.count(r.Target) == 0)
                followed.push_back(r);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.Target);
        const int item = static_cast<int>(i);
        const bool follows = !c.FinalUrl.empty();
        EXPECT_EQ(recorder_.Sequence(item),
                  Expected(item, {"start", "log:TRY {id} 127.0.0.1", "log:DONE {id}",
                                  (follows ? "log:REDIR {id} " : "log:NOREDIR {id} ") + c.LoggedUrl,
                                  "answer:" + (follows ? accepted : ""), "finish"}));
        EXPECT_EQ(recorder_.FinalUrl(item), follows ? c.FinalUrl : board_.Url(c.Target));
        if (!follows)
            continue;
        const auto it = std::find_if(followed.begin(), followed.end(), [&](const auto& r) {
            return r.Method + " " + r.Target == c.NextRequest;
        });
        ASSERT_NE(it, followed.end()) << c.NextRequest;
        EXPECT_EQ(it->Body, c.BodyAgain ? Post(0, "/").Body : "");
        EXPECT_EQ(it->Header("X-Board-Key").has_value(), c.HeadersAgain);
    }
    EXPECT_EQ(followed.size(), 4u);
    EXPECT_EQ(other_.RequestCount(), 1u) << "nothing but the GET reached the other origin";
}

} // namespace
} // namespace vrk::test
