// A signed-in Director's corporation backlog through the real main window: "Fetch kills now"
// reads 1,000 new kills from the fake ESI's corporation feed (20 pages), looks them up and
// posts them as a batch to one zKillboard-like board on 127.0.0.1, each a new history entry;
// against a plain loop of the same requests (the pages, the killmails and their names, the
// posts) and the same durable writes, one after the other.

#include "FeedBench.h"

#include "BenchReport.h"
#include "GuiBenchSupport.h"

#include "app/window/vrkFeedControl.h"
#include "app/window/vrkMainDlg.h"
#include "common/Text.h"
#include "gui/GuiSupport.h"
#include "links/EsiClient.h"
#include "links/SignIn.h"
#include "platform/HttpTransfer.h"
#include "posting/vrkRequestCreator.h"
#include "settings/vrkSettings.h"
#include "signin/vrkAccounts.h"
#include "signin/vrkTokenStores.h"
#include "support/FakeEsi.h"
#include "support/FakeLinkBoards.h"
#include "support/FakeSso.h"

#include <QCoreApplication>
#include <chrono>
#include <thread>

namespace vrk::bench {
namespace {

using test::FakeEsi;
using test::FakeLinkBoard;
using test::FakeSso;

constexpr int kKills = 1000;
constexpr int kRounds = 5;
constexpr std::chrono::seconds kCacheTime{12};

} // namespace

void FeedBacklog() {
    TProgramTokenStore::SetDesktopStoreAllowed(false);
    FakeSso sso;
    FakeEsi esi;
    FakeLinkBoard zkb(FakeLinkBoard::Kind::ZKillboard);
    sso.SetAccessTokenLifetime(std::chrono::seconds(3600));
    esi.TrustSso(sso);
    // ESI's cache time: long enough for the feed to walk its pages (not within 10 s of
    // Expires), short enough for the rounds; each fetch waits for it, untimed.
    esi.SetFeedCacheTime(kCacheTime);
    esi.SetRoles(FakeSso::kCharacterId, {"Director"});
    esi.SetCharacterKills(FakeSso::kCharacterId, {});
    test::MainWindowFixture fx;
    std::filesystem::copy(std::filesystem::path(VRK_SOURCE_DIR) / "data" / "Templates",
                          fx.Folder() / "Templates");
    fx.Start();
    {
        TSettingProvider& settings = fx.Window().Settings();
        settings.Corporation = "Nobody Of The Table"; // every kill of the fake is a kill
        settings.Esi = esi.Url();
        settings.Sso = sso.Url();
        settings.SsoClientId = FakeSso::kClientId;
        TKBData& kb = settings.KBList.Add();
        kb.Title = "Zkb";
        kb.TemplateName = "zKillboard (kill links)";
        kb.Environment = "board=" + zkb.Url();
        kb.SendLooses = true;
        TCharacterData c;
        c.Id = FakeSso::kCharacterId;
        c.Name = FakeSso::kCharacterName;
        c.CorpFeed = true;
        c.SignedIn = "2000-01-01T00:00:00Z"; // every kill is newer: posted on its own
        settings.Characters.push_back(c);
        settings.Save();
    }
    // The character's refresh token, as a sign-in leaves it.
    fx.Window().Accounts().Tokens().Save(
        FakeSso::kCharacterId,
        sso.GrantRefreshToken(FakeSso::kCharacterId, FakeSso::kCharacterName,
                              std::string(kScopeKillmails) + " " +
                                  std::string(kScopeCorporationKillmails) + " " +
                                  std::string(kScopeCorporationRoles)));
    // Started again, as after the sign-in: the first fetch finds the feed empty.
    fx.Stop();
    TvrkMainDialog& window = fx.Start();
    TSettingProvider& settings = window.Settings();
    Require(RunUntil([&] { return !window.Feed().Fetching(); }), "the first fetch did not end");
    auto mayFetch = std::chrono::steady_clock::now() + kCacheTime + std::chrono::seconds(1);
    const std::filesystem::path reference = fx.Folder() / "reference";
    std::filesystem::create_directories(reference);

    // The plain loop's own token, good for the whole run.
    TSsoSettings ssoSettings;
    ssoSettings.Sso = sso.Url();
    ssoSettings.ClientId = FakeSso::kClientId;
    TSsoClient ssoClient(ssoSettings);
    const TSsoTokens access =
        ssoClient.Refresh(sso.GrantRefreshToken(FakeSso::kCharacterId, FakeSso::kCharacterName,
                                                std::string(kScopeCorporationKillmails)),
                          FakeSso::kCharacterId, [](const std::string&) {});
    Require(access.Ok, "the plain loop has no access token");
    TEsiSettings esiSettings;
    esiSettings.Esi = esi.Url();
    TEsiClient client(esiSettings, std::make_shared<TEsiLimits>());
    const TIdentity player{settings.Corporation, "", ""};
    const std::string feed =
        "/latest/corporations/" + std::to_string(FakeEsi::kPlayerCorp) + "/killmails/recent/";

    std::vector<double> program, bare, writes;
    for (int round = 0; round < kRounds; ++round) {
        // A backlog of its own for each side of each round: none is in the history yet.
        auto backlog = [&] {
            std::vector<std::uint64_t> ids;
            for (int i = 0; i < kKills; ++i)
                ids.push_back(esi.AddKillWithAttackers(2));
            std::reverse(ids.begin(), ids.end()); // newest first, as ESI lists them
            return ids;
        };
        const std::vector<std::uint64_t> ours = backlog();
        const std::vector<std::uint64_t> theirs = backlog();

        auto measureBare = [&] {
            esi.SetCorporationKills(FakeEsi::kPlayerCorp, theirs);
            double written = 0;
            QElapsedTimer timer;
            timer.start();
            std::vector<TKillLink> links;
            for (int page = 1; page <= kKills / 50; ++page) {
                const TEsiAnswer answer =
                    client.Get("corporation-killmails",
                               page == 1 ? feed : feed + "?page=" + std::to_string(page),
                               {"Authorization: Bearer " + access.AccessToken});
                Require(answer.Status == 200, "a page of the plain loop failed");
                // The page's kills, as the ids of the answer name them.
                for (std::size_t at = answer.Body.find("\"killmail_id\":"); at != std::string::npos;
                     at = answer.Body.find("\"killmail_id\":", at + 1)) {
                    const std::uint64_t id = std::stoull(answer.Body.substr(at + 14));
                    links.push_back({id, FakeEsi::HashOf(id)});
                }
            }
            Require(links.size() == static_cast<std::size_t>(kKills), "the pages name too few");
            for (const TKillLink& link : links) {
                const TKillLinkDetails details = client.LookUp(link, player);
                Require(details.Success, "a look-up of the plain loop failed");
                PostLinkPlainly(link, settings);
                written += WriteLinkPairDurably(reference, link, details.HistoryName);
            }
            bare.push_back(Seconds(timer));
            writes.push_back(written);
        };
        auto measureProgram = [&] {
            esi.SetCorporationKills(FakeEsi::kPlayerCorp, ours);
            std::this_thread::sleep_until(mayFetch);
            const std::size_t before = zkb.Posted().size();
            QCoreApplication::processEvents();
            QElapsedTimer timer;
            timer.start();
            test::Trigger(window, "mnuFetchNow");
            Require(RunUntil([&] {
                        return zkb.Posted().size() == before + kKills &&
                               !window.Feed().Fetching() && window.GroupSendStopped();
                    }),
                    "the backlog was not posted");
            program.push_back(Seconds(timer));
            mayFetch = std::chrono::steady_clock::now() + kCacheTime + std::chrono::seconds(1);
        };
        if (round % 2 == 0) {
            measureBare();
            measureProgram();
        } else {
            measureProgram();
            measureBare();
        }
    }
    ReportRatio("the feed: 1,000 kills of a corporation's backlog / plain loop + writes",
                Median(program), Median(bare), 1.5);
    ReportNote("   of which the loop's durable writes", RatioText(Median(writes), Median(bare)));
}

} // namespace vrk::bench
