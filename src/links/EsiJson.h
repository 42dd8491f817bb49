#pragma once

// The two ESI answers a look-up reads: a killmail and the names of ids. ESI leaves out much
// (a structure has no pilot, an NPC has no corporation, items come and go), so only the few
// fields every killmail has are required; a field of the wrong type fails the whole answer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrk {

// Answers larger than this are refused before they are parsed; a killmail of thousands of
// attackers stays far below it.
inline constexpr std::size_t kMaxEsiAnswerBytes = 8 * 1024 * 1024;
// JSON nested deeper than this is refused as a whole.
inline constexpr std::size_t kMaxEsiJsonDepth = 64;
// Items hold items (containers); a deeper tree than this is refused.
inline constexpr std::size_t kMaxItemDepth = 16;

struct TKillmailParty {
    std::optional<std::uint64_t> CharacterId;
    std::optional<std::uint64_t> CorporationId;
    std::optional<std::uint64_t> AllianceId;
    std::optional<std::uint64_t> FactionId;
    std::optional<std::uint64_t> ShipTypeId; // always there for the victim
};

struct TKillmailAttacker : TKillmailParty {
    bool FinalBlow = false;
    std::uint64_t DamageDone = 0;
};

struct TKillTime {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
    bool operator==(const TKillTime&) const = default;
};

struct TKillmail {
    std::uint64_t KillmailId = 0;
    TKillTime Time; // killmail_time, UTC
    std::uint64_t SolarSystemId = 0;
    TKillmailParty Victim;
    std::uint64_t DamageTaken = 0;
    std::size_t ItemCount = 0; // every item, those inside containers too
    std::vector<TKillmailAttacker> Attackers;
};

// The killmail, or std::nullopt with the reason in *error.
std::optional<TKillmail> ReadKillmail(std::string_view json, std::string* error = nullptr);

struct TEsiName {
    std::uint64_t Id = 0;
    // windows-1251; a character it cannot hold is "?", a control character a space.
    std::string Name;
    std::string Category;
};

// The answer of the names call: an array of {id, name, category}.
std::optional<std::vector<TEsiName>> ReadNames(std::string_view json, std::string* error = nullptr);

// The "error" text of an ESI error answer, in windows-1251; empty when there is none.
std::string ReadEsiError(std::string_view json);

} // namespace vrk
