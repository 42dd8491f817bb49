#pragma once

// What a kill link's look-up takes from the settings: where ESI is and how to reach it, and
// who the player is.

#include "links/EsiClient.h"

#include <string>

namespace vrk {

class TSettingProvider;

// The esi address, the posts' proxy with its login, and the contact for the User-Agent.
TEsiSettings EsiSettingsOf(const TSettingProvider& settings);
TIdentity IdentityOf(const TSettingProvider& settings);
// The User-Agent of ESI's calls and of link posts.
std::string LinkUserAgent(const TSettingProvider& settings);
// The log line of a pause in ESI's calls, in the settings' language.
std::string DescribeEsiWait(const TSettingProvider& settings, const TEsiWait& wait);

} // namespace vrk
