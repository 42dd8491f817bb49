/*
 * Runs kill-feed fetches one at a time on a worker thread and brings each result back to the
 * window. The timer and the user's requests both go through Begin, which copies the characters for
 * the worker; the worker posts Ended, which logs, saves, updates states_, sets the next timer and
 * hands the kills on. The worker reaches the link index and the list hook only through dispatch_,
 * and run_ is replaced only while no fetch is under way. Once Close has run, Begin and Schedule do
 * nothing.
 */
#include "app/window/vrkFeedControl.h"

#include "batch/vrkBatchHost.h"
#include "batch/vrkLinkIndex.h"
#include "batch/vrkLinkSettings.h"
#include "common/Format.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"
#include "signin/vrkAccounts.h"

#include <QAction>
#include <QDateTime>
#include <QEventLoop>
#include <QLabel>
#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <utility>

namespace vrk {
namespace {

std::int64_t Now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Local time, as the log's time stamps are.
std::string Clock(std::int64_t seconds) {
    return FromQ(QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("HH:mm:ss")));
}

} // namespace

TFeedControl::TFeedControl(TBatchHost& host, TSettingProvider& settings, TAccounts& accounts,
                           TLinkIndex& links, std::shared_ptr<TEsiLimits> limits,
                           TUiDispatcher::TDispatch dispatch, TUiDispatcher::TDispatch post,
                           QAction* fetchNow, QLabel* summary, THooks hooks)
    : host_(host), settings_(settings), accounts_(accounts), links_(links),
      limits_(std::move(limits)), dispatch_(std::move(dispatch)), post_(std::move(post)),
      fetchNow_(fetchNow), summary_(summary), hooks_(std::move(hooks)) {
    // Single shot, because each fetch that ends works out the next time anew in Schedule.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { Begin(false); });
    summary_->setVisible(false);
    // Sets the menu item's first state; started_ is still false, so no timer starts before Start.
    SettingsChanged();
}

TFeedControl::~TFeedControl() {
    Close();
}

bool TFeedControl::AnyCharacter() const {
    return std::any_of(settings_.Characters.begin(), settings_.Characters.end(),
                       [](const TCharacterData& c) { return c.Feed; });
}

// Keeps the run while its settings and SSO client stay, so that its caches last from one fetch to
// the next. Begin calls this only when no worker is using run_.
bool TFeedControl::Ready() {
    const TEsiSettings esi = EsiSettingsOf(settings_);
    if (esi.Esi.empty())
        return false;
    // The run's SSO client, the same while its settings stay.
    std::shared_ptr<TSsoClient> sso = accounts_.Sso();
    // Joined by line breaks, so that text moving from one field to the next still changes the key.
    const std::string key = esi.Esi + '\n' + esi.Proxy + '\n' + esi.ProxyUser + '\n' + esi.Contact;
    if (run_ && key == madeFor_ && sso == sso_)
        return true;
    // Made again for other addresses: the caches of the old ones tell nothing of the new.
    run_.reset();
    // Replaced only after the run built from the old client has been reset.
    sso_ = std::move(sso);
    TFeedRun::TSetup setup;
    setup.Esi = esi;
    setup.Limits = limits_;
    setup.Cancel = cancel_;
    setup.OnPause = [this](const TEsiWait& wait) {
        // Posted, not waited for: the fetch need not stand still for a log line. The weak pointer
        // is tested first, since `this` may be gone by the time the call runs.
        post_([this, wait, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.expired() && !closing_)
                host_.AddLog(DescribeEsiWait(settings_, wait));
        });
    };
    run_ = std::make_unique<TFeedRun>(std::move(setup), *sso_, accounts_.Tokens());
    madeFor_ = key;
    return true;
}

void TFeedControl::SettingsChanged() {
    if (fetchNow_)
        fetchNow_->setEnabled(AnyCharacter() && !closing_);
    // States of characters no longer in the settings go, in the run as well.
    for (auto it = states_.begin(); it != states_.end();)
        if (!settings_.FindCharacter(it->first)) {
            if (run_)
                run_->Forget(it->first);
            it = states_.erase(it);
        } else {
            ++it;
        }
    ShowSummary();
    // During a fetch the timer is left alone: Ended schedules with the settings as they are then.
    if (started_ && !fetching_)
        Schedule();
}

void TFeedControl::Start() {
    started_ = true;
    Begin(false);
}

void TFeedControl::FetchNow() {
    Begin(true);
}

bool TFeedControl::FetchNow(const std::vector<std::uint64_t>& only,
                            std::function<void(const TFeedRound& round)> ended) {
    if (!Begin(true, only))
        return false;
    // Set after Begin without a race: Ended is posted to this same thread, so it cannot run before
    // this function returns.
    ended_ = std::move(ended);
    return true;
}

bool TFeedControl::Begin(bool now, const std::vector<std::uint64_t>& only) {
    // The order matters: fetching_ is tested before Ready, which may destroy the run that a worker
    // is still using.
    if (closing_ || fetching_ || !AnyCharacter() || !Ready())
        return false;
    timer_.stop();
    std::vector<TCharacterData> characters;
    for (const TCharacterData& c : settings_.Characters)
        if (only.empty() || std::find(only.begin(), only.end(), c.Id) != only.end())
            characters.push_back(c);
    const TIdentity identity = IdentityOf(settings_);
    fetching_ = true;
    done_ = false;
    // The worker owns copies of the characters and the identity, so the settings may be edited
    // while it runs.
    worker_ = std::thread([this, characters = std::move(characters), identity, now] {
        TFeedRound round;
        try {
            round = run_->Fetch(characters, identity, now, [this](std::vector<TKillLink> named) {
                std::vector<TKillLink> fresh;
                // Waits for the window's thread, which is why the locals can be captured by
                // reference. Of five links named, two already in the index and one listed in the
                // window, two come back. If the call is dropped, fresh stays empty.
                dispatch_([&] {
                    for (TKillLink& link : named)
                        if (links_.EntriesOf(link).empty() &&
                            !(hooks_.Listed && hooks_.Listed(link.Id)))
                            fresh.push_back(std::move(link));
                });
                return fresh;
            });
        } catch (const std::exception& e) {
            // An exception leaving the thread's function would end the program; here it becomes a
            // log line of an otherwise ordinary round.
            round.Messages.push_back(std::string("the kill feed stopped: ") + e.what());
        }
        post_([this, round = std::move(round), now, alive = std::weak_ptr<int>(alive_)]() mutable {
            if (!alive.expired())
                Ended(std::move(round), now);
        });
        // The worker's last step, after the post, so Close may see it set while Ended is still
        // queued.
        done_ = true;
    });
    return true;
}

void TFeedControl::Ended(TFeedRound round, bool now) {
    // The worker posted this call as nearly its last act, so the wait is short. It must be joined
    // before Begin assigns a new thread, since assigning over a joinable std::thread terminates
    // the program.
    if (worker_.joinable())
        worker_.join();
    fetching_ = false;
    // A round that arrives during closing is dropped. Taking ended_ out with exchange keeps Close
    // from calling it a second time.
    if (closing_) {
        if (auto ended = std::exchange(ended_, {}))
            ended({});
        return;
    }
    // The feed's own lines for a fetch that waited and a corporation feed switched off are
    // told below in the player's language: they are not logged twice.
    std::vector<std::string> toldBelow;
    // Collects the beginnings of the messages to leave out. This runs before states_ is updated,
    // because only a corporation feed that was not off before gets its own line below.
    for (const TFeedCharacterState& state : round.Characters) {
        if (state.CorpFeedOff && !states_[state.Id].CorpFeedOff)
            toldBelow.push_back("the corporation feed of " + state.Name + " is switched off: ");
        if (state.Waited && now && !round.Asked)
            toldBelow.push_back("ESI is asked for the kills of " + state.Name + " again at ");
    }
    for (const std::string& message : round.Messages)
        if (std::none_of(toldBelow.begin(), toldBelow.end(),
                         [&](const std::string& told) { return message.starts_with(told); }))
            host_.AddLog(message);
    if (ApplyFeedRound(settings_.Characters, round)) {
        try {
            settings_.SaveCharacters();
        } catch (const std::exception& e) {
            // A failed save is only logged; the kills found are still shown and sent.
            host_.AddLog(e.what());
        }
    }
    // The earliest time at which a waiting character may be asked, 0 while there is none: 12:10
    // and 12:05 give 12:05.
    std::int64_t mayAt = 0;
    for (const TFeedCharacterState& state : round.Characters) {
        // A copy, because the entry itself is overwritten two lines on.
        const TFeedCharacterState before = states_[state.Id];
        const bool offNow = state.CorpFeedOff && !before.CorpFeedOff;
        // A reference into states_, so the NextAt corrected below is what the summary and the
        // accounts show. With 12:30 planned and 12:20 from the round, 12:30 stays.
        TFeedCharacterState& shown = states_[state.Id] = state;
        // A "fetch now" that waited leaves the schedule as it was: the summary keeps its next
        // fetch, not ESI's earliest time, which the log line tells.
        if (state.Waited && before.FetchedAt > 0)
            shown.NextAt = std::max(before.NextAt, state.NextAt);
        if (state.Waited)
            mayAt = mayAt == 0 ? state.NextAt : std::min(mayAt, state.NextAt);
        if (!state.Waited && state.FetchedAt > 0 && state.NewKills > 0)
            host_.AddLog(Format(host_.Localised(lsFeedFound),
                                {state.Name, static_cast<int>(state.NewKills)}));
        if (offNow)
            host_.AddLog(
                Format(host_.Localised(lsFeedCorpOff), {state.Name, CorpFeedReason(state)}));
        TellAccounts(shown);
    }
    // Told once for the whole round, and only when no character was asked.
    if (now && !round.Asked && mayAt > 0)
        host_.AddLog(Format(host_.Localised(lsFeedMayAt), {Clock(mayAt)}));
    ShowSummary();
    Schedule();
    // Taken before the kills are sent: the batch may run a fetch of its own meanwhile.
    auto ended = std::exchange(ended_, {});
    // States, summary and timer are settled by now, so the hook may start another fetch. The kills
    // go out before the caller hears of the end.
    if (!round.Kills.empty() && hooks_.OnRound)
        hooks_.OnRound(round);
    if (ended)
        ended(round);
}

void TFeedControl::Schedule() {
    timer_.stop();
    if (closing_ || !run_)
        return;
    // 0 means that nothing is due, and the timer stays off.
    const std::int64_t next = run_->NextDue(settings_.Characters);
    if (next == 0)
        return;
    // A second late rather than early: ESI's Expires is in whole seconds.
    const std::int64_t wait = std::clamp<std::int64_t>(next - Now() + 1, 0, 24 * 3600);
    // Due in 100 seconds gives 101000 ms; overdue by five gives 0. The cap of a day, 86400000 ms,
    // fits an int, and a later time is reached by scheduling again after the fetch the timer
    // starts.
    timer_.start(static_cast<int>(wait * 1000));
}

void TFeedControl::ShowSummary() {
    std::string line;
    for (const TCharacterData& character : settings_.Characters) {
        const auto it = states_.find(character.Id);
        // Characters with the feed off or without a state yet are left out; with none left the
        // label is hidden.
        if (!character.Feed || it == states_.end())
            continue;
        const TFeedCharacterState& s = it->second;
        std::string part;
        if (s.SignInAgain)
            part = Format(host_.Localised(lsFeedSignInAgain), {s.Name});
        else if (s.FetchedAt > 0)
            part = s.Name + ": " +
                   Format(host_.Localised(lsFeedFetched),
                          {Clock(s.FetchedAt), Clock(s.NextAt), static_cast<int>(s.NewKills)});
        else
            continue;
        if (s.CorpFeedOff)
            part += " (" + Format(host_.Localised(lsFeedCorpOffShort), {CorpFeedReason(s)}) + ")";
        line += (line.empty() ? "" : "; ") + part;
    }
    summary_->setText(ToQ(line));
    summary_->setToolTip(ToQ(line));
    summary_->setVisible(!line.empty());
}

void TFeedControl::TellAccounts(const TFeedCharacterState& state) {
    // Starts from the stored state, so that fields not set here survive, and the last fetch text
    // stays when this state has no fetch time.
    TCharacterState shown = accounts_.State(state.Id);
    shown.SignInAgain = state.SignInAgain;
    if (state.FetchedAt > 0)
        shown.Fetch =
            Format(host_.Localised(lsFeedFetched),
                   {Clock(state.FetchedAt), Clock(state.NextAt), static_cast<int>(state.NewKills)});
    shown.CorpFeedNote = state.CorpFeedNote.empty() ? std::string()
                         : state.CorpFeedOff
                             ? Format(host_.Localised(lsFeedCorpOffShort), {CorpFeedReason(state)})
                             : state.CorpFeedNote;
    accounts_.SetState(state.Id, std::move(shown));
}

std::string TFeedControl::CorpFeedReason(const TFeedCharacterState& state) const {
    // The feed's note says "corporation feed off: why"; the packs say the first half.
    constexpr std::string_view off = "corporation feed off: ";
    std::string why = state.CorpFeedNote;
    if (why.starts_with(off))
        why.erase(0, off.size());
    // Matched word for word; a reason not listed here is returned as the feed wrote it.
    if (why == "no Director role")
        return host_.Localised(lsFeedNoDirector);
    if (why == "not in that corporation")
        return host_.Localised(lsFeedNotInCorp);
    return why;
}

void TFeedControl::Close() {
    // The destructor calls this again after an explicit Close.
    if (closing_)
        return;
    closing_ = true;
    timer_.stop();
    cancel_->Cancel();
    // The fetch may be storing a rotated token through this thread: its calls are handled
    // while it is waited for.
    while (!done_) {
        // A plain join could block for good, with the worker waiting in dispatch_ for this thread.
        // The nested loop serves such calls and returns every 10 ms to look at done_, which is
        // true from the start when nothing was fetched.
        QEventLoop wait;
        QTimer::singleShot(10, &wait, &QEventLoop::quit);
        wait.exec();
    }
    if (worker_.joinable())
        worker_.join();
    fetching_ = false;
    // Still set when the worker finished but its Ended was not delivered in the loop above.
    if (auto ended = std::exchange(ended_, {}))
        ended({});
}

} // namespace vrk
