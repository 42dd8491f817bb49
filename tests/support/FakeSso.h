#pragma once

// EVE's single sign-on for tests, as a public client (no secret) sees it: the metadata
// document, authorize (a redirect to the redirect_uri with code and state, so a test plays
// the browser by fetching the address), token (authorization code with the PKCE S256 check,
// refresh tokens that rotate), the JWKS with an RSA key made here and an ES256 key beside it,
// and revoke. A real HTTP server on 127.0.0.1 (the fake killboard's core). The access tokens
// are RS256 JWTs with the claims the real one gives.

#include "support/FakeKillboard.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vrk::test {

class FakeSso {
public:
    static constexpr const char* kClientId = "3f1e0c5a9b7d4e21a6c8f0b2d4e6a8c0";
    static constexpr std::uint64_t kCharacterId = 2112000001;
    static constexpr const char* kCharacterName = "Victim Pilot";
    static constexpr const char* kKid = "JWT-Signature-Key";
    static constexpr const char* kEsKid = "JWT-Signature-Key-ES256";

    enum class Fault {
        BadSignature,  // the access token's signature does not match
        OtherAudience, // aud names another client
        Expired,       // exp lies ten minutes back
        UnknownKid,    // the token names a key the JWKS does not hold
        TokenDown,     // the token endpoint answers 503
        TokenGone,     // the metadata names a token endpoint where nothing listens
        InvalidGrant,  // every token request answers invalid_grant
        RevokeDown,    // the revocation answers 500
        AuthorizeError // authorize redirects with error=access_denied
    };

    FakeSso();
    ~FakeSso();
    FakeSso(const FakeSso&) = delete;
    FakeSso& operator=(const FakeSso&) = delete;

    // The sso setting and the issuer the metadata names: "http://127.0.0.1:port".
    std::string Url() const;

    void Set(Fault fault, bool on = true);
    // Who signs in at the next authorize.
    void SetCharacter(std::uint64_t id, std::string name);
    // Off: a refresh answers with the refresh token it was given.
    void SetRotateRefreshTokens(bool on);
    // A new RSA key under a new kid replaces the old one in the JWKS.
    void RotateKey();
    // The kid tokens are signed under now.
    std::string Kid() const;

    // Signs header.payload (both JSON texts) with the RSA key of Kid(): for tests of the
    // token's checks.
    std::string SignJwt(std::string_view headerJson, std::string_view payloadJson) const;
    // An access token as the token endpoint would issue it now for that character.
    std::string AccessTokenFor(std::uint64_t id, std::string_view name,
                               std::string_view scope = "esi-killmails.read_killmails.v1");
    // A working refresh token for that character and scope (space-separated), as a sign-in
    // through the browser would leave it: for tests that start signed in.
    std::string GrantRefreshToken(std::uint64_t id, std::string_view name, std::string_view scope);

    // What an access token this SSO issued stands for, as ESI would read it.
    struct AccessGrant {
        std::uint64_t Character = 0;
        std::vector<std::string> Scopes;
        long long Expires = 0; // exp, seconds since 1970
    };
    std::optional<AccessGrant> AccessTokenGrant(const std::string& token) const;
    // Seconds since 1970 for iat and exp; the system's clock when empty.
    void SetClock(std::function<long long()> clock);
    // How long access tokens live (1199 s, as EVE's do).
    void SetAccessTokenLifetime(std::chrono::seconds lifetime);

    // Every code, access token and refresh token issued so far.
    std::vector<std::string> IssuedSecrets() const;
    // Of the texts, each named by where it comes from, the names of those that hold an issued
    // secret; empty when none does.
    std::vector<std::string>
    WhereSecretsAre(const std::vector<std::pair<std::string, std::string>>& texts) const;
    // The refresh tokens that still work.
    std::set<std::string> LiveRefreshTokens() const;
    // The tokens a revocation named.
    std::vector<std::string> Revoked() const;
    std::size_t JwksRequests() const;
    std::size_t TokenRequests() const;
    std::vector<RecordedRequest> Requests() const { return server_->Requests(); }

    // An OpenSSL key pair.
    struct Key;

private:
    struct Grant {
        std::string Challenge, ClientId, Scope;
        std::uint64_t Character = 0;
        std::string Name;
    };

    void Serve(FakeKillboard::Connection& c);
    void Authorize(FakeKillboard::Connection& c);
    void Token(FakeKillboard::Connection& c);
    void Revoke(FakeKillboard::Connection& c);
    std::string Jwks() const;
    std::string Metadata() const;
    // The token answer of a grant; called with the mutex held.
    std::string IssueLocked(const Grant& grant, const std::string& oldRefresh);
    // Records what the token stands for.
    std::string JwtLocked(const Grant& grant);
    long long NowLocked() const;

    mutable std::mutex mutex_;
    std::unique_ptr<Key> rsa_;
    std::unique_ptr<Key> ec_;
    int closedPort_ = 0;
    std::string kid_ = kKid;
    int generation_ = 0;
    std::set<Fault> faults_;
    std::uint64_t character_ = kCharacterId;
    std::string name_ = kCharacterName;
    bool rotate_ = true;
    std::map<std::string, Grant> codes_;
    std::map<std::string, Grant> refresh_;
    std::vector<std::string> issued_;
    std::map<std::string, AccessGrant> access_;
    std::function<long long()> clock_;
    std::chrono::seconds lifetime_{1199};
    std::vector<std::string> revoked_;
    std::size_t jwksRequests_ = 0;
    std::size_t tokenRequests_ = 0;
    // Last, so that it stops before the rest goes.
    // Set once its threads run: they read it under the lock.
    mutable std::mutex serverMutex_;
    std::unique_ptr<FakeKillboard> server_;
};

} // namespace vrk::test
