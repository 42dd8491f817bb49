// The look-up of a kill link against the fake ESI on 127.0.0.1: a kill with 100 attackers,
// its killmail and its names, against the two bare requests that carry them, in one run.

#include "BenchReport.h"

#include "links/EsiClient.h"
#include "platform/HttpTransfer.h"
#include "support/FakeEsi.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vrk;
using namespace vrk::bench;
using Clock = std::chrono::steady_clock;

namespace {

// Odd, so that the sorted times have one middle value for the median.
constexpr int kRounds = 41;
constexpr std::size_t kAttackers = 100;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        ::unsetenv(name);
    test::FakeEsi esi;
    const std::uint64_t id = esi.AddKillWithAttackers(kAttackers);
    const TKillLink link{id, test::FakeEsi::HashOf(id)};
    TEsiSettings settings;
    settings.Esi = esi.Url();
    TEsiClient client(settings, std::make_shared<TEsiLimits>());
    const TIdentity player{test::FakeEsi::kPlayerCorporation, "", ""};

    // The names call's body as the look-up sends it, taken from the fake.
    if (!client.LookUp(link, player).Success) {
        std::fprintf(stderr, "the look-up failed\n");
        return 1;
    }
    const std::vector<std::uint64_t> asked = esi.NamesCalls().back();
    std::string names = "[";
    for (const std::uint64_t n : asked)
        names += (names.size() > 1 ? "," : "") + std::to_string(n);
    names += "]";

    // With the headers the look-up sends: without them the fake answers a short 400.
    const std::vector<std::string> esiHeaders = {
        "Accept: application/json", "X-Compatibility-Date: " + std::string(kEsiCompatibilityDate)};
    THttpRequest get;
    get.Method = "GET";
    get.Url = esi.Url() + "/latest/killmails/" + std::to_string(id) + "/" + link.Hash + "/";
    get.HeaderLines = esiHeaders;
    get.UserAgent = EsiUserAgent();
    THttpRequest post = get;
    post.Method = "POST";
    post.Url = esi.Url() + "/latest/universe/names/";
    post.HeaderLines.push_back("Content-Type: application/json");
    post.Body = names;
    const auto answered = [](const THttpRequest& request) {
        const THttpResult result = PerformHttp(request);
        return result.Ok && result.Status == 200;
    };

    std::vector<double> lookups, bare;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        const TKillLinkDetails d = client.LookUp(link, player);
        lookups.push_back(Seconds(Clock::now() - start));
        start = Clock::now();
        const bool ok = answered(get) && answered(post);
        bare.push_back(Seconds(Clock::now() - start));
        if (!d.Success || !ok) {
            std::fprintf(stderr, "round %d failed: %s\n", round, d.Error.c_str());
            return 1;
        }
    }
    ReportRatio("12. look-up of a kill with 100 attackers / two bare requests", Median(lookups),
                Median(bare), 1.5);
    ReportNote("    names asked for", std::to_string(asked.size()) + " ids");
    return MissCount() > 0 ? 1 : 0;
}
