/*
 * Posts to the fake killboard through a real tinyproxy that asks for a login, and checks who
 * answered and whether the board was reached. The path of a post shows in two places: the Via
 * header of the request the board recorded, and the callbacks kept by the recorder. A refusal by
 * the proxy arrives as an ordinary answer page, while a proxy that cannot be reached ends in a
 * send error without an answer. Without a proxy of its own, a send takes the one named in the
 * environment. Where tinyproxy is not installed the tests are skipped.
 */
#include "PostingFixture.h"

#include "support/ConfigHome.h"
#include "support/Tinyproxy.h"

namespace vrk::test {
namespace {

using Mode = FakeKillboard::Mode;

constexpr const char* kUser = "vrkuser";
constexpr const char* kPassword = "proxy-pass-7Qx";

class ProxyTest : public PostingTest {
protected:
    void SetUp() override {
        PostingTest::SetUp();
        // The base set-up runs first, as TearDown is called even for a skipped test. The skip
        // leaves this function at once and keeps the test body from running, so no test meets an
        // empty proxy_.
        if (!Tinyproxy::Available())
            GTEST_SKIP() << Tinyproxy::Program << " is missing (scripts/deps installs it)";
        proxy_ = std::make_unique<Tinyproxy>(kUser, kPassword);
    }

    TThreadCreateParams Proxied(int item, const std::string& path, const std::string& user,
                                const std::string& password) {
        auto p = Params(item, board_.Url(path));
        p.Proxy = proxy_->Authority();
        p.UserName = user;
        p.Password = password;
        return p;
    }

    // The pointer leads into requests_, which holds the list beyond this call. The next call
    // replaces the list and with it ends the life of earlier pointers.
    const RecordedRequest* RequestTo(const std::string& path) {
        requests_ = board_.Requests();
        for (const auto& r : requests_)
            if (r.Path == path)
                return &r;
        return nullptr;
    }

    std::unique_ptr<Tinyproxy> proxy_;
    std::vector<RecordedRequest> requests_;
};

TEST_F(ProxyTest, RightLoginPostsThroughTheProxy) {
    auto p = Proxied(0, "/post", kUser, kPassword);
    p.Body = "killmail=through+the+proxy";
    Send(p);
    ASSERT_TRUE(WaitFinished(1));
    EXPECT_EQ(recorder_.Sequence(0),
              Expected(0, {"start", "log:TRY {id} 127.0.0.1", "log:DONE {id}",
                           "answer:" + board_.AnswerText(Mode::Accepted), "finish"}))
        << proxy_->Log();
    const RecordedRequest* r = RequestTo("/post");
    ASSERT_NE(r, nullptr);
    // The proxy adds Via to what it passes on, so its name there proves that the post did not go
    // to the board directly.
    EXPECT_NE(r->Header("Via").value_or("").find("tinyproxy"), std::string::npos);
    EXPECT_EQ(r->Field("killmail"), "through the proxy");
}

TEST_F(ProxyTest, WrongOrMissingLoginBringsTheProxysRefusalPage) {
    Send(Proxied(0, "/wrong", kUser, "not-the-password"));
    Send(Proxied(1, "/none", "", ""));
    ASSERT_TRUE(WaitFinished(2));
    for (int item = 0; item < 2; ++item) {
        const auto seq = recorder_.Sequence(item);
        ASSERT_EQ(seq.size(), 5u) << item;
        // The refusal is logged as done, not as an error: the exchange itself worked, and the
        // proxy's page is handed over as the answer.
        EXPECT_EQ(seq[2], Expected(item, {"log:DONE {id}"})[0]);
        EXPECT_NE(seq[3].find("tinyproxy"), std::string::npos) << seq[3];
        EXPECT_EQ(seq[3].find(board_.AnswerText(Mode::Accepted)), std::string::npos);
    }
    EXPECT_EQ(board_.RequestCount(), 0u);
}

TEST_F(ProxyTest, ProxyThatIsNotThereIsASendError) {
    auto p = Params(0, board_.Url("/p"));
    p.Proxy = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    p.UserName = kUser;
    p.Password = kPassword;
    Send(p);
    ASSERT_TRUE(WaitFinished(1));
    const auto seq = recorder_.Sequence(0);
    // One entry fewer than a post that went through, because no answer callback comes after an
    // error.
    ASSERT_EQ(seq.size(), 4u);
    // rfind with position 0 tests the beginning of the line. The text behind the number is left
    // open.
    EXPECT_EQ(seq[2].rfind(Expected(0, {"log:ERR {id} 7 "})[0], 0), 0u) << seq[2];
    EXPECT_EQ(board_.RequestCount(), 0u);
}

TEST_F(ProxyTest, SetProxyIsUsedForEveryHost) {
    // The bypass list is empty, whatever the environment says.
    ScopedEnv noProxy("no_proxy", "127.0.0.1,localhost");
    Send(Proxied(0, "/post", kUser, kPassword));
    ASSERT_TRUE(WaitFinished(1));
    const RecordedRequest* r = RequestTo("/post");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->Header("Via").has_value());
}

TEST_F(ProxyTest, WithoutProxyTheSystemSettingsDecide) {
    // p.Proxy stays empty below, so the proxy can come from this variable alone. The login is
    // still taken from the send's own UserName and Password.
    ScopedEnv httpProxy("http_proxy", ("http://" + proxy_->Authority()).c_str());
    auto p = Params(0, board_.Url("/post"));
    p.UserName = kUser;
    p.Password = kPassword;
    Send(p);
    ASSERT_TRUE(WaitFinished(1));
    const RecordedRequest* r = RequestTo("/post");
    ASSERT_NE(r, nullptr) << proxy_->Log();
    EXPECT_NE(r->Header("Via").value_or("").find("tinyproxy"), std::string::npos);
}

} // namespace
} // namespace vrk::test
