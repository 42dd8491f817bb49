// The whole sign-in against the fake SSO over real HTTP: the test plays the browser by
// fetching the authorize address, which redirects to the real loopback listener. Refresh
// with rotation and sign-out with its revocation try, and the failures, each with its
// message and nothing stored. Tokens are kept by the sealed store in a real file.

#include "links/SignIn.h"
#include "platform/CallbackListener.h"
#include "platform/HttpTransfer.h"
#include "platform/TokenStore.h"
#include "support/ConfigHome.h"
#include "support/FakeSso.h"
#include "support/LoopbackPort.h"
#include "support/NoProxyEnvironment.h"
#include "support/SealedFile.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace vrk {
namespace {

using namespace std::chrono_literals;
using test::FakeSso;

// The variable exists only so that the registration runs during static initialization, before the
// tests start. GoogleTest owns the environment from then on and deletes it.
const auto* const kNoProxy = ::testing::AddGlobalTestEnvironment(new test::NoProxyEnvironment);

// The player's browser: fetches what the sign-in opens, on a thread of its own as a browser
// runs beside the program.
class Browser {
public:
    // Follow fetches the address the sign-in opened, Forged goes straight to the callback with a
    // state the sign-in never made, and Never only notes the address, so no callback comes.
    enum class Mode { Follow, Forged, Never };
    // A std::thread destroyed while still joinable ends the program, so the fetch is waited for
    // even when a test never asks for the page.
    ~Browser() { Join(); }
    // Runs inside the OpenBrowser hook and has to return at once: the sign-in starts waiting for
    // its callback only after the hook is done, so fetching here directly would block both sides.
    // Use one Browser for one sign-in, because assigning to a thread that is still joinable ends
    // the program.
    void Open(const std::string& url, Mode mode, const std::string& callback) {
        opened_ = true;
        url_ = url;
        if (mode == Mode::Never)
            return;
        // The strings are captured by copy, since the caller's references may be gone before the
        // thread has finished with them.
        thread_ = std::thread([this, url, mode, callback] {
            THttpRequest request;
            request.Method = "GET";
            // An attacker's page that sends the browser to the callback with a code of its own.
            request.Url = mode == Mode::Forged ? callback + "?code=forged-code&state=forged" : url;
            // In Follow mode the request goes through the redirect to the loopback listener, so
            // the body kept is the page the sign-in shows to the player.
            const THttpResult r = PerformHttp(request);
            page_ = r.Body;
            EndHttpThread();
        });
    }
    void Join() {
        if (thread_.joinable())
            thread_.join();
    }
    // Joining first puts the thread's write to page_ before this read, which is why page_ needs no
    // lock. In Never mode no thread was started and the page is empty.
    const std::string& Page() {
        Join();
        return page_;
    }
    // True in Never mode too: it tells that the sign-in asked for a browser, not that a page was
    // fetched.
    bool Opened() const { return opened_; }
    const std::string& Url() const { return url_; }

private:
    std::thread thread_;
    std::string page_;
    std::string url_;
    bool opened_ = false;
};

// Members are built in the order they are declared, and the constructor relies on it: file_ needs
// the path of folder_, and store_ needs the backend of file_. Keep that order when adding members.
class SignInTest : public ::testing::Test {
protected:
    SignInTest() : file_(folder_ / "characters"), store_(file_.Backend()) {
        // One callback address serves the whole test, so each sign-in can listen only if the one
        // before it has given the port back.
        callback_ = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/callback";
        settings_.Sso = sso_.Url();
        settings_.ClientId = FakeSso::kClientId;
        settings_.Callback = callback_;
    }

    // Runs one whole sign-in with the fixture's store behind it. Client and browser belong to the
    // caller, so a test can go on using the client or look at the browser afterwards. The limit
    // bounds the wait for the callback, and cancelled lets a test end that wait early.
    TSsoTokens SignInWith(TSsoClient& client, Browser& browser,
                          Browser::Mode mode = Browser::Mode::Follow,
                          std::chrono::milliseconds limit = 20s,
                          std::function<bool()> cancelled = {}) {
        TSignInHooks hooks;
        // Returning true reports that the browser was opened, also in Never mode, where the
        // sign-in then has to run into its limit or be cancelled.
        hooks.OpenBrowser = [&](const std::string& url, std::string&) {
            browser.Open(url, mode, callback_);
            return true;
        };
        hooks.Store = [&](const TSsoCharacter& c, const std::string& token) {
            store_.Save(c.Id, token);
        };
        hooks.Cancelled = std::move(cancelled);
        hooks.Limit = limit;
        TSsoTokens tokens = SignIn(client, {std::string(kScopeKillmails)}, hooks);
        // Both the error and the page are kept on success as well as on failure, so that a test
        // can search them for secrets at its end. Page() also joins the browser's thread, so the
        // fetch is over when this method returns.
        messages_.push_back(tokens.Error);
        messages_.push_back(browser.Page());
        return tokens;
    }
    // For tests that need only the tokens. The client is new each time, so nothing it has learned
    // from the SSO carries over to the next sign-in.
    TSsoTokens SignInOnce(Browser::Mode mode = Browser::Mode::Follow) {
        TSsoClient client(settings_);
        Browser browser;
        return SignInWith(client, browser, mode);
    }
    // The load error is dropped, as the callers only ask which token is there, if one is.
    std::optional<std::string> Stored(std::uint64_t id = FakeSso::kCharacterId) {
        std::string error;
        return store_.Load(id, error);
    }
    // No secret the SSO handed out in any text given.
    void ExpectNoSecretIn(const std::string& text, const std::string& where) {
        // The list names the texts that hold a secret, so a failure prints the name given in
        // where.
        EXPECT_EQ(sso_.WhereSecretsAre({{where, text}}), std::vector<std::string>{});
    }

    test::ScopedConfigHome config_;
    test::TempFolder folder_;
    test::SealedFile file_;
    TSealedTokenStore store_;
    FakeSso sso_;
    TSsoSettings settings_;
    std::string callback_;
    std::vector<std::string> messages_;
};

TEST_F(SignInTest, BrowserFlowEndsInACheckedTokenAndTheCharacterStored) {
    TSsoClient client(settings_);
    Browser browser;
    const TSsoTokens tokens = SignInWith(client, browser);
    ASSERT_TRUE(tokens.Ok) << tokens.Error;
    EXPECT_EQ(tokens.Character.Id, FakeSso::kCharacterId);
    EXPECT_EQ(tokens.Character.Name, FakeSso::kCharacterName);
    EXPECT_EQ(tokens.Character.Scopes, std::vector<std::string>{std::string(kScopeKillmails)});
    EXPECT_GT(tokens.Character.Expires, client.Now() + 1000);
    // The same refresh token must be in three places: the only live one at the SSO, the one
    // returned, and the one read back from the store.
    EXPECT_EQ(sso_.LiveRefreshTokens(), std::set<std::string>{tokens.RefreshToken});
    EXPECT_EQ(Stored(), tokens.RefreshToken);
    // Searching backwards from position 0 can match only at the very start, so 0 means the file
    // begins with the character's id and the "vrk1:" mark. Any other content gives npos.
    EXPECT_EQ(file_.Text().rfind(std::to_string(FakeSso::kCharacterId) + " vrk1:", 0), 0u);
    EXPECT_NE(browser.Page().find("Signed in as Victim Pilot. You can close this tab."),
              std::string::npos)
        << browser.Page();

    // What went to the SSO: a public client's PKCE request, no secret anywhere.
    const auto requests = sso_.Requests();
    std::optional<test::RecordedRequest> authorize, token;
    for (const auto& r : requests) {
        if (r.Path == "/v2/oauth/authorize")
            authorize = r;
        if (r.Path == "/v2/oauth/token")
            token = r;
    }
    // Both requests are dereferenced below, so a missing one has to stop the test here.
    ASSERT_TRUE(authorize && token);
    const auto query = test::FakeKillboard::DecodeForm(
        std::string_view(authorize->Target).substr(authorize->Target.find('?') + 1));
    // Looked up with at(), which throws for a parameter that was not sent, so a missing one fails
    // the test instead of reading as empty.
    const std::map<std::string, std::string> asked(query.begin(), query.end());
    EXPECT_EQ(asked.at("response_type"), "code");
    EXPECT_EQ(asked.at("redirect_uri"), callback_);
    EXPECT_EQ(asked.at("client_id"), FakeSso::kClientId);
    EXPECT_EQ(asked.at("scope"), kScopeKillmails);
    EXPECT_EQ(asked.at("code_challenge_method"), "S256");
    // A SHA-256 digest has 32 bytes, which is 256 bits; at six bits a character, base64url without
    // padding needs 43 characters.
    EXPECT_EQ(asked.at("code_challenge").size(), 43u);
    // Sixteen bytes in base64url without padding take 22 characters, the shortest state accepted
    // here.
    EXPECT_GE(asked.at("state").size(), 22u);
    EXPECT_FALSE(token->Header("Authorization"));
    EXPECT_EQ(token->Field("grant_type"), "authorization_code");
    EXPECT_EQ(token->Field("client_id"), FakeSso::kClientId);
    EXPECT_EQ(token->Field("code_verifier").value_or("").size(), 43u);
    EXPECT_FALSE(token->Field("client_secret"));
    // The heart of PKCE: the challenge went out with the browser, the verifier only with the token
    // request. Hashing the second must give the first, which ties the code to the program that
    // asked for it.
    EXPECT_EQ(S256Challenge(*token->Field("code_verifier")), asked.at("code_challenge"));

    // The port is free again for the next sign-in, which reads the metadata no more.
    TCallbackListener next;
    std::string error;
    EXPECT_TRUE(next.Listen(*ParseCallbackAddress(callback_), error)) << error;
}

TEST_F(SignInTest, EveryFailureEndsWithItsMessageAndNothingStored) {
    // One way for a sign-in to fail. Without a Fault the SSO behaves normally and the failure
    // comes from the browser's Mode.
    struct Case {
        const char* Name;
        std::optional<FakeSso::Fault> Fault;
        Browser::Mode Mode;
        // A part of the expected message, searched for in the returned error and, where PageTells
        // is set, in the browser's page as well.
        const char* Error;
        bool PageTells; // the browser's page tells the failure
    };
    // The cases that fail at the token exchange or the token's check also expect their message on
    // the page. The listener can therefore answer the browser only after the exchange and the
    // check, not as soon as the code arrives. Without a callback there is no request to answer, so
    // that case has no page.
    const Case cases[] = {
        {"wrong state", {}, Browser::Mode::Forged, "the state of another sign-in", true},
        {"error callback", FakeSso::Fault::AuthorizeError, Browser::Mode::Follow,
         "did not sign the character in (access_denied: The user declined the request)", true},
        {"no callback", {}, Browser::Mode::Never, "did not come back within 300 ms", false},
        {"bad signature", FakeSso::Fault::BadSignature, Browser::Mode::Follow,
         "signature does not match", true},
        {"other aud", FakeSso::Fault::OtherAudience, Browser::Mode::Follow, "another application",
         true},
        {"expired", FakeSso::Fault::Expired, Browser::Mode::Follow, "the access token expired at",
         true},
        {"unknown kid", FakeSso::Fault::UnknownKid, Browser::Mode::Follow, "does not publish",
         true},
        {"token endpoint down", FakeSso::Fault::TokenDown, Browser::Mode::Follow,
         "token service is not available (HTTP 503)", true},
        {"token endpoint unreachable", FakeSso::Fault::TokenGone, Browser::Mode::Follow,
         "token service cannot be reached", true},
        {"invalid_grant", FakeSso::Fault::InvalidGrant, Browser::Mode::Follow,
         "no longer accepts this sign-in", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // All cases share one SSO, so each fault is switched on for its own case and off again
        // straight after it.
        if (c.Fault)
            sso_.Set(*c.Fault);
        TSsoClient client(settings_);
        Browser browser;
        // Only the case without a callback is meant to reach the limit, so it gets a short one,
        // and its message repeats the 300 ms. The others get 20 s, so that a slow machine does not
        // turn them into timeouts.
        const TSsoTokens tokens =
            SignInWith(client, browser, c.Mode, c.Mode == Browser::Mode::Never ? 300ms : 20s);
        if (c.Fault)
            sso_.Set(*c.Fault, false);
        EXPECT_FALSE(tokens.Ok);
        EXPECT_NE(tokens.Error.find(c.Error), std::string::npos) << tokens.Error;
        EXPECT_TRUE(tokens.AccessToken.empty());
        EXPECT_FALSE(Stored());
        // Compares the whole file, not just this character's entry: no case may save anything, so
        // it stays empty through the loop.
        EXPECT_EQ(file_.Text(), "");
        if (c.PageTells) {
            EXPECT_NE(browser.Page().find("The sign-in failed: "), std::string::npos);
            EXPECT_NE(browser.Page().find(c.Error), std::string::npos) << browser.Page();
        }
        // The port is free again whatever happened.
        TCallbackListener next;
        std::string error;
        EXPECT_TRUE(next.Listen(*ParseCallbackAddress(callback_), error)) << error;
    }
    // Ten cases leave twenty texts here, an error and a page for each. Some of these sign-ins
    // failed after the SSO had already handed out codes or tokens.
    for (const std::string& message : messages_)
        ExpectNoSecretIn(message, message);
}

// Three sign-ins that end before any code is exchanged, which the count of token requests at the
// end confirms. Two of them must not even open the browser.
TEST_F(SignInTest, BusyPortCancelAndNoClientIdEndBeforeOrWhileTheBrowserIsAwaited) {
    {
        // Takes the callback's port for the length of this sign-in, so that its own listener
        // cannot have it.
        const int held = test::ListenOnLoopback(ParseCallbackAddress(callback_)->Port);
        ASSERT_GE(held, 0);
        TSsoClient client(settings_);
        Browser browser;
        const TSsoTokens tokens = SignInWith(client, browser);
        ::close(held);
        EXPECT_FALSE(tokens.Ok);
        EXPECT_NE(tokens.Error.find("in use by another program"), std::string::npos)
            << tokens.Error;
        EXPECT_NE(tokens.Error.find(callback_), std::string::npos) << tokens.Error;
        // The sign-in listens before it opens the browser. In the other order the player could
        // sign in and be sent back to a port that belongs to another program.
        EXPECT_FALSE(browser.Opened());
    }
    {
        // The window closed while the browser was awaited.
        TSsoClient client(settings_);
        Browser browser;
        // Cancelled turns true after 200 ms while the limit is 60 s, so it is the cancelling that
        // ends the wait and not the limit.
        const auto until = std::chrono::steady_clock::now() + 200ms;
        const TSsoTokens tokens = SignInWith(client, browser, Browser::Mode::Never, 60s, [&] {
            return std::chrono::steady_clock::now() > until;
        });
        EXPECT_FALSE(tokens.Ok);
        EXPECT_NE(tokens.Error.find("cancelled"), std::string::npos) << tokens.Error;
        EXPECT_TRUE(browser.Opened());
    }
    {
        TSsoSettings settings = settings_;
        // Only the copy loses its client id; the fixture's settings stay usable.
        settings.ClientId.clear();
        TSsoClient client(settings);
        Browser browser;
        const TSsoTokens tokens = SignInWith(client, browser);
        EXPECT_FALSE(tokens.Ok);
        // The message has to carry the callback in use and the scopes, because the player must
        // enter exactly these when registering an application.
        EXPECT_NE(tokens.Error.find("register an application at developers.eveonline.com with "
                                    "the callback " +
                                    callback_ + " and the scopes " + std::string(kScopeKillmails)),
                  std::string::npos)
            << tokens.Error;
        EXPECT_FALSE(browser.Opened());
    }
    EXPECT_FALSE(Stored());
    EXPECT_EQ(sso_.TokenRequests(), 0u);
}

// A chain of refreshes on one client, where most steps start from the token the step before has
// stored. Moving or removing a step changes which token is live for those after it.
TEST_F(SignInTest, RefreshStoresTheRotatedTokenBeforeHandingOutTheAccessToken) {
    const TSsoTokens first = SignInOnce();
    ASSERT_TRUE(first.Ok) << first.Error;

    // As after a restart: a new client, the token from the store.
    TSsoClient client(settings_);
    std::vector<std::string> rotated;
    // Refresh calls this with the new token before it returns. The SSO already accepts no other
    // token at that moment, so if the new one were not saved here, a crash would cost the player
    // the sign-in.
    const auto keep = [&](const std::string& token) {
        // The SSO has spent the old token already.
        EXPECT_EQ(sso_.LiveRefreshTokens(), std::set<std::string>{token});
        store_.Save(FakeSso::kCharacterId, token);
        rotated.push_back(token);
    };
    const TSsoTokens second = client.Refresh(*Stored(), FakeSso::kCharacterId, keep);
    ASSERT_TRUE(second.Ok) << second.Error;
    // Stops here if the token was not handed over exactly once, since rotated[0] is read below.
    ASSERT_EQ(rotated.size(), 1u);
    EXPECT_NE(second.RefreshToken, first.RefreshToken);
    EXPECT_EQ(second.RefreshToken, rotated[0]);
    EXPECT_EQ(Stored(), second.RefreshToken);
    EXPECT_NE(second.AccessToken, first.AccessToken);
    EXPECT_EQ(second.Character.Id, FakeSso::kCharacterId);
    const auto requests = sso_.Requests();
    // Searched from the end, because the first sign-in has sent a token request of its own, with a
    // code instead of a refresh token.
    const auto refresh = *std::find_if(requests.rbegin(), requests.rend(),
                                       [](const auto& r) { return r.Path == "/v2/oauth/token"; });
    EXPECT_EQ(refresh.Field("grant_type"), "refresh_token");
    EXPECT_EQ(refresh.Field("refresh_token"), first.RefreshToken);
    EXPECT_EQ(refresh.Field("client_id"), FakeSso::kClientId);
    EXPECT_FALSE(refresh.Header("Authorization"));

    // The spent token: sign in again; the stored one stays.
    const TSsoTokens spent = client.Refresh(first.RefreshToken, FakeSso::kCharacterId, keep);
    EXPECT_FALSE(spent.Ok);
    // Tells the caller that trying again with this token is no use and the player has to sign in
    // anew.
    EXPECT_TRUE(spent.SignInAgain);
    EXPECT_NE(spent.Error.find("no longer accepts this sign-in (invalid_grant"), std::string::npos)
        << spent.Error;
    EXPECT_EQ(Stored(), second.RefreshToken);
    messages_.push_back(spent.Error);

    // A new key at the SSO: fetched once more, and the refresh goes on.
    const std::size_t fetched = sso_.JwksRequests();
    sso_.RotateKey();
    const TSsoTokens third = client.Refresh(*Stored(), FakeSso::kCharacterId, keep);
    ASSERT_TRUE(third.Ok) << third.Error;
    // Exactly one more fetch: the client keeps the keys it has read and asks again only when a
    // token names a key it does not know.
    EXPECT_EQ(sso_.JwksRequests(), fetched + 1);
    EXPECT_EQ(Stored(), third.RefreshToken);

    // An access token that fails its check after the SSO rotated: the new refresh token is
    // kept all the same, for the old one is spent.
    sso_.Set(FakeSso::Fault::Expired);
    const TSsoTokens refused = client.Refresh(*Stored(), FakeSso::kCharacterId, keep);
    sso_.Set(FakeSso::Fault::Expired, false);
    EXPECT_FALSE(refused.Ok);
    EXPECT_TRUE(refused.AccessToken.empty());
    EXPECT_NE(refused.Error.find("expired"), std::string::npos) << refused.Error;
    // The check failed after the SSO had rotated, so the store must hold the token that is live
    // now, not the one this refresh was given.
    EXPECT_EQ(Stored(), *sso_.LiveRefreshTokens().begin());
    // Shows that the token kept from the refused refresh works, and leaves a fresh one in the
    // store for the next step.
    ASSERT_TRUE(client.Refresh(*Stored(), FakeSso::kCharacterId, keep).Ok);
    messages_.push_back(refused.Error);

    // A store that cannot keep the new token: no access token comes out.
    const TSsoTokens unkept =
        client.Refresh(*Stored(), FakeSso::kCharacterId,
                       [](const std::string&) { throw std::runtime_error("the disk is full"); });
    // The exception from the callback does not leave Refresh; its text becomes part of the error.
    EXPECT_FALSE(unkept.Ok);
    EXPECT_TRUE(unkept.AccessToken.empty());
    EXPECT_NE(unkept.Error.find("cannot be stored: the disk is full"), std::string::npos)
        << unkept.Error;
    messages_.push_back(unkept.Error);

    // An SSO that hands the same token back: nothing to store.
    sso_.SetRotateRefreshTokens(false);
    // Taken from the SSO and not from the store: the refresh above rotated the token but could not
    // save the new one, so the stored token is spent.
    const auto live = *sso_.LiveRefreshTokens().begin();
    // The callback must not run when the token comes back unchanged, and FAIL() reports it if it
    // does.
    const TSsoTokens same = client.Refresh(live, FakeSso::kCharacterId,
                                           [](const std::string&) { FAIL() << "stored again"; });
    ASSERT_TRUE(same.Ok) << same.Error;
    EXPECT_EQ(same.RefreshToken, live);

    // A token of another character is not taken for this one.
    const TSsoTokens other = client.Refresh(live, 2112000099, keep);
    // The id passed in is not the one the fake SSO signs in, so the refresh is refused although
    // the token itself is live.
    EXPECT_FALSE(other.Ok);
    EXPECT_NE(other.Error.find("another character"), std::string::npos) << other.Error;
    for (const std::string& message : messages_)
        ExpectNoSecretIn(message, message);
}

TEST_F(SignInTest, SignOutForgetsTheTokenFirstThenTriesTheRevocation) {
    const TSsoTokens tokens = SignInOnce();
    ASSERT_TRUE(tokens.Ok) << tokens.Error;
    TSsoClient client(settings_);

    // The callback runs inside SignOut and sees no revocation yet, which proves the order.
    // Forgetting first means that a network failure cannot leave the token on the player's disk.
    const TSignOutResult out = SignOut(client, tokens.RefreshToken, [&] {
        EXPECT_TRUE(sso_.Revoked().empty());
        store_.Remove(FakeSso::kCharacterId);
    });
    EXPECT_TRUE(out.Removed && out.Revoked) << out.Message;
    EXPECT_FALSE(Stored());
    EXPECT_EQ(sso_.Revoked(), std::vector<std::string>{tokens.RefreshToken});
    EXPECT_TRUE(sso_.LiveRefreshTokens().empty());
    // The revocation is the last thing sent, so it is the last request recorded.
    const auto revoke = sso_.Requests().back();
    EXPECT_EQ(revoke.Path, "/v2/oauth/revoke");
    EXPECT_EQ(revoke.Field("token_type_hint"), "refresh_token");
    EXPECT_EQ(revoke.Field("client_id"), FakeSso::kClientId);
    EXPECT_FALSE(revoke.Header("Authorization"));

    // A revocation that fails is only told, with where to withdraw the access by hand.
    const TSsoTokens again = SignInOnce();
    ASSERT_TRUE(again.Ok) << again.Error;
    sso_.Set(FakeSso::Fault::RevokeDown);
    const TSignOutResult failed =
        SignOut(client, again.RefreshToken, [&] { store_.Remove(FakeSso::kCharacterId); });
    // The two results are separate: the sign-out counts as done on this computer even though the
    // SSO still honours the token.
    EXPECT_TRUE(failed.Removed);
    EXPECT_FALSE(failed.Revoked);
    EXPECT_NE(failed.Message.find("HTTP 500"), std::string::npos) << failed.Message;
    EXPECT_NE(failed.Message.find(kAuthorizedApplicationsPage), std::string::npos);
    EXPECT_FALSE(Stored());
    ExpectNoSecretIn(failed.Message, "the message");

    // A store that cannot forget: nothing is sent.
    const std::size_t revoked = sso_.Revoked().size();
    // SignOut catches the exception, reports its text and stops there. Revoking anyway would leave
    // a stored token that no longer works.
    const TSignOutResult kept =
        SignOut(client, again.RefreshToken, [] { throw std::runtime_error("read-only folder"); });
    EXPECT_FALSE(kept.Removed);
    EXPECT_NE(kept.Message.find("read-only folder"), std::string::npos);
    EXPECT_EQ(sso_.Revoked().size(), revoked);
}

// Every text and file a run of sign-ins, refreshes, failures and sign-outs made, and what it
// printed, searched for every code and token the SSO handed out.
TEST_F(SignInTest, NoTokenInAnyMessageFileOrOutput) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    std::vector<std::string> texts;
    const TSsoTokens tokens = SignInOnce();
    TSsoClient client(settings_);
    const TSsoTokens refreshed =
        client.Refresh(tokens.RefreshToken, FakeSso::kCharacterId,
                       [&](const std::string& t) { store_.Save(FakeSso::kCharacterId, t); });
    const auto keep = [&](const std::string& t) { store_.Save(FakeSso::kCharacterId, t); };
    // The first token was spent by the refresh above, so this one fails and gives the text of a
    // refused refresh.
    texts.push_back(client.Refresh(tokens.RefreshToken, FakeSso::kCharacterId, keep).Error);
    for (const FakeSso::Fault fault :
         {FakeSso::Fault::BadSignature, FakeSso::Fault::Expired, FakeSso::Fault::OtherAudience}) {
        // Each fault is met twice, in a sign-in and in a refresh. The refresh fails its check but
        // still saves the rotated token, so Stored() has a live one for the next round.
        sso_.Set(fault);
        texts.push_back(SignInOnce().Error);
        texts.push_back(client.Refresh(*Stored(), FakeSso::kCharacterId, keep).Error);
        sso_.Set(fault, false);
    }
    texts.push_back(SignInOnce(Browser::Mode::Forged).Error);
    sso_.Set(FakeSso::Fault::RevokeDown);
    texts.push_back(
        SignOut(client, *Stored(), [&] { store_.Remove(FakeSso::kCharacterId); }).Message);
    // Both captures end before the first ASSERT, which could otherwise leave the test with the
    // output still held back.
    texts.push_back(::testing::internal::GetCapturedStdout());
    texts.push_back(::testing::internal::GetCapturedStderr());
    ASSERT_TRUE(tokens.Ok && refreshed.Ok);
    // Codes, access and refresh tokens of every sign-in and refresh.
    EXPECT_GE(sso_.IssuedSecrets().size(), 12u);

    // Adds the errors and browser pages that SignInWith gathered, which the list above holds only
    // in part.
    texts.insert(texts.end(), messages_.begin(), messages_.end());
    for (const std::string& text : texts)
        ExpectNoSecretIn(text, "\"" + text + "\"");
    // Walks both the folder of the token store and the configuration folder, so a file written by
    // something other than the store is searched too.
    for (const auto& root : {folder_.Path(), config_.Path()})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.is_regular_file()) {
                // Read as raw bytes, since sealed content is not text.
                std::ifstream in(entry.path(), std::ios::binary);
                std::stringstream bytes;
                // An empty file inserts nothing and leaves an empty string, which holds no secret.
                bytes << in.rdbuf();
                ExpectNoSecretIn(bytes.str(), entry.path().string());
            }
}

} // namespace
} // namespace vrk
