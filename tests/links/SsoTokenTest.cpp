// The sign-in's access token: read, signature checked against the fake SSO's real RSA key
// (fetched over HTTP), and every claim rule, with the JWKS cache's one refetch.

#include "links/SsoToken.h"
#include "links/SsoJson.h"
#include "platform/HttpTransfer.h"
#include "support/FakeSso.h"
#include "support/NoProxyEnvironment.h"

#include <gtest/gtest.h>

#include <ctime>

namespace vrk {
namespace {

using test::FakeSso;

TEST(SsoBase64Url, RoundTripsEveryLengthAndRefusesWhatIsNoEncoding) {
    std::string bytes;
    // Lengths 0 to 69 are tried, so each remainder by 3 comes up; it decides the last group, such
    // as two characters for one leftover byte.
    for (int i = 0; i < 70; ++i) {
        const std::string text = Base64UrlEncode(bytes);
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
        EXPECT_EQ(Base64UrlDecode(text), bytes);
        // The cast keeps the low eight bits: i = 0 adds 250, i = 1 adds 287 - 256 = 31. As 37 is
        // odd, the 70 bytes all differ, and bytes above 127 are among them.
        bytes += static_cast<char>(i * 37 + 250);
    }
    // Each text breaks a rule: "a" and "abcde" leave a single character, six bits, which is less
    // than a byte; "ab=" has padding; "+" and "/" belong to the standard alphabet; a blank is not
    // skipped.
    for (const char* bad : {"a", "ab=", "ab+c", "a/bc", "ab cd", "abcde"})
        EXPECT_FALSE(Base64UrlDecode(bad)) << bad;
}

TEST(SsoPkce, VerifierIsFreshAndChallengeIsItsS256) {
    // Worked out with another SHA-256 and base64 (Python's hashlib).
    EXPECT_EQ(S256Challenge("dBjftJeZ4CVP-mJ92K9CaEfW7A6T6MVbBm6fMdzGUqk"),
              "3B-mo7duNzs9aI_74qxGWSbFeJonmOEtfGOziTJ2Fws");
    const TPkce a = MakePkce(), b = MakePkce();
    // 32 bytes are 256 bits, and at six bits a character without padding that takes 43 characters.
    EXPECT_EQ(a.Verifier.size(), 43u);
    EXPECT_EQ(Base64UrlDecode(a.Verifier)->size(), 32u);
    EXPECT_EQ(a.Challenge, S256Challenge(a.Verifier));
    EXPECT_NE(a.Verifier, b.Verifier);
    EXPECT_NE(MakeState(), MakeState());
    EXPECT_GE(MakeState().size(), 22u);
}

class SsoTokenTest : public ::testing::Test {
protected:
    // The lambda keeps this and reads sso_.Url() when the cache asks for the keys, so sso_ must
    // outlive keys_. Fetching through PerformHttp lets the tests count real requests with
    // JwksRequests().
    SsoTokenTest()
        : keys_([this](std::string& error) -> std::optional<std::string> {
              THttpRequest request;
              request.Method = "GET";
              request.Url = sso_.Url() + "/oauth/jwks";
              const THttpResult r = PerformHttp(request);
              if (!r.Ok || r.Status != 200) {
                  error = "no key set";
                  return std::nullopt;
              }
              return r.Body;
          }) {
        rules_.ClientId = FakeSso::kClientId;
        rules_.MetadataIssuer = sso_.Url();
    }

    // A token of the fake's key with these claims; now is the check's clock.
    std::string Token(const std::string& claims, const std::string& header = {}) {
        // sso_.Kid() is asked at each call, so a token made after RotateKey() names the new key. A
        // header passed in replaces the default one as a whole.
        return sso_.SignJwt(header.empty()
                                ? R"({"alg":"RS256","kid":")" + sso_.Kid() + R"(","typ":"JWT"})"
                                : header,
                            claims);
    }
    // The values are raw JSON, so a text needs its own quotes and a test can pass a wrong type:
    // name "42" becomes the number 42. An empty argument leaves the claim out.
    std::string Claims(const std::string& iss, const std::string& aud, const std::string& exp,
                       const std::string& sub = R"("CHARACTER:EVE:2112000001")",
                       const std::string& name = R"("Victim Pilot")") {
        std::string json = "{";
        for (const auto& [key, value] :
             {std::pair{"iss", iss}, {"aud", aud}, {"exp", exp}, {"sub", sub}, {"name", name}})
            if (!value.empty())
                json += std::string(json.size() > 1 ? "," : "") + "\"" + key + "\":" + value;
        // The scope begins with a comma, so at least one claim must have been written before it.
        // scp is a plain text here, and the check must still give it as a list of one.
        return json + R"(,"scp":"esi-killmails.read_killmails.v1"})";
    }

    // Members are built in this order and destroyed in reverse: the proxy guard is in place before
    // the server starts, and keys_, whose fetch uses sso_, is gone before the server is.
    test::NoProxyEnvironment noProxy_;
    FakeSso sso_;
    TJwksCache keys_;
    TTokenRules rules_;
    const std::int64_t now_ = 1767000000;
};

TEST_F(SsoTokenTest, ClaimsAreTakenOnlyAsTheRulesSay) {
    const std::string iss = "\"" + sso_.Url() + "\"";
    const std::string aud = R"([")" + std::string(FakeSso::kClientId) + R"(","EVE Online"])";
    const std::string exp = std::to_string(now_ + 1199);
    struct Case {
        std::string Claims;
        const char* Error; // nullptr: taken
    };
    // Apart from the first, each row changes one claim of a good token. A client id as plain text
    // passes as the application but lacks "EVE Online", while the list with "EVE Online" alone
    // fails on the application. An exp of now - 59 plus 60 is now + 1, still ahead; now - 60 gives
    // now itself, which counts as expired. The twenty-digit character id is above the largest
    // 64-bit number, so it must be refused and not wrapped.
    const Case cases[] = {
        {Claims(iss, aud, exp), nullptr},
        {Claims(R"("login.eveonline.com")", aud, exp), nullptr},
        {Claims(R"("https://login.eveonline.com")", aud, exp), nullptr},
        {Claims(R"("https://login.eveonline.com/")", aud, exp), nullptr},
        {Claims(R"("https://login.eveonline.com.evil")", aud, exp), "another issuer"},
        {Claims(R"("http://127.0.0.1:1")", aud, exp), "another issuer"},
        {Claims("", aud, exp), "another issuer"},
        {Claims(iss, R"(["other-client","EVE Online"])", exp), "another application"},
        {Claims(iss, "\"" + std::string(FakeSso::kClientId) + "\"", exp), "not meant for EVE"},
        {Claims(iss, R"(["EVE Online"])", exp), "another application"},
        {Claims(iss, "", exp), "another application"},
        // The grace of a minute: just inside and just outside.
        {Claims(iss, aud, std::to_string(now_ - 59)), nullptr},
        {Claims(iss, aud, std::to_string(now_ - 60)), "expired"},
        {Claims(iss, aud, std::to_string(now_ - 3600)), "expired"},
        {Claims(iss, aud, ""), "no expiry"},
        {Claims(iss, aud, R"("1999999999")"), "\"exp\" is not a whole number"},
        {Claims(iss, aud, exp, R"("CORPORATION:EVE:98000001")"), "names no character"},
        {Claims(iss, aud, exp, R"("CHARACTER:EVE:")"), "names no character"},
        {Claims(iss, aud, exp, R"("CHARACTER:EVE:21120x")"), "names no character"},
        {Claims(iss, aud, exp, R"("CHARACTER:EVE:99999999999999999999")"), "names no character"},
        {Claims(iss, aud, exp, R"("CHARACTER:EVE:0")"), "names no character"},
        {Claims(iss, aud, exp, ""), "names no character"},
        {Claims(iss, aud, exp, R"("CHARACTER:EVE:2112000001")", ""), "no character name"},
        {Claims(iss, aud, exp, R"("CHARACTER:EVE:2112000001")", "42"), "\"name\""},
    };
    for (const Case& c : cases) {
        const std::string token = Token(c.Claims);
        std::string error;
        const auto character = CheckAccessToken(token, keys_, rules_, now_, &error);
        if (!c.Error) {
            ASSERT_TRUE(character) << c.Claims << ": " << error;
            EXPECT_EQ(character->Id, FakeSso::kCharacterId);
            EXPECT_EQ(character->Name, FakeSso::kCharacterName);
            EXPECT_EQ(character->Scopes,
                      std::vector<std::string>{"esi-killmails.read_killmails.v1"});
        } else {
            EXPECT_FALSE(character) << c.Claims;
            EXPECT_NE(error.find(c.Error), std::string::npos) << c.Claims << ": " << error;
            // A token is a credential, so its text must not appear in the reason.
            EXPECT_EQ(error.find(token), std::string::npos);
        }
    }
    // One key set for all of them.
    EXPECT_EQ(sso_.JwksRequests(), 1u);
}

TEST_F(SsoTokenTest, SignatureAndKeyAreCheckedBeforeAnyClaim) {
    const std::string good = Token(Claims(
        "\"" + sso_.Url() + "\"", R"([")" + std::string(FakeSso::kClientId) + R"(","EVE Online"])",
        std::to_string(now_ + 600)));
    const std::size_t dot = good.rfind('.');
    std::string flipped = good;
    // The swap is sure to change the character. It sits inside the signature, ten places after the
    // last dot, because a final base64url character can carry spare bits that no decoded byte
    // uses.
    flipped[dot + 10] = flipped[dot + 10] == 'A' ? 'B' : 'A';
    const std::string claims = good.substr(good.find('.') + 1, dot - good.find('.') - 1);
    // The signature covers the header too, so each token built here would fail the signature
    // check. That the cases expect header errors instead proves that alg and kid are judged first.
    const auto withHeader = [&](const std::string& header) {
        return Base64UrlEncode(header) + "." + claims + good.substr(dot);
    };
    struct Case {
        std::string Token;
        const char* Error;
    };
    // Size comes before structure: the oversized text has no dots, yet the reason is its size, not
    // its parts. ES256 is refused by its name before its key matters, and RS256 with the same kid
    // fails because that key is of another type.
    const Case cases[] = {
        {flipped, "signature does not match"},
        // The header says which key; one the signature was not made with fails.
        {withHeader(R"({"alg":"RS256","kid":")" + std::string(FakeSso::kEsKid) + R"("})"),
         "not an RSA key"},
        {withHeader(R"({"alg":"ES256","kid":")" + std::string(FakeSso::kEsKid) + R"("})"),
         "not RS256"},
        {withHeader(R"({"alg":"HS256","kid":")" + sso_.Kid() + R"("})"), "not RS256"},
        {withHeader(R"({"alg":"none"})"), "not RS256"},
        {withHeader(R"({"alg":"RS256","kid":"JWT-Signature-Key-gone"})"), "does not publish"},
        {good.substr(0, dot), "three parts"},
        {good + ".x", "three parts"},
        {"a.b=.c", "base64url"},
        {Base64UrlEncode("[1]") + "." + claims + good.substr(dot), "header is not an object"},
        {Base64UrlEncode("{") + "." + claims + good.substr(dot), "no valid JSON"},
        {std::string(kMaxJwtBytes + 1, 'a'), "larger than"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(CheckAccessToken(c.Token, keys_, rules_, now_, &error)) << c.Token;
        EXPECT_NE(error.find(c.Error), std::string::npos) << c.Error << ": " << error;
        EXPECT_EQ(error.find(good), std::string::npos);
    }
    std::string error;
    EXPECT_TRUE(CheckAccessToken(good, keys_, rules_, now_, &error)) << error;
}

TEST_F(SsoTokenTest, KeySetIsFetchedAgainOnceForAnUnknownKid) {
    const std::string aud = R"([")" + std::string(FakeSso::kClientId) + R"(","EVE Online"])";
    const std::string claims = Claims("\"" + sso_.Url() + "\"", aud, std::to_string(now_ + 600));
    std::string error;
    ASSERT_TRUE(CheckAccessToken(Token(claims), keys_, rules_, now_, &error)) << error;
    EXPECT_EQ(sso_.JwksRequests(), 1u);

    // The SSO moves to a new key: the cached set lacks its kid and is read again, once.
    const std::string oldToken = Token(claims);
    // oldToken has to be signed before this, as signing afterwards would use the new key and its
    // kid.
    sso_.RotateKey();
    ASSERT_TRUE(CheckAccessToken(Token(claims), keys_, rules_, now_, &error)) << error;
    EXPECT_EQ(sso_.JwksRequests(), 2u);
    ASSERT_TRUE(CheckAccessToken(Token(claims), keys_, rules_, now_, &error)) << error;
    EXPECT_EQ(sso_.JwksRequests(), 2u);

    // A kid that is not published even then: one fetch more, and a clear no.
    EXPECT_FALSE(CheckAccessToken(oldToken, keys_, rules_, now_, &error));
    EXPECT_NE(error.find("does not publish"), std::string::npos) << error;
    EXPECT_EQ(sso_.JwksRequests(), 3u);
}

TEST(SsoJson, AnswersOfTheWrongShapeAreRefusedWithTheirReason) {
    struct Case {
        const char* Json;
        const char* Error; // nullptr: read
    };
    const Case metadata[] = {
        {R"({"issuer":"x","authorization_endpoint":"a","token_endpoint":"t","jwks_uri":"j"})",
         nullptr},
        {R"({"authorization_endpoint":"a","token_endpoint":"t"})", "names no jwks_uri"},
        {R"({"authorization_endpoint":1,"token_endpoint":"t","jwks_uri":"j"})", "is not a text"},
        {"[]", "is not an object"},
        {"{", "no valid JSON"},
    };
    for (const Case& c : metadata) {
        std::string error;
        EXPECT_EQ(ReadSsoMetadata(c.Json, &error).has_value(), c.Error == nullptr) << c.Json;
        if (c.Error) {
            EXPECT_NE(error.find(c.Error), std::string::npos) << error;
        }
    }
    // expires_in and refresh_token may be missing, access_token may not. A field that is present
    // with the wrong type is refused even if it is optional, as expires_in "soon" shows.
    const Case tokens[] = {
        {R"({"access_token":"a.b.c","expires_in":1199,"refresh_token":"r"})", nullptr},
        {R"({"access_token":"a.b.c"})", nullptr},
        {R"({"refresh_token":"r"})", "no access token"},
        {R"({"access_token":"a","expires_in":"soon"})", "expires_in"},
        {R"({"access_token":["a"]})", "is not a text"},
    };
    for (const Case& c : tokens) {
        std::string error;
        EXPECT_EQ(ReadTokenAnswer(c.Json, &error).has_value(), c.Error == nullptr) << c.Json;
        if (c.Error) {
            EXPECT_NE(error.find(c.Error), std::string::npos) << error;
        }
    }
    const Case keys[] = {
        {R"({"keys":[{"kty":"EC","kid":"e","crv":"P-256"},{"kty":"RSA","kid":"r","n":"AQAB","e":"AQAB"}]})",
         nullptr},
        {R"({"keys":[{"kty":"RSA","kid":"r","n":"A=","e":"AQAB"}]})", "no valid \"n\" and \"e\""},
        {R"({"keys":[{"kty":"RSA","kid":"r","e":"AQAB"}]})", "no valid \"n\" and \"e\""},
        {R"({"keys":{}})", "no list \"keys\""},
        {R"({"keys":[1]})", "not an object"},
    };
    for (const Case& c : keys) {
        std::string error;
        EXPECT_EQ(ReadJwks(c.Json, &error).has_value(), c.Error == nullptr) << c.Json;
        if (c.Error) {
            EXPECT_NE(error.find(c.Error), std::string::npos) << error;
        }
    }
    // Forty lists inside one another are well-formed JSON, so only the limit on depth can refuse
    // them with this reason.
    const std::string deep = std::string(40, '[') + std::string(40, ']');
    std::string error;
    EXPECT_FALSE(ReadJwks(deep, &error));
    EXPECT_NE(error.find("deeper"), std::string::npos) << error;
    // Blanks alone would also fail as JSON; the expected reason shows that the size is checked
    // before parsing.
    EXPECT_FALSE(ReadTokenAnswer(std::string(kMaxSsoAnswerBytes + 1, ' '), &error));
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;

    // This reader has no failure result: a body that is not JSON gives an empty Error, as the last
    // line shows. The line break in the description becomes a blank, which keeps the message on
    // one line.
    const TOAuthError e = ReadOAuthError(
        R"({"error":"invalid_grant","error_description":"Token missing/expired.\nAgain"})");
    EXPECT_EQ(e.Error, "invalid_grant");
    EXPECT_EQ(e.Description, "Token missing/expired. Again");
    EXPECT_EQ(ReadOAuthError("<html>Bad gateway</html>").Error, "");
}

} // namespace
} // namespace vrk
