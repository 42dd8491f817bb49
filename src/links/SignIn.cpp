/*
 * Signs a character in through the SSO's OAuth code flow with PKCE, and renews, checks and revokes
 * that sign-in. SignIn listens on the callback address, opens the browser, compares the state that
 * comes back and redeems the code; RedeemCode and Refresh both use Tokens for the request and
 * Checked for the access token. Endpoints come from the metadata document, which is kept after its
 * first good read and guarded by a mutex. Failures travel as values with a message, and TWipe
 * clears the request forms when a call ends.
 */
#include "links/SignIn.h"

#include "common/Codepage.h"
#include "common/Text.h"
#include "links/EsiClient.h"
#include "platform/CallbackListener.h"
#include "platform/HttpTransfer.h"
#include "platform/SecretBox.h"

#include <ctime>
#include <exception>
#include <stdexcept>

namespace vrk {
namespace {

std::string Form(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    std::string form;
    for (const auto& [name, value] : fields)
        form += (form.empty() ? "" : "&") + std::string(name) + "=" + UrlEncode(value);
    return form;
}

// Lets the SSO's address be set with or without a closing slash, since the path appended to it
// begins with one.
std::string Base(std::string_view url) {
    std::string base(url);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

// Whatever an answer says goes into a message only without the secrets the request carried.
std::string Scrub(std::string text, const std::vector<std::string>& secrets) {
    // Secrets shorter than four characters are left alone: replacing an empty or very short text
    // would shred the message.
    for (const std::string& secret : secrets)
        if (secret.size() >= 4)
            text = ReplaceAll(text, secret, "...");
    return text;
}

std::string Fill(std::string page, std::string_view key, std::string_view value) {
    return ReplaceAll(page, key, value);
}

// Wipes the texts that held secrets when the call ends, however it ends.
class TWipe {
public:
    // Keeps pointers, so a string must be declared before its wiper: locals are destroyed in
    // reverse order, and the wipe then reaches a string that still exists.
    explicit TWipe(std::initializer_list<std::string*> texts) : texts_(texts) {}
    ~TWipe() {
        for (std::string* text : texts_)
            WipeSecret(*text);
    }
    TWipe(const TWipe&) = delete;
    TWipe& operator=(const TWipe&) = delete;

private:
    std::vector<std::string*> texts_;
};

// A request to the SSO, through the proxy and with the limits of every other transfer. A
// post is a form of a public client: no secret, so no Authorization header either.
THttpRequest SsoRequest(const TSsoSettings& settings, const char* method, const std::string& url,
                        const std::string& form) {
    THttpRequest request;
    request.Method = method;
    request.Url = url;
    request.HeaderLines = {"Accept: application/json"};
    if (request.Method == "POST")
        request.HeaderLines.push_back("Content-Type: application/x-www-form-urlencoded");
    request.Body = form;
    request.Proxy = settings.Proxy;
    request.ProxyBypass = settings.ProxyBypass;
    request.ProxyUser = settings.ProxyUser;
    request.ProxyPassword = settings.ProxyPassword;
    request.UserAgent = EsiUserAgent();
    request.ConnectTimeout = settings.ConnectTimeout;
    request.StallTimeout = settings.StallTimeout;
    // One byte more than the limit is let through, so that an answer of exactly the limit arrives
    // whole and a longer one shows by its size.
    request.MaxAnswerBytes = kMaxSsoAnswerBytes + 1;
    return request;
}

TSsoTokens Failure(std::string error, bool signInAgain = false) {
    TSsoTokens tokens;
    tokens.Error = std::move(error);
    tokens.SignInAgain = signInAgain;
    return tokens;
}

} // namespace

std::string AuthorizeUrl(const TSsoMetadata& metadata, std::string_view clientId,
                         std::string_view redirectUri, const std::vector<std::string>& scopes,
                         std::string_view challenge, std::string_view state) {
    std::string scope;
    for (const std::string& s : scopes)
        scope += (scope.empty() ? "" : " ") + s;
    const std::string& endpoint = metadata.AuthorizationEndpoint;
    return endpoint + (endpoint.find('?') == std::string::npos ? "?" : "&") +
           Form({{"response_type", "code"},
                 {"redirect_uri", redirectUri},
                 {"client_id", clientId},
                 {"scope", scope},
                 {"code_challenge", challenge},
                 {"code_challenge_method", "S256"},
                 {"state", state}});
}

std::string RegistrationHint(const TSsoSettings& settings, const std::vector<std::string>& scopes) {
    std::string scope;
    for (const std::string& s : scopes)
        scope += (scope.empty() ? "" : ", ") + s;
    return "no client id is set for the sign-in: register an application at "
           "developers.eveonline.com with the callback " +
           settings.Callback + " and the scopes " + scope + ", then enter its client id";
}

// The loader given to keys_ captures this, so it is tied to this object's address. When called, it
// asks Metadata where the key set is and then downloads it.
TSsoClient::TSsoClient(TSsoSettings settings, std::function<std::int64_t()> clock)
    : settings_(std::move(settings)), clock_(std::move(clock)),
      keys_([this](std::string& error) -> std::optional<std::string> {
          const auto metadata = Metadata(error);
          if (!metadata)
              return std::nullopt;
          return Get(metadata->JwksUri, "the SSO's key set", error);
      }) {}

std::int64_t TSsoClient::Now() const {
    return clock_ ? clock_() : static_cast<std::int64_t>(std::time(nullptr));
}

std::optional<std::string> TSsoClient::Get(const std::string& url, const char* what,
                                           std::string& error) {
    const THttpRequest request = SsoRequest(settings_, "GET", url, {});
    const THttpResult result = PerformHttp(request);
    // TooLarge is tested apart from Ok, so that an oversized answer gets its own message instead
    // of a transfer error.
    if (!result.Ok && !result.TooLarge) {
        error = std::string(what) + " cannot be read: " + result.Error;
        return std::nullopt;
    }
    if (result.TooLarge || result.Body.size() > kMaxSsoAnswerBytes) {
        error =
            std::string(what) + " is larger than " + std::to_string(kMaxSsoAnswerBytes) + " bytes";
        return std::nullopt;
    }
    if (result.Status != 200) {
        error = std::string(what) + " cannot be read: HTTP " + std::to_string(result.Status);
        return std::nullopt;
    }
    return result.Body;
}

// The lock is held through the download, so callers that arrive meanwhile wait and then find the
// document. They get a copy, which stays usable after the lock is released. A failed fetch or an
// unreadable document leaves metadata_ empty, and the next call tries again.
std::optional<TSsoMetadata> TSsoClient::Metadata(std::string& error) {
    std::lock_guard lock(mutex_);
    if (metadata_)
        return metadata_;
    const auto json = Get(Base(settings_.Sso) + "/.well-known/oauth-authorization-server",
                          "the SSO's metadata document", error);
    if (!json)
        return std::nullopt;
    metadata_ = ReadSsoMetadata(*json, &error);
    return metadata_;
}

THttpResult TSsoClient::Post(const std::string& url, const std::string& form) {
    THttpRequest request = SsoRequest(settings_, "POST", url, form);
    // The form holds a code or a refresh token: it goes to the token endpoint alone.
    request.MaxRedirects = 0;
    THttpResult result = PerformHttp(request);
    WipeSecret(request.Body);
    return result;
}

std::optional<TSsoCharacter> TSsoClient::Check(std::string_view accessToken, std::string& error) {
    // Metadata has released its lock before CheckAccessToken runs, which matters because loading
    // the key set leads back into Metadata through keys_.
    const auto metadata = Metadata(error);
    if (!metadata)
        return std::nullopt;
    TTokenRules rules;
    rules.ClientId = settings_.ClientId;
    rules.MetadataIssuer = metadata->Issuer;
    return CheckAccessToken(accessToken, keys_, rules, Now(), &error);
}

TSsoTokens TSsoClient::Tokens(const std::string& form, const std::vector<std::string>& secrets) {
    std::string error;
    const auto metadata = Metadata(error);
    if (!metadata)
        return Failure(error);
    THttpResult r = Post(metadata->TokenEndpoint, form);
    TWipe wipe{&r.Body};
    if (!r.Ok && !r.TooLarge)
        return Failure("the SSO's token service cannot be reached: " + Scrub(r.Error, secrets));
    if (r.TooLarge || r.Body.size() > kMaxSsoAnswerBytes)
        return Failure("the SSO's token answer is larger than " +
                       std::to_string(kMaxSsoAnswerBytes) + " bytes");
    // The order of the cases decides what the player is told. A dead grant comes first, whatever
    // the status, and is the one case that sets SignInAgain. After it, a status of 500 or more, or
    // a body that names no OAuth error, counts as an unavailable service: 503 without an error
    // gives "not available (HTTP 503)", while 400 with invalid_client falls through to "refused".
    if (r.Status != 200) {
        const TOAuthError e = ReadOAuthError(r.Body);
        const std::string said =
            Scrub(e.Error + (e.Description.empty() ? "" : ": " + e.Description), secrets);
        if (e.Error == "invalid_grant" ||
            e.Description.find("Token missing/expired") != std::string::npos)
            return Failure("the SSO no longer accepts this sign-in (" + said + "): sign in again",
                           true);
        if (r.Status >= 500 || e.Error.empty())
            return Failure("the SSO's token service is not available (HTTP " +
                           std::to_string(r.Status) + (e.Error.empty() ? "" : ", " + said) + ")");
        return Failure("the SSO refused the token request (HTTP " + std::to_string(r.Status) +
                       ", " + said + ")");
    }
    const auto answer = ReadTokenAnswer(r.Body, &error);
    if (!answer)
        return Failure(error);
    TSsoTokens tokens;
    tokens.Ok = true;
    tokens.AccessToken = answer->AccessToken;
    tokens.RefreshToken = answer->RefreshToken;
    return tokens;
}

// Takes the tokens over: they come back with the character read from the access token, or both are
// wiped and only the error is returned. SignInAgain stays false then, as the cause may be no more
// than metadata that could not be fetched.
TSsoTokens TSsoClient::Checked(TSsoTokens tokens) {
    std::string error;
    const auto character = Check(tokens.AccessToken, error);
    if (!character) {
        WipeSecret(tokens.AccessToken);
        WipeSecret(tokens.RefreshToken);
        return Failure(error);
    }
    tokens.Character = *character;
    return tokens;
}

TSsoTokens TSsoClient::RedeemCode(const std::string& code, const std::string& verifier) {
    // A public client has no secret to send; the verifier does that work, as the SSO compares it
    // with the challenge from the authorize address.
    std::string form = Form({{"grant_type", "authorization_code"},
                             {"code", code},
                             {"client_id", settings_.ClientId},
                             {"code_verifier", verifier}});
    TWipe wipe{&form};
    TSsoTokens tokens = Tokens(form, {code, verifier});
    return tokens.Ok ? Checked(std::move(tokens)) : tokens;
}

TSsoTokens
TSsoClient::Refresh(const std::string& refreshToken, std::uint64_t characterId,
                    const std::function<void(const std::string& rotated)>& storeRotated) {
    std::string form = Form({{"grant_type", "refresh_token"},
                             {"refresh_token", refreshToken},
                             {"client_id", settings_.ClientId}});
    TWipe wipe{&form};
    TSsoTokens tokens = Tokens(form, {refreshToken});
    if (!tokens.Ok)
        return tokens;
    // An answer without a refresh token means that the old one goes on. Filling it in makes the
    // comparison below equal, so nothing is stored and the caller still gets a token to keep.
    if (tokens.RefreshToken.empty())
        tokens.RefreshToken = refreshToken;
    // A rotated token is stored before the access token is checked: the old one may already be
    // void, and Checked wipes both tokens when, say, the metadata cannot be read. Stored
    // afterwards, the new one would be lost with such a failure.
    if (tokens.RefreshToken != refreshToken) {
        try {
            if (!storeRotated)
                throw std::runtime_error("nothing keeps it");
            storeRotated(tokens.RefreshToken);
        } catch (const std::exception& e) {
            WipeSecret(tokens.AccessToken);
            WipeSecret(tokens.RefreshToken);
            return Failure(std::string("the renewed sign-in cannot be stored: ") + e.what());
        }
    }
    tokens = Checked(std::move(tokens));
    // A token that passes the check may still name another character, whose access would then be
    // used under this one's id.
    if (tokens.Ok && tokens.Character.Id != characterId) {
        WipeSecret(tokens.AccessToken);
        WipeSecret(tokens.RefreshToken);
        return Failure("the SSO answered for another character (" +
                       std::to_string(tokens.Character.Id) + ", not " +
                       std::to_string(characterId) + ")");
    }
    return tokens;
}

// True only when the SSO answered HTTP 200; a missing endpoint, a failed transfer or another
// status gives false, with the reason in error.
bool TSsoClient::Revoke(const std::string& refreshToken, std::string& error) {
    const auto metadata = Metadata(error);
    if (!metadata)
        return false;
    if (metadata->RevocationEndpoint.empty()) {
        error = "the SSO names no revocation address";
        return false;
    }
    std::string form = Form({{"token_type_hint", "refresh_token"},
                             {"token", refreshToken},
                             {"client_id", settings_.ClientId}});
    TWipe wipe{&form};
    const THttpResult r = Post(metadata->RevocationEndpoint, form);
    if (!r.Ok) {
        error = "the SSO cannot be reached: " + Scrub(r.Error, {refreshToken});
        return false;
    }
    if (r.Status != 200) {
        const TOAuthError e = ReadOAuthError(r.Body);
        error = "the SSO answered HTTP " + std::to_string(r.Status) +
                (e.Error.empty() ? "" : " (" + Scrub(e.Error, {refreshToken}) + ")");
        return false;
    }
    return true;
}

TSsoTokens SignIn(TSsoClient& client, const std::vector<std::string>& scopes,
                  const TSignInHooks& hooks) {
    const TSsoSettings& settings = client.Settings();
    // What can fail without the browser is tried first (client id, callback address, metadata,
    // port), so that the player is not sent to a log-in that could not be completed.
    if (settings.ClientId.empty())
        return Failure(RegistrationHint(settings, scopes));
    std::string error;
    const auto address = ParseCallbackAddress(settings.Callback, &error);
    if (!address)
        return Failure(error);
    const auto metadata = client.Metadata(error);
    if (!metadata)
        return Failure(error);

    // Listening first: a browser that is quick must find the port open.
    TCallbackListener listener;
    if (!listener.Listen(*address, error))
        return Failure(error);
    // The verifier stays here and only its challenge goes into the address; RedeemCode sends the
    // verifier later, which ties the code to this sign-in. The state does the same for the
    // browser's return.
    TPkce pkce = MakePkce();
    TWipe wipeVerifier{&pkce.Verifier};
    const std::string state = MakeState();
    const std::string url = AuthorizeUrl(*metadata, settings.ClientId, settings.Callback, scopes,
                                         pkce.Challenge, state);
    if (!hooks.OpenBrowser || !hooks.OpenBrowser(url, error))
        return Failure("the browser cannot be opened for the sign-in" +
                       (error.empty() ? std::string() : ": " + error));

    TCallbackQuery query;
    if (listener.Wait(hooks.Limit, hooks.Cancelled, query, error) !=
        TCallbackListener::TEnd::Request)
        return Failure(error);
    std::string code = query.Field("code").value_or("");
    TWipe wipeCode{&code};
    // From here on a browser waits for its page, so failures go through fail, which answers it and
    // returns the same reason. The page is filled with UTF-8, while the returned message stays
    // windows-1251.
    const auto fail = [&](const std::string& reason) {
        listener.Answer("Sign-in", Fill(hooks.FailedPage, "{reason}", Cp1251ToUtf8(reason)));
        return Failure(reason);
    };
    // Another sign-in's answer, or one an attacker's page made the browser send.
    if (query.Field("state").value_or("") != state)
        return fail("the browser came back with the state of another sign-in; nothing was stored");
    // These texts come out of the callback's address, so they are cut, with limits of 64 and 200,
    // and their control characters escaped before they reach a message or the page.
    if (const auto refused = query.Field("error")) {
        std::string reason = CutForDisplay(Utf8ToCp1251(*refused), 64);
        if (const auto description = query.Field("error_description"))
            reason += ": " + CutForDisplay(Utf8ToCp1251(*description), 200);
        return fail("the SSO did not sign the character in (" + EscapeControls(reason) + ")");
    }
    if (code.empty())
        return fail("the browser came back without a code");

    TSsoTokens tokens = client.RedeemCode(code, pkce.Verifier);
    if (!tokens.Ok)
        return fail(tokens.Error);
    if (tokens.RefreshToken.empty()) {
        WipeSecret(tokens.AccessToken);
        return fail("the SSO gave no refresh token");
    }
    // Stored before the browser is answered, so that the page reports success only once Store has
    // returned. Without a Store hook the tokens simply go back to the caller.
    try {
        if (hooks.Store)
            hooks.Store(tokens.Character, tokens.RefreshToken);
    } catch (const std::exception& e) {
        WipeSecret(tokens.AccessToken);
        WipeSecret(tokens.RefreshToken);
        return fail(std::string("the sign-in cannot be stored: ") + e.what());
    }
    listener.Answer("Signed in",
                    Fill(hooks.SignedInPage, "{name}", Cp1251ToUtf8(tokens.Character.Name)));
    return tokens;
}

// The local sign-in goes first. If remove throws, the SSO is not asked and its grant stands; once
// it has succeeded, a failed revocation still leaves the character signed out here, with Removed
// true and Revoked false. refreshToken is read after remove has run, so it must not refer to a
// string that remove destroys or clears.
TSignOutResult SignOut(TSsoClient& client, const std::string& refreshToken,
                       const std::function<void()>& remove) {
    TSignOutResult result;
    try {
        if (remove)
            remove();
    } catch (const std::exception& e) {
        result.Message = std::string("the sign-in cannot be removed: ") + e.what();
        return result;
    }
    result.Removed = true;
    std::string error;
    if (refreshToken.empty() || !client.Revoke(refreshToken, error)) {
        // An empty token skips Revoke and leaves error empty, which selects "no token to revoke".
        result.Message = "signed out; the SSO did not confirm the revocation (" +
                         (error.empty() ? std::string("no token to revoke") : error) +
                         "): the application's access can be withdrawn at " +
                         std::string(kAuthorizedApplicationsPage);
        return result;
    }
    result.Revoked = true;
    result.Message = "signed out; the SSO revoked the sign-in";
    return result;
}

} // namespace vrk
