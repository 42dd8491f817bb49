#pragma once

// Where a signed-in character's refresh token is kept: the desktop's secret store where one
// answers (platform/qt), else sealed as the proxy password is, in the character's element of
// settings.xml. Access tokens are never stored.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vrk {

class TTokenStore {
public:
    virtual ~TTokenStore() = default;
    // For the About box and the log: where the tokens are.
    virtual std::string Where() const = 0;
    // Keeps the token durably before it returns; throws std::runtime_error with a message for
    // the player when it cannot.
    virtual void Save(std::uint64_t characterId, const std::string& refreshToken) = 0;
    // The token; std::nullopt when there is none, or (error set) when it cannot be read here.
    virtual std::optional<std::string> Load(std::uint64_t characterId, std::string& error) = 0;
    // Throws std::runtime_error when the token may still be there.
    virtual void Remove(std::uint64_t characterId) = 0;
};

// Seals each token with the proxy password's key (SecretBox) and hands the sealed text to the
// settings, which keep it in the character's token attribute.
class TSealedTokenStore : public TTokenStore {
public:
    struct TBackend {
        // Writes the character's sealed text durably (empty: none); throws when it cannot.
        std::function<void(std::uint64_t characterId, const std::string& sealed)> Write;
        // The sealed text kept for the character; empty when none.
        std::function<std::string(std::uint64_t characterId)> Read;
    };
    explicit TSealedTokenStore(TBackend backend);

    std::string Where() const override;
    void Save(std::uint64_t characterId, const std::string& refreshToken) override;
    std::optional<std::string> Load(std::uint64_t characterId, std::string& error) override;
    void Remove(std::uint64_t characterId) override;

private:
    TBackend backend_;
};

} // namespace vrk
