#include "app/vrkSendRun.h"

#include "app/vrkMainWindowHost.h"
#include "common/Files.h"
#include "common/Format.h"
#include "common/ScopeExit.h"
#include "history/vrkHistory.h"
#include "platform/Shell.h"
#include "posting/vrkAnswer.h"
#include "posting/vrkRequestCreator.h"
#include "settings/vrkSettings.h"

#include <exception>
#include <stdexcept>

namespace vrk {

TOutgoingMail TOutgoingMail::OfText(std::string text, const TKillMailData& mail) {
    return {std::move(text), std::nullopt, Format("%s (%s)", {mail.Victim, mail.MailDate}),
            mail.Kind == mkLoose};
}

TSendRun::TSendRun(TMainWindowHost& host, TSettingProvider& settings, THistoryProvider& history,
                   std::filesystem::path unknownFolder, TCallbackDispatcher dispatch,
                   TCallbackDispatcher post)
    : host_(host), settings_(settings), history_(history), unknownFolder_(std::move(unknownFolder)),
      dispatch_(std::move(dispatch)), post_(std::move(post)) {}

void TSendRun::Start(const TOutgoingMail& mail) {
    mail_ = mail;
    cancel_ = TCancelToken();
    acceptedBoards_.clear();
    unknownFiles_.clear();
    historyPending_ = false;
    askAboutUnknown_ = true;
    for (int row = 0; row < host_.RowCount(); ++row) {
        host_.SetRowStatus(row, {});
        if (host_.RowSends(row))
            Launch(row);
    }
    host_.SendStateChanged();
}

bool TSendRun::StartOne(int row, const TOutgoingMail& mail) {
    mail_ = mail;
    cancel_ = TCancelToken();
    acceptedBoards_.clear();
    historyPending_ = false;
    askAboutUnknown_ = false;
    answered_ = false;
    const bool started = Launch(row);
    host_.SendStateChanged();
    return started;
}

bool TSendRun::Launch(int row) {
    const std::string& title = host_.RowTitle(row);
    const TRequestResult request =
        mail_.Link
            ? BuildLinkRequest({std::to_string(mail_.Link->Id), mail_.Link->Hash, mail_.Text},
                               title, settings_)
            : BuildRequest(mail_.Text, title, settings_);
    if (!request.Success) {
        host_.AddLog(request.Body);
        return false;
    }
    host_.SetRowStatus(row, host_.Localised(lsReportWaiting));
    ++unstarted_;
    try {
        new TSelfResumedSendThread(MakeParams(request, row));
    } catch (const std::exception& e) {
        // No thread: nothing will ever count it or answer for it.
        --unstarted_;
        host_.SetRowStatus(row, {});
        host_.AddLog(title + ": " + e.what());
        return false;
    }
    return true;
}

TThreadCreateParams TSendRun::MakeParams(const TRequestResult& request, int row) {
    TThreadCreateParams params;
    params.AssignRequest(request);
    if (!settings_.ProxyServer.empty())
        params.Proxy = settings_.ProxyServer + ":" + settings_.ProxyPort;
    params.UserName = settings_.ProxyUser;
    params.Password = settings_.ProxyPassword;
    params.Messages = {host_.Localised(lsHdrError),       host_.Localised(lsTryToSend),
                       host_.Localised(lsSendError),      host_.Localised(lsSendDone),
                       host_.Localised(lsAnswerCut),      host_.Localised(lsRedirected),
                       host_.Localised(lsRedirectRefused)};
    params.PostDispatch = post_;
    params.Cancel = cancel_;
    params.ItemIndex = row;
    params.Dispatch = dispatch_;
    // The callbacks run on this object's thread through the dispatcher; an error inside one
    // is written to the log instead of vanishing with the worker.
    auto guarded = [this](const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& e) {
            host_.AddLog(e.what());
        }
    };
    params.OnStart = [this, guarded](TSendThread&) { guarded([this] { ThreadStarted(); }); };
    params.OnLog = [this, guarded](TSendThread&, const std::string& text) {
        guarded([this, &text] { host_.AddLog(text); });
    };
    params.OnAnswer = [this, guarded](TSendThread& sender, const TThreadCreateParams& p,
                                      TMemoryStream& answer) {
        guarded([&] { ThreadAnswer(p, answer.Bytes(), sender.FinalUrl); });
    };
    params.OnFinish = [this, guarded](TSendThread&) { guarded([this] { ThreadFinished(); }); };
    return params;
}

void TSendRun::ThreadStarted() {
    if (unstarted_ > 0)
        --unstarted_;
    ++running_;
    host_.SendStateChanged();
}

void TSendRun::ThreadAnswer(const TThreadCreateParams& params, const std::string& answer,
                            const std::string& finalUrl) {
    // Whatever fails on the way, the mail the boards took reaches the history.
    const TScopeExit historyStep([this] {
        try {
            HistoryStepAfterAnswer();
        } catch (const std::exception& e) {
            host_.AddLog(e.what());
        }
    });
    const TKBTemplate* tpl =
        params.TemplateIndex >= 0 && params.TemplateIndex < settings_.Templates.Count()
            ? &settings_.Templates.Items(params.TemplateIndex)
            : nullptr;
    const TAnswerRule& outcome = AnswerRule(mail_.Link ? ClassifyLinkAnswer(tpl, answer, finalUrl)
                                                       : ClassifyAnswer(tpl, answer));

    // The list may have been rebuilt meanwhile; then there is no row to mark.
    const int row = params.ItemIndex;
    if (row >= 0 && row < host_.RowCount()) {
        if (outcome.Accepted)
            acceptedBoards_.push_back(host_.RowTitle(row));
        host_.SetRowStatus(row, host_.Localised(outcome.Status));
        answered_ = true;
    }
    host_.AddLog(Format(host_.Localised(outcome.Log), {params.ServerName}));
    if (outcome.SavePage) {
        try {
            unknownFiles_.push_back(SaveUnknownAnswer(answer));
        } catch (const std::exception& e) {
            host_.AddLog(e.what());
        }
    }
}

void TSendRun::HistoryStepAfterAnswer() {
    // Only the answer of the last thread still counted records the mail; the others leave
    // it for that one, or for the end of the send.
    if (running_ == 1 && unstarted_ == 0)
        HistoryStep();
    else
        historyPending_ = true;
}

void TSendRun::ThreadFinished() {
    --running_;
    host_.SendStateChanged();
    if (Sending())
        return;
    const TScopeExit ended([this] {
        if (OnEnded)
            OnEnded();
    });
    // The last thread failed without an answer after others had answered: the mail they took
    // still has to reach the history.
    if (historyPending_)
        HistoryStep();
}

void TSendRun::HistoryStep() {
    historyPending_ = false;
    const std::string& name = mail_.HistoryName;
    if (const int index = history_.IndexOf(name); index >= 0) {
        history_.Update(index, acceptedBoards_);
    } else {
        // The entry stays in the store even when its files cannot be written; the list and
        // the counter follow it, and the failure reaches the log.
        history_.Add(mail_.Text, name, mail_.IsLoss, acceptedBoards_);
        settings_.SetMailCount(history_.Counter());
    }
    if (askAboutUnknown_ && !closing_ && !unknownFiles_.empty() &&
        host_.Question(lsError, host_.Localised(lsUnknownAnswer), true)) {
        for (const auto& file : unknownFiles_)
            Shell().OpenDocument(file);
    }
}

std::filesystem::path TSendRun::SaveUnknownAnswer(const std::string& answer) {
    try {
        return WriteUniqueFile(unknownFolder_, "vrk", ".htm", answer);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("Cannot save the answer page. ") + e.what());
    }
}

void TSendRun::Close() {
    closing_ = true;
    if (!historyPending_)
        return;
    try {
        HistoryStep();
    } catch (const std::exception&) {
        // The answers are in the log.
    }
}

} // namespace vrk
