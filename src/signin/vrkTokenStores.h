#pragma once

// The program's token store, chosen once per run: the desktop's secret store where one answers,
// else sealed in the character's element of settings.xml as the proxy password is. A token
// sealed there by an earlier run stays readable when a secret store answers later: each
// character's token is read from where it is.

#include "platform/TokenStore.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vrk {

class TSettingProvider;

// Runs the call on the Qt application's thread and waits for it, rethrowing what it throws; at
// once when called there, or when no application exists. That thread must not be waiting for
// the caller meanwhile.
void RunOnApplicationThread(const std::function<void()>& call);

class TProgramTokenStore : public TTokenStore {
public:
    // Runs a call on the thread that owns the settings and waits for it; an error the call
    // throws reaches the caller, and it throws when the call cannot run (the window is gone).
    // That thread must be the Qt application's: the desktop's secret store answers only there.
    // Empty: RunOnApplicationThread, for a program whose application thread keeps its event
    // loop running while workers use the store (the command line's fetch).
    using TOnOwner = std::function<void(const std::function<void()>&)>;
    struct TOptions {
        // False: sealed in settings.xml whatever the desktop offers (tests, which must never
        // reach the player's own secret store).
        bool DesktopStore = true;
        std::string Service = "Vorkal";
    };

    TProgramTokenStore(TSettingProvider& settings, TOnOwner onOwner, TOptions options);
    TProgramTokenStore(TSettingProvider& settings, TOnOwner onOwner = {});
    ~TProgramTokenStore() override;

    // Whether the desktop's secret store keeps new tokens in this run; asked once, on the
    // first call of any member, on the owner's thread. Without a QCoreApplication or a
    // session bus it is not asked.
    bool DesktopStore();
    std::string Where() const override;
    void Save(std::uint64_t characterId, const std::string& refreshToken) override;
    std::optional<std::string> Load(std::uint64_t characterId, std::string& error) override;
    void Remove(std::uint64_t characterId) override;

    // Whether a desktop secret store may be asked at all: a Qt application runs and a session
    // bus is named. Programs that find none keep their tokens sealed.
    static bool DesktopStoreReachable();
    // For the tests of a whole window: every store made from now on seals.
    static void SetDesktopStoreAllowed(bool allowed);

private:
    TTokenStore* Chosen();
    void OnOwner(const std::function<void()>& call);
    // The character's sealed text, read on the settings' thread.
    std::string SealedOf(std::uint64_t characterId);
    void WriteSealed(std::uint64_t characterId, const std::string& sealed);

    TSettingProvider& settings_;
    TOnOwner onOwner_;
    TOptions options_;
    // Chosen on the owner's thread; desktop_ is set before chosen_.
    std::atomic<bool> chosen_{false};
    std::unique_ptr<TTokenStore> desktop_;
    std::unique_ptr<TSealedTokenStore> sealed_;
};

} // namespace vrk
