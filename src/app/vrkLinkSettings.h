#pragma once

// What a kill link's look-up takes from the settings: where ESI is and how to reach it, and
// who the player is.

#include "links/EsiClient.h"

namespace vrk {

class TSettingProvider;

// The esi address and the posts' proxy with its login.
TEsiSettings EsiSettingsOf(const TSettingProvider& settings);
TIdentity IdentityOf(const TSettingProvider& settings);

} // namespace vrk
