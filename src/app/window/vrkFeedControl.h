#pragma once

// The window's side of the kill feed: the schedule (a timer at the next character due),
// "Fetch kills now", a fetch on a worker of its own so that the window never waits for ESI or
// the SSO, the log lines and the summary under the board list. What the fetch found goes to
// the window's batch through OnRound.

#include "batch/vrkUiDispatcher.h"
#include "links/FeedRun.h"

#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>

class QAction;
class QLabel;

namespace vrk {

class TBatchHost;
class TSettingProvider;
class TLinkIndex;
class TAccounts;

class TFeedControl : public QObject {
    Q_OBJECT
public:
    struct THooks {
        // A row of that kill is in the group-send list already.
        std::function<bool(std::uint64_t killId)> Listed;
        // A fetch ended and found kills (on the window's thread).
        std::function<void(const TFeedRound& round)> OnRound;
    };

    // accounts: the run's tokens and SSO client; the dialog shows the states the feed sets.
    TFeedControl(TBatchHost& host, TSettingProvider& settings, TAccounts& accounts,
                 TLinkIndex& links, std::shared_ptr<TEsiLimits> limits,
                 TUiDispatcher::TDispatch dispatch, TUiDispatcher::TDispatch post,
                 QAction* fetchNow, QLabel* summary, THooks hooks);
    // Close.
    ~TFeedControl() override;

    // The schedule begins: the first fetch at once.
    void Start();
    // "Fetch kills now": every character whose ESI Expires has passed; the others say when.
    void FetchNow();
    // The same for these characters only (none: all), for `vorkal fetch` beside the window;
    // ended is called once the round's kills went where the window sends them (after OnRound),
    // or with an empty round when the window closes first. False: no fetch began.
    bool FetchNow(const std::vector<std::uint64_t>& only,
                  std::function<void(const TFeedRound& round)> ended);
    // The characters or the settings changed: the menu item and the schedule follow.
    void SettingsChanged();
    // The window closes: the fetch gives up at its next ESI call; waits for it, handling the
    // window's events (a rotated token is stored through them), and nothing starts again.
    void Close();
    bool Fetching() const { return fetching_; }
    // What each character's feed came to, by id.
    const std::map<std::uint64_t, TFeedCharacterState>& States() const { return states_; }

private:
    // Builds what a fetch needs from the settings, when they are complete.
    bool Ready();
    bool Begin(bool now, const std::vector<std::uint64_t>& only = {});
    void Ended(TFeedRound round, bool now);
    void Schedule();
    void ShowSummary();
    // What the dialog's list says of the character.
    void TellAccounts(const TFeedCharacterState& state);
    // Why a corporation feed is off, in the player's language where the pack has it.
    std::string CorpFeedReason(const TFeedCharacterState& state) const;
    bool AnyCharacter() const;

    TBatchHost& host_;
    TSettingProvider& settings_;
    TAccounts& accounts_;
    TLinkIndex& links_;
    const std::shared_ptr<TEsiLimits> limits_;
    const TUiDispatcher::TDispatch dispatch_;
    const TUiDispatcher::TDispatch post_;
    QAction* fetchNow_;
    QLabel* summary_;
    const THooks hooks_;
    std::function<void(const TFeedRound& round)> ended_;

    QTimer timer_;
    std::shared_ptr<TCancelFlag> cancel_ = std::make_shared<TCancelFlag>();
    // What the fetch was made with: made again when these settings change.
    std::string madeFor_;
    std::shared_ptr<TSsoClient> sso_;
    std::unique_ptr<TFeedRun> run_;
    std::thread worker_;
    // The worker has nothing more to do (its end may still be on its way to this thread).
    std::atomic<bool> done_{true};
    // The calls handed to the window's thread find this gone once the control is.
    const std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool fetching_ = false;
    bool started_ = false;
    bool closing_ = false;
    std::map<std::uint64_t, TFeedCharacterState> states_;
};

} // namespace vrk
