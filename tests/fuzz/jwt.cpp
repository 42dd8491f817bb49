// The sign-in's readers on arbitrary bytes: the access token (as it comes, and with the bytes
// as its claims), the key set with every RSA key it gives built and tried, the metadata and
// the token answers. No reason given may hold the token it was about.

#include "FuzzSupport.h"

#include "links/SsoJson.h"
#include "links/SsoToken.h"

using namespace vrk;

namespace {

// An input that looks like a token: long enough, and of the tokens' alphabet only. A reason
// may quote a few words of the input by chance, never a token.
bool TokenShaped(std::string_view text) {
    return text.size() >= 24 &&
           text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn"
                                  "opqrstuvwxyz0123456789-_.") == std::string_view::npos;
}

void CheckToken(const std::string& token) {
    std::string error;
    const auto jwt = ReadJwt(token, &error);
    VRK_FUZZ_CHECK(jwt.has_value() == error.empty());
    VRK_FUZZ_CHECK(!TokenShaped(token) || error.find(token) == std::string::npos);
    if (!jwt)
        return;
    VRK_FUZZ_CHECK(token.compare(0, jwt->SigningInput.size(), jwt->SigningInput) == 0);
    TTokenRules rules;
    rules.ClientId = "client";
    rules.MetadataIssuer = "http://127.0.0.1:1";
    const auto character = CheckClaims(*jwt, rules, 1767000000, &error);
    if (character) {
        VRK_FUZZ_CHECK(character->Id > 0 && !character->Name.empty());
        VRK_FUZZ_CHECK(character->Expires > 1767000000 - 60);
    } else {
        VRK_FUZZ_CHECK(!error.empty());
        VRK_FUZZ_CHECK(!TokenShaped(token) || error.find(token) == std::string::npos);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    VRK_FUZZ_CHECK(Base64UrlDecode(Base64UrlEncode(bytes)) == bytes);

    CheckToken(std::string(bytes));
    // The bytes as the claims of a token signed by someone: the claim rules get JSON directly.
    CheckToken(Base64UrlEncode(R"({"alg":"RS256","kid":"k"})") + "." + Base64UrlEncode(bytes) +
               ".c2ln");

    std::string error;
    if (const auto keys = ReadJwks(bytes, &error)) {
        for (const TJwk& key : *keys)
            if (key.Kty == "RSA") {
                std::string reason;
                VRK_FUZZ_CHECK(!VerifyRs256(key, "input", "signature", reason) && !reason.empty());
            }
    } else {
        VRK_FUZZ_CHECK(!error.empty());
    }
    error.clear();
    const auto metadata = ReadSsoMetadata(bytes, &error);
    VRK_FUZZ_CHECK(metadata.has_value() == error.empty());
    if (metadata)
        VRK_FUZZ_CHECK(!metadata->TokenEndpoint.empty() && !metadata->JwksUri.empty());
    error.clear();
    const auto answer = ReadTokenAnswer(bytes, &error);
    VRK_FUZZ_CHECK(answer.has_value() == error.empty());
    if (!answer && TokenShaped(bytes))
        VRK_FUZZ_CHECK(error.find(bytes) == std::string::npos);
    const TOAuthError oauth = ReadOAuthError(bytes);
    VRK_FUZZ_CHECK(oauth.Description.size() <= 200);
    return 0;
}
