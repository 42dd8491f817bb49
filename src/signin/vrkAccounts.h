#pragma once

// The program's signed-in characters: where their tokens are kept, the SSO client of the run,
// what is known of each character's state between the sign-in, the feed and the dialog, and
// the two changes a player makes: a sign-in kept and a sign-out.

#include "links/SignIn.h"
#include "signin/vrkTokenStores.h"

#include <QObject>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vrk {

class TSettingProvider;
struct TCharacterData;

// What the dialog shows of a character beside its name; set by whoever learns it (the feed).
struct TCharacterState {
    // The SSO no longer takes the stored token, or it cannot be read here.
    bool SignInAgain = false;
    // Why the corporation's kills are not read ("corporation feed off: no Director role").
    std::string CorpFeedNote; // windows-1251
    // The feed's last word ("fetched at 12:00, next at 12:05, 3 new").
    std::string Fetch; // windows-1251
    // The corporation's name, once known.
    std::string Corporation; // windows-1251
};

// The SSO settings of the settings store: its addresses and the posts' proxy.
TSsoSettings SsoSettingsOf(const TSettingProvider& settings);
// The scopes of a sign-in; corporation: also those of the corporation's kills.
std::vector<std::string> SignInScopes(bool corporation);
// Whether a sign-in with these scopes may read the corporation's kills.
bool GrantsCorporation(const std::vector<std::string>& scopes);

class TAccounts : public QObject {
    Q_OBJECT
public:
    // onOwner: as for TProgramTokenStore; every change to the settings goes through it.
    TAccounts(TSettingProvider& settings, TProgramTokenStore::TOnOwner onOwner,
              TProgramTokenStore::TOptions options = {});
    ~TAccounts() override;

    TProgramTokenStore& Tokens() { return tokens_; }
    // Where new tokens are kept in this run, for About and the help (chooses the store).
    std::string WhereTokensAre();
    // The run's SSO client for the settings as they are now: the same one while they stay,
    // so that the metadata and the keys are read once. On the settings' thread.
    std::shared_ptr<TSsoClient> Sso();

    TCharacterState State(std::uint64_t characterId) const;
    // StatesChanged follows on the owner's thread, which a call from a worker waits for.
    void SetState(std::uint64_t characterId, TCharacterState state);

    // Runs the call on the settings' thread and waits for it (see TProgramTokenStore).
    void RunOnOwner(const std::function<void()>& call) { OnOwner(call); }

    // SignIn's Store hook, on its worker: the refresh token stored, then the character's
    // element written (a new one, or the same character's replaced) durably. corpFeed: the
    // sign-in asked for the corporation's kills, which it grants. True when the character is
    // new. Throws when it cannot.
    bool Keep(const TSsoCharacter& character, const std::string& refreshToken, bool corpFeed);
    // On a worker: the token forgotten and the element removed at once, then the revocation
    // tried through sso (Sso(), taken on the settings' thread). Its failure is only told, in
    // Message.
    TSignOutResult SignOut(std::uint64_t characterId, TSsoClient& sso);

signals:
    void StatesChanged();
    void CharactersChanged();

private:
    void OnOwner(const std::function<void()>& call);
    // Emits the signals on the owner's thread, waiting for their receivers.
    void Tell(std::initializer_list<void (TAccounts::*)()> which);

    TSettingProvider& settings_;
    TProgramTokenStore::TOnOwner onOwner_;
    TProgramTokenStore tokens_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, TCharacterState> states_;
    std::shared_ptr<TSsoClient> sso_;
};

} // namespace vrk
