#pragma once

// What a killboard's answer page says, read with the texts of the board's template.

#include "common/Messages.h"

#include <string>
#include <string_view>

namespace vrk {

class TKBTemplate;

// In the order in which their texts are looked for.
enum TAnswerOutcome {
    aoLockedOut,
    aoInvalidPassword,
    aoDuplicate,
    aoDone,
    aoTryLater,
    aoInvalidMail,
    aoUnknown
};

struct TAnswerRule {
    TAnswerOutcome Outcome;
    // The key of section "status" whose text recognises the page; empty for aoUnknown.
    std::string_view Key;
    TMessage Status; // the row's status text
    TMessage Log;    // the log line, filled with the server name
    // The board has the mail (a duplicate counts: it has it either way).
    bool Accepted;
    // The page is kept under Unknown/ for the player to read.
    bool SavePage;
};

// The rule of each outcome, indexed by TAnswerOutcome.
const TAnswerRule& AnswerRule(TAnswerOutcome outcome);

// An HTTP status that says "not now" whatever the page holds: 408 (the board gave up waiting),
// 429 (too many posts) and every 5xx (the board failed inside).
bool TemporaryStatus(long status);

// aoTryLater for a temporary HTTP status; else the first outcome, in the order of
// TAnswerOutcome, whose template text occurs in the page (case-sensitive bytes; an empty text
// never occurs); aoUnknown when none does or there is no template. status 0: not known.
TAnswerOutcome ClassifyAnswer(const TKBTemplate* tpl, std::string_view page, long status);

// The answer to a kill link post: the same, first with the texts of section "link", then with
// those of "status"; a text counts when it occurs in the page or in the address the answer
// finally came from after redirects.
TAnswerOutcome ClassifyLinkAnswer(const TKBTemplate* tpl, std::string_view page,
                                  std::string_view finalUrl, long status);

// Why an answer said "not now", for the player: "HTTP <status>", followed by the page when it
// is a short line of text (a JSON error, say), not a web page.
std::string TryLaterReason(std::string_view page, long status);

} // namespace vrk
