#pragma once

// The answers the kill feed reads: a page of a character's or a corporation's recent kills,
// a character's corporation roles and its public record. Sizes and depth are capped before
// anything is parsed; a field of the wrong type fails the whole answer.

#include "links/KillLink.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrk {

// A page lists a few dozen kills of about 80 bytes each; anything near this is not one.
inline constexpr std::size_t kMaxFeedAnswerBytes = 1024 * 1024;
// The feed's answers are two levels deep.
inline constexpr std::size_t kMaxFeedJsonDepth = 8;

// The kills of one page, as listed (a kill named twice is there twice).
std::optional<std::vector<TKillLink>> ReadRecentKills(std::string_view json,
                                                      std::string* error = nullptr);
// The roles of the character's corporation roles answer ("Director", ...).
std::optional<std::vector<std::string>> ReadCharacterRoles(std::string_view json,
                                                           std::string* error = nullptr);

struct TCharacterRecord {
    std::uint64_t CorporationId = 0;
    std::uint64_t AllianceId = 0; // 0: in no alliance
    std::string Name;             // windows-1251
};
std::optional<TCharacterRecord> ReadCharacterRecord(std::string_view json,
                                                    std::string* error = nullptr);

} // namespace vrk
