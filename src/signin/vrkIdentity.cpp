/*
 * Turns a character id into corporation and alliance names with two ESI requests: the public
 * record for the ids, then the names call for both ids together. Each failure returns early with
 * Ok false and a text in Error, so the names count only when Ok is true.
 */
#include "signin/vrkIdentity.h"

#include "links/EsiClient.h"
#include "links/FeedJson.h"
#include "links/KillDetails.h"

namespace vrk {
namespace {

// The feed's route for the same record: both share its bucket.
constexpr const char* kCharacterRoute = "character";
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

} // namespace

TCharacterIdentity LookUpIdentity(TEsiClient& esi, std::uint64_t characterId) {
    TCharacterIdentity identity;
    const TEsiAnswer answer =
        esi.Get(kCharacterRoute, "/latest/characters/" + std::to_string(characterId) + "/", {},
                kMaxRecordBytes);
    std::optional<TCharacterRecord> record;
    // No answer and a status other than 200 both leave record empty, as does a body that cannot be
    // read.
    if (!answer.Arrived)
        identity.Error = answer.Error;
    else if (answer.Status != 200)
        identity.Error = "ESI answered " + std::to_string(answer.Status);
    else
        record = ReadCharacterRecord(answer.Body, &identity.Error);
    if (!record)
        return identity;
    // Set before the names are asked, so the ids survive a failure of that call.
    identity.CorporationId = record->CorporationId;
    identity.AllianceId = record->AllianceId;
    std::vector<std::uint64_t> ids{record->CorporationId};
    if (record->AllianceId)
        ids.push_back(record->AllianceId);
    TNameTable names;
    if (!esi.Names(ids, names, identity.Error))
        return identity;
    const auto corporation = names.Find(record->CorporationId);
    // Alliance 0 yields a present but empty name, which passes the check below; an absent one
    // means that a real id went unnamed.
    const auto alliance = record->AllianceId ? names.Find(record->AllianceId)
                                             : std::optional<std::string>(std::string());
    if (!corporation || !alliance) {
        identity.Error = "ESI did not name the corporation or the alliance";
        return identity;
    }
    identity.Corporation = *corporation;
    identity.Alliance = *alliance;
    identity.Ok = true;
    return identity;
}

} // namespace vrk
