/*
 * Copies values out of the settings for a link look-up; nothing is checked here.
 */
#include "app/vrkLinkSettings.h"

#include "settings/vrkSettings.h"

namespace vrk {

TEsiSettings EsiSettingsOf(const TSettingProvider& settings) {
    TEsiSettings esi;
    esi.Esi = settings.Esi;
    // Without a server the proxy stays empty, not a bare ":8080".
    if (!settings.ProxyServer.empty())
        esi.Proxy = settings.ProxyServer + ":" + settings.ProxyPort;
    esi.ProxyUser = settings.ProxyUser;
    esi.ProxyPassword = settings.ProxyPassword;
    return esi;
}

TIdentity IdentityOf(const TSettingProvider& settings) {
    return {settings.Corporation, settings.Alliance, settings.Faction};
}

} // namespace vrk
