/*
 * Plays an OAuth sign-in service on loopback: metadata, key set, authorize, token and revoke.
 * Authorize keeps a grant under a random code; Token trades the code, once its PKCE verifier fits,
 * for a signed JWT and a refresh token that carries the same grant on. Tokens are signed with the
 * RSA key that Jwks publishes under the current key id, apart from the faults a test switches on.
 * mutex_ guards the grants, keys, faults and counters, and methods ending in Locked need it held.
 * serverMutex_ covers the server pointer; where both are held, mutex_ is taken first.
 */
#include "support/FakeSso.h"

#include "common/Text.h"
#include "support/LoopbackPort.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <ctime>
#include <stdexcept>

namespace vrk::test {

// Owns the OpenSSL key. Freeing a null key does nothing, so a Key whose generation failed can be
// destroyed. A copy would free the same key twice, so it is handed around by unique_ptr.
struct FakeSso::Key {
    EVP_PKEY* Pkey = nullptr;
    ~Key() { EVP_PKEY_free(Pkey); }
};

namespace {

std::string Base64Url(std::string_view bytes) {
    // EVP_EncodeBlock writes four characters for each three bytes begun, and a terminating zero. A
    // 32-byte digest needs 4 * 11 + 1 = 45 bytes here, and is 43 characters long once its single
    // "=" is gone.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    // Drops the terminating zero; with it still at the end, the loop below would find no padding
    // to remove.
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    for (char& c : out)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

// The argument counts random bytes, not characters: 18 bytes give 24 characters and 16 give 22.
// The result holds only letters, digits, "-" and "_", so it goes into JSON and URLs without
// escaping.
std::string RandomText(std::size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("FakeSso: RAND_bytes failed");
    return Base64Url(raw);
}

// Returns the 32 raw bytes, not hexadecimal text, because a PKCE challenge is the base64url form
// of the raw digest.
std::string Sha256(std::string_view text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), md, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(md), length);
}

// OpenSSL allocates the number because bn starts as null, so it is freed here. The bytes are
// big-endian with no leading zeros, as a JWK wants an RSA modulus and exponent: 65537 is the bytes
// 1, 0, 1 and becomes "AQAB".
std::string BnParam(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1)
        throw std::runtime_error(std::string("FakeSso: no key parameter ") + name);
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(bn);
    return Base64Url(bytes);
}

std::string Sign(EVP_PKEY* key, std::string_view data) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t length = 0;
    std::string signature;
    // The first EVP_DigestSign has no buffer and only asks for the size; the second signs and sets
    // the length really used. With an RSA key, SHA-256 and the default padding this is the RS256
    // that the JWT header names, 256 bytes for a 2048-bit key.
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) == 1) {
        signature.resize(length);
        if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
            signature.clear();
        signature.resize(length);
    }
    EVP_MD_CTX_free(ctx);
    if (signature.empty())
        throw std::runtime_error("FakeSso: signing failed");
    return signature;
}

std::string StatusText(int status) {
    switch (status) {
    case 200:
        return "200 OK";
    case 302:
        return "302 Found";
    case 400:
        return "400 Bad Request";
    case 401:
        return "401 Unauthorized";
    case 404:
        return "404 Not Found";
    case 500:
        return "500 Internal Server Error";
    case 503:
        return "503 Service Unavailable";
    default:
        return std::to_string(status) + " Status";
    }
}

void Answer(FakeKillboard::Connection& c, int status, std::string_view body,
            std::string_view type = "application/json", std::string_view extra = {}) {
    c.Send("HTTP/1.1 " + StatusText(status) + "\r\nContent-Type: " + std::string(type) + "\r\n" +
           std::string(extra) + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(body));
}

// Both texts go into the JSON unescaped, so they must hold no quotes or backslashes.
void OAuthError(FakeKillboard::Connection& c, int status, std::string_view error,
                std::string_view description) {
    Answer(c, status,
           "{\"error\":\"" + std::string(error) + "\",\"error_description\":\"" +
               std::string(description) + "\"}");
}

std::unique_ptr<FakeSso::Key> NewKey(bool rsa) {
    auto key = std::make_unique<FakeSso::Key>();
    key->Pkey = rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
    if (!key->Pkey)
        throw std::runtime_error("FakeSso: cannot make a key");
    return key;
}

} // namespace

// The keys and the closed port are made in the initializer list, before the server and its threads
// exist, because the request handlers use them.
FakeSso::FakeSso() : rsa_(NewKey(true)), ec_(NewKey(false)), closedPort_(FreeLoopbackPort()) {
    auto server =
        std::make_unique<FakeKillboard>([this](FakeKillboard::Connection& c) { Serve(c); });
    // Its threads run already, and name its address in what they answer.
    std::lock_guard lock(serverMutex_);
    server_ = std::move(server);
}

FakeSso::~FakeSso() {
    server_.reset();
}

std::string FakeSso::Url() const {
    std::lock_guard lock(serverMutex_);
    return server_->Url("");
}

// Faults are independent and can be on together; where two affect one request, the order of the
// tests in the handler decides which one shows.
void FakeSso::Set(Fault fault, bool on) {
    std::lock_guard lock(mutex_);
    if (on)
        faults_.insert(fault);
    else
        faults_.erase(fault);
}

void FakeSso::SetCharacter(std::uint64_t id, std::string name) {
    std::lock_guard lock(mutex_);
    character_ = id;
    name_ = std::move(name);
}

void FakeSso::SetRotateRefreshTokens(bool on) {
    std::lock_guard lock(mutex_);
    rotate_ = on;
}

// The key is generated before the lock is taken, so requests do not wait for it. Key and id then
// change under one lock, and no token or key set can pair the old id with the new key. Tokens
// signed earlier no longer match the published set, while codes and refresh tokens stay usable.
void FakeSso::RotateKey() {
    auto key = NewKey(true);
    std::lock_guard lock(mutex_);
    rsa_ = std::move(key);
    kid_ = std::string(kKid) + "-" + std::to_string(++generation_);
}

std::string FakeSso::Kid() const {
    std::lock_guard lock(mutex_);
    return kid_;
}

// Signs the two texts as they are, so a test can build a token with claims of its own. The result
// is not recorded: AccessTokenGrant does not know it, and it is not among the issued secrets.
std::string FakeSso::SignJwt(std::string_view headerJson, std::string_view payloadJson) const {
    const std::string input = Base64Url(headerJson) + "." + Base64Url(payloadJson);
    std::lock_guard lock(mutex_);
    return input + "." + Base64Url(Sign(rsa_->Pkey, input));
}

// Makes a token without the browser and code steps. The challenge stays empty, since only the
// exchange of a code reads it. The faults that change tokens apply here too.
std::string FakeSso::AccessTokenFor(std::uint64_t id, std::string_view name,
                                    std::string_view scope) {
    const Grant grant{{}, kClientId, std::string(scope), id, std::string(name)};
    std::lock_guard lock(mutex_);
    const std::string token = JwtLocked(grant);
    issued_.push_back(token);
    return token;
}

// The token is stored like one from a sign-in, so the token endpoint accepts it and revoking or
// rotating it works the same way.
std::string FakeSso::GrantRefreshToken(std::uint64_t id, std::string_view name,
                                       std::string_view scope) {
    const Grant grant{{}, kClientId, std::string(scope), id, std::string(name)};
    std::lock_guard lock(mutex_);
    const std::string refresh = RandomText(18);
    refresh_[refresh] = grant;
    issued_.push_back(refresh);
    return refresh;
}

// An expired token is still found; the caller has to compare Expires with its own time.
std::optional<FakeSso::AccessGrant> FakeSso::AccessTokenGrant(const std::string& token) const {
    std::lock_guard lock(mutex_);
    const auto it = access_.find(token);
    if (it == access_.end())
        return std::nullopt;
    return it->second;
}

void FakeSso::SetClock(std::function<long long()> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

void FakeSso::SetAccessTokenLifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(mutex_);
    lifetime_ = lifetime;
}

// A test's clock is called with mutex_ held, so it must not call back into methods that take that
// lock. It gives seconds since the epoch, as the JWT times need.
long long FakeSso::NowLocked() const {
    return clock_ ? clock_() : static_cast<long long>(std::time(nullptr));
}

std::string FakeSso::JwtLocked(const Grant& grant) {
    const bool unknownKid = faults_.count(Fault::UnknownKid) > 0;
    // The token is still signed with the current key; just the id it names is absent from the key
    // set.
    const std::string kid = unknownKid ? kid_ + "-retired" : kid_;
    const std::string header = R"({"alg":"RS256","kid":")" + kid + R"(","typ":"JWT"})";
    const long long now = NowLocked();
    // With a clock of 10000 and a lifetime of 300 the token ends at 10300, or at 9400 under the
    // fault. The expires_in of the token answer keeps the normal lifetime in both cases.
    const long long exp = faults_.count(Fault::Expired) ? now - 600 : now + lifetime_.count();
    const std::string audience =
        faults_.count(Fault::OtherAudience) ? "another-application" : grant.ClientId;
    std::string scopes;
    // Splits the scope at spaces into quoted JSON strings: "a b" becomes "a","b". A double space
    // gives an empty piece, which is skipped, and min turns a search without result into the end
    // of the text.
    for (std::size_t at = 0; at < grant.Scope.size();) {
        const std::size_t end = std::min(grant.Scope.find(' ', at), grant.Scope.size());
        if (end > at)
            scopes += (scopes.empty() ? "\"" : ",\"") + grant.Scope.substr(at, end - at) + "\"";
        at = end + 1;
    }
    // The random jti makes two tokens for one grant differ even within the same second, so each
    // has its own entry in access_. The name goes in unescaped and must hold no quotes. Url takes
    // serverMutex_ while mutex_ is held, and gives the same issuer as the metadata.
    const std::string payload =
        R"({"scp":[)" + scopes + R"(],"jti":")" + RandomText(12) + R"(","kid":")" + kid +
        R"(","sub":"CHARACTER:EVE:)" + std::to_string(grant.Character) + R"(","azp":")" +
        grant.ClientId + R"(","tenant":"tranquility","tier":"live","region":"world","aud":[")" +
        audience + R"(","EVE Online"],"name":")" + grant.Name + R"(","owner":")" + RandomText(9) +
        R"(","exp":)" + std::to_string(exp) + R"(,"iat":)" + std::to_string(now) + R"(,"iss":")" +
        Url() + R"("})";
    const std::string input = Base64Url(header) + "." + Base64Url(payload);
    std::string signature = Sign(rsa_->Pkey, input);
    // Flips one bit in the middle of the raw signature, before encoding. Length and alphabet stay
    // right, so the token still parses and fails only when the signature is verified.
    if (faults_.count(Fault::BadSignature))
        signature[signature.size() / 2] ^= 0x20;
    std::string token = input + "." + Base64Url(signature);
    // Recorded under the finished token, with faults or without, and with the same expiry as the
    // token itself.
    AccessGrant& recorded = access_[token];
    recorded.Character = grant.Character;
    recorded.Expires = exp;
    for (std::size_t at = 0; at < grant.Scope.size();) {
        const std::size_t end = std::min(grant.Scope.find(' ', at), grant.Scope.size());
        if (end > at)
            recorded.Scopes.push_back(grant.Scope.substr(at, end - at));
        at = end + 1;
    }
    return token;
}

std::vector<std::string> FakeSso::IssuedSecrets() const {
    std::lock_guard lock(mutex_);
    return issued_;
}

// Gives the name of a text once for each issued secret found in it, so a name can repeat; an empty
// result means that no code or token turned up. The search works on a copy of the secrets and
// holds no lock.
std::vector<std::string>
FakeSso::WhereSecretsAre(const std::vector<std::pair<std::string, std::string>>& texts) const {
    std::vector<std::string> where;
    for (const std::string& secret : IssuedSecrets())
        for (const auto& [name, text] : texts)
            if (text.find(secret) != std::string::npos)
                where.push_back(name);
    return where;
}

std::set<std::string> FakeSso::LiveRefreshTokens() const {
    std::lock_guard lock(mutex_);
    std::set<std::string> live;
    for (const auto& [token, grant] : refresh_)
        live.insert(token);
    return live;
}

std::vector<std::string> FakeSso::Revoked() const {
    std::lock_guard lock(mutex_);
    return revoked_;
}

std::size_t FakeSso::JwksRequests() const {
    std::lock_guard lock(mutex_);
    return jwksRequests_;
}

std::size_t FakeSso::TokenRequests() const {
    std::lock_guard lock(mutex_);
    return tokenRequests_;
}

// Under TokenGone just the token endpoint moves to the closed port; the other addresses stay with
// this server, so a client can still fetch the keys and open the authorize page.
std::string FakeSso::Metadata() const {
    const std::string base = Url();
    bool gone;
    {
        std::lock_guard lock(mutex_);
        gone = faults_.count(Fault::TokenGone) > 0;
    }
    return R"({"issuer":")" + base + R"(","authorization_endpoint":")" + base +
           R"(/v2/oauth/authorize","token_endpoint":")" +
           (gone ? "http://127.0.0.1:" + std::to_string(closedPort_) : base) +
           R"(/v2/oauth/token","response_types_supported":["code","token"],"jwks_uri":")" + base +
           R"(/oauth/jwks","revocation_endpoint":")" + base +
           R"(/v2/oauth/revoke","revocation_endpoint_auth_methods_supported":["client_secret_basic","client_secret_post","client_secret_jwt"],)"
           R"("token_endpoint_auth_signing_alg_values_supported":["HS256"],)"
           R"("code_challenge_methods_supported":["S256"]})";
}

// One lock covers the whole answer, so the key id and the modulus belong to the same key. The
// second entry is an EC key that signs no token here: a client has to pick its key by id, not take
// whichever it finds.
std::string FakeSso::Jwks() const {
    std::lock_guard lock(mutex_);
    return R"({"keys":[{"alg":"RS256","e":")" + BnParam(rsa_->Pkey, OSSL_PKEY_PARAM_RSA_E) +
           R"(","kid":")" + kid_ + R"(","kty":"RSA","n":")" +
           BnParam(rsa_->Pkey, OSSL_PKEY_PARAM_RSA_N) +
           R"(","use":"sig"},{"alg":"ES256","crv":"P-256","kid":")" + std::string(kEsKid) +
           R"(","kty":"EC","use":"sig","x":")" + BnParam(ec_->Pkey, OSSL_PKEY_PARAM_EC_PUB_X) +
           R"(","y":")" + BnParam(ec_->Pkey, OSSL_PKEY_PARAM_EC_PUB_Y) +
           R"("}],"SkipUnresolvedJsonWebKeys":true})";
}

void FakeSso::Serve(FakeKillboard::Connection& c) {
    const RecordedRequest& r = c.Request();
    if (r.Method == "GET" && r.Path == "/.well-known/oauth-authorization-server")
        return Answer(c, 200, Metadata());
    if (r.Method == "GET" && r.Path == "/oauth/jwks") {
        {
            // Jwks takes mutex_ itself, so the count has a lock of its own that ends before the
            // call.
            std::lock_guard lock(mutex_);
            ++jwksRequests_;
        }
        return Answer(c, 200, Jwks());
    }
    if (r.Method == "GET" && r.Path == "/v2/oauth/authorize")
        return Authorize(c);
    if (r.Method == "POST" && r.Path == "/v2/oauth/token")
        return Token(c);
    if (r.Method == "POST" && r.Path == "/v2/oauth/revoke")
        return Revoke(c);
    Answer(c, 404, "<html><body>Not found</body></html>", "text/html");
}

void FakeSso::Authorize(FakeKillboard::Connection& c) {
    const std::string& target = c.Request().Target;
    const std::size_t q = target.find('?');
    const auto fields = FakeKillboard::DecodeForm(
        q == std::string::npos ? std::string_view() : std::string_view(target).substr(q + 1));
    // Gives the first field of that name, or an empty text when there is none, so the tests below
    // treat missing and empty alike.
    auto field = [&](std::string_view name) -> std::string {
        for (const auto& [n, v] : fields)
            if (n == name)
                return v;
        return {};
    };
    // A SHA-256 digest in base64url without padding has 43 characters, which is why a challenge of
    // another length is refused.
    const std::string redirect = field("redirect_uri"), state = field("state"),
                      challenge = field("code_challenge");
    // The real SSO shows an error page of its own for a request it cannot take.
    if (field("response_type") != "code" || field("client_id") != kClientId || redirect.empty() ||
        state.empty() || challenge.size() != 43 || field("code_challenge_method") != "S256")
        return Answer(c, 400, "<html><body>Invalid authorize request</body></html>", "text/html");

    // A redirect address that already has a query gets its fields added with "&", so its own
    // fields survive.
    const std::string join = redirect.find('?') == std::string::npos ? "?" : "&";
    std::string location;
    {
        std::lock_guard lock(mutex_);
        if (faults_.count(Fault::AuthorizeError)) {
            location = redirect + join + "error=access_denied&error_description=" +
                       UrlEncode("The user declined the request") + "&state=" + UrlEncode(state);
        } else {
            const std::string code = RandomText(16);
            // The character is copied into the grant now, so a later SetCharacter does not change
            // whom this code signs in.
            codes_[code] = {challenge, kClientId, field("scope"), character_, name_};
            issued_.push_back(code);
            location = redirect + join + "code=" + code + "&state=" + UrlEncode(state);
        }
    }
    Answer(c, 302, "", "text/html", "Location: " + location + "\r\n");
}

// An empty oldRefresh means a first sign-in, which gets a new refresh token. A refresh returns the
// same token, or with rotation erases it and issues another. The grant must not be a reference
// into refresh_, since that erase would destroy it before it is stored again.
std::string FakeSso::IssueLocked(const Grant& grant, const std::string& oldRefresh) {
    const std::string access = JwtLocked(grant);
    std::string refresh = oldRefresh;
    if (refresh.empty() || rotate_) {
        if (!refresh.empty())
            refresh_.erase(refresh);
        refresh = RandomText(18);
        refresh_[refresh] = grant;
        issued_.push_back(refresh);
    }
    issued_.push_back(access);
    return R"({"access_token":")" + access + R"(","expires_in":)" +
           std::to_string(lifetime_.count()) + R"(,"token_type":"Bearer","refresh_token":")" +
           refresh + R"("})";
}

void FakeSso::Token(FakeKillboard::Connection& c) {
    const RecordedRequest& r = c.Request();
    // Held from the lookup of a code or token until its successor is stored, so two requests
    // cannot both spend one code. It is released before each answer, so a slow client does not
    // block the others.
    std::unique_lock lock(mutex_);
    ++tokenRequests_;
    // The tests run in a fixed order and the first that fits answers: service down, client
    // authentication, client id, then the forced invalid grant. Failed requests are counted as
    // well.
    if (faults_.count(Fault::TokenDown)) {
        lock.unlock();
        return Answer(c, 503, "<html><body>Service Unavailable</body></html>", "text/html");
    }
    // A public client has no secret: a request that sends one is taken for another kind.
    if (r.Header("Authorization")) {
        lock.unlock();
        return OAuthError(c, 401, "invalid_client", "Client authentication failed");
    }
    const std::string grantType = r.Field("grant_type").value_or("");
    const std::string client = r.Field("client_id").value_or("");
    if (client != kClientId) {
        lock.unlock();
        return OAuthError(c, 400, "invalid_client", "Unknown client");
    }
    // Comes before the code or token is looked up, so neither is used up and both work again once
    // the fault is off.
    if (faults_.count(Fault::InvalidGrant)) {
        lock.unlock();
        return OAuthError(c, 400, "invalid_grant", "Invalid refresh token. Token missing/expired.");
    }
    if (grantType == "authorization_code") {
        const auto it = codes_.find(r.Field("code").value_or(""));
        if (it == codes_.end()) {
            lock.unlock();
            return OAuthError(c, 400, "invalid_grant", "Authorization code not found");
        }
        // Copied, because the erase below destroys the stored grant while its challenge is still
        // needed.
        const Grant grant = it->second;
        // A code works once, whatever happens next.
        codes_.erase(it);
        if (Base64Url(Sha256(r.Field("code_verifier").value_or(""))) != grant.Challenge) {
            lock.unlock();
            return OAuthError(c, 400, "invalid_grant", "PKCE verification failed");
        }
        const std::string body = IssueLocked(grant, {});
        lock.unlock();
        return Answer(c, 200, body);
    }
    if (grantType == "refresh_token") {
        const std::string token = r.Field("refresh_token").value_or("");
        const auto it = refresh_.find(token);
        if (it == refresh_.end()) {
            lock.unlock();
            return OAuthError(c, 400, "invalid_grant",
                              "Invalid refresh token. Token missing/expired.");
        }
        // A copy again: with rotation, IssueLocked erases the entry this iterator points to.
        const Grant grant = it->second;
        const std::string body = IssueLocked(grant, token);
        lock.unlock();
        return Answer(c, 200, body);
    }
    lock.unlock();
    OAuthError(c, 400, "unsupported_grant_type", "Unsupported grant type");
}

void FakeSso::Revoke(FakeKillboard::Connection& c) {
    const RecordedRequest& r = c.Request();
    std::unique_lock lock(mutex_);
    const std::string token = r.Field("token").value_or("");
    // Noted before the fault is tested, so Revoked also lists tokens whose revocation got a 500
    // and which are still live.
    revoked_.push_back(token);
    if (faults_.count(Fault::RevokeDown)) {
        lock.unlock();
        return Answer(c, 500, "<html><body>Internal Server Error</body></html>", "text/html");
    }
    // An unknown token or another client also gets 200, but nothing is erased. Access tokens are
    // not touched and remain in access_.
    if (r.Field("client_id").value_or("") == kClientId)
        refresh_.erase(token);
    lock.unlock();
    Answer(c, 200, "");
}

} // namespace vrk::test
