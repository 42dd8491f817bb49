#pragma once

// Where a board shows the kill it has just taken, when its answer tells: zKillboard names the
// page in its JSON ("url"), the open-source board redirects to it (?a=kill_detail&kll_id=),
// EVE-KILL gives the kill's id ("killmails", or "existingIds" for one it had), whose page is
// <board>/kill/<id>.

#include <string>
#include <string_view>

namespace vrk {

// answer: the page as received; finalUrl: where it came from after redirects; postUrl: where
// the post went. An http or https address, or empty when the answer names no page.
std::string KillPageOf(std::string_view answer, std::string_view finalUrl,
                       std::string_view postUrl);

} // namespace vrk
