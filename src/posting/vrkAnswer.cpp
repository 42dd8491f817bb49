/*
 * Sorts a killboard's answer into an outcome by searching it for the template's texts. One ordered
 * table gives both the key to look up and what to report for the outcome, and both classifiers
 * walk it through FirstMatch, falling back to aoUnknown.
 */
#include "posting/vrkAnswer.h"

#include "settings/vrkSettings.h"

#include <array>
#include <initializer_list>
#include <optional>
#include <string>

namespace vrk {
namespace {

// Row order is index and priority at once: a page with the texts of both double_post and
// success_text is a duplicate, since row 1 is tried before row 2.
constexpr std::array<TAnswerRule, 5> kRules = {{
    {aoInvalidPassword, "invalid_password", lsReportInvalidPwd, lsLogInvalidPwd, false, false},
    {aoDuplicate, "double_post", lsReportDuplicate, lsLogDuplicate, true, false},
    {aoDone, "success_text", lsReportDone, lsLogDone, true, false},
    {aoInvalidMail, "invalid_mail", lsReportError, lsLogError, false, true},
    {aoUnknown, {}, lsReportUnknown, lsLogUnknown, false, true},
}};

constexpr bool RulesInOrder() {
    for (size_t i = 0; i < kRules.size(); ++i)
        if (kRules[i].Outcome != static_cast<int>(i))
            return false;
    return true;
}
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
        // find() reports an empty text at position 0 of any page, so without this skip it would
        // match every answer.
        if (text.empty())
            continue;
        for (const std::string_view place : places)
            if (place.find(text) != std::string_view::npos)
                return rule.Outcome;
    }
    return std::nullopt;
}

} // namespace

TAnswerOutcome ClassifyAnswer(const TKBTemplate* tpl, std::string_view page) {
    if (!tpl)
        return aoUnknown;
    return FirstMatch(*tpl, "status", {page}).value_or(aoUnknown);
}

TAnswerOutcome ClassifyLinkAnswer(const TKBTemplate* tpl, std::string_view page,
                                  std::string_view finalUrl) {
    if (!tpl)
        return aoUnknown;
    // A board may answer a link by sending the browser on to the kill's page.
    if (const auto outcome = FirstMatch(*tpl, "link", {page, finalUrl}))
        return *outcome;
    // Reached only when no link text matched: a "link" text for invalid_mail beats a "status" text
    // for double_post.
    return FirstMatch(*tpl, "status", {page, finalUrl}).value_or(aoUnknown);
}

} // namespace vrk
