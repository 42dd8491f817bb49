#pragma once

// Which boards of the settings a send lists, and which kinds of post each takes: the same for
// the window's killboard list and a batch with no window.

#include <string>
#include <vector>

namespace vrk {

class TSettingProvider;
class TKBTemplate;
struct TKBData;

// A board with a title and a template that is not switched off.
bool Listed(const TKBData& board);
// The titles of the listed boards, in stored order.
std::vector<std::string> ListedBoards(const TSettingProvider& settings);
// The template the board's settings name; none when either is missing.
const TKBTemplate* BoardTemplate(const TSettingProvider& settings, const std::string& title);
// Whether the board's template describes a post of kill links, or of text mails. A board whose
// template is missing counts as one for text mails: its post fails with the reason.
bool TakesLinks(const TSettingProvider& settings, const std::string& title);
bool TakesTextMails(const TSettingProvider& settings, const std::string& title);

} // namespace vrk
