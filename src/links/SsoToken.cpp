/*
 * Makes the random values a sign-in starts with and later decides whether an access token may name
 * the player's character. CheckAccessToken parses the token, insists on RS256, gets the key from
 * TJwksCache, verifies the signature and only then reads the claims. VerifyRs256 and CheckClaims
 * each do one part of that, so calling either directly skips the other's checks. Refusals come
 * back as false or an empty result with a reason, while a missing random source or digest throws.
 * The key set is the only state kept between calls, and the cache's mutex guards it.
 */
#include "links/SsoToken.h"

#include "common/Codepage.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace vrk {
namespace {

// The free function is a template argument, so the deleter holds no data and each handle stays the
// size of a raw pointer.
template <typename T, void (*Free)(T*)> struct TFree {
    void operator()(T* p) const { Free(p); }
};
using TPkey = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY, EVP_PKEY_free>>;
using TPkeyCtx = std::unique_ptr<EVP_PKEY_CTX, TFree<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using TMdCtx = std::unique_ptr<EVP_MD_CTX, TFree<EVP_MD_CTX, EVP_MD_CTX_free>>;
using TBignum = std::unique_ptr<BIGNUM, TFree<BIGNUM, BN_free>>;
using TParamBld = std::unique_ptr<OSSL_PARAM_BLD, TFree<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using TParams = std::unique_ptr<OSSL_PARAM, TFree<OSSL_PARAM, OSSL_PARAM_free>>;

// RS256 keys shorter than this are refused (RFC 7518, 3.3).
constexpr int kMinRsaBits = 2048;

std::string RandomBase64Url(std::size_t bytes) {
    std::string raw(bytes, '\0');
    // Only 1 means success. Going on after a failure would encode the zero-filled buffer, a value
    // anyone could predict.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
        ERR_clear_error();
        throw std::runtime_error("the system gives no random numbers for the sign-in");
    }
    return Base64UrlEncode(raw);
}

const unsigned char* Bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// A time whose year gmtime_r cannot represent leaves the "?" in place, so a message can still be
// built from any number in a token.
std::string UtcTime(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    char text[32] = "?";
    if (gmtime_r(&t, &tm))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// A claim's text for a message: short, one line, windows-1251 as every message.
std::string Shown(std::string_view text) {
    std::string out = Utf8ToCp1251(text.substr(0, 80));
    // The cast matters: windows-1251 letters lie above 127 and would be negative as signed char,
    // so without it they would be blanked like control characters.
    std::replace_if(
        out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 32; }, ' ');
    return "\"" + out + (text.size() > 80 ? "...\"" : "\"");
}

// T appears only in the return type and cannot be deduced, so callers name it. The reason is
// dropped when error is null.
template <typename T> std::optional<T> Failed(std::string* error, std::string reason) {
    if (error)
        *error = std::move(reason);
    return std::nullopt;
}

} // namespace

TPkce MakePkce() {
    TPkce pkce;
    pkce.Verifier = RandomBase64Url(32);
    pkce.Challenge = S256Challenge(pkce.Verifier);
    return pkce;
}

// Hashes the verifier's characters as they are sent, not the random bytes they encode; the 32-byte
// digest is then encoded in binary form, not as hex.
std::string S256Challenge(std::string_view verifier) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(verifier.data(), verifier.size(), md, &length, EVP_sha256(), nullptr) != 1) {
        ERR_clear_error();
        throw std::runtime_error("SHA-256 is not available for the sign-in");
    }
    return Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(md), length));
}

std::string MakeState() {
    return RandomBase64Url(16);
}

bool VerifyRs256(const TJwk& key, std::string_view input, std::string_view signature,
                 std::string& error) {
    // Nothing of OpenSSL's error queue may stay behind for the next TLS transfer to find.
    struct TClear {
        // Declared before the OpenSSL handles, so it is destroyed after them and also clears
        // whatever freeing them might queue.
        ~TClear() { ERR_clear_error(); }
    } clear;
    const std::string name = "the SSO's key " + Shown(key.Kid);
    if (key.Kty != "RSA" || key.N.empty() || key.E.empty()) {
        error = name + " is not an RSA key";
        return false;
    }
    // The key's N and E are taken as raw big-endian bytes, already decoded from base64url.
    TBignum n(BN_bin2bn(Bytes(key.N), static_cast<int>(key.N.size()), nullptr));
    TBignum e(BN_bin2bn(Bytes(key.E), static_cast<int>(key.E.size()), nullptr));
    TParamBld build(OSSL_PARAM_BLD_new());
    // The builder keeps only references to n and e, so both must live until
    // OSSL_PARAM_BLD_to_param has run.
    if (!n || !e || !build ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        error = name + " cannot be read";
        return false;
    }
    TParams params(OSSL_PARAM_BLD_to_param(build.get()));
    TPkeyCtx make(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* made = nullptr;
    if (!params || !make || EVP_PKEY_fromdata_init(make.get()) != 1 ||
        EVP_PKEY_fromdata(make.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        error = name + " is no valid RSA key";
        return false;
    }
    // Ownership is taken only here, after EVP_PKEY_fromdata has succeeded and filled made.
    TPkey pkey(made);
    if (EVP_PKEY_get_bits(pkey.get()) < kMinRsaBits) {
        error = name + " is shorter than " + std::to_string(kMinRsaBits) + " bits";
        return false;
    }
    TMdCtx md(EVP_MD_CTX_new());
    // This context belongs to md and is freed with it, so it gets no owner of its own.
    EVP_PKEY_CTX* verify = nullptr;
    if (!md || EVP_DigestVerifyInit(md.get(), &verify, EVP_sha256(), nullptr, pkey.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(verify, RSA_PKCS1_PADDING) != 1) {
        error = "the signature check cannot start";
        return false;
    }
    // The result is 1 for a match, 0 for a mismatch and may be negative for other errors, so a
    // plain truth test would accept an error as a match.
    if (EVP_DigestVerify(md.get(), Bytes(signature), signature.size(), Bytes(input),
                         input.size()) != 1) {
        error = "the access token's signature does not match " + name;
        return false;
    }
    return true;
}

std::optional<TSsoCharacter> CheckClaims(const TJwt& jwt, const TTokenRules& rules,
                                         std::int64_t now, std::string* error) {
    using TResult = TSsoCharacter;
    const bool eve = std::find(std::begin(kEveIssuers), std::end(kEveIssuers), jwt.Issuer) !=
                     std::end(kEveIssuers);
    // The empty test keeps a token without an issuer from matching a metadata issuer that was
    // never set.
    if (!eve && (rules.MetadataIssuer.empty() || jwt.Issuer != rules.MetadataIssuer))
        return Failed<TResult>(error, "the access token comes from another issuer (" +
                                          Shown(jwt.Issuer) + ")");
    const auto holds = [&](std::string_view audience) {
        return std::find(jwt.Audience.begin(), jwt.Audience.end(), audience) != jwt.Audience.end();
    };
    if (rules.ClientId.empty() || !holds(rules.ClientId))
        return Failed<TResult>(error, "the access token is meant for another application");
    if (!holds(kEveAudience))
        return Failed<TResult>(error, "the access token is not meant for EVE Online");
    if (!jwt.Expires)
        return Failed<TResult>(error, "the access token has no expiry");
    // With exp 1000 and a grace of 60, the token is still taken at 1059 (1000 <= 999 is false) and
    // refused at 1060.
    if (*jwt.Expires <= now - rules.Grace.count())
        return Failed<TResult>(error, "the access token expired at " + UtcTime(*jwt.Expires) +
                                          " (this computer's clock says " + UtcTime(now) + ")");
    constexpr std::string_view kPrefix = "CHARACTER:EVE:";
    const std::string_view sub = jwt.Subject;
    // A subject without the prefix gives no digits, so it is refused below together with an empty
    // number.
    const std::string_view digits =
        sub.substr(0, kPrefix.size()) == kPrefix ? sub.substr(kPrefix.size()) : std::string_view();
    TSsoCharacter character;
    // Nineteen digits reach at most 9999999999999999999, which fits in 64 unsigned bits, so the
    // sum below cannot overflow. Refusing a leading zero rules out id 0 and second spellings of
    // the same id.
    bool valid = !digits.empty() && digits.size() <= 19 && digits[0] != '0';
    for (const char c : digits) {
        valid = valid && c >= '0' && c <= '9';
        if (valid)
            character.Id = character.Id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!valid)
        return Failed<TResult>(error,
                               "the access token names no character (sub " + Shown(sub) + ")");
    if (jwt.Name.empty())
        return Failed<TResult>(error, "the access token gives no character name");
    character.Name = jwt.Name;
    character.Expires = *jwt.Expires;
    character.Scopes = jwt.Scopes;
    return character;
}

TJwksCache::TJwksCache(TFetch fetch) : fetch_(std::move(fetch)) {}

// Replaces the set only after both fetching and parsing succeed, so a failed refresh leaves the
// earlier keys usable. Find calls it with mutex_ held.
bool TJwksCache::Load(std::string& error) {
    const auto json = fetch_(error);
    if (!json)
        return false;
    auto keys = ReadJwks(*json, &error);
    if (!keys)
        return false;
    keys_ = std::move(*keys);
    loaded_ = true;
    return true;
}

// The lock is held during the fetch too: callers arriving meanwhile wait, then search the new set.
// One call fetches at most once.
std::optional<TJwk> TJwksCache::Find(const std::string& kid, std::string& error) {
    std::lock_guard lock(mutex_);
    const auto find = [&]() -> const TJwk* {
        for (const TJwk& key : keys_)
            if (key.Kid == kid)
                return &key;
        return nullptr;
    };
    const TJwk* key = loaded_ ? find() : nullptr;
    if (!key) {
        // First use, or the SSO has moved to a key it did not publish when the set was read.
        if (!Load(error))
            return std::nullopt;
        key = find();
    }
    if (!key) {
        error = "the access token names a key (kid " + Shown(kid) + ") the SSO does not publish";
        return std::nullopt;
    }
    // Returned as a copy, because a later Load replaces the vector and would leave a pointer into
    // it dangling.
    return *key;
}

std::optional<TSsoCharacter> CheckAccessToken(std::string_view token, TJwksCache& keys,
                                              const TTokenRules& rules, std::int64_t now,
                                              std::string* error) {
    std::string reason;
    const auto jwt = ReadJwt(token, &reason);
    if (!jwt)
        return Failed<TSsoCharacter>(error, reason);
    // Checked before the key lookup, so a token naming another algorithm causes no fetch, and the
    // token never chooses how it is verified.
    if (jwt->Alg != "RS256")
        return Failed<TSsoCharacter>(error, "the access token is signed with " + Shown(jwt->Alg) +
                                                ", not RS256");
    const auto key = keys.Find(jwt->Kid, reason);
    if (!key)
        return Failed<TSsoCharacter>(error, reason);
    if (!VerifyRs256(*key, jwt->SigningInput, jwt->Signature, reason))
        return Failed<TSsoCharacter>(error, reason);
    return CheckClaims(*jwt, rules, now, error);
}

} // namespace vrk
