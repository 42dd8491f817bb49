// The kill feed through the real window against the fake SSO, the fake ESI and two fake link
// boards, all on the loopback: the first fetch at start posts what was killed after the
// sign-in and asks once for the older kills, "Fetch kills now" within Expires asks nothing,
// a 304 posts nothing and a new kill is posted once, the rotated sign-in is the one used next
// (also after a restart), a refused sign-in and a lost Director role are told, and a window
// closed during a fetch keeps what it stored. No token the fake SSO issued is in any file of
// the run, in the log or under the board list, except sealed.

#include "GuiSupport.h"
#include "Shots.h"

#include "app/window/vrkFeedControl.h"
#include "links/SignIn.h"
#include "platform/TokenStore.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"
#include "signin/vrkAccounts.h"
#include "support/FakeEsi.h"
#include "support/FakeLinkBoards.h"
#include "support/FakeSso.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

using namespace vrk;
using namespace vrk::test;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kCharacter = FakeSso::kCharacterId;
const std::string kAllScopes = std::string(kScopeKillmails) + " " +
                               std::string(kScopeCorporationKillmails) + " " +
                               std::string(kScopeCorporationRoles);
// The fake's kills: 1001 a kill on March 3rd, 1002 the player's loss on the 4th, 1003 a loss
// to NPCs on the 5th, 1004 and 1005 kills on the 6th and 7th. The sign-in is between the
// first two.
const char* const kSignedIn = "2024-03-03T23:00:00Z";

std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class KillFeedWindow : public ::testing::Test {
protected:
    KillFeedWindow() {
        std::filesystem::copy(std::filesystem::path(VRK_SOURCE_DIR) / "data" / "Templates",
                              fx.Folder() / "Templates");
        sso.SetAccessTokenLifetime(1200s);
        esi.TrustSso(sso);
        fx.Start();
        TSettingProvider& s = W().Settings();
        s.Corporation = FakeEsi::kPlayerCorporation;
        s.Alliance = FakeEsi::kPlayerAlliance;
        s.Esi = esi.Url();
        s.Sso = sso.Url();
        s.SsoClientId = FakeSso::kClientId;
        // Losses go to the one board that takes them.
        Add("Zkb", "zKillboard (kill links)", "board=" + zkb.Url() + "\r\ndelay=3", true);
        Add("Evekill", "EVE-KILL (kill links)", "board=" + evekill.Url(), false);
    }
    ~KillFeedWindow() override {
        EXPECT_EQ(esi.Unidentified(), 0u) << esi.UnidentifiedWhy();
        EXPECT_EQ(esi.ExpiredTokenUses(), 0u);
        auto texts = test::FilesBelow(
            {fx.Folder().Path(), std::filesystem::path(std::getenv("XDG_CONFIG_HOME"))});
        if (fx.Running()) {
            std::string log;
            for (const std::string& line : fx.LogLines())
                log += line + "\n";
            texts.emplace_back("the log", log);
            texts.emplace_back("the summary", FromQ(Summary()));
        }
        EXPECT_EQ(sso.WhereSecretsAre(texts), std::vector<std::string>{});
    }

    TvrkMainDialog& W() { return fx.Window(); }
    QTreeWidget& Mails() { return *W().findChild<QTreeWidget*>("lvGroupSend"); }
    QString Summary() { return W().findChild<QLabel*>("lblFeedSummary")->text(); }
    void Add(const std::string& title, const std::string& tpl, const std::string& env,
             bool losses) {
        TKBData& kb = W().Settings().KBList.Add();
        kb.Title = title;
        kb.TemplateName = tpl;
        kb.Environment = env;
        kb.SendLooses = losses;
        W().Settings().Save();
        W().FillKBList();
    }
    // The sealed store over the window's settings, as the feed keeps the tokens.
    TSealedTokenStore Store() {
        return TSealedTokenStore({[this](std::uint64_t id, const std::string& sealed) {
                                      W().Settings().FindCharacter(id)->Token = sealed;
                                  },
                                  [this](std::uint64_t id) {
                                      const TCharacterData* c = W().Settings().FindCharacter(id);
                                      return c ? c->Token : std::string();
                                  }});
    }
    // A character signed in at kSignedIn, as the sign-in leaves it in settings.xml; the window
    // starts again to find it.
    void SignedIn(const std::string& scope = std::string(kScopeKillmails), bool corpFeed = false,
                  const std::string& post = "auto") {
        TCharacterData c;
        c.Id = kCharacter;
        c.Name = FakeSso::kCharacterName;
        c.SignedIn = kSignedIn;
        c.CorpFeed = corpFeed;
        c.Post = post;
        W().Settings().Characters.push_back(c);
        Store().Save(kCharacter, sso.GrantRefreshToken(kCharacter, FakeSso::kCharacterName, scope));
        W().Settings().Save();
    }
    std::string StoredToken() {
        std::string error;
        return W().Accounts().Tokens().Load(kCharacter, error).value_or("");
    }
    void Restart() {
        fx.Stop();
        fx.Start();
    }
    bool FetchEnded() {
        return QTest::qWaitFor([&] { return !W().Feed().Fetching() && W().GroupSendStopped(); },
                               kWaitMs);
    }
    // Waits for the start's fetch, or one asked for, and its batch.
    bool Fetched(std::size_t feedCalls) {
        return QTest::qWaitFor([&] { return esi.FeedRequests().size() >= feedCalls; }, kWaitMs) &&
               QTest::qWaitFor([&] { return W().Feed().States().count(kCharacter) > 0; },
                               kWaitMs) &&
               FetchEnded();
    }
    // The refresh token the last refresh sent.
    std::string LastRefresh() {
        const auto requests = sso.Requests();
        for (auto r = requests.rbegin(); r != requests.rend(); ++r)
            if (const auto token = r->Field("refresh_token"))
                return *token;
        return {};
    }
    std::size_t LinesWith(const std::string& part) {
        const auto lines = fx.LogTexts();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](auto& l) {
            return l.find(part) != std::string::npos;
        }));
    }
    QList<TDialogs::TAsked> Questions() {
        QList<TDialogs::TAsked> asked;
        for (const TDialogs::TAsked& a : TDialogs::Asked())
            if (a.Kind == TDialogs::dkQuestion)
                asked << a;
        return asked;
    }

    FakeSso sso;
    FakeEsi esi;
    FakeLinkBoard zkb{FakeLinkBoard::Kind::ZKillboard}, evekill{FakeLinkBoard::Kind::EveKill};
    MainWindowFixture fx;
};

class KillFeedFirstFetch : public KillFeedWindow, public ::testing::WithParamInterface<bool> {};

TEST_P(KillFeedFirstFetch, PostsWhatCameAfterTheSignInAndAsksOnceForTheOlderKills) {
    const bool yes = GetParam();
    esi.SetCharacterKills(kCharacter, {1005, 1004, 1003, 1002, 1001});
    ASSERT_FALSE(W().findChild<QAction*>("mnuFetchNow")->isEnabled())
        << "no character is signed in";
    SignedIn();
    TDialogs::SetScripted(true);
    TDialogs::SetNextAnswer(yes);
    Restart();
    ASSERT_TRUE(W().findChild<QAction*>("mnuFetchNow")->isEnabled());
    ASSERT_TRUE(Fetched(1));

    // One question, for the one kill before the sign-in.
    ASSERT_EQ(Questions().size(), 1);
    EXPECT_EQ(Questions()[0].Text, "Post the 1 kills of the last 90 days to your boards?");
    EXPECT_FALSE(Questions()[0].DefaultYes);
    // The boards their kinds ask for, in the order of the kill times: the loss only where
    // losses go, the loss to NPCs nowhere.
    if (yes) {
        EXPECT_EQ(zkb.Posted(), (std::vector<std::uint64_t>{1001, 1002, 1004, 1005}));
        EXPECT_EQ(evekill.Posted(), (std::vector<std::uint64_t>{1001, 1004, 1005}));
    } else {
        EXPECT_EQ(zkb.Posted(), (std::vector<std::uint64_t>{1002, 1004, 1005}));
        EXPECT_EQ(evekill.Posted(), (std::vector<std::uint64_t>{1004, 1005}));
    }
    // zKillboard's delay is the board's own.
    for (const auto& r : zkb.Requests())
        EXPECT_NE(r.Target.find("/3/"), std::string::npos) << r.Target;
    // Every kill is listed, in kill-time order; those not posted wait unchecked.
    ASSERT_EQ(Mails().topLevelItemCount(), 5);
    const std::uint64_t order[] = {1001, 1002, 1003, 1004, 1005};
    for (int row = 0; row < 5; ++row)
        EXPECT_TRUE(
            Mails().topLevelItem(row)->toolTip(0).contains("/" + QString::number(order[row]) + "/"))
            << row;
    EXPECT_EQ(Mails().topLevelItem(0)->checkState(0), yes ? Qt::Checked : Qt::Unchecked);
    EXPECT_EQ(Mails().topLevelItem(2)->checkState(0), Qt::Unchecked) << "the NPC loss";
    // Its kind shows whole, with the cell's margins.
    EXPECT_EQ(Mails().topLevelItem(2)->text(1), "NPC Loss");
    EXPECT_LE(Mails().fontMetrics().horizontalAdvance("NPC Loss"), Mails().columnWidth(1) - 8);
    EXPECT_EQ(LinesWith("Kill feed of Victim Pilot: 5 new kills."), 1u);
    EXPECT_TRUE(Summary().startsWith("Victim Pilot: fetched at ")) << FromQ(Summary());
    EXPECT_TRUE(Summary().endsWith(", 5 new")) << FromQ(Summary());
    // The dialog's list says the same of the character.
    EXPECT_EQ(W().Accounts().State(kCharacter).Fetch.rfind("fetched at ", 0), 0u);

    // The next run lists what is not in the history again, unchecked, and asks nothing.
    TDialogs::SetScripted(true);
    const std::vector<std::uint64_t> posted = zkb.Posted();
    Restart();
    ASSERT_TRUE(Fetched(2));
    EXPECT_TRUE(Questions().isEmpty());
    EXPECT_EQ(zkb.Posted(), posted);
    const int left = yes ? 1 : 2; // the NPC loss, and the kill left before
    ASSERT_EQ(Mails().topLevelItemCount(), left);
    for (int row = 0; row < left; ++row)
        EXPECT_EQ(Mails().topLevelItem(row)->checkState(0), Qt::Unchecked) << row;
}

INSTANTIATE_TEST_SUITE_P(Answer, KillFeedFirstFetch, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Yes" : "No"; });

TEST_F(KillFeedWindow,
       FetchNowWithinExpiresAsksNothingThenA304PostsNothingAndANewKillIsPostedOnce) {
    esi.SetFeedCacheTime(2s);
    esi.SetCharacterKills(kCharacter, {1004});
    SignedIn();
    Restart();
    ASSERT_TRUE(Fetched(1));
    ASSERT_EQ(zkb.Posted(), std::vector<std::uint64_t>{1004});
    TDialogs::SetScripted(true);

    // Within ESI's Expires: nothing goes to ESI, no question, and the log says when it may.
    // The summary keeps the schedule's next fetch, five minutes after the last.
    const QString summary = Summary();
    ASSERT_TRUE(Trigger(W(), "mnuFetchNow"));
    ASSERT_TRUE(FetchEnded());
    EXPECT_EQ(Summary(), summary);
    EXPECT_EQ(esi.FeedRequests().size(), 1u);
    EXPECT_TRUE(TDialogs::Asked().isEmpty());
    EXPECT_EQ(LinesWith("ESI asks not to be asked for the kills again before "), 1u);
    EXPECT_EQ(LinesWith("again at"), 0u) << "the feed's own line, in no pack, told twice";

    // After it: the ETag goes along, 304, nothing new, nothing posted.
    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE(Trigger(W(), "mnuFetchNow"));
    ASSERT_TRUE(Fetched(2));
    ASSERT_EQ(esi.FeedRequests().size(), 2u);
    EXPECT_TRUE(esi.FeedRequests().back().Header("If-None-Match"));
    EXPECT_EQ(zkb.Posted(), std::vector<std::uint64_t>{1004});
    EXPECT_TRUE(Summary().endsWith(", 0 new")) << FromQ(Summary());

    // A new kill is posted once, whatever is asked after it.
    esi.SetCharacterKills(kCharacter, {1005, 1004});
    for (std::size_t calls = 3; calls <= 4; ++calls) {
        std::this_thread::sleep_for(2500ms);
        ASSERT_TRUE(Trigger(W(), "mnuFetchNow"));
        ASSERT_TRUE(Fetched(calls));
    }
    EXPECT_EQ(zkb.Posted(), (std::vector<std::uint64_t>{1004, 1005}));
    EXPECT_EQ(evekill.Posted(), (std::vector<std::uint64_t>{1004, 1005}));
    EXPECT_TRUE(TDialogs::Asked().isEmpty()) << "nothing before the sign-in";
}

TEST_F(KillFeedWindow,
       AnAccessTokenAboutToEndIsRenewedAndTheRotatedTokenIsUsedNextAlsoAfterARestart) {
    // An access token 62 s long is renewed by the fetch two seconds later.
    sso.SetAccessTokenLifetime(62s);
    esi.SetFeedCacheTime(2s);
    esi.SetCharacterKills(kCharacter, {1004});
    SignedIn();
    const std::string first = StoredToken();
    Restart();
    ASSERT_TRUE(Fetched(1));
    EXPECT_EQ(sso.TokenRequests(), 1u);
    const std::string rotated = StoredToken();
    EXPECT_NE(rotated, first) << "the SSO rotates the refresh token";
    EXPECT_EQ(sso.LiveRefreshTokens(), std::set<std::string>{rotated});

    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE(Trigger(W(), "mnuFetchNow"));
    ASSERT_TRUE(Fetched(2));
    EXPECT_EQ(sso.TokenRequests(), 2u);
    EXPECT_EQ(LastRefresh(), rotated);
    const std::string again = StoredToken();
    EXPECT_EQ(sso.LiveRefreshTokens(), std::set<std::string>{again});

    // A new run takes the one stored last, from settings.xml.
    Restart();
    ASSERT_TRUE(Fetched(3));
    EXPECT_EQ(sso.TokenRequests(), 3u);
    EXPECT_EQ(LastRefresh(), again);
    EXPECT_FALSE(W().Feed().States().at(kCharacter).SignInAgain);
    EXPECT_EQ(zkb.Posted(), std::vector<std::uint64_t>{1004});
}

TEST_F(KillFeedWindow, ARefusedSignInAsksForANewOneOnceAndStopsAsking) {
    sso.Set(FakeSso::Fault::InvalidGrant);
    esi.SetCharacterKills(kCharacter, {1004});
    SignedIn();
    Restart();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return W().Feed().States().count(kCharacter) > 0; }, kWaitMs));
    ASSERT_TRUE(FetchEnded());
    EXPECT_TRUE(W().Feed().States().at(kCharacter).SignInAgain);
    EXPECT_EQ(Summary(), "Victim Pilot: sign in again (File > Sign in with EVE...)");
    EXPECT_TRUE(W().Accounts().State(kCharacter).SignInAgain);
    const std::size_t tokenCalls = sso.TokenRequests();
    ASSERT_TRUE(Trigger(W(), "mnuFetchNow"));
    ASSERT_TRUE(FetchEnded());
    EXPECT_EQ(sso.TokenRequests(), tokenCalls);
    EXPECT_EQ(LinesWith("sign in again"), 1u);
    EXPECT_TRUE(esi.FeedRequests().empty());
    EXPECT_TRUE(zkb.Posted().empty());
}

TEST_F(KillFeedWindow, AForbiddenCorporationFeedForALostRoleIsSwitchedOffInTheSettingsWithANote) {
    esi.SetRoles(kCharacter, {"Director"});
    // ESI still grants the scope, but the role is gone: the feed answers 403.
    esi.SetCorporationForbidden("Character does not have required role(s)");
    esi.SetCharacterKills(kCharacter, {1004});
    esi.SetCorporationKills(FakeEsi::kPlayerCorp, {1005});
    SignedIn(kAllScopes, true);
    Restart();
    auto* split = W().findChild<QSplitter*>("splTop");
    const QList<int> sides = split->sizes();
    ASSERT_TRUE(Fetched(2));
    EXPECT_EQ(zkb.Posted(), std::vector<std::uint64_t>{1004});
    // Told once, in the pack's words, and not "off: corporation feed off: ...".
    EXPECT_EQ(LinesWith("The corporation feed of Victim Pilot is switched off: no Director role."),
              1u);
    EXPECT_EQ(LinesWith("switched off"), 1u);
    EXPECT_EQ(LinesWith("off: corporation feed off"), 0u);
    EXPECT_TRUE(Summary().endsWith(" new (corporation feed off: no Director role)"))
        << FromQ(Summary());
    // The long summary wraps under the board list: the mail list keeps its width.
    QCoreApplication::processEvents();
    EXPECT_EQ(split->sizes(), sides);
    EXPECT_EQ(W().Accounts().State(kCharacter).CorpFeedNote,
              "corporation feed off: no Director role");
    EXPECT_FALSE(W().Settings().FindCharacter(kCharacter)->CorpFeed);
    EXPECT_EQ(W().Settings().FindCharacter(kCharacter)->CorpId, FakeEsi::kPlayerCorp);
    const std::string file = FileText(fx.Folder() / "settings.xml");
    EXPECT_NE(file.find("corp_feed=\"False\""), std::string::npos);
    EXPECT_NE(file.find("corp_id=\"" + std::to_string(FakeEsi::kPlayerCorp) + "\""),
              std::string::npos);
}

TEST_F(KillFeedWindow,
       KillsOfAListingCharacterWaitCheckedForSendAndAWindowClosedMidFetchKeepsTheSignIn) {
    esi.SetCharacterKills(kCharacter, {1005, 1004});
    SignedIn(std::string(kScopeKillmails), false, "list");
    Restart();
    ASSERT_TRUE(Fetched(1));
    EXPECT_TRUE(zkb.Posted().empty());
    ASSERT_EQ(Mails().topLevelItemCount(), 2);
    EXPECT_EQ(Mails().topLevelItem(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(Mails().topLevelItem(1)->checkState(0), Qt::Checked);
    EXPECT_TRUE(TDialogs::Asked().isEmpty());
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(zkb.Posted(), (std::vector<std::uint64_t>{1004, 1005}));

    // Closed while ESI keeps the fetch waiting: the window goes at once, settings.xml is whole
    // and the sign-in still opens.
    esi.SetDelay(1500ms);
    Restart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return W().Feed().Fetching(); }, kWaitMs));
    const auto closing = std::chrono::steady_clock::now();
    fx.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 10s);
    esi.SetDelay(0ms);
    // The SSO takes only the last token it handed out: a rotation lost at the close would
    // end this sign-in.
    fx.Start();
    ASSERT_TRUE(Fetched(1));
    EXPECT_FALSE(W().Feed().States().at(kCharacter).SignInAgain);
    EXPECT_EQ(sso.LiveRefreshTokens(), std::set<std::string>{StoredToken()});
}

} // namespace

namespace {

TEST_F(KillFeedWindow, KillsFoundWhileABatchRunsWaitForItAndArePostedAfterIt) {
    esi.SetFeedCacheTime(1s);
    esi.SetCharacterKills(kCharacter, {});
    SignedIn();
    Restart();
    ASSERT_TRUE(Fetched(1));
    TDialogs::SetScripted(true);
    // The player's batch: zKillboard keeps its post waiting for a while.
    zkb.SetTimeoutWait(1500ms);
    zkb.SetForce(FakeLinkBoard::Force::Timeout);
    fx.Paste(FakeEsi::Link(1001) + "\r\n" + FakeEsi::Link(1002) + "\r\n");
    ASSERT_TRUE(W().GroupSendMode());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !Mails().topLevelItem(1)->toolTip(1).isEmpty(); }, kWaitMs));
    esi.SetCharacterKills(kCharacter, {1004});
    std::this_thread::sleep_for(1100ms);
    // While it waits, the feed finds a kill.
    bool fetched = false;
    QTimer::singleShot(100, &W(), [&] {
        ASSERT_TRUE(Trigger(W(), "mnuFetchNow"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !W().Feed().Fetching(); }, kWaitMs));
        fetched = true;
        zkb.SetForce(FakeLinkBoard::Force::Nothing);
    });
    ASSERT_TRUE(Trigger(W(), "acReadyToSend"));
    ASSERT_TRUE(fetched) << "the fetch ended during the batch";
    EXPECT_EQ(LinesWith("1 new kills of the feed wait for the batch under way"), 1u);
    // After it, the kill is posted; nothing of the player's batch is lost.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto posted = zkb.Posted();
            return std::find(posted.begin(), posted.end(), 1004u) != posted.end() &&
                   W().GroupSendStopped();
        },
        kWaitMs));
    const auto posted = zkb.Posted();
    EXPECT_EQ(std::count(posted.begin(), posted.end(), 1001u), 1);
    EXPECT_EQ(std::count(posted.begin(), posted.end(), 1004u), 1);
    const auto other = evekill.Posted();
    EXPECT_EQ(other, (std::vector<std::uint64_t>{1001, 1004}));
}

} // namespace

namespace {

// Not a check: pictures of the feed in both packs for a person to look at (see Shots.h).
class KillFeedShots : public KillFeedWindow, public ::testing::WithParamInterface<int> {};

TEST_P(KillFeedShots, OfTheQuestionTheSummaryTheLogAndTheListedKills) {
    if (!TakingShots())
        GTEST_SKIP() << "VRK_SHOTS and VRK_SHOTS_FB name no folder and frame buffer";
    const int locale = GetParam();
    const std::string lang = locale == 1049 ? "ru" : "en";
    W().Settings().SetLocale(locale);
    esi.SetFeedCacheTime(60s);
    esi.SetCharacterKills(kCharacter, {1005, 1004, 1003, 1002, 1001});
    SignedIn();
    TDialogs::SetScripted(false);
    ShotOfNextModal("feed-" + lang + "-first-question", [](QWidget* box) {
        QTest::keyClick(box, Qt::Key_Y, Qt::AltModifier);
        if (box->isVisible())
            static_cast<QDialog*>(box)->accept();
    });
    Restart();
    W().resize(1300, 700);
    ASSERT_TRUE(Fetched(1));
    Shot("feed-" + lang + "-after-first-fetch");
    ASSERT_TRUE(Trigger(W(), "mnuFetchNow"));
    ASSERT_TRUE(FetchEnded());
    Shot("feed-" + lang + "-fetch-now-before-expires");

    // A listing character with a corporation feed that lost its role.
    esi.SetRoles(kCharacter, {"Director"});
    esi.SetCorporationForbidden("Character does not have required role(s)");
    esi.SetCharacterKills(kCharacter, {1005, 1004, 1003});
    esi.SetCorporationKills(FakeEsi::kPlayerCorp, {1002});
    W().Settings().Characters.clear();
    SignedIn(kAllScopes, true, "list");
    Restart();
    W().resize(1300, 700);
    ASSERT_TRUE(Fetched(1));
    FetchEnded();
    Shot("feed-" + lang + "-list-and-role-lost");
    TDialogs::SetScripted(true);
}

INSTANTIATE_TEST_SUITE_P(Pack, KillFeedShots, ::testing::Values(1033, 1049),
                         [](const auto& info) { return info.param == 1049 ? "ru" : "en"; });

} // namespace
