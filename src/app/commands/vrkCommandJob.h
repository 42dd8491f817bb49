#pragma once

// What `vorkal post` is asked to do and what became of it: the inputs as read from the command
// line (links, files, standard input), one result per kill and board, the lines printed for
// them and the exit status they make. Texts are windows-1251 below the output, as everywhere.

#include "batch/vrkSendOutcome.h"
#include "links/KillLink.h"

#include <optional>
#include <string>
#include <vector>

namespace vrk {

// The exit statuses of the commands.
enum TCommandStatus {
    csDone = 0,       // every kill posted, or already on every board it should reach
    csSomeFailed = 1, // some board refused or failed
    csUsage = 2,      // the command line is wrong
    csNothing = 3,    // nothing could be done: no boards, no character, ESI or the network down
    csNotTaken = 4,   // the folder is in use and the running window did not take the job
};

// One argument of `post`: a text mail, or kill links.
struct TJobInput {
    // The argument as given ("-" for standard input); UTF-8, as the command line has it.
    std::string Source;
    // A text mail as held (windows-1251, or UTF-8 behind its mark); empty for links.
    std::string MailText;
    std::vector<TKillLink> Links;
};

struct TPostJob {
    // The titles asked for with --board, as given (UTF-8); none: every board the window lists.
    std::vector<std::string> Boards;
    std::vector<TJobInput> Inputs;
};

// Why the argument cannot be posted, in English for the terminal; nullopt with the input read.
// A file of links holds one a line; standard input, like a paste, holds one text mail or
// links anywhere in it.
std::optional<std::string> ReadJobInput(const std::string& argument, std::string_view standardInput,
                                        TJobInput& input);

// What became of one kill on one board. Board is empty for a kill that reached no board (a
// failed look-up, a loss to NPCs).
struct TKillResult {
    std::string Kill = {}; // the history's name of it, or the link
    std::string Link = {}; // the link's address; empty for a text mail
    std::string Board = {};
    // How it ended; None for a kill skipped before any board (see Reason).
    TSendOutcome Outcome = TSendOutcome::None;
    // The board had it by the history: nothing was sent.
    bool HadIt = false;
    // Not posted on purpose: a loss to NPCs.
    bool Skipped = false;
    std::string Reason = {};
    // A line of a character rather than of a kill (Kill is its name): not-due, sign-in-again,
    // failed.
    std::string CharacterOutcome = {};
};

// What `vorkal fetch` hands over to a running window: the characters named with --character
// (UTF-8); none: every signed-in one.
struct TFetchJob {
    std::vector<std::string> Characters;
};

// A job as a running window takes it over the instance channel, and its answer: JSON, texts
// in UTF-8. From fails (nullopt) on anything that is not such a job or answer.
std::string JobToJson(const TPostJob& job);
std::optional<TPostJob> JobFromJson(const std::string& json);
std::string FetchJobToJson(const TFetchJob& job);
// nullopt: not a fetch job (it may be a post job).
std::optional<TFetchJob> FetchJobFromJson(const std::string& json);

struct TJobAnswer {
    int Status = 0; // a TCommandStatus
    std::vector<TKillResult> Results;
    // For the standard error, UTF-8; empty when all went well.
    std::string Error;
};
std::string AnswerToJson(const TJobAnswer& answer);
std::optional<TJobAnswer> AnswerFromJson(const std::string& json);

// The word the output gives the outcome: posted, duplicate, had-it, refused, ...
std::string OutcomeWord(const TKillResult& result);
// One line, with its newline, in UTF-8: tab-separated kill, board, outcome, reason; or a JSON
// object. Tabs and line breaks in the fields become blanks in the plain form.
std::string ResultLine(const TKillResult& result, bool json);
// The status the results make; csNothing when there are none.
TCommandStatus StatusOf(const std::vector<TKillResult>& results);

} // namespace vrk
