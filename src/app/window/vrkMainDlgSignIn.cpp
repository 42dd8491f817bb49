// The main window's part of a sign-in: the offer of the character's corporation and alliance
// for the player's identity after its first sign-in.

#include "app/window/vrkMainDlg.h"
#include "batch/vrkLinkSettings.h"
#include "batch/vrkUiDispatcher.h"
#include "common/Format.h"
#include "kbconfig/vrkKBConfig.h"
#include "links/EsiClient.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"
#include "signin/vrkAccountJob.h"
#include "signin/vrkAccounts.h"
#include "signin/vrkIdentity.h"

namespace vrk {

// Looks up the character's corporation and alliance in a job, whose outcome returns through the
// dispatcher's poster to IdentityFound. An identity already filled in is left alone.
void TvrkMainDialog::OfferIdentity(std::uint64_t characterId) {
    if (!FConfigDialog || !FConfigDialog->IdentityEmpty() || FSettings->Esi.empty())
        return;
    // Destroys the earlier job before the next is built; the assignment alone would build the new
    // one while the old still existed.
    FIdentityJob.reset();
    // The ESI settings are captured by value, so the job does not read FSettings while it runs.
    FIdentityJob = std::make_unique<TAccountJob>([esiSettings = EsiSettingsOf(*FSettings),
                                                  limits = FEsiLimits, characterId,
                                                  post = FDispatcher->Poster(),
                                                  this](const std::function<bool()>&) {
        TEsiClient esi(esiSettings, limits);
        const TCharacterIdentity found = LookUpIdentity(esi, characterId);
        post([this, characterId, found] {
            IdentityFound(characterId, found.Ok, found.Error, found.Corporation, found.Alliance);
        });
    });
}

void TvrkMainDialog::IdentityFound(std::uint64_t characterId, bool ok, const std::string& error,
                                   const std::string& corporation, const std::string& alliance) {
    // The character may be gone by the time the lookup ends; its id then stands in for the name.
    const TCharacterData* c = FSettings->FindCharacter(characterId);
    const std::string name = c ? c->Name : std::to_string(characterId);
    if (!ok) {
        AddLog(Format(Localised(lsIdentityFailed), {name, error}));
        return;
    }
    // Reads the whole state and writes it back with one field changed, so the rest is kept. This
    // happens whether or not the offer below is made or accepted.
    if (c) {
        TCharacterState state = FAccounts->State(characterId);
        state.Corporation = corporation;
        FAccounts->SetState(characterId, state);
    }
    // Tested again because the identity may have been filled in during the lookup.
    if (!FConfigDialog || !FConfigDialog->IdentityEmpty())
        return;
    QWidget* over = FConfigDialog->isVisible() ? static_cast<QWidget*>(FConfigDialog.get()) : this;
    // Only for the question's text: SetIdentity still gets the empty alliance, not this wording.
    const std::string shownAlliance = alliance.empty() ? Localised(lsNoAlliance) : alliance;
    RunCommand([&] {
        if (TDialogs::Question(
                over, ToQ(Localised(lsConfirm)),
                ToQ(Format(Localised(lsIdentityOffer), {name, corporation, shownAlliance})), true))
            FConfigDialog->SetIdentity(corporation, alliance);
    });
}

} // namespace vrk
