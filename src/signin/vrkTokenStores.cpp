/*
 * Routes each character's refresh token to the desktop's secret store or to sealed text in the
 * character's settings element. Chosen() decides once, on the owner's thread, and Save, Load and
 * Remove all start from it. The sealed store reaches the settings through WriteSealed and
 * SealedOf, which hop to the owner's thread themselves. Both places can hold a token for different
 * characters, so Load looks at the sealed text first and Remove clears both.
 */
#include "signin/vrkTokenStores.h"

#include "platform/SecretBox.h"
#include "platform/qt/vrkKeychainTokenStore.h"
#include "settings/vrkSettings.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>

namespace vrk {
namespace {

// Shared by all stores in the process; it is read while a store chooses, so a later change does
// not move one that has already chosen.
std::atomic<bool> desktopAllowed{true};

} // namespace

void RunOnApplicationThread(const std::function<void()>& call) {
    QCoreApplication* application = QCoreApplication::instance();
    // A blocking queued call to the thread one is already on would wait for itself forever, so the
    // call runs directly.
    if (!application || QThread::currentThread() == application->thread()) {
        call();
        return;
    }
    // An exception must not escape into Qt's event loop; it is carried back and rethrown on the
    // waiting thread.
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        application,
        [&] {
            try {
                call();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error)
        std::rethrow_exception(error);
}

TProgramTokenStore::TProgramTokenStore(TSettingProvider& settings, TOnOwner onOwner,
                                       TOptions options)
    : settings_(settings), onOwner_(std::move(onOwner)), options_(std::move(options)) {
    sealed_ = std::make_unique<TSealedTokenStore>(TSealedTokenStore::TBackend{
        [this](std::uint64_t id, const std::string& sealed) { WriteSealed(id, sealed); },
        [this](std::uint64_t id) { return SealedOf(id); }});
}

TProgramTokenStore::TProgramTokenStore(TSettingProvider& settings, TOnOwner onOwner)
    : TProgramTokenStore(settings, std::move(onOwner), TOptions{}) {}

TProgramTokenStore::~TProgramTokenStore() = default;

void TProgramTokenStore::SetDesktopStoreAllowed(bool allowed) {
    desktopAllowed = allowed;
}

bool TProgramTokenStore::DesktopStoreReachable() {
    if (!desktopAllowed || !QCoreApplication::instance())
        return false;
    // Without a session bus the secret store's library would try to start one, which needs a
    // display; a run from a timer or over ssh has neither.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus && *bus)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    // With XDG_RUNTIME_DIR=/run/user/1000 this looks for /run/user/1000/bus; the ec overload
    // answers false on an error where the other would throw.
    return runtime && *runtime &&
           std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

TTokenStore* TProgramTokenStore::Chosen() {
    if (!chosen_.load(std::memory_order_acquire))
        OnOwner([this] {
            // Two workers may both pass the outer check; their calls run one after the other on
            // the owner's thread, and the second finds the choice made.
            if (chosen_.load(std::memory_order_relaxed))
                return;
            if (options_.DesktopStore && DesktopStoreReachable() &&
                vrkKeychainTokenStore::Available(options_.Service))
                desktop_ = std::make_unique<vrkKeychainTokenStore>(options_.Service);
            // The release pairs with the acquire above, so whoever sees true also sees desktop_.
            // If asking the store throws, this stays false and the next call asks again.
            chosen_.store(true, std::memory_order_release);
        });
    return desktop_ ? desktop_.get() : static_cast<TTokenStore*>(sealed_.get());
}

bool TProgramTokenStore::DesktopStore() {
    return Chosen() != sealed_.get();
}

std::string TProgramTokenStore::Where() const {
    return chosen_.load(std::memory_order_acquire) && desktop_ ? desktop_->Where()
                                                               : sealed_->Where();
}

void TProgramTokenStore::OnOwner(const std::function<void()>& call) {
    if (onOwner_)
        onOwner_(call);
    else
        RunOnApplicationThread(call);
}

std::string TProgramTokenStore::SealedOf(std::uint64_t characterId) {
    std::string sealed;
    OnOwner([&] {
        if (const TCharacterData* c = settings_.FindCharacter(characterId))
            sealed = c->Token;
    });
    return sealed;
}

void TProgramTokenStore::WriteSealed(std::uint64_t characterId, const std::string& sealed) {
    OnOwner([&] {
        TCharacterData* c = settings_.FindCharacter(characterId);
        if (!c) {
            // Clearing the text of a character without an element is already done; storing a token
            // for one is an error, since there is nowhere to put it.
            if (sealed.empty())
                return;
            throw std::runtime_error("character " + std::to_string(characterId) +
                                     " is not signed in");
        }
        // Unchanged text costs no write to disk, as when Save clears a character that never had a
        // sealed token.
        if (c->Token == sealed)
            return;
        std::string before = std::exchange(c->Token, sealed);
        try {
            settings_.SaveCharacters();
        } catch (...) {
            // Not kept on disk: the store in memory must not claim otherwise.
            if (TCharacterData* again = settings_.FindCharacter(characterId))
                again->Token = std::move(before);
            throw;
        }
    });
}

void TProgramTokenStore::Save(std::uint64_t characterId, const std::string& refreshToken) {
    TTokenStore* store = Chosen();
    if (store == sealed_.get()) {
        sealed_->Save(characterId, refreshToken);
        return;
    }
    // The secret store comes first: if it throws, the sealed token is still there to be loaded.
    OnOwner([&] { store->Save(characterId, refreshToken); });
    // A token sealed by an earlier run is left behind once the secret store holds a newer one.
    WriteSealed(characterId, std::string());
}

std::optional<std::string> TProgramTokenStore::Load(std::uint64_t characterId, std::string& error) {
    TTokenStore* store = Chosen();
    // Save empties the sealed text once the secret store has the newer token, so text still found
    // here is the one to use.
    if (!SealedOf(characterId).empty())
        return sealed_->Load(characterId, error);
    // With no sealed text and no secret store there is simply no token, and error is left
    // untouched.
    if (store == sealed_.get())
        return std::nullopt;
    std::optional<std::string> token;
    OnOwner([&] { token = store->Load(characterId, error); });
    return token;
}

void TProgramTokenStore::Remove(std::uint64_t characterId) {
    TTokenStore* store = Chosen();
    // Removed from both places, or a token sealed by an earlier run would be found again by Load.
    if (store != sealed_.get())
        OnOwner([&] { store->Remove(characterId); });
    sealed_->Remove(characterId);
}

} // namespace vrk
