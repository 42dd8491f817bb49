/*
 * Turns the stored settings into what ESI calls need and words their pauses for the log; each call
 * reads the settings afresh, so callers hold a snapshot.
 */
#include "batch/vrkLinkSettings.h"

#include "common/Codepage.h"
#include "common/Format.h"
#include "settings/vrkSettings.h"

namespace vrk {

TEsiSettings EsiSettingsOf(const TSettingProvider& settings) {
    TEsiSettings esi;
    esi.Esi = settings.Esi;
    // Without a server the proxy stays empty rather than becoming a bare ":port"; "proxy" and
    // "8080" give "proxy:8080".
    if (!settings.ProxyServer.empty())
        esi.Proxy = settings.ProxyServer + ":" + settings.ProxyPort;
    esi.ProxyUser = settings.ProxyUser;
    esi.ProxyPassword = settings.ProxyPassword;
    // Headers carry UTF-8 where they carry more than ASCII.
    esi.Contact = Cp1251ToUtf8(settings.Contact);
    return esi;
}

TIdentity IdentityOf(const TSettingProvider& settings) {
    return {settings.Corporation, settings.Alliance, settings.Faction};
}

std::string LinkUserAgent(const TSettingProvider& settings) {
    return EsiUserAgent(EsiSettingsOf(settings).Contact);
}

std::string DescribeEsiWait(const TSettingProvider& settings, const TEsiWait& wait) {
    // Rounded up, so 1.2 s reads as 2 and a pause under a second never as 0.
    const int seconds =
        static_cast<int>(std::chrono::ceil<std::chrono::seconds>(wait.Time).count());
    switch (wait.Why) {
    case TEsiWait::RateLimited:
        return Format(settings.GetLocalisedString(lsEsiRateLimited), {wait.Group, seconds});
    case TEsiWait::SlowDown:
        return Format(settings.GetLocalisedString(lsEsiSlowDown), {wait.Group});
    // Leaves for the general pause line below, which names no group and also serves a value
    // outside the cases.
    case TEsiWait::ErrorLimit:
        break;
    }
    return Format(settings.GetLocalisedString(lsEsiPause), {seconds});
}

} // namespace vrk
