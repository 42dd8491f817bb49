#include "app/commands/vrkCommandBatch.h"

#include "batch/vrkBatchHost.h"
#include "batch/vrkLinkIndex.h"
#include "batch/vrkLinkSettings.h"
#include "batch/vrkSendRun.h"
#include "batch/vrkUiDispatcher.h"
#include "common/Codepage.h"
#include "common/Format.h"
#include "common/ProgramFolder.h"
#include "common/Text.h"
#include "history/vrkHistory.h"
#include "links/LookupQueue.h"
#include "settings/vrkSettings.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <optional>

namespace vrk {
namespace {

// As in the window's batches: some boards lock an address out after a few refusals.
constexpr int kRefusalsInARow = 3;

bool IsLoss(TKillMailKind kind) {
    return kind == mkLoose || kind == mkNpcLoose;
}

bool HasTitle(const std::string& boards, const std::string& title) {
    const std::vector<std::string> titles = SplitLines(boards);
    return std::any_of(titles.begin(), titles.end(),
                       [&](const std::string& t) { return SameText(t, title); });
}

} // namespace

class TCommandBatch::THost : public TBatchHost {
public:
    THost(const TProgramFolders& folders, TSettingProvider& settings, THistoryProvider& history)
        : settings_(settings), history_(history), links_(history),
          run_(*this, settings, history, folders.UnknownFolder(), dispatcher_.Dispatcher(),
               dispatcher_.Poster()) {
        MailParser.SetIdentity(settings.Faction, settings.Alliance, settings.Corporation);
        const TKBList& boards = settings.KBList;
        for (int i = 0; i < boards.Count(); ++i) {
            const TKBData& kb = boards.Items(i);
            if (kb.Title.empty() || kb.TemplateName.empty() || !kb.Enabled)
                continue;
            const int tpl = settings.Templates.IndexOfDescription(kb.TemplateName);
            titles_.push_back(kb.Title);
            rows_.push_back({tpl < 0 ? nullptr : &settings.Templates.Items(tpl), true, {}});
        }
        run_.PlaceLink = [this](const TKillLink& link, const std::string& name) {
            return links_.Take(link, name);
        };
        run_.OnEnded = [this] {
            threadDone_ = true;
            if (wait_)
                wait_->quit();
        };
    }

    void AddLog(const std::string&) override {}
    std::string Localised(TMessage message) const override {
        return settings_.GetLocalisedString(message);
    }
    // Nobody is there to answer: the default stands.
    bool Question(TMessage, const std::string&, bool yesDefault) override { return yesDefault; }
    void ShowError(const std::string& text) override {
        std::fprintf(stderr, "vorkal: %s\n", Cp1251ToUtf8(text).c_str());
    }
    int RowCount() const override { return static_cast<int>(rows_.size()); }
    const std::string& RowTitle(int row) const override { return titles_.at(Index(row)); }
    bool RowSends(int row) const override { return rows_.at(Index(row)).Sends; }
    TRowStatus RowStatus(int row) const override { return rows_.at(Index(row)).Status; }
    void SetRowStatus(int row, const TRowStatus& status) override {
        rows_.at(Index(row)).Status = status;
    }
    void ShowMail(const std::string&, const TKillMailData&) override {}
    void SendStateChanged() override {}

    std::vector<std::string> titles_;

    std::vector<std::string> Choose(const std::vector<std::string>& wanted) {
        std::vector<std::string> unknown;
        for (const std::string& title : wanted) {
            const std::string cp1251 = Utf8ToCp1251(title);
            if (std::none_of(titles_.begin(), titles_.end(),
                             [&](const std::string& t) { return SameText(t, cp1251); }))
                unknown.push_back(title);
        }
        for (size_t row = 0; row < rows_.size(); ++row)
            rows_[row].Sends =
                unknown.empty() && std::any_of(wanted.begin(), wanted.end(), [&](auto& title) {
                    return SameText(titles_[row], Utf8ToCp1251(title));
                });
        return unknown;
    }

    void Run(const std::vector<TJobInput>& inputs,
             const std::function<void(const TKillResult&)>& report);

private:
    struct TRow {
        const TKBTemplate* Template;
        bool Sends;
        TRowStatus Status;
    };
    struct TItem {
        std::string Text; // a text mail's
        TKillMailData Mail;
        std::optional<TKillLink> Link;
        std::size_t Lookup = 0;
        // Told once, for every board: a failed look-up, a loss to NPCs.
        bool Told = false;
    };

    static size_t Index(int row) { return static_cast<size_t>(row); }
    bool TakesLinks(int row) const {
        const TKBTemplate* tpl = rows_[Index(row)].Template;
        return tpl && tpl->TakesKillLinks();
    }
    bool TakesTextMails(int row) const {
        const TKBTemplate* tpl = rows_[Index(row)].Template;
        return !tpl || tpl->TakesTextMails();
    }
    bool WaitFor(const std::function<bool()>& done) {
        QEventLoop wait;
        wait_ = &wait;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
            if (done())
                wait.quit();
        });
        poll.start(10);
        while (!done())
            wait.exec();
        wait_ = nullptr;
        return true;
    }

    TSettingProvider& settings_;
    THistoryProvider& history_;
    TLinkIndex links_;
    TUiDispatcher dispatcher_;
    TSendRun run_;
    std::vector<TRow> rows_;
    const std::shared_ptr<TEsiLimits> limits_ = std::make_shared<TEsiLimits>();
    std::unique_ptr<TLinkLookupQueue> lookups_;
    bool threadDone_ = true;
    QEventLoop* wait_ = nullptr;
};

void TCommandBatch::THost::Run(const std::vector<TJobInput>& inputs,
                               const std::function<void(const TKillResult&)>& report) {
    std::vector<TItem> items;
    for (const TJobInput& input : inputs) {
        if (!input.MailText.empty())
            items.push_back({input.MailText, MailParser.Parse(input.MailText), {}, 0, false});
        for (const TKillLink& link : input.Links)
            items.push_back({{}, {}, link, 0, false});
    }
    if (std::any_of(items.begin(), items.end(), [](const TItem& i) { return i.Link; })) {
        TLinkLookupQueue::TCallbacks callbacks;
        callbacks.OnDone = [this](std::size_t, const TKillLinkDetails&) {
            if (wait_)
                wait_->quit();
        };
        lookups_ = std::make_unique<TLinkLookupQueue>(
            IdentityOf(settings_), EsiSettingsOf(settings_), limits_, std::move(callbacks),
            [post = dispatcher_.Poster()](std::function<void()> call) { post(std::move(call)); });
        for (TItem& item : items)
            if (item.Link)
                item.Lookup = lookups_->Add(*item.Link);
    }
    auto nameOf = [this](const TItem& item) {
        if (!item.Link)
            return item.Mail.Victim + " (" + item.Mail.MailDate + ")";
        const auto& details = lookups_->Details(item.Lookup);
        return details && details->Success ? details->HistoryName : item.Link->Url();
    };
    // Kills that go to no board at all are told once.
    for (TItem& item : items)
        if (!item.Link && item.Mail.Kind == mkNpcLoose) {
            item.Told = true;
            report({nameOf(item),
                    {},
                    {},
                    TSendOutcome::None,
                    false,
                    true,
                    Format(Localised(lsGsNpcLoss), {nameOf(item)})});
        }
    bool stop = false;
    for (int row = 0; row < RowCount() && !stop; ++row) {
        if (!RowSends(row))
            continue;
        const std::string& title = RowTitle(row);
        const bool sendsLooses = settings_.KBList.SendsLooses(title);
        int refusals = 0;
        // Why the board gets nothing more of this batch; empty while it does.
        std::string leftOut;
        for (TItem& item : items) {
            if (item.Told || (item.Link ? !TakesLinks(row) : !TakesTextMails(row)))
                continue;
            TKillResult result{nameOf(item), item.Link ? item.Link->Url() : "", title};
            if (!leftOut.empty()) {
                result.Outcome = TSendOutcome::NotSent;
                result.Reason = leftOut;
                report(result);
                continue;
            }
            std::optional<TOutgoingMail> mail;
            if (item.Link) {
                WaitFor([&] { return lookups_->Details(item.Lookup).has_value(); });
                const TKillLinkDetails& details = *lookups_->Details(item.Lookup);
                if (!details.Success || details.Kind == mkNpcLoose) {
                    item.Told = true;
                    report({item.Link->Url(),
                            item.Link->Url(),
                            {},
                            TSendOutcome::None,
                            false,
                            details.Success,
                            details.Success ? details.Victim : details.Error});
                    continue;
                }
                if (IsLoss(details.Kind) && !sendsLooses)
                    continue;
                result.Kill = details.HistoryName;
                const std::vector<int> entries = links_.EntriesOf(*item.Link);
                if (std::any_of(entries.begin(), entries.end(), [&](int entry) {
                        return HasTitle(history_.Entries()[static_cast<size_t>(entry)].Boards,
                                        title);
                    })) {
                    result.HadIt = true;
                    result.Reason = Localised(lsReportHasIt);
                    report(result);
                    continue;
                }
                mail = TOutgoingMail{item.Link->Url(), item.Link, details.HistoryName,
                                     IsLoss(details.Kind)};
            } else {
                if (IsLoss(item.Mail.Kind) && !sendsLooses)
                    continue;
                mail = TOutgoingMail::OfText(item.Text, item.Mail);
            }
            threadDone_ = false;
            if (run_.StartOne(row, *mail))
                WaitFor([this] { return threadDone_; });
            const TRowStatus status = RowStatus(row);
            result.Outcome = run_.LastOutcome();
            result.Reason = !status.KillPage.empty() ? status.KillPage
                            : !status.Detail.empty() ? status.Detail
                                                     : status.Text;
            report(result);
            // The next batch would post again what the history does not keep.
            if (!run_.HistoryFailure().empty()) {
                ShowError(run_.HistoryFailure());
                stop = true;
                break;
            }
            const TSendOutcome outcome = result.Outcome;
            refusals =
                outcome == TSendOutcome::RefusedPassword || outcome == TSendOutcome::InvalidMail
                    ? refusals + 1
                    : 0;
            if (outcome == TSendOutcome::LockedOut)
                leftOut = Format(Localised(lsGsLockedOut), {title});
            else if (refusals == kRefusalsInARow)
                leftOut = Format(Localised(lsGsLeftOut), {title, kRefusalsInARow});
        }
    }
    lookups_.reset();
    history_.WaitForWrites();
    try {
        settings_.SaveHeldMailCount();
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
}

TCommandBatch::TCommandBatch(const TProgramFolders& folders, TSettingProvider& settings,
                             THistoryProvider& history)
    : host_(std::make_unique<THost>(folders, settings, history)) {}

TCommandBatch::~TCommandBatch() = default;

const std::vector<std::string>& TCommandBatch::Titles() const {
    return host_->titles_;
}

std::vector<std::string> TCommandBatch::Choose(const std::vector<std::string>& titles) {
    return host_->Choose(titles);
}

void TCommandBatch::Run(const std::vector<TJobInput>& inputs,
                        const std::function<void(const TKillResult&)>& report) {
    host_->Run(inputs, report);
}

} // namespace vrk
