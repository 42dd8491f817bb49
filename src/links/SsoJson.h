#pragma once

// What EVE's single sign-on answers, read: the metadata document, the token answer, an OAuth
// error, the JWKS and the access token (a JWT) itself. Sizes are capped before anything is
// parsed. No error text holds a token: they name fields, never the values of secrets.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrk {

// The metadata, JWKS and token answers are a few kilobytes; anything near this is not one.
inline constexpr std::size_t kMaxSsoAnswerBytes = 256 * 1024;
// EVE's access tokens are about 1.5 KB, even with every scope.
inline constexpr std::size_t kMaxJwtBytes = 16 * 1024;

// RFC 4648's URL alphabet without padding, as OAuth and JWTs use it.
std::string Base64UrlEncode(std::string_view bytes);
// Refuses padding, other characters and a length no encoding has.
std::optional<std::string> Base64UrlDecode(std::string_view text);

struct TSsoMetadata {
    std::string Issuer;
    std::string AuthorizationEndpoint;
    std::string TokenEndpoint;
    std::string JwksUri;
    std::string RevocationEndpoint; // may be empty: then sign-out only forgets the token
};
std::optional<TSsoMetadata> ReadSsoMetadata(std::string_view json, std::string* error = nullptr);

struct TTokenAnswer {
    std::string AccessToken;
    std::string RefreshToken; // empty when the answer carried none
    std::int64_t ExpiresIn = 0;
};
std::optional<TTokenAnswer> ReadTokenAnswer(std::string_view json, std::string* error = nullptr);

struct TOAuthError {
    std::string Error;       // "invalid_grant"; empty when the answer is no OAuth error
    std::string Description; // windows-1251, one line, at most 200 characters
};
TOAuthError ReadOAuthError(std::string_view json);

struct TJwk {
    std::string Kid;
    std::string Kty; // "RSA", "EC", ...
    std::string Alg; // may be empty
    // An RSA key's modulus and exponent, big-endian bytes; empty for other kinds.
    std::string N, E;
};
// The keys of a JWKS; keys of kinds other than RSA are kept without their numbers, so that a
// kid can still be told from an unknown one.
std::optional<std::vector<TJwk>> ReadJwks(std::string_view json, std::string* error = nullptr);

struct TJwt {
    // The header.
    std::string Alg, Kid;
    // The claims the sign-in reads; others are ignored.
    std::string Issuer, Subject;
    std::string Name; // windows-1251
    std::vector<std::string> Audience;
    std::vector<std::string> Scopes;
    std::optional<std::int64_t> Expires; // exp, seconds since 1970
    // What the signature covers ("header.payload" as sent) and the signature's bytes.
    std::string SigningInput;
    std::string Signature;
};
// A compact JWS of three base64url parts. The signature is not checked here.
std::optional<TJwt> ReadJwt(std::string_view token, std::string* error = nullptr);

} // namespace vrk
