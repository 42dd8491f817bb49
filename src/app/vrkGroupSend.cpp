#include "app/vrkGroupSend.h"

#include "app/vrkDisplayPace.h"
#include "app/vrkKillboardList.h"
#include "app/vrkLinkIndex.h"
#include "app/vrkLinkSettings.h"
#include "app/vrkMainWindowHost.h"
#include "app/vrkSendRun.h"
#include "app/vrkStatusIcons.h"
#include "common/Format.h"
#include "common/MailText.h"
#include "common/ScopeExit.h"
#include "common/Text.h"
#include "history/vrkHistory.h"
#include "parser/vrkMailParser.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <optional>

namespace vrk {
namespace {

enum { colPath, colKind, colSendStatus };

// A board that refused this many posts in a row is left out of the rest of a batch: some
// boards lock an address out after a few refusals.
constexpr int kRefusalsInARow = 3;

// A mail file as text: its lines, each followed by CR LF, without the indent of a quoted mail.
std::optional<std::string> ReadMailFile(const QString& file, std::string* error = nullptr) {
    const auto mail = ReadKillmailFile(file.toStdString(), error);
    if (!mail)
        return std::nullopt;
    std::string text = JoinLines(SplitLines(*mail));
    // An empty UnquotedText leaves the text as it was read.
    if (std::string unquoted = MailParser.Parse(text).UnquotedText; !unquoted.empty())
        text = std::move(unquoted);
    return text;
}

// A loss to NPCs that the player sends goes where losses go, and is stored as one.
bool IsLoss(TKillMailKind kind) {
    return kind == mkLoose || kind == mkNpcLoose;
}

// Whole titles are compared, one per line of boards, so "Alpha" is not found in a line "Alpha
// Two".
bool HasTitle(const std::string& boards, const std::string& title) {
    const std::vector<std::string> titles = SplitLines(boards);
    return std::any_of(titles.begin(), titles.end(),
                       [&](const std::string& t) { return SameText(t, title); });
}

} // namespace

TGroupSend::TGroupSend(TMainWindowHost& host, TSendRun& run, TSettingProvider& settings,
                       TKillboardList& boards, const THistoryProvider& history, TLinkIndex& links,
                       QTreeWidget* list, QLabel* progress, TDisplayPace& pace,
                       TLinkLookup::TPost post, std::shared_ptr<TEsiLimits> limits)
    : host_(host), run_(run), settings_(settings), boards_(boards), history_(history),
      links_(links), list_(list), progress_(progress), pace_(pace), post_(std::move(post)),
      limits_(std::move(limits)) {
    pace_.AddShower([this] { ShowHeld(); });
    // Every row is one line high: no row's height is measured again for each status.
    list_->setUniformRowHeights(true);
}

TGroupSend::~TGroupSend() {
    Close();
}

void TGroupSend::Clear() {
    // The look-ups go first, as their callbacks search items_. heldItems_ holds places in items_,
    // and the items point at rows that list_->clear() deletes, so all of these must be emptied
    // together, and not while Run walks the items. A held progress line is dropped too, or the
    // next tick would bring it back.
    lookups_.reset();
    heldItems_.clear();
    heldProgress_.reset();
    items_.clear();
    list_->clear();
    progress_->clear();
}

bool TGroupSend::Open(const QStringList& files) {
    Clear();
    for (const QString& file : files)
        AddFile(file);
    stopped_ = true;
    return !items_.empty();
}

bool TGroupSend::OpenLinks(const std::vector<TKillLink>& links) {
    Clear();
    for (const TKillLink& link : links)
        AddLink(link);
    stopped_ = true;
    return !items_.empty();
}

void TGroupSend::AddFile(const QString& file) {
    const std::string name = FromQ(QFileInfo(file).fileName());
    std::string error;
    const auto text = ReadMailFile(file, &error);
    if (!text) {
        host_.AddLog(Format(host_.Localised(lsGsUnreadable), {name, error}));
        return;
    }
    // A file of kill links, one a line, gives a row for each.
    if (const std::vector<TKillLink> links = ParseKillLinks(*text); !links.empty()) {
        for (const TKillLink& link : links)
            AddLink(link);
        return;
    }
    const TKillMailKind kind = MailParser.Parse(*text).Kind;
    if (kind != mkKill && kind != mkLoose) {
        host_.AddLog(
            Format(host_.Localised(kind == mkNpcLoose ? lsGsNpcLoss : lsGsNotMail), {name}));
        return;
    }
    auto* row = new QTreeWidgetItem(list_);
    // The name fits the column; where the file lies is in its tool tip.
    row->setText(colPath, QFileInfo(file).fileName());
    row->setToolTip(colPath, QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()));
    row->setText(colKind, KillKindNames[kind]);
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(colPath, Qt::Checked);
    items_.push_back({row, file, std::nullopt, 0, kind, std::nullopt, {}});
}

void TGroupSend::AddLink(const TKillLink& link) {
    if (!lookups_) {
        TLinkLookupQueue::TCallbacks callbacks;
        callbacks.OnDone = [this](std::size_t lookup, const TKillLinkDetails& details) {
            LookedUp(lookup, details);
        };
        callbacks.OnPause = [this](const TEsiWait& wait) {
            // In the log and under the list, so that a batch that waits says why.
            Progress(DescribeEsiWait(settings_, wait), true);
        };
        lookups_ = std::make_unique<TLinkLookupQueue>(
            IdentityOf(settings_), EsiSettingsOf(settings_), limits_, std::move(callbacks), post_);
    }
    auto* row = new QTreeWidgetItem(list_);
    // Every link's address begins alike: the row names the kill, the tool tip has the link.
    row->setText(colPath, ToQ(Format(host_.Localised(lsGsLinkId), {std::to_string(link.Id)})));
    row->setToolTip(colPath, ToQ(link.Url()));
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(colPath, Qt::Checked);
    items_.push_back({row, {}, link, 0, mkInvalid, std::nullopt, {}});
    // The row exists before the look-up may end.
    items_.back().Lookup = lookups_->Add(link);
}

void TGroupSend::LookedUp(std::size_t lookup, const TKillLinkDetails& details) {
    // The batch may be waiting for this one: it looks again now, not at its next poll.
    if (wait_)
        wait_->quit();
    const auto item = std::find_if(items_.begin(), items_.end(), [lookup](const TItem& i) {
        return i.Link && i.Lookup == lookup;
    });
    if (item == items_.end())
        return;
    item->Kind = details.Kind;
    QTreeWidgetItem* row = item->Row;
    row->setText(colKind, KillKindNames[details.Kind]);
    if (details.Success)
        row->setText(colPath,
                     ToQ(Format(host_.Localised(lsGsLinkKill), {details.Victim, details.Ship})));
    // A loss to NPCs, or a kill nobody could look up, is left to the player to send.
    if (!details.Success) {
        host_.AddLog(Format(host_.Localised(lsLinkFailed), {details.Link.Url(), details.Error}));
        row->setCheckState(colPath, Qt::Unchecked);
        row->setToolTip(colKind, ToQ(details.Error));
        row->setToolTip(colPath, ToQ(details.Link.Url() + "\n" + details.Error));
    } else if (details.Kind == mkNpcLoose) {
        row->setCheckState(colPath, Qt::Unchecked);
        row->setToolTip(colKind, ToQ(details.Victim));
    } else {
        row->setToolTip(colKind, ToQ(details.HistoryName));
    }
}

std::optional<TOutgoingMail> TGroupSend::Prepare(const TItem& item) {
    if (!item.Link) {
        std::string error;
        const auto text = ReadMailFile(item.File, &error);
        if (!text) {
            // A file that went away since it was opened is skipped, not posted empty.
            host_.AddLog(error);
            return std::nullopt;
        }
        const TKillMailData parsed = MailParser.Parse(*text);
        TOutgoingMail mail = TOutgoingMail::OfText(*text, parsed);
        Show(std::move(*text), parsed);
        return mail;
    }
    if (!WaitForLookUp(item))
        return std::nullopt;
    const TKillLinkDetails& details = *lookups_->Details(item.Lookup);
    TKillMailData shown;
    shown.Kind = details.Kind;
    shown.Victim = details.Victim;
    Show(item.Link->Url(), shown);
    return TOutgoingMail{item.Link->Url(), item.Link,
                         details.Success ? details.HistoryName
                                         : FailedLookUp(*item.Link, {}).HistoryName,
                         IsLoss(details.Kind)};
}

bool TGroupSend::WaitForLookUp(const TItem& item) {
    // The look-ups run ahead; one that has not ended yet is waited for.
    return WaitFor([&] { return lookups_->Details(item.Lookup).has_value(); });
}

TGroupSend::TFit TGroupSend::Fit(int board, const TItem& item) const {
    const std::string& title = host_.RowTitle(board);
    if (item.Row->checkState(colPath) != Qt::Checked)
        return TFit::Skipped;
    if (item.Link ? !boards_.TakesLinks(board) : !boards_.TakesTextMails(board))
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

void TGroupSend::Progress(const std::string& line, bool now) {
    host_.AddLog(line);
    if (!pace_.Held() || now) {
        // An older held line must go, or the next tick would write it over this newer one.
        heldProgress_.reset();
        progress_->setText(ToQ(line));
        return;
    }
    // A later line replaces the held one, so a tick shows the newest; the log has them all.
    heldProgress_ = ToQ(line);
    pace_.Changed();
}

void TGroupSend::Show(std::string text, const TKillMailData& mail) {
    shown_ = TShown{std::move(text), mail};
}

void TGroupSend::Run() {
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
    std::string historyFailure;
    std::string unstored;
    // Rows some board was not sent because it has the kill already.
    std::vector<bool> hadIt(items_.size(), false);
    for (TItem& item : items_)
        item.Posts.clear();
    shown_.reset();
    const TScopeExit stopped([&] {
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
            Progress(Format(host_.Localised(lsGsAllHaveIt), {static_cast<int>(had)}));
            return;
        }
        std::string boards;
        // A board that had nothing to get is left out ("0 of 0" tells nothing).
        for (const TTally& t : tallies)
            if (t.Due > 0 || noneDue)
                boards += (boards.empty() ? "" : "; ") +
                          Format(host_.Localised(lsGsBoard), {t.Posted, t.Due, t.Title});
        Progress(Format(host_.Localised(byStop ? lsGsStopped : lsGsFinished), {boards}));
        if (!historyFailure.empty())
            host_.ShowError(Format(host_.Localised(lsGsNotStored), {historyFailure, unstored}));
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
        tally.Due =
            static_cast<int>(std::count_if(items_.begin(), items_.end(), [&](const TItem& item) {
                return Fit(i, item) == TFit::Goes;
            }));
        // A board that locked this address out gets nothing more until the player sends to it.
        const auto lockedOut = [&] {
            host_.AddLog(Format(host_.Localised(lsGsLockedOut), {title}));
        };
        if (run_.LockedOut(title)) {
            if (tally.Due > 0)
                lockedOut();
            continue;
        }
        int reached = 0;
        for (TItem& item : items_) {
            if (stopped_ || closing_)
                return;
            const auto index = static_cast<std::size_t>(&item - items_.data());
            if (const TFit fit = Fit(i, item); fit != TFit::Goes) {
                hadAlready += fit == TFit::HasIt;
                hadIt[index] = hadIt[index] || fit == TFit::HasIt;
                continue;
            }
            // A link's row is judged again once its look-up has ended: a failed look-up or a
            // loss to NPCs leaves it to the player, and its kind names the boards it goes to.
            if (item.Link) {
                if (!WaitForLookUp(item))
                    continue;
                if (const TFit fit = Fit(i, item); fit != TFit::Goes) {
                    --tally.Due;
                    hadAlready += fit == TFit::HasIt;
                    hadIt[index] = hadIt[index] || fit == TFit::HasIt;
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
                continue;
            }
            SetSendStatus(item, {host_.Localised(lsReportWaiting), TSendOutcome::Sending, {}});
            WaitFor([this] { return threadDone_; });
            if (closing_)
                return;
            const TSendOutcome outcome = run_.LastOutcome();
            if (outcome != TSendOutcome::Sending) {
                item.Posts.emplace_back(title, host_.RowStatus(i));
                SetSendStatus(item, SummedStatus(item));
            }
            tally.Posted += outcome == TSendOutcome::Posted || outcome == TSendOutcome::Duplicate;
            // The next batch would post again what the history does not keep.
            if (!run_.HistoryFailure().empty()) {
                historyFailure = run_.HistoryFailure();
                unstored = mail->HistoryName;
                stopped_ = true;
                return;
            }
            refusals =
                outcome == TSendOutcome::RefusedPassword || outcome == TSendOutcome::InvalidMail
                    ? refusals + 1
                    : 0;
            if (outcome == TSendOutcome::LockedOut) {
                lockedOut();
                break;
            }
            if (refusals == kRefusalsInARow) {
                host_.AddLog(Format(host_.Localised(lsGsLeftOut), {title, kRefusalsInARow}));
                break;
            }
        }
    }
}

TRowStatus TGroupSend::SummedStatus(const TItem& item) const {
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

// item must be an element of items_, since its place is worked out from its address.
void TGroupSend::SetSendStatus(TItem& item, const TRowStatus& status) {
    if (!pace_.Held()) {
        ShowSendStatus(item.Row, status);
        return;
    }
    // An item is listed once per tick, however often its status changes; only the last status is
    // shown.
    if (!item.HeldStatus)
        heldItems_.push_back(static_cast<std::size_t>(&item - items_.data()));
    item.HeldStatus = status;
    pace_.Changed();
}

void TGroupSend::ShowSendStatus(QTreeWidgetItem* row, const TRowStatus& status) {
    row->setText(colSendStatus, ToQ(status.Text));
    row->setIcon(colSendStatus, StatusIcon(status.Outcome));
    row->setToolTip(colSendStatus, ToQ(status.Detail));
}

// Each listed item has a held status; clearing both together lets the next change list the item
// again.
void TGroupSend::ShowHeld() {
    for (const std::size_t held : heldItems_) {
        TItem& item = items_[held];
        ShowSendStatus(item.Row, *item.HeldStatus);
        item.HeldStatus.reset();
    }
    heldItems_.clear();
    if (heldProgress_)
        progress_->setText(*heldProgress_);
    heldProgress_.reset();
}

bool TGroupSend::WaitFor(const std::function<bool()>& done) {
    QEventLoop wait;
    wait_ = &wait;
    const TScopeExit forget([this] { wait_ = nullptr; });
    // The end is polled, so that one that comes before the loop runs is not missed.
    QTimer poll;
    connect(&poll, &QTimer::timeout, &wait, [&] {
        if (closing_ || done() || (stopped_ && threadDone_))
            wait.quit();
    });
    poll.start(10);
    // A wake-up meant for another wait (a thread's end) only makes this one look again.
    while (!closing_ && !done() && !(stopped_ && threadDone_))
        wait.exec();
    return !closing_ && done();
}

void TGroupSend::ThreadEnded() {
    // Set before the wake-up, so that the woken wait finds it.
    threadDone_ = true;
    if (wait_)
        wait_->quit();
}

void TGroupSend::Close() {
    closing_ = true;
    if (wait_)
        wait_->quit();
    // A batch waiting on a look-up still holds the queue; it drops it when it returns.
    if (!running_)
        lookups_.reset();
}

} // namespace vrk
