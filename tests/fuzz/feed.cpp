// The kill feed's readers on arbitrary bytes: a page of recent kills, the roles answer, the
// character's record and the Date and Expires headers. Every kill read is a link the
// program's own recogniser reads back as the same kill.

#include "FuzzSupport.h"

#include "links/FeedJson.h"
#include "links/KillFeed.h"
#include "links/KillLink.h"

using namespace vrk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto kills = ReadRecentKills(bytes, &error);
    VRK_FUZZ_CHECK(kills.has_value() == error.empty());
    if (kills) {
        VRK_FUZZ_CHECK(size <= kMaxFeedAnswerBytes);
        for (const TKillLink& kill : *kills) {
            VRK_FUZZ_CHECK(kill.Id >= 1 && kill.Id <= 0x7fffffffffffffffu);
            VRK_FUZZ_CHECK(kill.Hash.size() == 40);
            VRK_FUZZ_CHECK(kill.Hash.find_first_not_of("0123456789abcdef") == std::string::npos);
            VRK_FUZZ_CHECK(ParseKillLink(kill.Url()) == kill);
        }
    }
    error.clear();
    const auto roles = ReadCharacterRoles(bytes, &error);
    VRK_FUZZ_CHECK(roles.has_value() == error.empty());
    error.clear();
    const auto record = ReadCharacterRecord(bytes, &error);
    VRK_FUZZ_CHECK(record.has_value() == error.empty());
    VRK_FUZZ_CHECK(!record || record->CorporationId != 0);
    ParseHttpDate(bytes);
    return 0;
}
