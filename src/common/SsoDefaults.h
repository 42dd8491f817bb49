#pragma once

// Where EVE's single sign-on is and where it sends the player's browser back to, unless the
// settings say otherwise: the sign-in and the settings share them.

#include <string_view>

namespace vrk {

inline constexpr std::string_view kDefaultSso = "https://login.eveonline.com";
// The address the application is registered with at the SSO.
inline constexpr std::string_view kDefaultCallback = "http://localhost:51917/callback";

} // namespace vrk
