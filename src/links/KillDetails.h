#pragma once

// What the program makes of a looked-up kill: kill or loss for the player, the victim, the
// history name and a short text for the kill mail view.

#include "links/EsiJson.h"
#include "links/KillLink.h"
#include "parser/vrkMailParser.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrk {

// The player's side, as in the settings; compared as the text parser compares: the player's
// names ASCII-folded and not trimmed, the kill's names trimmed and folded.
struct TIdentity {
    std::string Corporation;
    std::string Alliance;
    std::string Faction;
};

// Names of ids, from the names call. An id without a name shows as its number.
class TNameTable {
public:
    void Add(std::uint64_t id, std::string name) { names_.insert_or_assign(id, std::move(name)); }
    std::optional<std::string> Find(std::uint64_t id) const;
    std::string NameOf(std::uint64_t id) const;
    std::size_t Size() const { return names_.size(); }

private:
    std::map<std::uint64_t, std::string> names_;
};

// NPC corporations have ids in this range, fixed by the game.
inline constexpr std::uint64_t kFirstNpcCorporation = 1'000'000;
inline constexpr std::uint64_t kLastNpcCorporation = 1'999'999;

// No pilot and an NPC corporation or none. A player's starbase or structure guns have no
// pilot either, but a player corporation.
bool IsNpcAttacker(const TKillmailAttacker& attacker);

// The ids the decision and the summary name, each once, in ascending order: the victim's and
// the attackers' characters, corporations, alliances, factions and ship types, and the system.
std::vector<std::uint64_t> IdsToResolve(const TKillmail& killmail);

struct TKillLinkDetails {
    TKillLink Link;
    bool Success = false;
    // Why the look-up failed, for the log; empty on success.
    std::string Error;
    // mkInvalid when the look-up failed: no board is checked for it.
    TKillMailKind Kind = mkInvalid;
    std::string Victim;
    // The name of the victim's ship (or structure) type.
    std::string Ship;
    // "<victim in lower case> (YYYY.MM.DD HH:MM:SS)", or "kill <id>" when the look-up failed.
    std::string HistoryName;
    // A few lines for the kill mail view; empty when the look-up failed.
    std::string Summary;
    std::optional<TKillmail> Killmail;
};

TKillLinkDetails DescribeKill(const TKillLink& link, const TKillmail& killmail,
                              const TNameTable& names, const TIdentity& identity);
TKillLinkDetails FailedLookUp(const TKillLink& link, std::string reason);

// "YYYY.MM.DD HH:MM:SS"
std::string FormatKillTime(const TKillTime& time);

} // namespace vrk
