#pragma once

// One send of the current mail: a worker thread per checked killboard, the answers they hand
// back, the boards that took the mail and the history entry it ends in. Group send starts its
// posts here one at a time.

#include "parser/vrkMailParser.h"
#include "posting/vrkSendThread.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vrk {

class TMainWindowHost;
class TSettingProvider;
class THistoryProvider;

class TSendRun {
public:
    // unknownFolder: where answer pages nobody recognised are kept. dispatch: runs the
    // threads' callbacks on this object's thread.
    TSendRun(TMainWindowHost& host, TSettingProvider& settings, THistoryProvider& history,
             std::filesystem::path unknownFolder, TCallbackDispatcher dispatch);
    TSendRun(const TSendRun&) = delete;
    TSendRun& operator=(const TSendRun&) = delete;

    // Posts text to every row that sends, one thread each, and returns at once.
    void Start(const std::string& text, const TKillMailData& mail);
    // Posts text to the one row, for a batch: no question about unknown pages at the end, and
    // the unknown pages of earlier mails are kept. False when no thread started (the reason is
    // in the log).
    bool StartOne(int row, const std::string& text, const TKillMailData& mail);

    int RunningThreads() const { return running_; }
    // Threads of this send exist that have not reported their end.
    bool Sending() const { return running_ > 0 || unstarted_ > 0; }
    // The answer of the last post started reached its row.
    bool Answered() const { return answered_; }
    const std::vector<std::string>& AcceptedBoards() const { return acceptedBoards_; }
    const std::vector<std::filesystem::path>& UnknownAnswerFiles() const { return unknownFiles_; }

    // The window is closing: no more questions, and the boards that took the mail before the
    // last answer came are recorded now. Errors are swallowed; nobody is left to tell.
    void Close();

    // Runs when the last thread of a send has reported its end.
    std::function<void()> OnEnded;

private:
    bool Launch(int row, const std::string& text);
    TThreadCreateParams MakeParams(const TRequestResult& request, int row);
    void ThreadStarted();
    void ThreadAnswer(const TThreadCreateParams& params, const std::string& answer);
    void ThreadFinished();
    void HistoryStepAfterAnswer();
    void HistoryStep();
    std::filesystem::path SaveUnknownAnswer(const std::string& answer);

    TMainWindowHost& host_;
    TSettingProvider& settings_;
    THistoryProvider& history_;
    const std::filesystem::path unknownFolder_;
    const TCallbackDispatcher dispatch_;

    // The mail being sent, as it was when the send began.
    std::string text_;
    TKillMailData mail_;
    int running_ = 0;
    // Threads created whose start has not been reported yet: the send counts as running
    // meanwhile, so a quick second click cannot start a second one.
    int unstarted_ = 0;
    std::vector<std::string> acceptedBoards_;
    std::vector<std::filesystem::path> unknownFiles_;
    bool askAboutUnknown_ = true;
    bool closing_ = false;
    bool answered_ = false;
    // An answer came while other threads still ran: the history step runs when the last ends.
    bool historyPending_ = false;
};

} // namespace vrk
