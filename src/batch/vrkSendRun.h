#pragma once

// One send of the current mail: a worker thread per checked killboard, the answers they hand
// back, the boards that took the mail and the history entry it ends in. A batch (TBatch)
// starts its posts here one at a time.

#include "batch/vrkLinkIndex.h"
#include "batch/vrkSendOutcome.h"
#include "common/Messages.h"
#include "history/vrkHistory.h"
#include "links/KillLink.h"
#include "parser/vrkMailParser.h"
#include "posting/vrkSendThread.h"

#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vrk {

class TBatchHost;
class TSettingProvider;

// What a send posts and how its history entry is named: a text mail, or a kill link.
struct TOutgoingMail {
    // The mail's text as it is held (windows-1251, or UTF-8 behind its mark); for a link, the
    // normalised link, which is also what its history file keeps.
    std::string Text;
    std::optional<TKillLink> Link;
    std::string HistoryName;
    bool IsLoss = false;

    // A text mail as the parser read it: named "<victim> (<date>)".
    static TOutgoingMail OfText(std::string text, const TKillMailData& mail);
};

class TSendRun {
public:
    // unknownFolder: where answer pages nobody recognised are kept. dispatch runs the threads'
    // callbacks on this object's thread and waits for them; post hands their log lines over
    // without waiting.
    TSendRun(TBatchHost& host, TSettingProvider& settings, THistoryProvider& history,
             std::filesystem::path unknownFolder, TCallbackDispatcher dispatch,
             TCallbackDispatcher post);
    TSendRun(const TSendRun&) = delete;
    TSendRun& operator=(const TSendRun&) = delete;

    // Posts the mail to every row that sends, one thread each. Returns at once: the requests
    // are built and the threads started a slice at a time, the event loop running between
    // slices, so that a thousand boards do not hold the window.
    void Start(const TOutgoingMail& mail);
    // Posts the mail to the one row, for a batch: no question about unknown pages at the end,
    // and the unknown pages of earlier mails are kept. False when no thread started (the
    // reason is in the log).
    bool StartOne(int row, const TOutgoingMail& mail);
    // The threads of this send give up; the boards that answered stay answered.
    void Stop() { cancel_.Cancel(); }

    int RunningThreads() const { return running_; }
    // Threads of this send exist that have not reported their end, or are still to start, or
    // its history files are still being written.
    bool Sending() const {
        return running_ > 0 || unstarted_ > 0 || !toLaunch_.empty() || historyWrite_;
    }
    // What became of the last post started; Sending while it runs.
    TSendOutcome LastOutcome() const {
        return posts_.empty() ? TSendOutcome::None : posts_.back().Outcome;
    }
    const std::vector<std::string>& AcceptedBoards() const { return acceptedBoards_; }
    // Why the last send's history files could not be written; empty when they were.
    const std::string& HistoryFailure() const { return historyFailure_; }
    // The board answered a post with a lock-out, and nobody has sent to it by hand since (a
    // send of the current mail, not a batch): batches leave it out.
    bool LockedOut(const std::string& title) const { return lockedOut_.contains(title); }
    const std::vector<std::filesystem::path>& UnknownAnswerFiles() const { return unknownFiles_; }

    // A batch's history writes are told done once their files are in place (where a killed
    // program finds them), at most `mails` ahead of their flushes; 0 again after the batch.
    void WriteAhead(int mails);
    // Runs `done` on a writing thread once every history write handed over is flushed.
    void WhenWritesDone(std::function<void()> done) { history_.WhenWritesDone(std::move(done)); }
    // A flush that failed after its write was told done; empty when none.
    std::string TakeLateHistoryFailure() { return history_.TakeLateWriteFailure(); }

    // The window is closing: no more questions, and the boards that took the mail before the
    // last answer came are recorded now, its files written before this returns. Errors are
    // swallowed; nobody is left to tell.
    void Close();

    // Runs when the last thread of a send has reported its end.
    std::function<void()> OnEnded;
    // Where a kill link is stored in the history; unset: by its name, as a text mail.
    std::function<TLinkPlace(const TKillLink& Link, const std::string& HistoryName)> PlaceLink;

private:
    // One board of the send, and what became of its post.
    struct TPost {
        int Row;
        std::string Title;
        TSendOutcome Outcome;
    };

    bool Launch(int row);
    // Starts the threads of the next rows for a few milliseconds, then lets the event loop in.
    void LaunchSlice();
    // A thread has reported its end, or the last slice has started its threads: Send and paste
    // follow, and a send whose threads are all done ends.
    void ThreadCountChanged();
    // Every thread of a send has reported its end and its history files are written.
    void Ended();
    // The post could not begin: the row and the log say why.
    void NotSent(TPost& post, const std::string& reason);
    TThreadCreateParams MakeParams(const TRequestResult& request, std::size_t post);
    void ThreadStarted();
    void ThreadAnswer(TPost& post, const TSendThread& thread);
    void ThreadFinished(TPost& post, const TSendThread& thread);
    bool RowShows(const TPost& post) const;
    // The row of the post, when the list still shows it.
    // answerFile: the page kept under Unknown/; killPage: the kill's page the board named.
    void SetPostStatus(const TPost& post, TMessage status, std::string detail = {},
                       std::filesystem::path answerFile = {}, std::string killPage = {});
    // A history step whose files are written on the history's thread.
    struct THistoryWrite {
        bool Added = false; // a new entry: its number is stored once its files are
        bool ByEnd = false; // begun by the send's end, not by its last answer
        std::string Error;  // the writing thread's until it hands the write back
        bool Done = false;
    };

    void HistoryStepAfterAnswer();
    // byEnd: the send's end runs the step, not an answer.
    void HistoryStep(bool byEnd);
    // Hands the files to the history's thread; false when it has none to give them.
    bool StoreLater(const TLinkPlace& place, bool byEnd);
    void Store(const TLinkPlace& place, const THistoryProvider::TWritten& written);
    // The files are written: the rest of the step, and the send's end if it waits for that.
    void HistoryWritten(const std::shared_ptr<THistoryWrite>& write);
    // What follows the files: the counter, and the question about unknown pages.
    void AfterHistory(bool added);
    // Once every board of a send has its outcome: one line that counts them.
    void Summarise();
    std::string Summary() const;
    std::filesystem::path SaveUnknownAnswer(const std::string& answer);

    TBatchHost& host_;
    TSettingProvider& settings_;
    THistoryProvider& history_;
    const std::filesystem::path unknownFolder_;
    const TCallbackDispatcher dispatch_;
    const TCallbackDispatcher post_;

    // The mail being sent, as it was when the send began.
    TOutgoingMail mail_;
    // Shared by the threads of one send, so that Stop ends them and no other.
    TCancelToken cancel_;
    int running_ = 0;
    // Threads created whose start has not been reported yet: the send counts as running
    // meanwhile, so a quick second click cannot start a second one.
    int unstarted_ = 0;
    // Rows of this send whose threads are still to start, the next first; the rows that sent
    // when Send was pressed.
    std::vector<int> toLaunch_;
    std::size_t launched_ = 0;
    QTimer nextSlice_;
    std::vector<std::string> acceptedBoards_;
    std::vector<std::filesystem::path> unknownFiles_;
    std::set<std::string> lockedOut_;
    // The boards this send tried, in the order they were tried.
    std::vector<TPost> posts_;
    // A post of a batch: no question about unknown pages, no summary.
    bool batch_ = false;
    bool summarised_ = false;
    bool closing_ = false;
    // An answer came while other threads still ran: the history step runs when the last ends.
    bool historyPending_ = false;
    std::shared_ptr<THistoryWrite> historyWrite_;
    std::string historyFailure_;
};

} // namespace vrk
