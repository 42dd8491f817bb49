#pragma once

// A signed-in character's corporation and alliance by name, from its public record and the
// names call: what the player's identity fields want, which decide kill or loss.

#include <cstdint>
#include <string>

namespace vrk {

class TEsiClient;

struct TCharacterIdentity {
    bool Ok = false;
    std::string Error;
    std::uint64_t CorporationId = 0;
    std::uint64_t AllianceId = 0; // 0: none
    std::string Corporation;      // windows-1251
    std::string Alliance;         // windows-1251; empty: none
};

// Blocking; on a worker.
TCharacterIdentity LookUpIdentity(TEsiClient& esi, std::uint64_t characterId);

} // namespace vrk
