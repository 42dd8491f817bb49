#pragma once

// `vorkal fetch` below the command line: the feed run of the signed-in characters, once, and
// their new kills posted through the command line's batch; those a character lists, and those
// killed before its sign-in, are told as listed and left to the player.

#include "app/commands/vrkCommandJob.h"

#include <functional>
#include <vector>

namespace vrk {

class TProgramFolders;
class TSettingProvider;
struct TCharacterData;

// Reports each kill and board as it comes; the exit status. The characters are those to fetch,
// as the settings hold them.
int FetchAndPost(const TProgramFolders& folders, TSettingProvider& settings,
                 const std::vector<TCharacterData>& characters,
                 const std::function<void(const TKillResult&)>& report);

} // namespace vrk
