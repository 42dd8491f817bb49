// The feed run of every signed-in character against the fake ESI and the fake SSO over real
// HTTP, on a clock the test moves: the schedule (at once, then at Expires but five minutes
// apart), "fetch now" within Expires, the new kills looked up and put in the order of their
// kill times with those before the sign-in held back, "sign in again" told once, and what the
// settings take back. Tokens are kept by the sealed store in a real file; no message holds one.

#include "links/FeedRun.h"

#include "support/ConfigHome.h"
#include "support/FakeEsi.h"
#include "support/FakeSso.h"
#include "support/NoProxyEnvironment.h"
#include "support/SealedFile.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <set>

namespace vrk {
namespace {

using namespace std::chrono_literals;
using test::FakeEsi;
using test::FakeSso;

const auto* const kNoProxy = ::testing::AddGlobalTestEnvironment(new test::NoProxyEnvironment);

constexpr std::uint64_t kCharacter = FakeSso::kCharacterId;
const std::string kAllScopes = std::string(kScopeKillmails) + " " +
                               std::string(kScopeCorporationKillmails) + " " +
                               std::string(kScopeCorporationRoles);

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The lines that hold part.
std::size_t Lines(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
        return l.find(part) != std::string::npos;
    }));
}

class FeedRunTest : public ::testing::Test {
protected:
    FeedRunTest()
        : file_(folder_ / "characters"), store_(file_.Backend()),
          sso_client_(SsoSettings(), [this] { return Now(); }),
          run_(RunSetup(), sso_client_, store_) {
        sso_.SetClock([this] { return Now(); });
        esi_.SetClock([this] { return Now(); });
        esi_.TrustSso(sso_);
        TCharacterData c;
        c.Id = kCharacter;
        c.Name = FakeSso::kCharacterName;
        c.SignedIn = "2024-03-04T00:00:00Z";
        characters_.push_back(c);
    }

    void TearDown() override {
        EXPECT_EQ(esi_.Unidentified(), 0u) << esi_.UnidentifiedWhy();
        EXPECT_EQ(esi_.ExpiredTokenUses(), 0u);
        // Every message, and every file of the test's folder and configuration home.
        auto texts = test::FilesBelow({folder_.Path(), config_.Path()});
        texts.emplace_back("the messages", Joined(messages_));
        EXPECT_EQ(sso_.WhereSecretsAre(texts), std::vector<std::string>{});
    }

    // A clock that moves only when the test moves it: results compared with Now() after a fetch
    // must not see a second tick between.
    long long Now() const { return start_ + offset_.load(); }
    void Advance(std::chrono::seconds by) { offset_ += by.count(); }

    TSsoSettings SsoSettings() const {
        TSsoSettings s;
        s.Sso = sso_.Url();
        s.ClientId = FakeSso::kClientId;
        return s;
    }
    TFeedRun::TSetup RunSetup() {
        TFeedRun::TSetup s;
        s.Esi.Esi = esi_.Url();
        s.Esi.ConnectTimeout = 5s;
        s.Esi.StallTimeout = 5s;
        s.Limits = std::make_shared<TEsiLimits>();
        s.Clock = [this] { return Now(); };
        return s;
    }
    void SignedIn(const std::string& scope = std::string(kScopeKillmails)) {
        store_.Save(kCharacter, sso_.GrantRefreshToken(kCharacter, FakeSso::kCharacterName, scope));
    }
    TFeedRound Fetch(bool now = false) {
        TFeedRound round =
            run_.Fetch(characters_, identity_, now, [this](std::vector<TKillLink> named) {
                std::vector<TKillLink> fresh;
                for (TKillLink& link : named)
                    if (known_.count(link.Id) == 0)
                        fresh.push_back(std::move(link));
                return fresh;
            });
        messages_.insert(messages_.end(), round.Messages.begin(), round.Messages.end());
        // Posted or listed: not new at the next fetch.
        for (const TFedKill& kill : round.Kills)
            known_.insert(kill.Details.Link.Id);
        for (const TFeedCharacterState& s : round.Characters)
            messages_.push_back(s.CorpFeedNote);
        return round;
    }
    std::size_t FeedCalls() const { return esi_.FeedRequests().size(); }

    const long long start_ = static_cast<long long>(std::time(nullptr));
    std::atomic<long long> offset_{0};
    test::ScopedConfigHome config_;
    test::TempFolder folder_;
    test::SealedFile file_;
    TSealedTokenStore store_;
    FakeSso sso_;
    FakeEsi esi_;
    TSsoClient sso_client_;
    TFeedRun run_;
    std::vector<TCharacterData> characters_;
    TIdentity identity_{FakeEsi::kPlayerCorporation, FakeEsi::kPlayerAlliance, ""};
    std::set<std::uint64_t> known_;
    std::vector<std::string> messages_;
};

TEST_F(FeedRunTest, NewKillsAreLookedUpInTheOrderOfTheirKillTimesAndThoseBeforeTheSignInHeldBack) {
    SignedIn();
    // Kill times (the fake's table): 1001 on March 3rd, 1002 the 4th, 1003 the 5th, 1005 the
    // 7th; the sign-in was on the 4th. 1004 is in the history already.
    esi_.SetCharacterKills(kCharacter, {1005, 1004, 1003, 1002, 1001});
    known_ = {1004};
    EXPECT_EQ(run_.NextDue(characters_), 1); // due at once
    const TFeedRound round = Fetch();

    ASSERT_TRUE(round.Asked);
    ASSERT_EQ(round.Characters.size(), 1u);
    const TFeedCharacterState& state = round.Characters[0];
    EXPECT_TRUE(state.Ok) << Joined(round.Messages);
    EXPECT_TRUE(state.First);
    EXPECT_EQ(state.NewKills, 4u);
    EXPECT_EQ(state.FetchedAt, Now());
    EXPECT_EQ(state.NextAt, Now() + 300);
    EXPECT_EQ(state.CorporationId, FakeEsi::kPlayerCorp);
    std::vector<std::uint64_t> order;
    std::vector<bool> backlog;
    for (const TFedKill& kill : round.Kills) {
        order.push_back(kill.Details.Link.Id);
        backlog.push_back(kill.Backlog);
        EXPECT_TRUE(kill.Details.Success) << kill.Details.Error;
        EXPECT_EQ(kill.Character, kCharacter);
        EXPECT_FALSE(kill.ListOnly);
    }
    EXPECT_EQ(order, (std::vector<std::uint64_t>{1001, 1002, 1003, 1005}));
    EXPECT_EQ(backlog, (std::vector<bool>{true, false, false, false}));
    // Decided for the player's identity, as a pasted link is.
    EXPECT_EQ(round.Kills[0].Details.Kind, mkKill);
    EXPECT_EQ(round.Kills[1].Details.Kind, mkLoose);
    EXPECT_EQ(round.Kills[2].Details.Kind, mkNpcLoose);

    // The corporation the record names goes back into the settings; a second time, nothing.
    EXPECT_TRUE(ApplyFeedRound(characters_, round));
    EXPECT_EQ(characters_[0].CorpId, FakeEsi::kPlayerCorp);
    EXPECT_FALSE(ApplyFeedRound(characters_, round));

    // "list": listed for the player, with no sign-in time every kill is held back.
    characters_[0].Post = "list";
    characters_[0].SignedIn = "";
    const std::uint64_t one = esi_.AddKillWithAttackers(1);
    const std::uint64_t two = esi_.AddKillWithAttackers(2);
    esi_.SetCharacterKills(kCharacter, {two, one});
    Advance(300s);
    const TFeedRound listed = Fetch();
    ASSERT_EQ(listed.Kills.size(), 2u) << Joined(listed.Messages);
    for (const TFedKill& kill : listed.Kills) {
        EXPECT_TRUE(kill.ListOnly);
        EXPECT_TRUE(kill.Backlog);
    }
    EXPECT_FALSE(listed.Characters[0].First);

    // A new run: its first fetch is no first since the sign-in, the corporation is known.
    TFeedRun again(RunSetup(), sso_client_, store_);
    Advance(300s);
    const TFeedRound restarted = again.Fetch(characters_, identity_, false, {});
    messages_.insert(messages_.end(), restarted.Messages.begin(), restarted.Messages.end());
    ASSERT_TRUE(restarted.Asked);
    EXPECT_FALSE(restarted.Characters[0].First);
}

TEST_F(FeedRunTest, TheScheduleWaitsForExpiresAndFiveMinutesWhileFetchNowWaitsForExpiresAlone) {
    SignedIn();
    esi_.SetCharacterKills(kCharacter, {1001});
    esi_.SetFeedCacheTime(60s);
    const TFeedRound first = Fetch();
    ASSERT_TRUE(first.Asked);
    const long long start = Now();
    EXPECT_EQ(first.Characters[0].NextAt, start + 300);
    EXPECT_EQ(run_.NextDue(characters_), start + 300);
    std::size_t calls = FeedCalls();

    // Within Expires, "fetch now" asks nothing and says when it may.
    Advance(30s);
    const TFeedRound early = Fetch(true);
    EXPECT_FALSE(early.Asked);
    EXPECT_TRUE(early.Characters[0].Waited);
    EXPECT_EQ(early.Characters[0].NextAt, start + 60);
    EXPECT_NE(Joined(early.Messages).find("again at"), std::string::npos);
    EXPECT_EQ(FeedCalls(), calls);

    // Past Expires the schedule still waits for its five minutes...
    Advance(40s);
    EXPECT_FALSE(Fetch().Asked);
    EXPECT_EQ(FeedCalls(), calls);
    // ...but "fetch now" asks, with the ETag: 304, nothing new.
    const TFeedRound asked = Fetch(true);
    EXPECT_TRUE(asked.Asked);
    EXPECT_EQ(FeedCalls(), calls + 1);
    EXPECT_TRUE(esi_.FeedRequests().back().Header("If-None-Match"));
    EXPECT_TRUE(asked.Kills.empty());
    EXPECT_EQ(asked.Characters[0].NewKills, 0u);
    calls = FeedCalls();

    // A new kill comes once, at the schedule's next turn.
    esi_.SetCharacterKills(kCharacter, {1002, 1001});
    Advance(std::chrono::seconds(run_.NextDue(characters_) - Now() - 1));
    EXPECT_FALSE(Fetch().Asked);
    Advance(1s);
    const TFeedRound fresh = Fetch();
    ASSERT_EQ(fresh.Kills.size(), 1u);
    EXPECT_EQ(fresh.Kills[0].Details.Link.Id, 1002u);
    EXPECT_EQ(FeedCalls(), calls + 1);

    // A character whose feed is off is never asked.
    characters_[0].Feed = false;
    EXPECT_EQ(run_.NextDue(characters_), 0);
    Advance(600s);
    EXPECT_FALSE(Fetch(true).Asked);
}

TEST_F(FeedRunTest, InvalidGrantIsToldOnceAndNothingIsAskedUntilTheCharacterSignsInAgain) {
    SignedIn();
    esi_.SetCharacterKills(kCharacter, {1001});
    sso_.Set(FakeSso::Fault::InvalidGrant);
    const TFeedRound refused = Fetch();
    EXPECT_TRUE(refused.Characters[0].SignInAgain);
    EXPECT_FALSE(refused.Characters[0].Ok);
    EXPECT_TRUE(refused.Kills.empty());
    const std::size_t tokenCalls = sso_.TokenRequests();

    for (int i = 0; i < 3; ++i) {
        Advance(600s);
        const TFeedRound again = Fetch(i % 2 == 0);
        EXPECT_TRUE(again.Characters[0].SignInAgain);
        EXPECT_FALSE(again.Asked);
    }
    EXPECT_EQ(run_.NextDue(characters_), 0);
    EXPECT_EQ(sso_.TokenRequests(), tokenCalls);
    EXPECT_EQ(FeedCalls(), 0u);
    EXPECT_EQ(Lines(messages_, "sign in again"), 1u) << Joined(messages_);

    // A new sign-in (another signed_in) is tried at once.
    sso_.Set(FakeSso::Fault::InvalidGrant, false);
    SignedIn();
    characters_[0].SignedIn = "2024-03-01T00:00:00Z";
    const TFeedRound back = Fetch();
    EXPECT_FALSE(back.Characters[0].SignInAgain);
    EXPECT_TRUE(back.Characters[0].Ok) << Joined(back.Messages);
    ASSERT_EQ(back.Kills.size(), 1u);
}

TEST_F(FeedRunTest, ALostDirectorRoleSwitchesTheCorporationFeedOffInTheSettingsWithItsNote) {
    SignedIn(kAllScopes);
    characters_[0].CorpFeed = true;
    esi_.SetCharacterKills(kCharacter, {1001});
    esi_.SetCorporationKills(FakeEsi::kPlayerCorp, {1001, 1002});
    esi_.SetRoles(kCharacter, {"Director"});
    const TFeedRound director = Fetch();
    ASSERT_EQ(director.Kills.size(), 2u) << Joined(director.Messages);
    EXPECT_FALSE(director.Characters[0].CorpFeedOff);
    ApplyFeedRound(characters_, director);
    EXPECT_TRUE(characters_[0].CorpFeed);

    esi_.SetRoles(kCharacter, {});
    esi_.SetCorporationKills(FakeEsi::kPlayerCorp, {1003, 1001, 1002});
    Advance(300s);
    const TFeedRound lost = Fetch();
    EXPECT_TRUE(lost.Characters[0].CorpFeedOff);
    EXPECT_NE(lost.Characters[0].CorpFeedNote.find("no Director role"), std::string::npos);
    EXPECT_TRUE(FeedRoundChanges(characters_, lost));
    EXPECT_TRUE(ApplyFeedRound(characters_, lost));
    EXPECT_FALSE(characters_[0].CorpFeed);
    EXPECT_TRUE(characters_[0].Feed); // the character's own kills go on

    // The note stays while the feed is off; the player switching it on again tries again.
    Advance(300s);
    const TFeedRound off = Fetch();
    EXPECT_TRUE(off.Characters[0].CorpFeedOff);
    esi_.SetRoles(kCharacter, {"Director"});
    characters_[0].CorpFeed = true;
    Advance(300s);
    const TFeedRound on = Fetch();
    EXPECT_FALSE(on.Characters[0].CorpFeedOff) << on.Characters[0].CorpFeedNote;
    ASSERT_EQ(on.Kills.size(), 1u);
    EXPECT_EQ(on.Kills[0].Details.Link.Id, 1003u);
}

TEST(FeedTimes, IsoTimesAreReadWithTheirOffsetAndAnythingElseIsRefused) {
    struct Case {
        const char* Text;
        std::optional<std::int64_t> Seconds;
    };
    const Case cases[] = {
        {"2024-03-04T00:00:00Z", 1709510400},
        {"2024-03-04T00:00:00", 1709510400},
        {"2024-03-04T02:00:00.123+02:00", 1709510400},
        {"2024-03-03T22:00:00-0200", 1709510400},
        {"", std::nullopt},
        {"2024-13-04T00:00:00Z", std::nullopt},
        {"2024-03-04", std::nullopt},
        {"2024-03-04T00:00:00Zjunk", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseIsoTime(c.Text), c.Seconds) << c.Text;
    EXPECT_EQ(IsoTime(1709510400), "2024-03-04T00:00:00Z");
    EXPECT_EQ(KillTimeSeconds({2024, 3, 4, 0, 0, 0}), 1709510400);
}

} // namespace
} // namespace vrk
