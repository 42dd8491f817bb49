/*
 * Runs a batch of kill posts with no window behind it. THost plays the host that TBatch asks for
 * boards, texts and answers, keeping one row per listed board with its send flag and status;
 * TCommandBatch only forwards to it. A run goes through AddJobInputs, which fills the batch, then
 * TBatch::Run, then ReportJobOutcomes, which turns the outcomes into results. The names map ties
 * the first step to the last by item index, so the batch must not be cleared or refilled between
 * them. Choose, if used, has to come before Run.
 */
#include "app/commands/vrkCommandBatch.h"

#include "batch/vrkBatch.h"
#include "batch/vrkBatchHost.h"
#include "batch/vrkBoardRules.h"
#include "batch/vrkStandaloneBatch.h"
#include "common/Codepage.h"
#include "common/Format.h"
#include "common/ProgramFolder.h"
#include "common/Text.h"
#include "history/vrkHistory.h"
#include "settings/vrkSettings.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace vrk {

// The settings and history are kept or passed on by reference, so both must outlive this object.
class TCommandBatch::THost : public TBatchHost {
public:
    THost(const TProgramFolders& folders, TSettingProvider& settings, THistoryProvider& history,
          std::shared_ptr<TEsiLimits> limits)
        : settings_(settings), titles_(ListedBoards(settings)), rows_(titles_.size()),
          parts_(*this, settings, history, folders.UnknownFolder(), std::move(limits)) {
        // The parser is not this object's own: AddJobInputs uses the same one, so the identity has
        // to be set before any mail is parsed.
        MailParser.SetIdentity(settings.Faction, settings.Alliance, settings.Corporation);
    }

    void AddLog(const std::string&) override {}
    std::string Localised(TMessage message) const override {
        return settings_.GetLocalisedString(message);
    }
    // Nobody is there to answer: the default stands.
    bool Question(TMessage, const std::string&, bool yesDefault) override { return yesDefault; }
    // Texts inside the program are in code page 1251; the standard error gets UTF-8.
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
    void SendStateChanged() override {}

    const std::vector<std::string>& Titles() const { return titles_; }

    // The wanted titles come in UTF-8 and are converted to compare with the stored ones. With
    // boards A and B, {a} leaves only A sending and returns nothing, while {a, X} returns X and
    // switches both off. An empty list names nothing unknown, yet also switches every board off.
    std::vector<std::string> Choose(const std::vector<std::string>& wanted) {
        std::vector<std::string> unknown;
        for (const std::string& title : wanted)
            if (std::none_of(titles_.begin(), titles_.end(), [&](const std::string& t) {
                    return SameText(t, Utf8ToCp1251(title));
                }))
                unknown.push_back(title);
        // Every flag is written anew, so the last call alone decides which boards take part.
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
        // Until Choose is called, every listed board takes part.
        bool Sends = true;
        TRowStatus Status;
    };
    // A negative row turns into a huge index, which at() in the row methods refuses with an
    // exception.
    static size_t Index(int row) { return static_cast<size_t>(row); }

    TSettingProvider& settings_;
    // Fixed for the object's life, so that one index means the same board here and in rows_.
    const std::vector<std::string> titles_;
    std::vector<TRow> rows_;
    // Declared last because it is constructed with *this as its host: the titles and rows exist
    // before it and are destroyed after it.
    TStandaloneBatch parts_;
};

// Only text mails get an entry in the returned map; links are named later from what their look-up
// found.
TJobNames AddJobInputs(TBatch& batch, const TBatchHost& host, const std::vector<TJobInput>& inputs,
                       const std::function<void(const TKillResult&)>& report) {
    batch.Clear();
    TJobNames names;
    for (const TJobInput& input : inputs) {
        if (!input.MailText.empty()) {
            const TKillMailData mail = MailParser.Parse(input.MailText);
            const std::string name = mail.Victim + " (" + mail.MailDate + ")";
            // A loss to NPCs goes to no board; a batch leaves it out.
            if (mail.Kind == mkNpcLoose) {
                report({name,
                        {},
                        {},
                        TSendOutcome::None,
                        false,
                        true,
                        Format(host.Localised(lsGsNpcLoss), {name})});
                continue;
            }
            // The count before the addition is the index the new item gets: with two items listed,
            // the name is stored under 2 and the mail becomes item 2. Swapping these lines would
            // name the wrong item.
            names[batch.ItemCount()] = name;
            batch.AddText(Utf8ToCp1251(input.Source), input.MailText);
        }
        for (const TKillLink& link : input.Links)
            batch.AddLink(link);
    }
    return names;
}

// Reads the batch as its run left it. An item has one outcome per board handled, so one kill can
// give several results.
void ReportJobOutcomes(const TBatch& batch, const TBatchHost& host, const TJobNames& names,
                       const std::function<void(const TKillResult&)>& report) {
    auto nameOf = [&](std::size_t index) {
        const TBatchItem& item = batch.Item(index);
        if (const auto name = names.find(index); name != names.end())
            return name->second;
        // For an item that could not be looked up the note holds the reason of the failure, so the
        // address serves as its name.
        return item.Link && item.Kind != mkInvalid ? item.KindNote : item.Link->Url();
    };
    // Marks the items with at least one outcome: with outcomes for items 0, 0 and 2, only item 1
    // is left for the loop below.
    std::vector<bool> reached(batch.ItemCount(), false);
    for (const TBatchOutcome& o : batch.Outcomes())
        reached[o.Item] = true;
    for (std::size_t i = 0; i < batch.ItemCount(); ++i) {
        // What reached no board: a failed look-up, a loss to NPCs. (A kill that every board
        // has by the history is not looked up at all.)
        const TBatchItem& item = batch.Item(i);
        // Only links are reported here, since AddJobInputs has already reported the text mails of
        // NPC losses.
        if (item.Link && !reached[i] && (item.Kind == mkInvalid || item.Kind == mkNpcLoose))
            report({nameOf(i),
                    item.Link->Url(),
                    {},
                    TSendOutcome::None,
                    false,
                    item.Kind == mkNpcLoose,
                    item.KindNote});
    }
    for (const TBatchOutcome& o : batch.Outcomes()) {
        const TBatchItem& item = batch.Item(o.Item);
        TKillResult result{nameOf(o.Item), item.Link ? item.Link->Url() : "", o.Board};
        result.Outcome = o.Outcome;
        result.HadIt = o.HadIt;
        // None stays only where the board already had the kill; without that it becomes NotSent,
        // so that the two cases can be told apart.
        if (o.Outcome == TSendOutcome::None && !o.HadIt)
            result.Outcome = TSendOutcome::NotSent;
        // An explicit reason goes first, then the localised note that the board has the kill, then
        // the outcome's own text.
        result.Reason = !o.Reason.empty() ? o.Reason
                        : o.HadIt         ? host.Localised(lsReportHasIt)
                                          : o.Text;
        report(result);
    }
}

// Apart from NPC losses given as text, results reach the caller only after the whole batch has
// run. A history failure belongs to no single kill, so it goes to the standard error after them.
void TCommandBatch::THost::Run(const std::vector<TJobInput>& inputs,
                               const std::function<void(const TKillResult&)>& report) {
    TBatch& batch = parts_.Batch();
    const TJobNames names = AddJobInputs(batch, *this, inputs, report);
    batch.Run();
    ReportJobOutcomes(batch, *this, names, report);
    if (!batch.HistoryFailure().empty())
        ShowError(batch.HistoryFailure());
}

TCommandBatch::TCommandBatch(const TProgramFolders& folders, TSettingProvider& settings,
                             THistoryProvider& history, std::shared_ptr<TEsiLimits> limits)
    : host_(std::make_unique<THost>(folders, settings, history, std::move(limits))) {}

// Defined here, where THost is complete, because unique_ptr needs the full type to delete it.
TCommandBatch::~TCommandBatch() = default;

const std::vector<std::string>& TCommandBatch::Titles() const {
    return host_->Titles();
}

std::vector<std::string> TCommandBatch::Choose(const std::vector<std::string>& titles) {
    return host_->Choose(titles);
}

void TCommandBatch::Run(const std::vector<TJobInput>& inputs,
                        const std::function<void(const TKillResult&)>& report) {
    host_->Run(inputs, report);
}

} // namespace vrk
