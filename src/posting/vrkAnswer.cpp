#include "posting/vrkAnswer.h"

#include "settings/vrkSettings.h"

#include <array>
#include <string>

namespace vrk {
namespace {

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

TAnswerOutcome ClassifyAnswer(const TKBTemplate* tpl, std::string_view page) {
    if (!tpl)
        return aoUnknown;
    for (const TAnswerRule& rule : kRules) {
        if (rule.Key.empty())
            continue;
        const std::string text = tpl->ReadValue("status", rule.Key);
        if (!text.empty() && page.find(text) != std::string_view::npos)
            return rule.Outcome;
    }
    return aoUnknown;
}

} // namespace vrk
