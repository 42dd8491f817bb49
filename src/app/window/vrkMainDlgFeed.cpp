// The main window's side of the kill feed: the menu item, the summary under the board list,
// and what becomes of the kills a fetch found.

#include "app/window/vrkFeedControl.h"
#include "app/window/vrkMainDlg.h"
#include "batch/vrkBatch.h"
#include "batch/vrkLinkIndex.h"
#include "batch/vrkUiDispatcher.h"
#include "common/Format.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"
#include "signin/vrkAccounts.h"
#include "ui_vrkMainDlg.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <set>

namespace vrk {

void TvrkMainDialog::CreateFeed() {
    auto* fetchNow = new QAction(this);
    fetchNow->setObjectName(QStringLiteral("mnuFetchNow"));
    fetchNow->setText(QStringLiteral("&Fetch kills now"));
    FUi->mnuKillMail->insertAction(FUi->mnuGroupSend1, fetchNow);
    auto* summary = new QLabel(FUi->gbKBList);
    summary->setObjectName(QStringLiteral("lblFeedSummary"));
    // A long line (several characters, a feed switched off) wraps: it must not widen the
    // board list's side and squeeze the mail list.
    summary->setWordWrap(true);
    summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    FUi->gbKBListLayout->addWidget(summary);
    TFeedControl::THooks hooks;
    hooks.Listed = [this](std::uint64_t id) { return FBatch->Listed(id); };
    hooks.OnRound = [this](const TFeedRound& round) { FeedRoundEnded(round); };
    TBatchHost& host = *this;
    FFeed = std::make_unique<TFeedControl>(host, *FSettings, *FAccounts, *FLinkIndex, FEsiLimits,
                                           FDispatcher->Dispatcher(), FDispatcher->Poster(),
                                           fetchNow, summary, std::move(hooks));
    // A sign-in, a sign-out or the dialog's switches: the menu item and the schedule follow.
    connect(FAccounts.get(), &TAccounts::CharactersChanged, this,
            [this] { FFeed->SettingsChanged(); });
    connect(fetchNow, &QAction::triggered, this,
            [this] { RunUserCommand([this] { FFeed->FetchNow(); }); });
}

void TvrkMainDialog::FeedRoundEnded(const TFeedRound& round) {
    std::set<std::uint64_t> first;
    for (const TFeedCharacterState& state : round.Characters)
        if (state.First && !state.Waited)
            first.insert(state.Id);
    std::vector<TFeedKill> kills;
    for (const TFedKill& kill : round.Kills)
        kills.push_back({kill, kill.Backlog && !kill.ListOnly && first.count(kill.Character) > 0});
    TakeFedKills(std::move(kills));
}

void TvrkMainDialog::TakeFedKills(std::vector<TFeedKill> kills) {
    if (kills.empty() || FClosing)
        return;
    // A batch under way goes through its list first; nothing is lost meanwhile.
    if (!GroupSendStopped()) {
        AddLog(Format(Localised(lsFeedWaiting), {static_cast<int>(kills.size())}));
        for (TFeedKill& kill : kills)
            FFeedWaiting.push_back(std::move(kill));
        return;
    }
    if (!FSettings->GroupSend())
        SetGroupSendEnabled(true);
    // Rows the player has still to send stay: the kills join them, for the player's Send.
    const bool playersList = GroupSendMode() && FBatch->HasUnsent();
    if (!playersList)
        FBatch->Clear();
    int posted = 0;
    int asked = 0;
    std::vector<std::uint64_t> listed;
    for (const TFeedKill& kill : kills) {
        if (FBatch->Listed(kill.Kill.Details.Link.Id))
            continue;
        // A kill before the sign-in is never posted on the feed's own; "list" waits for Send.
        const bool goes = !kill.Kill.Backlog && !kill.Kill.ListOnly;
        FBatch->AddLookedUp(kill.Kill.Details, goes && !playersList);
        posted += goes;
        asked += kill.Ask;
        if (kill.Kill.ListOnly || (playersList && !kill.Kill.Backlog))
            listed.push_back(kill.Kill.Details.Link.Id);
    }
    SetGroupSendMode(true);
    if (asked > 0 && !playersList &&
        Question(lsConfirm, Format(Localised(lsFeedBacklog), {asked}), false)) {
        for (const TFeedKill& kill : kills)
            if (kill.Ask)
                FBatch->CheckKill(kill.Kill.Details.Link.Id, true);
        posted += asked;
    }
    if (posted > 0 && !playersList) {
        FFedBatchRan = true;
        RunGroupSend();
    }
    if (FClosing)
        return;
    for (const std::uint64_t id : listed)
        FBatch->CheckKill(id, true);
    if (!listed.empty())
        AddLog(Format(Localised(lsFeedListed), {static_cast<int>(listed.size())}));
}

} // namespace vrk
