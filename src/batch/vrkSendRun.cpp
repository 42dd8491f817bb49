#include "batch/vrkSendRun.h"

#include "batch/vrkBatchHost.h"
#include "batch/vrkLinkSettings.h"
#include "common/Files.h"
#include "common/Format.h"
#include "common/ScopeExit.h"
#include "platform/Shell.h"
#include "posting/vrkAnswer.h"
#include "posting/vrkKillPage.h"
#include "posting/vrkRequestCreator.h"
#include "settings/vrkSettings.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <system_error>

namespace vrk {
namespace {

// How long a slice of a send's start may hold the window: requests are built and threads
// started for this long, then timers, input and the threads' first calls get their turn.
constexpr auto kSliceTime = std::chrono::milliseconds(5);

} // namespace

TOutgoingMail TOutgoingMail::OfText(std::string text, const TKillMailData& mail) {
    return {std::move(text), std::nullopt, Format("%s (%s)", {mail.Victim, mail.MailDate}),
            mail.Kind == mkLoose};
}

TSendRun::TSendRun(TBatchHost& host, TSettingProvider& settings, THistoryProvider& history,
                   std::filesystem::path unknownFolder, TCallbackDispatcher dispatch,
                   TCallbackDispatcher post)
    : host_(host), settings_(settings), history_(history), unknownFolder_(std::move(unknownFolder)),
      dispatch_(std::move(dispatch)), post_(std::move(post)) {
    nextSlice_.setSingleShot(true);
    QObject::connect(&nextSlice_, &QTimer::timeout, &nextSlice_, [this] { LaunchSlice(); });
}

void TSendRun::Start(const TOutgoingMail& mail) {
    mail_ = mail;
    cancel_ = TCancelToken();
    acceptedBoards_.clear();
    unknownFiles_.clear();
    posts_.clear();
    historyPending_ = false;
    historyFailure_.clear();
    batch_ = false;
    summarised_ = false;
    toLaunch_.clear();
    launched_ = 0;
    for (int row = 0; row < host_.RowCount(); ++row)
        if (host_.RowSends(row)) {
            toLaunch_.push_back(row);
            // The player sends to it by hand: batches may try it again.
            lockedOut_.erase(host_.RowTitle(row));
        }
    // Sending from here on: Send and paste are held back while the slices run.
    host_.SendStateChanged();
    for (int row = 0; row < host_.RowCount(); ++row)
        host_.SetRowStatus(row, {});
    LaunchSlice();
}

void TSendRun::LaunchSlice() {
    const auto end = std::chrono::steady_clock::now() + kSliceTime;
    // Stop, or the window's close, starts no more threads.
    while (launched_ < toLaunch_.size() && !cancel_.Cancelled() && !closing_) {
        Launch(toLaunch_[launched_++]);
        if (launched_ < toLaunch_.size() && std::chrono::steady_clock::now() >= end) {
            nextSlice_.start(0);
            return;
        }
    }
    toLaunch_.clear();
    launched_ = 0;
    // Every thread started may have ended already, or none started: then the send ends here.
    ThreadCountChanged();
}

bool TSendRun::StartOne(int row, const TOutgoingMail& mail) {
    mail_ = mail;
    cancel_ = TCancelToken();
    acceptedBoards_.clear();
    posts_.clear();
    historyPending_ = false;
    historyFailure_.clear();
    batch_ = true;
    const bool started = Launch(row);
    host_.SendStateChanged();
    return started;
}

bool TSendRun::Launch(int row) {
    posts_.push_back({row, host_.RowTitle(row), TSendOutcome::Sending});
    const std::size_t post = posts_.size() - 1;
    const std::string& title = posts_[post].Title;
    const TRequestResult request =
        mail_.Link
            ? BuildLinkRequest({std::to_string(mail_.Link->Id), mail_.Link->Hash, mail_.Text},
                               title, settings_)
            : BuildRequest(mail_.Text, title, settings_);
    if (!request.Success) {
        NotSent(posts_[post], request.Body);
        return false;
    }
    host_.SetRowStatus(row, {host_.Localised(lsReportWaiting), TSendOutcome::Sending, {}});
    ++unstarted_;
    try {
        new TSelfResumedSendThread(MakeParams(request, post));
    } catch (const std::exception& e) {
        // No thread: nothing will ever count it or answer for it.
        --unstarted_;
        NotSent(posts_[post], e.what());
        return false;
    }
    return true;
}

void TSendRun::NotSent(TPost& post, const std::string& reason) {
    post.Outcome = TSendOutcome::NotSent;
    host_.SetRowStatus(post.Row, {host_.Localised(lsReportNotSent), TSendOutcome::NotSent, reason});
    host_.AddLog(post.Title + ": " + reason);
}

TThreadCreateParams TSendRun::MakeParams(const TRequestResult& request, std::size_t post) {
    TThreadCreateParams params;
    params.AssignRequest(request);
    if (!settings_.ProxyServer.empty())
        params.Proxy = settings_.ProxyServer + ":" + settings_.ProxyPort;
    params.UserName = settings_.ProxyUser;
    params.Password = settings_.ProxyPassword;
    if (mail_.Link)
        params.UserAgent = LinkUserAgent(settings_);
    params.Messages = {host_.Localised(lsHdrError),       host_.Localised(lsTryToSend),
                       host_.Localised(lsSendError),      host_.Localised(lsSendDone),
                       host_.Localised(lsAnswerCut),      host_.Localised(lsRedirected),
                       host_.Localised(lsRedirectRefused)};
    params.PostDispatch = post_;
    params.Cancel = cancel_;
    params.ItemIndex = posts_[post].Row;
    params.Dispatch = dispatch_;
    // The callbacks run on this object's thread through the dispatcher; an error inside one
    // is written to the log instead of vanishing with the worker. A thread's calls all come
    // before the next send begins, so its post is still in the list.
    auto guarded = [this, post](const std::function<void(TPost&)>& call) {
        try {
            if (post < posts_.size())
                call(posts_[post]);
        } catch (const std::exception& e) {
            host_.AddLog(e.what());
        }
    };
    params.OnStart = [this, guarded](TSendThread&) {
        guarded([this](TPost&) { ThreadStarted(); });
    };
    // Every line about a board begins with its title: several boards may share a server.
    params.OnLog = [this, guarded](TSendThread&, const std::string& text) {
        guarded([this, &text](TPost& p) { host_.AddLog(p.Title + ": " + text); });
    };
    params.OnAnswer = [this, guarded](TSendThread& sender, const TThreadCreateParams&,
                                      TMemoryStream&) {
        guarded([&](TPost& post) { ThreadAnswer(post, sender); });
    };
    params.OnFinish = [this, guarded](TSendThread& thread) {
        guarded([this, &thread](TPost& p) { ThreadFinished(p, thread); });
    };
    return params;
}

void TSendRun::ThreadStarted() {
    if (unstarted_ > 0)
        --unstarted_;
    ++running_;
    host_.SendStateChanged();
}

namespace {

TSendOutcome OutcomeOf(TAnswerOutcome answer) {
    switch (answer) {
    case aoInvalidPassword:
        return TSendOutcome::RefusedPassword;
    case aoDuplicate:
        return TSendOutcome::Duplicate;
    case aoDone:
        return TSendOutcome::Posted;
    case aoInvalidMail:
        return TSendOutcome::InvalidMail;
    case aoLockedOut:
        return TSendOutcome::LockedOut;
    case aoTryLater:
        return TSendOutcome::Failed;
    case aoUnknown:
        break;
    }
    return TSendOutcome::Unknown;
}

} // namespace

void TSendRun::ThreadAnswer(TPost& post, const TSendThread& thread) {
    // Whatever fails on the way, the mail the boards took reaches the history.
    const TScopeExit historyStep([this] {
        try {
            HistoryStepAfterAnswer();
        } catch (const std::exception& e) {
            host_.AddLog(e.what());
        }
    });
    const TThreadCreateParams& params = thread.Params;
    const std::string& answer = thread.Answer.Bytes();
    const TKBTemplate* tpl =
        params.TemplateIndex >= 0 && params.TemplateIndex < settings_.Templates.Count()
            ? &settings_.Templates.Items(params.TemplateIndex)
            : nullptr;
    const TAnswerOutcome answered =
        mail_.Link ? ClassifyLinkAnswer(tpl, answer, thread.FinalUrl, thread.Status)
                   : ClassifyAnswer(tpl, answer, thread.Status);
    // Stop cut the answer off: a page that says nothing known yet is no answer at all.
    if (thread.Cancelled && answered == aoUnknown) {
        post.Outcome = TSendOutcome::Stopped;
        SetPostStatus(post, lsReportStopped, host_.Localised(lsStoppedDetail));
        host_.AddLog(Format(host_.Localised(lsLogStopped), {post.Title}));
        return;
    }
    const TAnswerRule& outcome = AnswerRule(answered);
    post.Outcome = OutcomeOf(answered);

    std::filesystem::path saved;
    std::string notSaved;
    if (outcome.SavePage) {
        try {
            saved = SaveUnknownAnswer(answer);
            unknownFiles_.push_back(saved);
        } catch (const std::exception& e) {
            notSaved = e.what();
        }
    }
    const std::string killPage =
        outcome.Accepted ? KillPageOf(answer, thread.FinalUrl, params.Host) : std::string();

    std::string detail;
    std::string line;
    if (answered == aoTryLater) {
        const std::string reason = TryLaterReason(answer, thread.Status);
        detail = Format(host_.Localised(lsTryLaterDetail), {reason});
        line = Format(host_.Localised(outcome.Log), {post.Title, reason});
    } else {
        if (answered == aoLockedOut) {
            lockedOut_.insert(post.Title);
            detail = host_.Localised(lsLockedOutDetail);
        }
        line = Format(host_.Localised(outcome.Log), {post.Title});
    }
    if (!killPage.empty())
        line += " " + Format(host_.Localised(lsLogKillPage), {killPage});
    host_.AddLog(line);
    if (outcome.Accepted && RowShows(post))
        acceptedBoards_.push_back(post.Title);
    SetPostStatus(post, outcome.Status, std::move(detail), saved, killPage);
    if (!notSaved.empty())
        host_.AddLog(notSaved);
}

bool TSendRun::RowShows(const TPost& post) const {
    // The list may have been rebuilt meanwhile; then there is no row to mark.
    return post.Row >= 0 && post.Row < host_.RowCount() && host_.RowTitle(post.Row) == post.Title;
}

void TSendRun::SetPostStatus(const TPost& post, TMessage status, std::string detail,
                             std::filesystem::path answerFile, std::string killPage) {
    if (RowShows(post))
        host_.SetRowStatus(post.Row, {host_.Localised(status), post.Outcome, std::move(detail),
                                      std::move(answerFile), std::move(killPage)});
}

void TSendRun::HistoryStepAfterAnswer() {
    // Only the answer of the last thread still counted records the mail; the others leave
    // it for that one, or for the end of the send.
    if (running_ == 1 && unstarted_ == 0 && toLaunch_.empty()) {
        // Every other board is done: the count comes before any question.
        Summarise();
        HistoryStep(false);
    } else {
        historyPending_ = true;
    }
}

void TSendRun::ThreadFinished(TPost& post, const TSendThread& thread) {
    if (post.Outcome == TSendOutcome::Sending && (thread.Cancelled || cancel_.Cancelled())) {
        // Stop came before the answer: the post may have reached the board all the same.
        post.Outcome = TSendOutcome::Stopped;
        SetPostStatus(post, lsReportStopped, host_.Localised(lsStoppedDetail));
        host_.AddLog(Format(host_.Localised(lsLogStopped), {post.Title}));
    } else if (post.Outcome == TSendOutcome::Sending) {
        // The thread ended without an answer: the row must not go on saying it sends.
        post.Outcome = TSendOutcome::Failed;
        std::string reason = thread.Failure;
        if (reason.empty()) {
            reason = Format(host_.Localised(lsLogNoAnswer), {post.Title});
            host_.AddLog(reason);
        }
        SetPostStatus(post, lsReportFailed, reason);
    }
    --running_;
    ThreadCountChanged();
}

void TSendRun::ThreadCountChanged() {
    const TScopeExit changed([this] {
        host_.SendStateChanged();
        if (!Sending())
            Ended();
    });
    // The last thread failed without an answer after others had answered: the mail they took
    // still has to reach the history, before Send and paste come back, so that the send goes
    // on until its files are written.
    if (!Sending() && historyPending_) {
        Summarise();
        HistoryStep(true);
    }
}

void TSendRun::Ended() {
    const TScopeExit ended([this] {
        if (OnEnded)
            OnEnded();
    });
    Summarise();
}

void TSendRun::Summarise() {
    if (batch_ || summarised_ || closing_ || posts_.empty())
        return;
    summarised_ = true;
    host_.AddLog(Summary());
}

std::string TSendRun::Summary() const {
    auto count = [this](TSendOutcome outcome) {
        return static_cast<int>(std::count_if(
            posts_.begin(), posts_.end(), [&](const TPost& p) { return p.Outcome == outcome; }));
    };
    std::string line = Format(host_.Localised(lsLogSummary),
                              {count(TSendOutcome::Posted), static_cast<int>(posts_.size())});
    const std::pair<TSendOutcome, TMessage> parts[] = {
        {TSendOutcome::Duplicate, lsSumDuplicate},
        {TSendOutcome::RefusedPassword, lsSumInvalidPwd},
        {TSendOutcome::InvalidMail, lsSumInvalidMail},
        {TSendOutcome::Unknown, lsSumUnknown},
        {TSendOutcome::Failed, lsSumFailed},
        {TSendOutcome::LockedOut, lsSumLockedOut},
        {TSendOutcome::Stopped, lsSumStopped},
        {TSendOutcome::NotSent, lsSumNotSent},
    };
    std::string details;
    for (const auto& [outcome, message] : parts)
        if (const int n = count(outcome); n > 0)
            details += (details.empty() ? "" : ", ") + Format(host_.Localised(message), {n});
    return line + (details.empty() ? "." : ": " + details + ".");
}

void TSendRun::HistoryStep(bool byEnd) {
    historyPending_ = false;
    // A kill link's entry is its kill's, whatever it is named; a text mail's is its name's.
    const TLinkPlace place = mail_.Link && PlaceLink
                                 ? PlaceLink(*mail_.Link, mail_.HistoryName)
                                 : TLinkPlace{history_.IndexOf(mail_.HistoryName)};
    // The window's thread does not wait for the disk; a closing window does, as it must.
    if (!closing_ && StoreLater(place, byEnd))
        return;
    // The entry stays in the store even when its files cannot be written; the list and the
    // counter follow it, and the failure reaches the log.
    try {
        Store(place, {});
    } catch (const EHistoryWriteError& e) {
        historyFailure_ = e.what();
        throw;
    }
    AfterHistory(place.Entry < 0);
}

bool TSendRun::StoreLater(const TLinkPlace& place, bool byEnd) {
    auto write = std::make_shared<THistoryWrite>();
    write->Added = place.Entry < 0;
    write->ByEnd = byEnd;
    // On the history's thread; what it hands back runs here.
    auto written = [write, post = post_, this](const std::string& error) {
        write->Error = error;
        post([this, write] { HistoryWritten(write); });
    };
    try {
        Store(place, written);
    } catch (const std::system_error&) {
        return false; // no thread for the writes: they are made here
    }
    historyWrite_ = std::move(write);
    return true;
}

void TSendRun::Store(const TLinkPlace& place, const THistoryProvider::TWritten& written) {
    if (place.Entry >= 0 && place.Rewrite)
        history_.Rewrite(place.Entry, mail_.Text, mail_.HistoryName, mail_.IsLoss, place.KeepBoards,
                         acceptedBoards_, written);
    else if (place.Entry >= 0)
        history_.Update(place.Entry, acceptedBoards_, written);
    else if (mail_.Link && PlaceLink)
        history_.Append(mail_.Text, mail_.HistoryName, mail_.IsLoss, acceptedBoards_, written);
    else
        history_.Add(mail_.Text, mail_.HistoryName, mail_.IsLoss, acceptedBoards_, written);
}

void TSendRun::HistoryWritten(const std::shared_ptr<THistoryWrite>& write) {
    if (write->Done)
        return;
    write->Done = true;
    if (historyWrite_ == write)
        historyWrite_.reset();
    std::string failure = write->Error;
    if (failure.empty()) {
        try {
            AfterHistory(write->Added);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    if (closing_)
        return;
    historyFailure_ = failure;
    // The failure is told where the step's own error would have been: within the last
    // answer, before the send's end, or after the end that ran the step.
    if (!write->ByEnd && !failure.empty())
        host_.AddLog(failure);
    if (!Sending()) {
        host_.SendStateChanged();
        Ended();
    }
    if (write->ByEnd && !failure.empty())
        host_.AddLog(failure);
}

void TSendRun::AfterHistory(bool added) {
    // A batch writes the counter once, at its end.
    if (added) {
        if (batch_)
            settings_.HoldMailCount(history_.Counter());
        else
            settings_.SetMailCount(history_.Counter());
    }
    if (!batch_ && !closing_ && !unknownFiles_.empty() &&
        host_.Question(lsUnknownCaption, host_.Localised(lsUnknownAnswer), true)) {
        std::string unopened;
        for (const auto& file : unknownFiles_)
            if (!Shell().OpenDocument(file))
                unopened += (unopened.empty() ? "" : ", ") + file.string();
        if (!unopened.empty())
            host_.ShowError(Format(host_.Localised(lsOpenFailed), {unopened}));
    }
}

std::filesystem::path TSendRun::SaveUnknownAnswer(const std::string& answer) {
    try {
        return WriteUniqueFile(unknownFolder_, "vrk", ".htm", answer);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("Cannot save the answer page. ") + e.what());
    }
}

void TSendRun::WriteAhead(int mails) {
    try {
        history_.SetWriteAhead(mails);
    } catch (const std::system_error&) {
        // No threads for the writes: each is made here, whole, as it comes.
    }
}

void TSendRun::Close() {
    closing_ = true;
    nextSlice_.stop();
    toLaunch_.clear();
    try {
        if (historyPending_) {
            HistoryStep(false);
        } else if (const auto write = historyWrite_) {
            // Its end would never come back to the window.
            history_.WaitForWrites();
            HistoryWritten(write);
        }
    } catch (const std::exception&) {
        // The answers are in the log.
    }
}

} // namespace vrk
