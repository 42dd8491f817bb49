#pragma once

// Signing a character in with EVE's single sign-on, as a public client: the authorization
// code with PKCE (S256) and state, the player's own browser coming back to a one-shot
// listener on the loopback, the code traded for tokens without a secret, and the access
// token checked before anything is kept. Also the refresh with rotating refresh tokens and
// sign-out's revocation try. Blocking; runs on a worker, never on the window's thread.
// No message holds a token or a code.

#include "common/SsoDefaults.h"
#include "links/SsoJson.h"
#include "links/SsoToken.h"
#include "platform/HttpTransfer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrk {

inline constexpr std::string_view kScopeKillmails = "esi-killmails.read_killmails.v1";
inline constexpr std::string_view kScopeCorporationKillmails =
    "esi-killmails.read_corporation_killmails.v1";
inline constexpr std::string_view kScopeCorporationRoles =
    "esi-characters.read_corporation_roles.v1";
// Where a player withdraws an application's access when the revocation did not go through.
inline constexpr std::string_view kAuthorizedApplicationsPage =
    "https://community.eveonline.com/support/third-party-applications/";

struct TSsoSettings {
    std::string Sso{kDefaultSso};
    std::string ClientId;
    std::string Callback{kDefaultCallback};
    // As for posts: "server:port", empty for the http_proxy/no_proxy variables.
    std::string Proxy;
    std::string ProxyBypass;
    std::string ProxyUser;
    std::string ProxyPassword;
    // Zero: the process-wide values.
    std::chrono::milliseconds ConnectTimeout{0};
    std::chrono::seconds StallTimeout{0};
};

struct TSsoTokens {
    bool Ok = false;
    // The SSO no longer takes the refresh token (invalid_grant): the character signs in again.
    bool SignInAgain = false;
    std::string Error;
    TSsoCharacter Character;
    std::string AccessToken; // kept in memory only
    std::string RefreshToken;
};

// The authorize address the browser opens.
std::string AuthorizeUrl(const TSsoMetadata& metadata, std::string_view clientId,
                         std::string_view redirectUri, const std::vector<std::string>& scopes,
                         std::string_view challenge, std::string_view state);

// What a registration of the application needs, for a player without a client id.
std::string RegistrationHint(const TSsoSettings& settings, const std::vector<std::string>& scopes);

// The SSO of a run: its metadata document is read once and its keys are cached.
class TSsoClient {
public:
    // clock: seconds since 1970; the system's clock when empty.
    explicit TSsoClient(TSsoSettings settings, std::function<std::int64_t()> clock = {});

    const TSsoSettings& Settings() const { return settings_; }
    std::int64_t Now() const;

    std::optional<TSsoMetadata> Metadata(std::string& error);
    // Trades a code (with the verifier of its challenge) for tokens and checks the access token.
    TSsoTokens RedeemCode(const std::string& code, const std::string& verifier);
    // A new access token for a stored character. A new refresh token the SSO hands out
    // replaces the old one through storeRotated (which keeps it durably, or throws) at once,
    // before the access token is checked: the old one is spent, and a check that fails (a
    // wrong clock, the key set out of reach) must not lose the sign-in. The access token
    // is returned only when checked and naming the character.
    TSsoTokens Refresh(const std::string& refreshToken, std::uint64_t characterId,
                       const std::function<void(const std::string& rotated)>& storeRotated);
    // False with the reason when the SSO did not confirm it.
    bool Revoke(const std::string& refreshToken, std::string& error);
    // The access token's checks alone.
    std::optional<TSsoCharacter> Check(std::string_view accessToken, std::string& error);

private:
    THttpResult Post(const std::string& url, const std::string& form);
    // The token endpoint's answer, read; the access token is not checked yet.
    TSsoTokens Tokens(const std::string& form, const std::vector<std::string>& secrets);
    // Checks the access token of tokens, which it wipes when it fails.
    TSsoTokens Checked(TSsoTokens tokens);
    std::optional<std::string> Get(const std::string& url, const char* what, std::string& error);

    TSsoSettings settings_;
    std::function<std::int64_t()> clock_;
    std::mutex mutex_;
    std::optional<TSsoMetadata> metadata_;
    TJwksCache keys_;
};

struct TSignInHooks {
    // Opens the address in the player's browser; false with the reason when it cannot.
    std::function<bool(const std::string& url, std::string& error)> OpenBrowser;
    // Keeps the character's refresh token durably; throws std::exception when it cannot.
    // Called only for a checked token.
    std::function<void(const TSsoCharacter& character, const std::string& refreshToken)> Store;
    // Asked about ten times a second while the browser is awaited.
    std::function<bool()> Cancelled;
    // How long the browser may take to come back.
    std::chrono::milliseconds Limit{std::chrono::minutes(5)};
    // The browser's pages, UTF-8; "{name}" and "{reason}" are filled in.
    std::string SignedInPage = "Signed in as {name}. You can close this tab.";
    std::string FailedPage = "The sign-in failed: {reason}. You can close this tab.";
};

// The whole sign-in. Ok: the character is stored and its access token checked.
TSsoTokens SignIn(TSsoClient& client, const std::vector<std::string>& scopes,
                  const TSignInHooks& hooks);

struct TSignOutResult {
    bool Removed = false; // the stored token is gone
    bool Revoked = false; // the SSO confirmed the revocation
    std::string Message;  // for the log: what happened, and where to withdraw access by hand
};
// Forgets the stored token first (remove throws when it cannot; then nothing is sent), then
// tries the revocation, whose failure is only told.
TSignOutResult SignOut(TSsoClient& client, const std::string& refreshToken,
                       const std::function<void()>& remove);

} // namespace vrk
