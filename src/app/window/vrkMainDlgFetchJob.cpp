// The main window's side of `vorkal fetch` beside it: the fetch runs as the window's own
// "Fetch kills now" for the characters named, its new kills go where the window sends them, and
// what became of each kill, board and character goes back to the command.

#include "app/commands/vrkCommandBatch.h"
#include "app/commands/vrkCommandFetch.h"
#include "app/commands/vrkCommandJob.h"
#include "app/window/vrkFeedControl.h"
#include "app/window/vrkMainDlg.h"
#include "common/Codepage.h"
#include "common/Format.h"
#include "common/Text.h"
#include "settings/vrkSettings.h"

#include <QApplication>
#include <set>

namespace vrk {

// Refuses by answering at once, or starts the window's own fetch and answers from the callback
// when the round ends. The checks run from the window's state, through the characters set up, to
// the names asked for, so the first obstacle met gives the status.
void TvrkMainDialog::RunFetchJob(const TFetchJob& job,
                                 const std::function<void(const std::string&)>& reply) {
    // Holds reply by reference, so it may be used only while this method runs. The round callback
    // outlives the call and captures its own copy of reply.
    const auto answer = [&reply](int status, const std::string& error,
                                 const std::vector<TKillResult>& results = {}) {
        reply(AnswerToJson({status, results, error}));
    };
    // The first fetch of the schedule may begin here.
    FinishStart();
    // TakeJob tested much the same, but it put the run off with a zero timer, so the state may
    // have changed since.
    if (FClosing || Sending() || !GroupSendStopped() || QApplication::activeModalWidget()) {
        answer(csNotTaken, "the Vorkal window began something else; try again later.");
        return;
    }
    if (FFeed->Fetching()) {
        answer(csNotTaken, "the Vorkal window is fetching kills itself; try again later.");
        return;
    }
    const std::vector<TCharacterData>& characters = FSettings->Characters;
    if (characters.empty()) {
        answer(csNothing, "no character is signed in: sign in under File > Sign in with EVE.");
        return;
    }
    // Stays empty when the job names nobody, which below means every character with Feed set.
    std::vector<std::uint64_t> ids;
    std::string unknown, names;
    // Names come as UTF-8 and are stored in code page 1251, hence the conversion before comparing.
    // Unknown ones are gathered, so two misspelt names give one answer with two lines.
    for (const std::string& name : job.Characters) {
        const auto it = std::find_if(characters.begin(), characters.end(), [&](const auto& c) {
            return SameText(c.Name, Utf8ToCp1251(name));
        });
        if (it == characters.end())
            unknown += (unknown.empty() ? "" : "\n") +
                       ("no signed-in character is named \"" + name + "\".");
        else
            ids.push_back(it->Id);
    }
    if (!unknown.empty()) {
        answer(csUsage, unknown);
        return;
    }
    // With A's Feed on and B's off, a job naming both logs only A; a job naming just B leaves
    // names empty and ends below.
    for (const TCharacterData& c : characters)
        if (c.Feed && (ids.empty() || std::find(ids.begin(), ids.end(), c.Id) != ids.end()))
            names += (names.empty() ? "" : ", ") + c.Name;
    if (names.empty()) {
        answer(csNothing, "no signed-in character has its kills posted (the window's "
                          "Characters, \"Post its kills\").");
        return;
    }
    AddLog(Format(Localised(lsCmdFetchJob), {names}));
    // TakeFedKills sets this when it runs a batch. Clearing it first keeps an earlier feed batch
    // from being taken for this fetch's.
    FFedBatchRan = false;
    const bool began = FFeed->FetchNow(ids, [this, reply](const TFeedRound& round) {
        std::vector<TKillResult> results = CharacterResults(round), kills;
        const auto collect = [&kills](const TKillResult& result) { kills.push_back(result); };
        std::set<std::string> reached;
        const bool ran = std::exchange(FFedBatchRan, false);
        // FBatch speaks for this round only if the round started a batch; otherwise its rows may
        // belong to something else.
        if (ran) {
            ReportJobOutcomes(*FBatch, *this, {}, collect);
            for (const TKillResult& r : kills)
                reached.insert(r.Link);
        }
        // Adds the kills the batch did not report. If it reported A and the round holds A and B,
        // only B is added, so A is not listed twice.
        for (const TFedKill& kill : round.Kills) {
            if (reached.count(kill.Details.Link.Url()) > 0)
                continue;
            if (kill.Backlog || kill.ListOnly) {
                kills.push_back(LeftToPlayer(kill));
            } else {
                // The batch under way takes it after its list; nothing went out yet.
                TKillResult waiting{kill.Details.HistoryName, kill.Details.Link.Url()};
                waiting.Outcome = TSendOutcome::NotSent;
                waiting.Reason = "waits in the window for the batch under way";
                kills.push_back(waiting);
            }
        }
        std::string error;
        if (round.Characters.empty())
            error = FClosing ? "the Vorkal window was closed before the fetch was done."
                             : "no signed-in character has its kills posted.";
        else if (ran)
            error = Cp1251ToUtf8(FBatch->HistoryFailure());
        // Taken from the kills alone, before they are appended behind the character results.
        const int status = FetchStatus(round, kills);
        results.insert(results.end(), kills.begin(), kills.end());
        reply(AnswerToJson({status, results, error}));
    });
    if (!began)
        answer(csNotTaken, "the Vorkal window could not begin a fetch; try again later.");
}

} // namespace vrk
