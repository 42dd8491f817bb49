/*
 * Turns the SSO's raw answers and the access token into plain structs. The JSON readers run the
 * text through Parse, which caps size and depth, and then copy fields out with TextField or
 * TextsField, so no result points into the parser's memory. The first problem ends a reader: it
 * returns nullopt with a reason through Failed, except ReadOAuthError, which returns an empty
 * result instead. ReadJwt first splits and decodes the token with Base64UrlDecode, then parses the
 * header and the claims in turn. The functions share no state.
 */
#include "links/SsoJson.h"

#include "common/Codepage.h"

#include <simdjson.h>

#include <algorithm>

namespace vrk {
namespace {

namespace dom = simdjson::dom;

constexpr std::size_t kMaxDepth = 16;
constexpr std::size_t kMaxDescription = 200;
// The index of a character is its six-bit value, so the order has to agree with Sextet: 0 is 'A',
// 26 is 'a', 52 is '0', 62 is '-' and 63 is '_'.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The six-bit value of one character, or -1 for anything outside the alphabet. That includes '=',
// '+' and '/', which is how padding and the ordinary base64 alphabet get refused.
int Sextet(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

// The document of one answer; `what` names it in the reason ("the token answer").
bool Parse(dom::parser& parser, std::string_view json, std::size_t limit, const char* what,
           dom::element& root, std::string& error) {
    if (json.size() > limit) {
        error = std::string(what) + " is larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    // Allocating by hand is what sets the depth limit; parsing straight away would use simdjson's
    // much larger default. The floor of 64 keeps the capacity above zero for an empty or tiny
    // text.
    simdjson::error_code rc = parser.allocate(std::max<std::size_t>(json.size(), 64), kMaxDepth);
    // The true lets simdjson copy the text into a padded buffer of its own, so callers may pass
    // any string_view. The root refers to memory inside the parser: it is good only while the
    // parser lives and until its next parse.
    if (rc == simdjson::SUCCESS)
        rc = parser.parse(json.data(), json.size(), true).get(root);
    if (rc == simdjson::DEPTH_ERROR)
        error = std::string(what) + " nests deeper than " + std::to_string(kMaxDepth) + " levels";
    else if (rc != simdjson::SUCCESS)
        error = std::string(what) + " is no valid JSON (" + simdjson::error_message(rc) + ")";
    return rc == simdjson::SUCCESS;
}

// The error pointer is optional for callers of the readers, so the null check sits here once and
// the readers can always build a reason.
template <typename T> std::optional<T> Failed(std::string* error, std::string reason) {
    if (error)
        *error = std::move(reason);
    return std::nullopt;
}

// A text field: false only when it is there with another type.
bool TextField(dom::object o, const char* key, std::string& out, std::string& error,
               const char* what) {
    // A missing key leaves out as it was, so a caller that needs the field must test for empty
    // itself. A JSON null is present with another type and is therefore refused.
    dom::element value;
    if (o.at_key(key).get(value) != simdjson::SUCCESS)
        return true;
    std::string_view text;
    if (value.get(text) != simdjson::SUCCESS) {
        error = std::string("the field \"") + key + "\" of " + what + " is not a text";
        return false;
    }
    out = std::string(text);
    return true;
}

// A text or an array of texts, as aud and scp may be either.
bool TextsField(dom::object o, const char* key, std::vector<std::string>& out, std::string& error) {
    // Values are appended, so "aud":"x" and "aud":["x"] both give one entry. An empty list, like a
    // missing claim, adds nothing. When an item is refused, the earlier ones stay in out, and the
    // caller has to drop the result.
    dom::element value;
    if (o.at_key(key).get(value) != simdjson::SUCCESS)
        return true;
    std::string_view text;
    if (value.get(text) == simdjson::SUCCESS) {
        out.emplace_back(text);
        return true;
    }
    dom::array items;
    if (value.get(items) == simdjson::SUCCESS) {
        for (const dom::element item : items) {
            if (item.get(text) != simdjson::SUCCESS) {
                error = std::string("the claim \"") + key + "\" holds something that is not a text";
                return false;
            }
            out.emplace_back(text);
        }
        return true;
    }
    error = std::string("the claim \"") + key + "\" is neither a text nor a list of texts";
    return false;
}

// The cast matters: where char is signed, windows-1251 letters from 128 up are negative, would
// count as below 32 and turn into spaces. The limit counts bytes, which are characters once the
// text is windows-1251.
std::string OneLine(std::string text, std::size_t limit) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 32; }, ' ');
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

} // namespace

std::string Base64UrlEncode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One byte left gives two characters and two bytes give three, the missing low bits being
    // zero. "Ma" is 0x4D 0x61, so v is 0x4D6100 and the sextets 19, 22 and 4 give "TWE".
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        if (two)
            out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
    // A single character left after the groups of four carries six bits, too few for a byte. An
    // empty text passes and decodes to an empty string, so callers that need bytes must check for
    // that.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = Sextet(c);
        if (v < 0)
            return std::nullopt;
        // bits counts the bits not yet written. For "TWE", 19 and 22 make 1238 with 12 bits;
        // shifting by 4 gives 77, 'M'. Adding 4 makes 79236 with 10 bits, and shifting by 2 and
        // masking gives 97, 'a'. The mask drops bits already written out.
        buffer = (buffer << 6 | static_cast<unsigned>(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

std::optional<TSsoMetadata> ReadSsoMetadata(std::string_view json, std::string* error) {
    const char* what = "the SSO's metadata document";
    dom::parser parser;
    dom::element root;
    std::string reason;
    if (!Parse(parser, json, kMaxSsoAnswerBytes, what, root, reason))
        return Failed<TSsoMetadata>(error, reason);
    dom::object o;
    if (root.get(o) != simdjson::SUCCESS)
        return Failed<TSsoMetadata>(error, std::string(what) + " is not an object");
    TSsoMetadata m;
    if (!TextField(o, "issuer", m.Issuer, reason, what) ||
        !TextField(o, "authorization_endpoint", m.AuthorizationEndpoint, reason, what) ||
        !TextField(o, "token_endpoint", m.TokenEndpoint, reason, what) ||
        !TextField(o, "jwks_uri", m.JwksUri, reason, what) ||
        !TextField(o, "revocation_endpoint", m.RevocationEndpoint, reason, what))
        return Failed<TSsoMetadata>(error, reason);
    // An endpoint that is missing and one given as "" look the same by now, and either refuses the
    // document. The issuer and the revocation endpoint are not in this list and may stay empty.
    for (const auto& [key, value] :
         {std::pair{"authorization_endpoint", &m.AuthorizationEndpoint},
          std::pair{"token_endpoint", &m.TokenEndpoint}, std::pair{"jwks_uri", &m.JwksUri}})
        if (value->empty())
            return Failed<TSsoMetadata>(error, std::string(what) + " names no " + key);
    return m;
}

std::optional<TTokenAnswer> ReadTokenAnswer(std::string_view json, std::string* error) {
    const char* what = "the token answer";
    dom::parser parser;
    dom::element root;
    std::string reason;
    if (!Parse(parser, json, kMaxSsoAnswerBytes, what, root, reason))
        return Failed<TTokenAnswer>(error, reason);
    dom::object o;
    if (root.get(o) != simdjson::SUCCESS)
        return Failed<TTokenAnswer>(error, std::string(what) + " is not an object");
    TTokenAnswer t;
    if (!TextField(o, "access_token", t.AccessToken, reason, what) ||
        !TextField(o, "refresh_token", t.RefreshToken, reason, what))
        return Failed<TTokenAnswer>(error, reason);
    if (t.AccessToken.empty())
        return Failed<TTokenAnswer>(error, std::string(what) + " holds no access token");
    dom::element value;
    // Without the field ExpiresIn stays 0. A number with a fraction or in quotes is refused rather
    // than converted.
    if (o.at_key("expires_in").get(value) == simdjson::SUCCESS &&
        value.get_int64().get(t.ExpiresIn) != simdjson::SUCCESS)
        return Failed<TTokenAnswer>(error, "the field \"expires_in\" of " + std::string(what) +
                                               " is not a whole number");
    return t;
}

TOAuthError ReadOAuthError(std::string_view json) {
    dom::parser parser;
    dom::element root;
    std::string reason;
    dom::object o;
    TOAuthError e;
    std::string description;
    // Any answer that cannot be read, such as an HTML error page, gives an empty Error, so callers
    // need no separate failure path. The reason is thrown away, hence the empty names passed to
    // TextField. A description of the wrong type drops the error code too.
    if (!Parse(parser, json, kMaxSsoAnswerBytes, "the answer", root, reason) ||
        root.get(o) != simdjson::SUCCESS || !TextField(o, "error", e.Error, reason, "") ||
        !TextField(o, "error_description", description, reason, ""))
        return {};
    e.Error = OneLine(Utf8ToCp1251(e.Error), 64);
    e.Description = OneLine(Utf8ToCp1251(description), kMaxDescription);
    return e;
}

std::optional<std::vector<TJwk>> ReadJwks(std::string_view json, std::string* error) {
    using TResult = std::vector<TJwk>;
    const char* what = "the SSO's key set";
    dom::parser parser;
    dom::element root;
    std::string reason;
    if (!Parse(parser, json, kMaxSsoAnswerBytes, what, root, reason))
        return Failed<TResult>(error, reason);
    dom::array keys;
    // Indexing a root that is not an object also fails here, so it needs no check of its own.
    if (root["keys"].get(keys) != simdjson::SUCCESS)
        return Failed<TResult>(error, std::string(what) + " has no list \"keys\"");
    TResult result;
    // One malformed entry refuses the whole set; no partial list is returned.
    for (const dom::element element : keys) {
        dom::object o;
        if (element.get(o) != simdjson::SUCCESS)
            return Failed<TResult>(error, "a key of " + std::string(what) + " is not an object");
        TJwk key;
        std::string n, e;
        if (!TextField(o, "kid", key.Kid, reason, "a key") ||
            !TextField(o, "kty", key.Kty, reason, "a key") ||
            !TextField(o, "alg", key.Alg, reason, "a key"))
            return Failed<TResult>(error, reason);
        if (key.Kty == "RSA") {
            if (!TextField(o, "n", n, reason, "a key") || !TextField(o, "e", e, reason, "a key"))
                return Failed<TResult>(error, reason);
            // A missing "n" or "e" is still an empty string here and decodes without error, which
            // is why the results are tested for empty as well.
            const auto modulus = Base64UrlDecode(n), exponent = Base64UrlDecode(e);
            if (!modulus || !exponent || modulus->empty() || exponent->empty())
                return Failed<TResult>(error, "the RSA key \"" + OneLine(key.Kid, 64) +
                                                  "\" has no valid \"n\" and \"e\"");
            key.N = *modulus;
            key.E = *exponent;
        }
        result.push_back(std::move(key));
    }
    return result;
}

std::optional<TJwt> ReadJwt(std::string_view token, std::string* error) {
    if (token.size() > kMaxJwtBytes)
        return Failed<TJwt>(error, "the access token is larger than " +
                                       std::to_string(kMaxJwtBytes) + " bytes");
    const std::size_t first = token.find('.');
    // Exactly two dots are required. In "a.b.c" first is 1 and second is 3, so the payload is one
    // character from position 2. A token ending in its second dot gives an empty signature part,
    // since substr accepts a start equal to the size.
    const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        return Failed<TJwt>(error, "the access token is not a JWT of three parts");
    const auto header = Base64UrlDecode(token.substr(0, first));
    const auto payload = Base64UrlDecode(token.substr(first + 1, second - first - 1));
    const auto signature = Base64UrlDecode(token.substr(second + 1));
    if (!header || !payload || !signature)
        return Failed<TJwt>(error, "the access token is not valid base64url");

    TJwt jwt;
    dom::parser parser;
    dom::element root;
    dom::object o;
    std::string reason;
    if (!Parse(parser, *header, kMaxJwtBytes, "the access token's header", root, reason))
        return Failed<TJwt>(error, reason);
    if (root.get(o) != simdjson::SUCCESS)
        return Failed<TJwt>(error, "the access token's header is not an object");
    if (!TextField(o, "alg", jwt.Alg, reason, "the access token's header") ||
        !TextField(o, "kid", jwt.Kid, reason, "the access token's header"))
        return Failed<TJwt>(error, reason);

    const char* claims = "the access token's claims";
    // The same parser is used again, which invalidates the header's elements. Alg and Kid must be
    // copied into jwt before this point.
    if (!Parse(parser, *payload, kMaxJwtBytes, claims, root, reason))
        return Failed<TJwt>(error, reason);
    if (root.get(o) != simdjson::SUCCESS)
        return Failed<TJwt>(error, std::string(claims) + " are not an object");
    std::string name;
    if (!TextField(o, "iss", jwt.Issuer, reason, claims) ||
        !TextField(o, "sub", jwt.Subject, reason, claims) ||
        !TextField(o, "name", name, reason, claims) ||
        !TextsField(o, "aud", jwt.Audience, reason) || !TextsField(o, "scp", jwt.Scopes, reason))
        return Failed<TJwt>(error, reason);
    jwt.Name = OneLine(Utf8ToCp1251(name), 200);
    dom::element value;
    // A missing exp leaves Expires unset, which the caller can tell apart from an expiry of 0.
    if (o.at_key("exp").get(value) == simdjson::SUCCESS) {
        std::int64_t exp = 0;
        if (value.get_int64().get(exp) != simdjson::SUCCESS)
            return Failed<TJwt>(error, "the claim \"exp\" is not a whole number");
        jwt.Expires = exp;
    }
    // Taken from the token's own text, with the first dot and without the second. Encoding the
    // parsed JSON again could give other bytes, and the signature would no longer match.
    jwt.SigningInput = std::string(token.substr(0, second));
    jwt.Signature = *signature;
    return jwt;
}

} // namespace vrk
