#pragma once

// The sign-in's cryptography, all of it OpenSSL's: the PKCE verifier and its S256 challenge,
// the state, and the access token's checks (an RS256 signature against the SSO's key of its
// kid, then issuer, audience, expiry and subject).

#include "links/SsoJson.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrk {

struct TPkce {
    std::string Verifier;  // 32 random bytes, base64url: 43 characters
    std::string Challenge; // base64url of its SHA-256
};
// Throws std::runtime_error when the system gives no random bytes.
TPkce MakePkce();
std::string S256Challenge(std::string_view verifier);
// 16 random bytes, base64url.
std::string MakeState();

// The RS256 signature of input under the RSA key; false with the reason.
bool VerifyRs256(const TJwk& key, std::string_view input, std::string_view signature,
                 std::string& error);

// The issuers EVE's tokens name, besides the one the metadata document gives.
inline constexpr std::string_view kEveIssuers[] = {
    "login.eveonline.com", "https://login.eveonline.com", "https://login.eveonline.com/"};
inline constexpr std::string_view kEveAudience = "EVE Online";

struct TTokenRules {
    std::string ClientId;
    std::string MetadataIssuer; // the metadata document's issuer; may be empty
    // How far past exp a token is still taken: the clocks of SSO and player differ a little.
    std::chrono::seconds Grace{60};
};

struct TSsoCharacter {
    std::uint64_t Id = 0;
    std::string Name;         // windows-1251
    std::int64_t Expires = 0; // exp of the access token, seconds since 1970
    std::vector<std::string> Scopes;
};

// The character a token names, or why it is not taken. now: seconds since 1970.
std::optional<TSsoCharacter> CheckClaims(const TJwt& jwt, const TTokenRules& rules,
                                         std::int64_t now, std::string* error = nullptr);

// The SSO's keys, fetched when first needed and once more when a token names a kid they do
// not hold (the SSO has changed its key).
class TJwksCache {
public:
    // Fetches the key set's JSON, or returns std::nullopt with the reason.
    using TFetch = std::function<std::optional<std::string>(std::string& error)>;
    explicit TJwksCache(TFetch fetch);

    // The RSA key of kid; std::nullopt with the reason.
    std::optional<TJwk> Find(const std::string& kid, std::string& error);

private:
    bool Load(std::string& error);

    TFetch fetch_;
    std::mutex mutex_;
    bool loaded_ = false;
    std::vector<TJwk> keys_;
};

// Reads the token, finds its key and checks signature and claims.
std::optional<TSsoCharacter> CheckAccessToken(std::string_view token, TJwksCache& keys,
                                              const TTokenRules& rules, std::int64_t now,
                                              std::string* error = nullptr);

} // namespace vrk
