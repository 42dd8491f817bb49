#include "platform/TokenStore.h"

#include "platform/SecretBox.h"

#include <stdexcept>

namespace vrk {

TSealedTokenStore::TSealedTokenStore(TBackend backend) : backend_(std::move(backend)) {}

std::string TSealedTokenStore::Where() const {
    return "settings.xml, sealed under the key in " + SecretKeyFolder().string();
}

void TSealedTokenStore::Save(std::uint64_t characterId, const std::string& refreshToken) {
    if (refreshToken.empty())
        throw std::runtime_error("there is no sign-in to store");
    // ProtectSecret throws rather than hand back the token in the clear.
    backend_.Write(characterId, ProtectSecret(refreshToken));
}

std::optional<std::string> TSealedTokenStore::Load(std::uint64_t characterId, std::string& error) {
    const std::string sealed = backend_.Read(characterId);
    if (sealed.empty())
        return std::nullopt;
    // Read as the proxy password is: a value without the sealed prefix stands as it is.
    auto token = UnprotectSecret(sealed);
    if (!token || token->empty()) {
        error = "the stored sign-in of character " + std::to_string(characterId) +
                " cannot be opened here (another user or computer, or a lost key): sign in again";
        return std::nullopt;
    }
    return token;
}

void TSealedTokenStore::Remove(std::uint64_t characterId) {
    backend_.Write(characterId, std::string());
}

} // namespace vrk
