/*
 * Keeps the signed-in characters in step across three places: the settings' elements, the token
 * store and an in-memory table of states. Changes to the settings run on the owner's thread
 * through OnOwner, while mutex_ guards the states and the SSO client, which workers and the window
 * may both reach. Keep writes the element before the token and undoes it on failure; SignOut reads
 * the token before forgetting it. Signals go out through Tell after the lock is released.
 */
#include "signin/vrkAccounts.h"

#include "settings/vrkSettings.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

namespace vrk {
namespace {

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    // For a four-digit year the text takes 20 characters and a terminator, which fits in 32 bytes.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

bool SameSso(const TSsoSettings& a, const TSsoSettings& b) {
    return a.Sso == b.Sso && a.ClientId == b.ClientId && a.Callback == b.Callback &&
           a.Proxy == b.Proxy && a.ProxyUser == b.ProxyUser && a.ProxyPassword == b.ProxyPassword;
}

} // namespace

TSsoSettings SsoSettingsOf(const TSettingProvider& settings) {
    TSsoSettings sso;
    sso.Sso = settings.Sso;
    sso.ClientId = settings.SsoClientId;
    sso.Callback = settings.SsoCallback;
    // Server "proxy" and port "3128" give "proxy:3128"; without a server Proxy stays empty,
    // whatever the port says.
    if (!settings.ProxyServer.empty())
        sso.Proxy = settings.ProxyServer + ":" + settings.ProxyPort;
    sso.ProxyUser = settings.ProxyUser;
    sso.ProxyPassword = settings.ProxyPassword;
    return sso;
}

std::vector<std::string> SignInScopes(bool corporation) {
    std::vector<std::string> scopes{std::string(kScopeKillmails)};
    if (corporation) {
        scopes.emplace_back(kScopeCorporationKillmails);
        scopes.emplace_back(kScopeCorporationRoles);
    }
    return scopes;
}

bool GrantsCorporation(const std::vector<std::string>& scopes) {
    auto has = [&](std::string_view s) {
        return std::find(scopes.begin(), scopes.end(), s) != scopes.end();
    };
    // Both scopes are needed: one of the two alone counts as no grant.
    return has(kScopeCorporationKillmails) && has(kScopeCorporationRoles);
}

TAccounts::TAccounts(TSettingProvider& settings, TProgramTokenStore::TOnOwner onOwner,
                     TProgramTokenStore::TOptions options)
    : settings_(settings), onOwner_(onOwner), tokens_(settings, onOwner, std::move(options)) {}

TAccounts::~TAccounts() = default;

void TAccounts::OnOwner(const std::function<void()>& call) {
    if (onOwner_)
        onOwner_(call);
    else
        RunOnApplicationThread(call);
}

void TAccounts::Tell(std::initializer_list<void (TAccounts::*)()> which) {
    // Through the owner, whose way over a thread sanitizer sees; with the window gone there
    // is nobody to tell.
    try {
        OnOwner([&] {
            for (auto signal : which)
                (this->*signal)();
        });
    } catch (const std::exception&) {
    }
}

std::string TAccounts::WhereTokensAre() {
    // Asked only for its side effect: Where() does not choose, and before the choice it would name
    // the sealed store.
    tokens_.DesktopStore();
    return tokens_.Where();
}

std::shared_ptr<TSsoClient> TAccounts::Sso() {
    const TSsoSettings now = SsoSettingsOf(settings_);
    std::lock_guard lock(mutex_);
    // A change in any compared field makes a new client; a worker still holding the old shared
    // pointer keeps that one alive until it is done.
    if (!sso_ || !SameSso(sso_->Settings(), now))
        sso_ = std::make_shared<TSsoClient>(now);
    return sso_;
}

TCharacterState TAccounts::State(std::uint64_t characterId) const {
    std::lock_guard lock(mutex_);
    const auto it = states_.find(characterId);
    // An unknown character gets a default state, and the result is a copy, usable after the lock
    // is gone.
    return it == states_.end() ? TCharacterState{} : it->second;
}

void TAccounts::SetState(std::uint64_t characterId, TCharacterState state) {
    {
        // The lock ends with this block, since Tell waits for the receivers and one that calls
        // State() would otherwise block on mutex_.
        std::lock_guard lock(mutex_);
        states_[characterId] = std::move(state);
    }
    Tell({&TAccounts::StatesChanged});
}

bool TAccounts::Keep(const TSsoCharacter& character, const std::string& refreshToken,
                     bool corpFeed) {
    // The element first, in memory: a sealed token is written into it. Taken back when the
    // token cannot be kept, so a failed sign-in leaves the characters as they were.
    std::optional<TCharacterData> before;
    bool added = false;
    OnOwner([&] {
        TCharacterData* c = settings_.FindCharacter(character.Id);
        if (c) {
            before = *c;
        } else {
            c = &settings_.Characters.emplace_back();
            c->Id = character.Id;
            added = true;
        }
        c->Name = character.Name;
        c->SignedIn = UtcNow();
        // The flag is only ever switched on here: signing in again without the corporation's
        // scopes leaves an earlier choice standing.
        if (corpFeed && GrantsCorporation(character.Scopes))
            c->CorpFeed = true;
    });
    auto restore = [&] {
        // The element is looked up afresh by its id, as a pointer kept from the first call could
        // dangle once the vector has changed.
        OnOwner([&] {
            if (added)
                std::erase_if(settings_.Characters,
                              [&](const TCharacterData& c) { return c.Id == character.Id; });
            else if (TCharacterData* c = settings_.FindCharacter(character.Id); c && before)
                *c = *before;
        });
    };
    try {
        // With the sealed store this throws for a character that has no element, so it must follow
        // the step above.
        tokens_.Save(character.Id, refreshToken);
        // A sealed token wrote the element with it; beside the secret store's it is written
        // here.
        if (tokens_.DesktopStore())
            OnOwner([&] { settings_.SaveCharacters(); });
    } catch (...) {
        // Restoring may fail too, for instance when the owner can no longer run calls; that error
        // is dropped so that the first one reaches the caller.
        try {
            restore();
        } catch (...) {
        }
        throw;
    }
    {
        std::lock_guard lock(mutex_);
        // Only the sign-in's own fields are reset; Fetch and Corporation keep what the feed last
        // set.
        TCharacterState& state = states_[character.Id];
        state.SignInAgain = false;
        if (corpFeed)
            state.CorpFeedNote.clear();
    }
    Tell({&TAccounts::CharactersChanged, &TAccounts::StatesChanged});
    return added;
}

TSignOutResult TAccounts::SignOut(std::uint64_t characterId, TSsoClient& sso) {
    std::string error;
    // Read before anything is removed, because the revocation needs the token that forget deletes.
    const std::optional<std::string> token = tokens_.Load(characterId, error);
    auto forget = [&] {
        tokens_.Remove(characterId);
        OnOwner([&] {
            std::erase_if(settings_.Characters,
                          [&](const TCharacterData& c) { return c.Id == characterId; });
            settings_.SaveCharacters();
        });
        // Taken only after OnOwner has returned: holding it while waiting for the owner's thread
        // would deadlock if that thread were in State().
        std::lock_guard lock(mutex_);
        states_.erase(characterId);
    };
    TSignOutResult result;
    if (token) {
        // Qualified because the member of the same name hides the free function.
        result = vrk::SignOut(sso, *token, forget);
    } else {
        forget();
        result.Removed = true;
        result.Message = "the sign-in is forgotten; no token was at hand to withdraw, so withdraw "
                         "Vorkal's access at " +
                         std::string(kAuthorizedApplicationsPage) + " if it is still listed";
    }
    Tell({&TAccounts::CharactersChanged});
    return result;
}

} // namespace vrk
