#pragma once

// A batch: mail files and kill links posted to the boards that send, one request at a time,
// board by board and, for each board, mail by mail, each waiting for its answer. The links are
// looked up ahead of the posts, a few at a time. What the batch decides is here; the host shows
// it (the window's group-send list) or prints it (the command line).

#include "batch/vrkSendOutcome.h"
#include "links/LookupQueue.h"
#include "parser/vrkMailParser.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QEventLoop;

namespace vrk {

class TBatchHost;
class TSendRun;
class TSettingProvider;
class TLinkIndex;
class THistoryProvider;
struct TOutgoingMail;

// One mail of a batch: a mail file, a text given as it is, or a kill link.
struct TBatchItem {
    std::filesystem::path File; // empty for a link or a text
    std::optional<std::string> Text;
    std::optional<TKillLink> Link;
    // The item's name: the file's, the text's, or the kill's once looked up. Where: the file's
    // path, or the link and why its look-up failed.
    std::string Name;
    std::string Where;
    TKillMailKind Kind = mkInvalid; // a link's once looked up
    // What the kind's tool tip says: the victim, the history's name, or why the look-up failed.
    std::string KindNote;
    // Posted when the batch runs; a failed look-up or a loss to NPCs is left to the player.
    bool Checked = true;
    // Every board's outcome in this batch, summed up.
    TRowStatus Status;
    // What each board made of it in this batch, in the order posted.
    std::vector<std::pair<std::string, TRowStatus>> Posts;
    std::size_t Lookup = 0; // its place in the look-up queue, for a link
    // A link looked up before it was listed (a kill of the feed).
    std::optional<TKillLinkDetails> Known;
    // A run of the batch has been through it while it was checked.
    bool Run = false;
};

// What became of one item at one board in the last run: one line of a report.
struct TBatchOutcome {
    std::size_t Item = 0;
    std::string Board;
    // What the post made of it; None when it was not posted: HadIt, or Reason says why.
    TSendOutcome Outcome = TSendOutcome::None;
    // Not posted: the history says the board has the kill already.
    bool HadIt = false;
    // The board's status after the post (Text, Detail), or why it was not posted.
    std::string Text;
    std::string Reason;
};

class TBatch {
public:
    // run: the send run whose OnEnded calls ThreadEnded. post hands the look-ups' ends over to
    // this object's thread; limits: ESI's limits, the program's.
    TBatch(TBatchHost& host, TSendRun& run, TSettingProvider& settings,
           const THistoryProvider& history, TLinkIndex& links, TLinkLookup::TPost post,
           std::shared_ptr<TEsiLimits> limits);
    ~TBatch();
    TBatch(const TBatch&) = delete;
    TBatch& operator=(const TBatch&) = delete;

    // Lists the files that hold a kill or a loss, and the links of files of links, in the
    // given order; true when any did.
    bool Open(const std::vector<std::filesystem::path>& files);
    // Lists the links (a paste of several) and looks them up; true when there were any.
    bool OpenLinks(const std::vector<TKillLink>& links);
    // A new, empty list; then the Add calls fill it in order.
    void Clear();
    // A mail file, or a file of links (a row for each); unreadable files and what is no kill
    // or loss are left out with a log line.
    void AddFile(const std::filesystem::path& file);
    void AddLink(const TKillLink& link);
    // A mail or a list of links given as text (standard input); name names it in the log.
    void AddText(const std::string& name, std::string text);

    std::size_t ItemCount() const { return items_.size(); }
    const TBatchItem& Item(std::size_t index) const { return items_.at(index); }
    // The player checked or unchecked the item.
    void SetChecked(std::size_t index, bool checked);
    // Adds a link looked up already (a kill of the feed), checked or not, keeping the items
    // there; a failed look-up or a loss to NPCs stays unchecked.
    void AddLookedUp(const TKillLinkDetails& details, bool checked);
    // Checks or unchecks the items of that kill, as the list shows them.
    void CheckKill(std::uint64_t killId, bool checked);
    // An item of that kill is listed.
    bool Listed(std::uint64_t killId) const;
    // Some checked item has not been through a run yet.
    bool HasUnsent() const;

    // Runs the batch; returns when it ends, after the last mail or a Stop, handling events
    // meanwhile.
    void Run();
    bool Stopped() const { return stopped_; }
    // The batch ends before its next mail.
    void Stop() { stopped_ = true; }
    // The window is closing: the batch ends now.
    void Close();
    // The send run's thread ended.
    void ThreadEnded();

    // Per item and board reached in the last run, in the order handled.
    const std::vector<TBatchOutcome>& Outcomes() const { return outcomes_; }
    // The last run's closing line (finished, stopped, or all on every board already).
    const std::string& Summary() const { return summary_; }
    // Why the history could not store a kill a board took; the batch stopped there.
    const std::string& HistoryFailure() const { return historyFailure_; }

private:
    // Whether an item goes to a board, judged before it is prepared.
    enum class TFit { Goes, Skipped, HasIt };
    TFit Fit(int board, const TBatchItem& item) const;
    // A line in the log and in the host's progress; now: shown at once whatever the pace.
    void Progress(const std::string& line, bool now = false);
    void Add(TBatchItem item);
    void AddLinkItem(const TKillLink& link);
    // A mail's text: its file, or the text given.
    void AddMail(const std::string& name, const std::filesystem::path& file, std::string text);
    void LookedUp(std::size_t lookup, const TKillLinkDetails& details);
    // The item takes what its look-up found.
    void TakeLookUp(TBatchItem& item, const TKillLinkDetails& details);
    // A link's details once its look-up has ended; null before.
    const TKillLinkDetails* DetailsOf(const TBatchItem& item) const;
    // What posting the item would post; nothing when it is skipped (with the reason logged).
    std::optional<TOutgoingMail> Prepare(const TBatchItem& item);
    bool WaitFor(const std::function<bool()>& done);
    // Until every history write of the batch is flushed, handling events meanwhile.
    void WaitForFlushes();
    // Waits for a link's look-up; false when the batch ends first.
    bool WaitForLookUp(const TBatchItem& item);
    void SetStatus(std::size_t index, const TRowStatus& status);
    // The item's status once a board has answered: every board's outcome, counted.
    TRowStatus SummedStatus(const TBatchItem& item) const;
    // The kill mail view shows the batch's mail only at its end: laying out each text would
    // cost more than posting it.
    void Show(std::string text, const TKillMailData& mail);
    // The items a board was due that it will not get: it is left out for the reason given.
    void LeftOut(int board, std::size_t from, const std::string& reason);

    struct TShown {
        std::string Text;
        TKillMailData Mail;
    };

    TBatchHost& host_;
    TSendRun& run_;
    TSettingProvider& settings_;
    const THistoryProvider& history_;
    TLinkIndex& links_;
    const TLinkLookup::TPost post_;
    const std::shared_ptr<TEsiLimits> limits_;
    std::vector<TBatchItem> items_;
    std::vector<TBatchOutcome> outcomes_;
    std::string summary_;
    std::string historyFailure_;
    std::optional<TShown> shown_;
    std::unique_ptr<TLinkLookupQueue> lookups_;
    bool stopped_ = true;
    bool closing_ = false;
    // Run is under way: the look-ups it may wait on stay until it returns.
    bool running_ = false;
    bool threadDone_ = true;
    QEventLoop* wait_ = nullptr;
};

} // namespace vrk
