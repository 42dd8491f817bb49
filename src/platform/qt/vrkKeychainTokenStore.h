#pragma once

// The refresh tokens in the desktop's secret store (Secret Service or KWallet) through
// QtKeychain, never in its plain-text fallback. Each call waits for the store's answer in a
// local event loop, on the Qt application's thread: called from another thread it waits for
// an answer that never comes.

#include "platform/TokenStore.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vrk {

class vrkKeychainTokenStore : public TTokenStore {
public:
    // The entries are named "<service>/character/<id>".
    explicit vrkKeychainTokenStore(std::string service = "Vorkal");

    // Whether a secret store answers on this desktop now.
    static bool Available(const std::string& service = "Vorkal");

    std::string Where() const override;
    void Save(std::uint64_t characterId, const std::string& refreshToken) override;
    std::optional<std::string> Load(std::uint64_t characterId, std::string& error) override;
    void Remove(std::uint64_t characterId) override;

private:
    std::string service_;
};

} // namespace vrk
