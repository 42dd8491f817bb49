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
struct TFeedRound;
struct TFedKill;

// What the fetch made of each character that is not a kill: one not due yet (ESI's Expires has
// not passed), one to sign in again, one whose feeds could not all be read.
std::vector<TKillResult> CharacterResults(const TFeedRound& round);
// The line of a kill left to the player: listed by its character, or killed before the sign-in.
TKillResult LeftToPlayer(const TFedKill& kill);
// The exit status of a fetch, from its round and the lines of its kills.
int FetchStatus(const TFeedRound& round, const std::vector<TKillResult>& kills);

// Reports each kill and board as it comes; the exit status. The characters are those to fetch,
// as the settings hold them.
int FetchAndPost(const TProgramFolders& folders, TSettingProvider& settings,
                 const std::vector<TCharacterData>& characters,
                 const std::function<void(const TKillResult&)>& report);

} // namespace vrk
