// The main window's side of `vorkal post` beside it: a job a later start hands over over the
// instance channel runs as a batch of the window, in its log and its group-send list, and what
// each board made of each kill goes back to the command.

#include "app/commands/vrkCommandBatch.h"
#include "app/commands/vrkCommandJob.h"
#include "app/window/vrkFeedControl.h"
#include "app/window/vrkMainDlg.h"
#include "common/Codepage.h"
#include "common/Format.h"
#include "common/ScopeExit.h"
#include "common/Text.h"
#include "settings/vrkSettings.h"

#include <QApplication>
#include <QTimer>

namespace vrk {
namespace {

std::string Answer(int status, const std::string& error,
                   const std::vector<TKillResult>& results = {}) {
    return AnswerToJson({status, results, error});
}

} // namespace

std::optional<std::string>
TvrkMainDialog::TakeJob(const std::string& job,
                        std::function<void(const std::string& answer)> reply) {
    if (FClosing)
        return "starting";
    // A question or the settings are open: a batch now would run under the player's hands.
    if (QApplication::activeModalWidget())
        return "dialog";
    if (FJobPending || Sending() || !GroupSendStopped())
        return "busy";
    // The player's own list, with mails still to send, is not swept away.
    if (GroupSendMode() && FBatch->HasUnsent())
        return "list";
    if (FFeed->Fetching())
        return "fetching";
    FJobPending = true;
    QTimer::singleShot(0, this, [this, job, reply = std::move(reply)] {
        FJobPending = false;
        if (const std::optional<TFetchJob> fetch = FetchJobFromJson(job)) {
            RunFetchJob(*fetch, reply);
            return;
        }
        const std::optional<TPostJob> read = JobFromJson(job);
        if (!read) {
            reply(Answer(csUsage, "the Vorkal window could not read the job."));
            return;
        }
        try {
            RunJob(*read, reply);
        } catch (const std::exception& e) {
            FJobRows.reset();
            reply(Answer(csNothing, Cp1251ToUtf8(e.what())));
        }
    });
    return std::nullopt;
}

void TvrkMainDialog::RunJob(const TPostJob& job,
                            const std::function<void(const std::string&)>& reply) {
    FinishStart();
    // What came between the job's taking and now.
    if (FClosing || Sending() || !GroupSendStopped() || QApplication::activeModalWidget()) {
        reply(Answer(csNotTaken, "the Vorkal window began something else; try again later."));
        return;
    }
    if (RowCount() == 0) {
        reply(Answer(csNothing, "no killboards are set up: add them under File > Settings."));
        return;
    }
    std::vector<bool> rows(static_cast<size_t>(RowCount()), job.Boards.empty());
    std::string unknown;
    for (const std::string& title : job.Boards) {
        bool found = false;
        for (int row = 0; row < RowCount(); ++row)
            if (SameText(RowTitle(row), Utf8ToCp1251(title)))
                rows[static_cast<size_t>(row)] = found = true;
        if (!found)
            unknown +=
                (unknown.empty() ? "" : "\n") + ("no killboard is titled \"" + title + "\".");
    }
    if (!unknown.empty()) {
        reply(Answer(csUsage, unknown));
        return;
    }
    if (!FSettings->GroupSend())
        SetGroupSendEnabled(true);
    std::vector<TKillResult> results;
    const auto collect = [&results](const TKillResult& result) { results.push_back(result); };
    const TJobNames names = AddJobInputs(*FBatch, *this, job.Inputs, collect);
    AddLog(Format(Localised(lsCmdJob), {static_cast<int>(FBatch->ItemCount())}));
    SetGroupSendMode(true);
    {
        FJobRows = std::move(rows);
        const TScopeExit done([this] { FJobRows.reset(); });
        RunGroupSend();
    }
    ReportJobOutcomes(*FBatch, *this, names, collect);
    std::string error = Cp1251ToUtf8(FBatch->HistoryFailure());
    if (FClosing)
        error += (error.empty() ? "" : "\n") +
                 std::string("the Vorkal window was closed before the job was done.");
    reply(Answer(results.empty() ? csNothing : StatusOf(results), error, results));
}

} // namespace vrk
