/*
 * Turns a killboard's answer into one outcome and supplies the texts and flags that go with it.
 * The table kRules serves both ends: FirstMatch walks it in order to find a template text that
 * occurs in the answer, and AnswerRule indexes it by outcome. Both classifiers let a temporary
 * HTTP status decide before they look at the template.
 */
#include "posting/vrkAnswer.h"

#include "settings/vrkSettings.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string>

namespace vrk {
namespace {

// A row's place is its priority as well as its index: a page holding both the duplicate and the
// success text gives aoDuplicate, whose row comes first.
constexpr std::array<TAnswerRule, 7> kRules = {{
    {aoLockedOut, "locked_out", lsReportLockedOut, lsLogLockedOut, false, false},
    {aoInvalidPassword, "invalid_password", lsReportInvalidPwd, lsLogInvalidPwd, false, false},
    {aoDuplicate, "double_post", lsReportDuplicate, lsLogDuplicate, true, false},
    {aoDone, "success_text", lsReportDone, lsLogDone, true, false},
    {aoTryLater, "retry_text", lsReportFailed, lsLogTryLater, false, false},
    {aoInvalidMail, "invalid_mail", lsReportError, lsLogError, false, true},
    {aoUnknown, {}, lsReportUnknown, lsLogUnknown, false, true},
}};

constexpr bool RulesInOrder() {
    for (size_t i = 0; i < kRules.size(); ++i)
        if (kRules[i].Outcome != static_cast<int>(i))
            return false;
    return true;
}
// Stops the build when a row is out of step with the enum, as AnswerRule would then return another
// outcome's texts.
static_assert(RulesInOrder());

} // namespace

const TAnswerRule& AnswerRule(TAnswerOutcome outcome) {
    return kRules.at(static_cast<size_t>(outcome));
}

namespace {

// The first rule, in the order of TAnswerOutcome, whose text of that section occurs in one
// of the places.
std::optional<TAnswerOutcome> FirstMatch(const TKBTemplate& tpl, std::string_view section,
                                         std::initializer_list<std::string_view> places) {
    for (const TAnswerRule& rule : kRules) {
        if (rule.Key.empty())
            continue;
        const std::string text = tpl.ReadValue(section, rule.Key);
        // An empty text is found at position 0 of any string, so without this skip it would match
        // every page.
        if (text.empty())
            continue;
        for (const std::string_view place : places)
            if (place.find(text) != std::string_view::npos)
                return rule.Outcome;
    }
    return std::nullopt;
}

} // namespace

bool TemporaryStatus(long status) {
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

TAnswerOutcome ClassifyAnswer(const TKBTemplate* tpl, std::string_view page, long status) {
    if (TemporaryStatus(status))
        return aoTryLater;
    if (!tpl)
        return aoUnknown;
    return FirstMatch(*tpl, "status", {page}).value_or(aoUnknown);
}

TAnswerOutcome ClassifyLinkAnswer(const TKBTemplate* tpl, std::string_view page,
                                  std::string_view finalUrl, long status) {
    if (TemporaryStatus(status))
        return aoTryLater;
    if (!tpl)
        return aoUnknown;
    // A board may answer a link by sending the browser on to the kill's page.
    if (const auto outcome = FirstMatch(*tpl, "link", {page, finalUrl}))
        return *outcome;
    // Reached only when no "link" text matched: a success text there wins even over a locked_out
    // text of "status".
    return FirstMatch(*tpl, "status", {page, finalUrl}).value_or(aoUnknown);
}

std::string TryLaterReason(std::string_view page, long status) {
    std::string reason = "HTTP " + std::to_string(status);
    constexpr std::size_t kShort = 200;
    const auto first = page.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return reason;
    // Trims both ends: " ok\n" has first 1 and last 2, so 2 characters remain. A character other
    // than blanks is known to exist here.
    page = page.substr(first, page.find_last_not_of(" \t\r\n") - first + 1);
    // A web page, or anything long, does not fit a tool tip.
    const bool line = page.size() <= kShort && page.front() != '<' &&
                      std::all_of(page.begin(), page.end(), [](char c) {
                          const auto u = static_cast<unsigned char>(c);
                          // Printable ASCII only: a line break inside the text or a byte from 128
                          // up leaves just the status.
                          return u >= 32 && u < 127;
                      });
    return line ? reason + " " + std::string(page) : reason;
}

} // namespace vrk
