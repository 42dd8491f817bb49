#pragma once

// Group send: a batch of mail files and kill links posted to the checked killboards one
// request at a time, board by board and, for each board, mail by mail, each waiting for its
// answer. The links are looked up ahead of the posts, a few at a time.

#include "app/vrkSendOutcome.h"
#include "links/LookupQueue.h"

#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QEventLoop;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace vrk {

class TMainWindowHost;
class TDisplayPace;
class TSendRun;
class TSettingProvider;
class TKillboardList;
class TLinkIndex;
class THistoryProvider;
struct TOutgoingMail;

class TGroupSend : public QObject {
    Q_OBJECT
public:
    // list: the group-send list (lvGroupSend), one row per mail file or link; progress: the
    // line under it that tells where a batch is. While the pace is held, both change on its
    // tick. post hands the look-ups' ends over to this object's thread; limits: ESI's limits,
    // the program's.
    TGroupSend(TMainWindowHost& host, TSendRun& run, TSettingProvider& settings,
               TKillboardList& boards, const THistoryProvider& history, TLinkIndex& links,
               QTreeWidget* list, QLabel* progress, TDisplayPace& pace, TLinkLookup::TPost post,
               std::shared_ptr<TEsiLimits> limits);
    ~TGroupSend() override;

    // Group-send mode: the list is shown and Send runs the batch.
    bool Mode() const { return mode_; }
    void SetMode(bool on) { mode_ = on; }
    bool Stopped() const { return stopped_; }

    // Lists the files that hold a kill or a loss, and the links of files of links, in the
    // given order; true when any did.
    bool Open(const QStringList& files);
    // Lists the links (a paste of several) and looks them up; true when there were any.
    bool OpenLinks(const std::vector<TKillLink>& links);
    // Runs the batch; returns when it ends, after the last mail or a Stop, handling events
    // meanwhile.
    void Run();
    // The batch ends before its next mail.
    void Stop() { stopped_ = true; }
    // The window is closing: the batch ends now.
    void Close();
    // The send run's thread ended.
    void ThreadEnded();

private:
    struct TItem {
        QTreeWidgetItem* Row = nullptr;
        QString File; // empty for a link
        std::optional<TKillLink> Link;
        std::size_t Lookup = 0;               // its place in the look-up queue, for a link
        TKillMailKind Kind = mkInvalid;       // a link's once looked up
        std::optional<TRowStatus> HeldStatus; // not in the list yet
        // What each board made of it in this batch, in the order posted.
        std::vector<std::pair<std::string, TRowStatus>> Posts;
    };
    // The mail the batch posted last, for the kill mail view once the batch ends.
    struct TShown {
        std::string Text;
        TKillMailData Mail;
    };

    // Whether an item goes to a board, judged before it is prepared.
    enum class TFit { Goes, Skipped, HasIt };
    TFit Fit(int board, const TItem& item) const;
    // A line in the log and under the list; now: under the list at once whatever the pace,
    // for a pause the batch may wait on.
    void Progress(const std::string& line, bool now = false);
    void Clear();
    void AddFile(const QString& file);
    void AddLink(const TKillLink& link);
    void LookedUp(std::size_t lookup, const TKillLinkDetails& details);
    // What posting item j would post; nothing when it is skipped (with the reason logged).
    std::optional<TOutgoingMail> Prepare(const TItem& item);
    bool WaitFor(const std::function<bool()>& done);
    // Waits for a link's look-up; false when the batch ends first.
    bool WaitForLookUp(const TItem& item);
    void SetSendStatus(TItem& item, const TRowStatus& status);
    // The row's status once a board has answered: every board's outcome, counted.
    TRowStatus SummedStatus(const TItem& item) const;
    static void ShowSendStatus(QTreeWidgetItem* row, const TRowStatus& status);
    // What the pace held back: the rows' statuses and the progress line.
    void ShowHeld();
    // The kill mail view shows the batch's mail only at its end: laying out each text would
    // cost more than posting it.
    void Show(std::string text, const TKillMailData& mail);

    TMainWindowHost& host_;
    TSendRun& run_;
    TSettingProvider& settings_;
    TKillboardList& boards_;
    const THistoryProvider& history_;
    TLinkIndex& links_;
    QTreeWidget* list_;
    QLabel* progress_;
    TDisplayPace& pace_;
    const TLinkLookup::TPost post_;
    const std::shared_ptr<TEsiLimits> limits_;
    std::vector<TItem> items_;
    std::vector<std::size_t> heldItems_;
    std::optional<QString> heldProgress_;
    std::optional<TShown> shown_;
    std::unique_ptr<TLinkLookupQueue> lookups_;
    bool mode_ = false;
    bool stopped_ = true;
    bool closing_ = false;
    // Run is under way: the look-ups it may wait on stay until it returns.
    bool running_ = false;
    bool threadDone_ = true;
    QEventLoop* wait_ = nullptr;
};

} // namespace vrk
