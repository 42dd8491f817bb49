#include "batch/vrkBatch.h"

#include "batch/vrkBatchHost.h"
#include "batch/vrkBoardRules.h"
#include "batch/vrkLinkIndex.h"
#include "batch/vrkLinkSettings.h"
#include "batch/vrkSendRun.h"
#include "common/Codepage.h"
#include "common/Format.h"
#include "common/MailText.h"
#include "common/ScopeExit.h"
#include "common/Text.h"
#include "history/vrkHistory.h"
#include "settings/vrkSettings.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace vrk {
namespace {

// A board that refused this many posts in a row is left out of the rest of a batch: some
// boards lock an address out after a few refusals.
constexpr int kRefusalsInARow = 3;
// Mails told stored while their files are not flushed yet: the posts go on meanwhile, and a
// power cut costs no more than these.
constexpr int kWritesAhead = 4;

// A mail as text: its lines, each followed by CR LF, without the indent of a quoted mail.
std::string MailText(std::string mail) {
    std::string text = JoinLines(SplitLines(mail));
    if (std::string unquoted = MailParser.Parse(text).UnquotedText; !unquoted.empty())
        text = std::move(unquoted);
    return text;
}

std::optional<std::string> ReadMailFile(const std::filesystem::path& file,
                                        std::string* error = nullptr) {
    auto mail = ReadKillmailFile(file, error);
    if (!mail)
        return std::nullopt;
    return MailText(std::move(*mail));
}

// A loss to NPCs that the player sends goes where losses go, and is stored as one.
bool IsLoss(TKillMailKind kind) {
    return kind == mkLoose || kind == mkNpcLoose;
}

bool HasTitle(const std::string& boards, const std::string& title) {
    const std::vector<std::string> titles = SplitLines(boards);
    return std::any_of(titles.begin(), titles.end(),
                       [&](const std::string& t) { return SameText(t, title); });
}

} // namespace

TBatch::TBatch(TBatchHost& host, TSendRun& run, TSettingProvider& settings,
               const THistoryProvider& history, TLinkIndex& links, TLinkLookup::TPost post,
               std::shared_ptr<TEsiLimits> limits)
    : host_(host), run_(run), settings_(settings), history_(history), links_(links),
      post_(std::move(post)), limits_(std::move(limits)) {}

TBatch::~TBatch() {
    Close();
}

void TBatch::Clear() {
    lookups_.reset();
    items_.clear();
    outcomes_.clear();
    summary_.clear();
    stopped_ = true;
    host_.ItemsCleared();
}

bool TBatch::Open(const std::vector<std::filesystem::path>& files) {
    Clear();
    for (const std::filesystem::path& file : files)
        AddFile(file);
    return !items_.empty();
}

bool TBatch::OpenLinks(const std::vector<TKillLink>& links) {
    Clear();
    for (const TKillLink& link : links)
        AddLink(link);
    return !items_.empty();
}

void TBatch::Add(TBatchItem item) {
    items_.push_back(std::move(item));
    host_.ItemAdded(items_.size() - 1, items_.back());
}

void TBatch::AddFile(const std::filesystem::path& file) {
    const std::string name = TextFromPath(file.filename());
    std::string error;
    const auto mail = ReadKillmailFile(file, &error);
    if (!mail) {
        host_.AddLog(Format(host_.Localised(lsGsUnreadable), {name, error}));
        return;
    }
    AddMail(name, file, *mail);
}

void TBatch::AddText(const std::string& name, std::string text) {
    AddMail(name, {}, std::move(text));
}

void TBatch::AddMail(const std::string& name, const std::filesystem::path& file, std::string mail) {
    std::string text = MailText(std::move(mail));
    // A file of kill links, one a line, gives a row for each.
    if (const std::vector<TKillLink> links = ParseKillLinks(text); !links.empty()) {
        for (const TKillLink& link : links)
            AddLink(link);
        return;
    }
    const TKillMailKind kind = MailParser.Parse(text).Kind;
    if (kind != mkKill && kind != mkLoose) {
        host_.AddLog(
            Format(host_.Localised(kind == mkNpcLoose ? lsGsNpcLoss : lsGsNotMail), {name}));
        return;
    }
    TBatchItem item;
    item.File = file;
    // A file is read again when it is posted; a text is posted as it was given.
    if (file.empty())
        item.Text = std::move(text);
    item.Name = name;
    std::error_code error;
    item.Where = file.empty() ? name : TextFromPath(std::filesystem::absolute(file, error));
    item.Kind = kind;
    Add(std::move(item));
}

void TBatch::AddLink(const TKillLink& link) {
    if (!lookups_) {
        TLinkLookupQueue::TCallbacks callbacks;
        callbacks.OnDone = [this](std::size_t lookup, const TKillLinkDetails& details) {
            LookedUp(lookup, details);
        };
        callbacks.OnPause = [this](const TEsiWait& wait) {
            // In the log and in the progress, so that a batch that waits says why.
            Progress(DescribeEsiWait(settings_, wait), true);
        };
        lookups_ = std::make_unique<TLinkLookupQueue>(
            IdentityOf(settings_), EsiSettingsOf(settings_), limits_, std::move(callbacks), post_);
    }
    TBatchItem item;
    item.Link = link;
    // Every link's address begins alike: the item names the kill, Where has the link.
    item.Name = Format(host_.Localised(lsGsLinkId), {std::to_string(link.Id)});
    item.Where = link.Url();
    // The item exists before the look-up may end.
    Add(std::move(item));
    items_.back().Lookup = lookups_->Add(link);
}

void TBatch::LookedUp(std::size_t lookup, const TKillLinkDetails& details) {
    // The batch may be waiting for this one: it looks again now, not at its next poll.
    if (wait_)
        wait_->quit();
    const auto item = std::find_if(items_.begin(), items_.end(), [lookup](const TBatchItem& i) {
        return i.Link && !i.Known && i.Lookup == lookup;
    });
    if (item == items_.end())
        return;
    TakeLookUp(*item, details);
    host_.ItemChanged(static_cast<std::size_t>(item - items_.begin()), *item);
}

void TBatch::TakeLookUp(TBatchItem& item, const TKillLinkDetails& details) {
    item.Kind = details.Kind;
    if (details.Success)
        item.Name = Format(host_.Localised(lsGsLinkKill), {details.Victim, details.Ship});
    // A loss to NPCs, or a kill nobody could look up, is left to the player to send.
    if (!details.Success) {
        host_.AddLog(Format(host_.Localised(lsLinkFailed), {details.Link.Url(), details.Error}));
        item.Checked = false;
        item.KindNote = details.Error;
        item.Where = details.Link.Url() + "\n" + details.Error;
    } else if (details.Kind == mkNpcLoose) {
        item.Checked = false;
        item.KindNote = details.Victim;
    } else {
        item.KindNote = details.HistoryName;
    }
}

void TBatch::AddLookedUp(const TKillLinkDetails& details, bool checked) {
    TBatchItem item;
    item.Link = details.Link;
    item.Known = details;
    item.Name = Format(host_.Localised(lsGsLinkId), {std::to_string(details.Link.Id)});
    item.Where = details.Link.Url();
    item.Checked = checked;
    Add(std::move(item));
    TakeLookUp(items_.back(), details);
    host_.ItemChanged(items_.size() - 1, items_.back());
}

void TBatch::CheckKill(std::uint64_t killId, bool checked) {
    for (std::size_t index = 0; index < items_.size(); ++index)
        if (items_[index].Link && items_[index].Link->Id == killId) {
            items_[index].Checked = checked;
            host_.ItemChanged(index, items_[index]);
        }
}

bool TBatch::Listed(std::uint64_t killId) const {
    return std::any_of(items_.begin(), items_.end(),
                       [&](const TBatchItem& i) { return i.Link && i.Link->Id == killId; });
}

bool TBatch::HasUnsent() const {
    return std::any_of(items_.begin(), items_.end(),
                       [](const TBatchItem& i) { return i.Checked && !i.Run; });
}

const TKillLinkDetails* TBatch::DetailsOf(const TBatchItem& item) const {
    if (item.Known)
        return &*item.Known;
    if (!lookups_)
        return nullptr;
    const auto& details = lookups_->Details(item.Lookup);
    return details ? &*details : nullptr;
}

void TBatch::SetChecked(std::size_t index, bool checked) {
    if (index < items_.size())
        items_[index].Checked = checked;
}

std::optional<TOutgoingMail> TBatch::Prepare(const TBatchItem& item) {
    if (!item.Link) {
        std::string error;
        const auto text = item.Text ? item.Text : ReadMailFile(item.File, &error);
        if (!text) {
            // A file that went away since it was opened is skipped, not posted empty.
            host_.AddLog(error);
            return std::nullopt;
        }
        const TKillMailData parsed = MailParser.Parse(*text);
        TOutgoingMail mail = TOutgoingMail::OfText(*text, parsed);
        Show(*text, parsed);
        return mail;
    }
    if (!WaitForLookUp(item))
        return std::nullopt;
    const TKillLinkDetails& details = *DetailsOf(item);
    TKillMailData shown;
    shown.Kind = details.Kind;
    shown.Victim = details.Victim;
    Show(item.Link->Url(), shown);
    return TOutgoingMail{item.Link->Url(), item.Link,
                         details.Success ? details.HistoryName
                                         : FailedLookUp(*item.Link, {}).HistoryName,
                         IsLoss(details.Kind)};
}

bool TBatch::WaitForLookUp(const TBatchItem& item) {
    // The look-ups run ahead; one that has not ended yet is waited for.
    return item.Known || WaitFor([&] { return DetailsOf(item) != nullptr; });
}

TBatch::TFit TBatch::Fit(int board, const TBatchItem& item) const {
    const std::string& title = host_.RowTitle(board);
    if (!item.Checked)
        return TFit::Skipped;
    if (item.Link ? !TakesLinks(settings_, title) : !TakesTextMails(settings_, title))
        return TFit::Skipped;
    if (IsLoss(item.Kind) && !settings_.KBList.SendsLooses(title))
        return TFit::Skipped;
    // A board never gets a kill again that the history says it has, in any entry of the kill.
    if (item.Link)
        for (const int entry : links_.EntriesOf(*item.Link))
            if (HasTitle(history_.Entries()[static_cast<size_t>(entry)].Boards, title))
                return TFit::HasIt;
    return TFit::Goes;
}

void TBatch::Progress(const std::string& line, bool now) {
    host_.AddLog(line);
    host_.Progress(line, now);
}

void TBatch::Show(std::string text, const TKillMailData& mail) {
    shown_ = TShown{std::move(text), mail};
}

void TBatch::LeftOut(int board, std::size_t from, const std::string& reason) {
    for (std::size_t index = from; index < items_.size(); ++index)
        if (Fit(board, items_[index]) == TFit::Goes)
            outcomes_.push_back(
                {index, host_.RowTitle(board), TSendOutcome::None, false, {}, reason});
}

void TBatch::Run() {
    stopped_ = false;
    running_ = true;
    // Per board reached: the mails it was to get and those it took.
    struct TTally {
        std::string Title;
        int Due = 0;
        int Posted = 0;
    };
    std::vector<TTally> tallies;
    // The history could not store a kill a board took: the batch stops, and says which.
    std::string unstored;
    historyFailure_.clear();
    outcomes_.clear();
    summary_.clear();
    // Items some board was not sent because it has the kill already.
    std::vector<bool> hadIt(items_.size(), false);
    for (TBatchItem& item : items_) {
        item.Posts.clear();
        item.Run = item.Run || item.Checked;
    }
    shown_.reset();
    run_.WriteAhead(kWritesAhead);
    const TScopeExit stopped([&] {
        // The batch ends once its last files are on the disk; a closing window's store
        // flushes them as it goes.
        if (!closing_)
            WaitForFlushes();
        run_.WriteAhead(0);
        if (const std::string late = run_.TakeLateHistoryFailure(); !late.empty()) {
            host_.AddLog(late);
            if (historyFailure_.empty() && !closing_)
                host_.ShowError(late);
        }
        const bool byStop = stopped_;
        stopped_ = true;
        running_ = false;
        // A close while the batch waited left the look-ups to be cancelled here.
        if (closing_)
            lookups_.reset();
        if (shown_ && !closing_)
            host_.ShowMail(shown_->Text, shown_->Mail);
        shown_.reset();
        try {
            settings_.SaveHeldMailCount();
        } catch (const std::exception& e) {
            host_.AddLog(e.what());
        }
        if (closing_ || tallies.empty())
            return;
        const bool noneDue =
            std::all_of(tallies.begin(), tallies.end(), [](const TTally& t) { return t.Due == 0; });
        const auto had = std::count(hadIt.begin(), hadIt.end(), true);
        if (noneDue && had > 0 && !byStop) {
            summary_ = Format(host_.Localised(lsGsAllHaveIt), {static_cast<int>(had)});
            Progress(summary_);
            return;
        }
        std::string boards;
        // A board that had nothing to get is left out ("0 of 0" tells nothing).
        for (const TTally& t : tallies)
            if (t.Due > 0 || noneDue)
                boards += (boards.empty() ? "" : "; ") +
                          Format(host_.Localised(lsGsBoard), {t.Posted, t.Due, t.Title});
        summary_ = Format(host_.Localised(byStop ? lsGsStopped : lsGsFinished), {boards});
        Progress(summary_);
        if (!historyFailure_.empty())
            host_.ShowError(Format(host_.Localised(lsGsNotStored), {historyFailure_, unstored}));
    });
    host_.SendStateChanged();
    for (int i = 0; i < host_.RowCount(); ++i) {
        if (!host_.RowSends(i))
            continue;
        const std::string& title = host_.RowTitle(i);
        const bool sendsLooses = settings_.KBList.SendsLooses(title);
        int refusals = 0;
        int hadAlready = 0;
        const TScopeExit told([&] {
            if (hadAlready > 0)
                host_.AddLog(Format(host_.Localised(lsGsHasAlready), {title, hadAlready}));
        });
        TTally& tally = tallies.emplace_back();
        tally.Title = title;
        tally.Due = static_cast<int>(
            std::count_if(items_.begin(), items_.end(),
                          [&](const TBatchItem& item) { return Fit(i, item) == TFit::Goes; }));
        // A board that locked this address out gets nothing more until the player sends to it.
        const auto lockedOut = [&] {
            const std::string line = Format(host_.Localised(lsGsLockedOut), {title});
            host_.AddLog(line);
            return line;
        };
        if (run_.LockedOut(title)) {
            if (tally.Due > 0)
                LeftOut(i, 0, lockedOut());
            continue;
        }
        const auto hasIt = [&](std::size_t index) {
            ++hadAlready;
            hadIt[index] = true;
            outcomes_.push_back({index, title, TSendOutcome::None, true, {}, {}});
        };
        int reached = 0;
        for (TBatchItem& item : items_) {
            if (stopped_ || closing_)
                return;
            const auto index = static_cast<std::size_t>(&item - items_.data());
            if (const TFit fit = Fit(i, item); fit != TFit::Goes) {
                if (fit == TFit::HasIt)
                    hasIt(index);
                continue;
            }
            // A link's item is judged again once its look-up has ended: a failed look-up or a
            // loss to NPCs leaves it to the player, and its kind names the boards it goes to.
            if (item.Link) {
                if (!WaitForLookUp(item))
                    continue;
                if (const TFit fit = Fit(i, item); fit != TFit::Goes) {
                    --tally.Due;
                    if (fit == TFit::HasIt)
                        hasIt(index);
                    continue;
                }
            }
            Progress(Format(host_.Localised(lsGsProgress), {++reached, tally.Due, title}));
            const std::optional<TOutgoingMail> mail = Prepare(item);
            if (stopped_ || closing_)
                return;
            if (!mail || (mail->IsLoss && !sendsLooses))
                continue;
            threadDone_ = false;
            if (!run_.StartOne(i, *mail)) {
                threadDone_ = true;
                const TRowStatus status = host_.RowStatus(i);
                outcomes_.push_back(
                    {index, title, TSendOutcome::NotSent, false, status.Text, status.Detail});
                continue;
            }
            SetStatus(index, {host_.Localised(lsReportWaiting), TSendOutcome::Sending, {}});
            WaitFor([this] { return threadDone_; });
            if (closing_)
                return;
            const TSendOutcome outcome = run_.LastOutcome();
            if (outcome != TSendOutcome::Sending) {
                const TRowStatus status = host_.RowStatus(i);
                item.Posts.emplace_back(title, status);
                outcomes_.push_back({index, title, outcome, false, status.Text, status.Detail});
                SetStatus(index, SummedStatus(item));
            }
            tally.Posted += outcome == TSendOutcome::Posted || outcome == TSendOutcome::Duplicate;
            // The next batch would post again what the history does not keep.
            if (!run_.HistoryFailure().empty()) {
                historyFailure_ = run_.HistoryFailure();
                unstored = mail->HistoryName;
                stopped_ = true;
                return;
            }
            refusals =
                outcome == TSendOutcome::RefusedPassword || outcome == TSendOutcome::InvalidMail
                    ? refusals + 1
                    : 0;
            if (outcome == TSendOutcome::LockedOut) {
                LeftOut(i, index + 1, lockedOut());
                break;
            }
            if (refusals == kRefusalsInARow) {
                const std::string line =
                    Format(host_.Localised(lsGsLeftOut), {title, kRefusalsInARow});
                host_.AddLog(line);
                LeftOut(i, index + 1, line);
                break;
            }
        }
    }
}

TRowStatus TBatch::SummedStatus(const TBatchItem& item) const {
    // The boards' statuses, each with how many boards gave it, in the order first given.
    std::vector<std::pair<std::string, int>> counts;
    TRowStatus sum;
    std::optional<TSendOutcome> problem;
    bool posted = false;
    for (const auto& [title, status] : item.Posts) {
        const auto it = std::find_if(counts.begin(), counts.end(),
                                     [&](const auto& c) { return c.first == status.Text; });
        if (it == counts.end())
            counts.emplace_back(status.Text, 1);
        else
            ++it->second;
        if (status.Outcome == TSendOutcome::Posted)
            posted = true;
        else if (status.Outcome != TSendOutcome::Duplicate && !problem)
            problem = status.Outcome;
        sum.Detail += (sum.Detail.empty() ? "" : "\n") + title + ": " + status.Text +
                      (status.Detail.empty() ? "" : " (" + status.Detail + ")");
    }
    // The icon warns of the first board that did not take it.
    sum.Outcome = problem ? *problem : posted ? TSendOutcome::Posted : TSendOutcome::Duplicate;
    if (item.Posts.size() == 1) {
        sum.Text = item.Posts.front().second.Text;
        return sum;
    }
    for (const auto& [text, n] : counts)
        sum.Text +=
            (sum.Text.empty() ? "" : ", ") + Format(host_.Localised(lsGsRowCount), {n, text});
    return sum;
}

void TBatch::SetStatus(std::size_t index, const TRowStatus& status) {
    items_[index].Status = status;
    host_.ItemStatusChanged(index, items_[index]);
}

bool TBatch::WaitFor(const std::function<bool()>& done) {
    QEventLoop wait;
    wait_ = &wait;
    const TScopeExit forget([this] { wait_ = nullptr; });
    // The end is polled, so that one that comes before the loop runs is not missed.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
        if (closing_ || done() || (stopped_ && threadDone_))
            wait.quit();
    });
    poll.start(10);
    // A wake-up meant for another wait (a thread's end) only makes this one look again.
    while (!closing_ && !done() && !(stopped_ && threadDone_))
        wait.exec();
    return !closing_ && done();
}

void TBatch::WaitForFlushes() {
    // Shared with the writing thread's call, which may come after this returns.
    struct TFlushWait {
        bool Done = false;
        QEventLoop* Loop = nullptr;
    };
    const auto state = std::make_shared<TFlushWait>();
    QEventLoop wait;
    state->Loop = &wait;
    wait_ = &wait; // a close ends the wait
    const TScopeExit forget([this] { wait_ = nullptr; });
    run_.WhenWritesDone([state, post = post_] {
        post([state] {
            state->Done = true;
            if (state->Loop)
                state->Loop->quit();
        });
    });
    while (!state->Done && !closing_)
        wait.exec();
    state->Loop = nullptr;
}

void TBatch::ThreadEnded() {
    threadDone_ = true;
    if (wait_)
        wait_->quit();
}

void TBatch::Close() {
    closing_ = true;
    if (wait_)
        wait_->quit();
    // A batch waiting on a look-up still holds the queue; it drops it when it returns.
    if (!running_)
        lookups_.reset();
}

} // namespace vrk
