// The kill link recogniser on arbitrary text.

#include "FuzzSupport.h"

#include "links/KillLink.h"

#include <limits>

using namespace vrk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<TKillLink> links = ParseKillLinks(text);
    std::string normalised;
    for (const TKillLink& link : links) {
        VRK_FUZZ_CHECK(link.Id >= 1 && link.Id <= static_cast<std::uint64_t>(
                                                      std::numeric_limits<std::int64_t>::max()));
        VRK_FUZZ_CHECK(link.Hash.size() == 40);
        VRK_FUZZ_CHECK(link.Hash.find_first_not_of("0123456789abcdef") == std::string::npos);
        // The normal form is a link of its own and names the same kill.
        VRK_FUZZ_CHECK(ParseKillLink(link.Url()) == link);
        normalised += link.Url() + "\r\n";
    }
    VRK_FUZZ_CHECK(ParseKillLinks(normalised) == links);
    // Links anywhere: a paste of a link a line finds just those; whatever is found is sound.
    const std::vector<TKillLink> found = FindKillLinks(text);
    if (!links.empty())
        VRK_FUZZ_CHECK(found == links);
    for (const TKillLink& link : found)
        VRK_FUZZ_CHECK(ParseKillLink(link.Url()) == link);
    // A single line is a link exactly when the list of it holds that link.
    if (text.find_first_of("\r\n") == std::string::npos) {
        const auto one = ParseKillLink(text);
        VRK_FUZZ_CHECK(one.has_value() == (links.size() == 1));
        if (one)
            VRK_FUZZ_CHECK(*one == links.front());
    }
    return 0;
}
