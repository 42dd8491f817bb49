// The kill feed against the fake ESI and the fake SSO over real HTTP, on a clock the test
// moves (ESI's Date and Expires, the tokens' exp and the feed all read it): pages, 304, the
// Expires rule, 404, the corporation feed's Director check and its 403s, answers a feed
// should never give, and access tokens renewed before their exp with the rotated refresh
// token used next. Tokens are kept by the sealed store in a real file; no message holds one.

#include "links/KillFeed.h"

#include "support/ConfigHome.h"
#include "support/FakeEsi.h"
#include "support/FakeSso.h"
#include "support/NoProxyEnvironment.h"
#include "support/SealedFile.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <set>

namespace vrk {
namespace {

using namespace std::chrono_literals;
using test::FakeEsi;
using test::FakeSso;

// GoogleTest takes ownership of the environment and deletes it, so nothing here may. The variable
// exists only because a call at namespace scope needs something to initialise; it registers the
// environment before main runs the tests.
const auto* const kNoProxy = ::testing::AddGlobalTestEnvironment(new test::NoProxyEnvironment);

const std::string kOwnScope(kScopeKillmails);
// OAuth scopes go in one string, parted by single spaces.
const std::string kAllScopes = std::string(kScopeKillmails) + " " +
                               std::string(kScopeCorporationKillmails) + " " +
                               std::string(kScopeCorporationRoles);
constexpr std::uint64_t kCharacter = FakeSso::kCharacterId;
// The target of a first page, which is asked without a query; later pages add "?page=N" to it. The
// tests compare whole targets, so the closing slash counts.
const std::string kOwnFeed =
    "/latest/characters/" + std::to_string(FakeSso::kCharacterId) + "/killmails/recent/";
const std::string kCorpFeed =
    "/latest/corporations/" + std::to_string(FakeEsi::kPlayerCorp) + "/killmails/recent/";

// Besides collecting the ids it checks each hash against the one the fake made for that id. A test
// that compares ids therefore also notices a hash paired with the wrong kill.
std::vector<std::uint64_t> Ids(const std::vector<TKillLink>& links) {
    std::vector<std::uint64_t> ids;
    for (const TKillLink& link : links) {
        EXPECT_EQ(link.Hash, FakeEsi::HashOf(link.Id)) << link.Id;
        ids.push_back(link.Id);
    }
    return ids;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The order of the members matters: they are built from top to bottom and destroyed in reverse.
// The clock's two fields come first, the fakes before the clients that need their addresses, and
// the feed after the clients and the store it is built from.
class KillFeedTest : public ::testing::Test {
protected:
    // SsoSettings() and EsiSettings() read the fakes' addresses while the members are still being
    // built, so sso_ and esi_ must be declared above the two clients. The order in this list does
    // not decide that.
    KillFeedTest()
        : file_(folder_ / "characters"), store_(file_.Backend()),
          sso_client_(SsoSettings(), [this] { return Now(); }), esi_client_(EsiSettings(), limits_),
          feed_(esi_client_, sso_client_, store_, Clock()) {
        sso_.SetClock([this] { return Now(); });
        esi_.SetClock([this] { return Now(); });
        esi_.TrustSso(sso_);
        character_.Id = kCharacter;
        character_.Name = FakeSso::kCharacterName;
    }

    // Runs after each test, while the fixture's files and fakes still exist, so these checks hold
    // for every test here without being repeated. A new test gets them by using this fixture.
    void TearDown() override {
        EXPECT_EQ(esi_.Unidentified(), 0u) << esi_.UnidentifiedWhy();
        EXPECT_EQ(esi_.ExpiredTokenUses(), 0u);
        // Every message, and every file of the test's folder and configuration home.
        auto texts = test::FilesBelow({folder_.Path(), config_.Path()});
        // The messages join the files as one more named text, so one search covers both, and a
        // failure names the place where a secret turned up.
        texts.emplace_back("the messages", Joined(messages_));
        EXPECT_EQ(sso_.WhereSecretsAre(texts), std::vector<std::string>{});
    }

    // A clock that moves only when the test moves it: results compared with Now() after a fetch
    // must not see a second tick between.
    long long Now() const { return start_ + offset_.load(); }
    // The returned function holds this fixture's address. Feeds that a test builds for itself
    // share the clock through it and must not outlive the fixture.
    TKillFeed::TClock Clock() {
        return [this] { return Now(); };
    }
    void Advance(std::chrono::seconds by) { offset_ += by.count(); }

    TSsoSettings SsoSettings() const {
        TSsoSettings s;
        s.Sso = sso_.Url();
        s.ClientId = FakeSso::kClientId;
        return s;
    }
    TEsiSettings EsiSettings() const {
        TEsiSettings s;
        s.Esi = esi_.Url();
        s.ConnectTimeout = 5s;
        s.StallTimeout = 5s;
        return s;
    }
    // Stores a freshly granted refresh token under the id that character_ carries. The scope
    // decides what the sign-in may read; by default that is the character's own kills alone.
    void SignedIn(const std::string& scope = kOwnScope) {
        store_.Save(kCharacter, sso_.GrantRefreshToken(kCharacter, FakeSso::kCharacterName, scope));
    }
    // A load that fails reads as an empty string and its error is dropped. An EXPECT_NE on the
    // result would accept that, so the token test also compares it with the tokens the fake SSO
    // holds live.
    std::string Stored() {
        std::string error;
        return store_.Load(kCharacter, error).value_or("");
    }
    TFeedResult Fetch(TKillFeed::TIsNew isNew = {}) { return Fetch(feed_, std::move(isNew)); }
    // Tests fetch through here and not on the feed itself, because only messages gathered here are
    // searched for secrets in TearDown. The fetch also updates character_, so ETag, Expires and
    // corporation carry over to the next one.
    TFeedResult Fetch(TKillFeed& feed, TKillFeed::TIsNew isNew = {}) {
        TFeedResult result = feed.Fetch(character_, isNew);
        messages_.insert(messages_.end(), result.Messages.begin(), result.Messages.end());
        messages_.push_back(result.CorpFeedNote);
        return result;
    }
    // The targets of the feed requests from `from` on, in order.
    std::vector<std::string> FeedTargets(std::size_t from = 0) const {
        std::vector<std::string> targets;
        const auto requests = esi_.FeedRequests();
        // A test takes the number of feed requests before a fetch and passes it as `from`, which
        // leaves just the requests of that fetch. With none since, the result is empty.
        for (std::size_t i = from; i < requests.size(); ++i)
            targets.push_back(requests[i].Target);
        return targets;
    }
    // Unlike FeedTargets this covers requests of every kind, so the lookups of the public record
    // and the roles show up between the feeds.
    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const auto& r : esi_.Requests())
            paths.push_back(r.Path);
        return paths;
    }

    // Read once: the clock starts at the real time and then stands still until Advance.
    const long long start_ = static_cast<long long>(std::time(nullptr));
    // Atomic, so that a thread reading the clock while the test moves it makes no data race.
    std::atomic<long long> offset_{0};
    test::ScopedConfigHome config_;
    test::TempFolder folder_;
    test::SealedFile file_;
    TSealedTokenStore store_;
    FakeSso sso_;
    FakeEsi esi_;
    std::shared_ptr<TEsiLimits> limits_ = std::make_shared<TEsiLimits>();
    TSsoClient sso_client_;
    TEsiClient esi_client_;
    TKillFeed feed_;
    TFeedCharacter character_;
    std::vector<std::string> messages_;
};

TEST_F(KillFeedTest, EveryPageIsReadAndTheNewKillsComeInTheOrderOfTheirIds) {
    SignedIn();
    esi_.SetPageSize(3);
    // Ten kills at three a page make four pages, the last holding one. The ids are out of order on
    // purpose, so that the ascending result has to come from sorting.
    esi_.SetCharacterKills(kCharacter, {105, 101, 110, 103, 108, 102, 104, 109, 107, 106});
    const std::set<std::uint64_t> known{103, 107};
    const auto result = Fetch([&](const TKillLink& link) { return known.count(link.Id) == 0; });

    ASSERT_TRUE(result.Ok) << Joined(result.Messages);
    EXPECT_EQ(Ids(result.NewLinks),
              (std::vector<std::uint64_t>{101, 102, 104, 105, 106, 108, 109, 110}));
    // Named counts what ESI listed, before isNew drops 103 and 107: ten named, eight new.
    EXPECT_EQ(result.Named, 10u);
    EXPECT_EQ(FeedTargets(),
              (std::vector<std::string>{kOwnFeed, kOwnFeed + "?page=2", kOwnFeed + "?page=3",
                                        kOwnFeed + "?page=4"}));
    for (const auto& r : esi_.FeedRequests()) {
        // rfind with position 0 asks whether the text starts with "Bearer ". A missing header
        // becomes an empty string, for which rfind gives npos, so that fails too.
        EXPECT_EQ(r.Header("Authorization").value_or("").rfind("Bearer ", 0), 0u);
        EXPECT_FALSE(r.Header("If-None-Match"));
    }
    // What is kept: the first page's ETag, and ESI's Expires on this clock.
    EXPECT_FALSE(character_.Own.ETag.empty());
    // An exact comparison works because the clock did not move during the fetch; 300 s is how long
    // the fake's list holds unless a test sets another time.
    EXPECT_EQ(character_.Own.Expires, Now() + 300);
    EXPECT_EQ(character_.Own.LastFetch, Now());
    EXPECT_EQ(result.NextAt, Now() + 300);
    // The character's corporation, from its public record, once a day.
    EXPECT_EQ(character_.CorporationId, FakeEsi::kPlayerCorp);
    EXPECT_EQ(character_.CorporationCheckedAt, Now());
}

TEST_F(KillFeedTest, NothingIsAskedBeforeExpiresThenA304IsNothingNewAndANewKillComesOnce) {
    SignedIn();
    esi_.SetCharacterKills(kCharacter, {201, 202});
    std::set<std::uint64_t> known;
    // The lambda sees `known` by reference, so ids added after one fetch count as known in the
    // next. Which kills are new is the caller's knowledge, handed to the feed through this
    // function.
    const auto isNew = [&](const TKillLink& link) { return known.count(link.Id) == 0; };
    const auto first = Fetch(isNew);
    ASSERT_TRUE(first.Ok) << Joined(first.Messages);
    EXPECT_EQ(Ids(first.NewLinks), (std::vector<std::uint64_t>{201, 202}));
    for (const TKillLink& link : first.NewLinks)
        known.insert(link.Id);
    // A copy, since later fetches overwrite character_.Own.
    const std::string etag = character_.Own.ETag;

    // "Fetch now" a minute later: nothing goes to ESI, and the feed says when it may.
    Advance(60s);
    const auto early = Fetch(isNew);
    EXPECT_TRUE(early.Waited);
    EXPECT_EQ(early.NextAt, character_.Own.Expires);
    EXPECT_EQ(early.NextAt, Now() + 240);
    EXPECT_NE(Joined(early.Messages).find("again at"), std::string::npos);
    EXPECT_EQ(esi_.FeedRequests().size(), 1u);

    // 60 s and 240 s land exactly on Expires, and the request goes out: the wait ends at that
    // second, not after it.
    Advance(240s);
    const auto unchanged = Fetch(isNew);
    ASSERT_TRUE(unchanged.Ok) << Joined(unchanged.Messages);
    EXPECT_FALSE(unchanged.Waited);
    EXPECT_TRUE(unchanged.NewLinks.empty());
    ASSERT_EQ(esi_.FeedRequests().size(), 2u);
    EXPECT_EQ(esi_.FeedRequests()[1].Header("If-None-Match"), etag);
    EXPECT_EQ(esi_.Arrivals().back().Status, 304);
    // A 304 brings no list but does bring a new Expires, which is taken over. Without that the
    // feed would count as due on every later fetch.
    EXPECT_EQ(character_.Own.Expires, Now() + 300);

    esi_.SetCharacterKills(kCharacter, {201, 202, 203});
    Advance(300s);
    const auto added = Fetch(isNew);
    ASSERT_TRUE(added.Ok) << Joined(added.Messages);
    EXPECT_EQ(Ids(added.NewLinks), std::vector<std::uint64_t>{203});
    EXPECT_NE(character_.Own.ETag, etag);
}

TEST_F(KillFeedTest, A404IsACharacterWithoutKills) {
    SignedIn();
    // No kills were set for this character, and the fake answers 404. That counts as a successful,
    // empty fetch: there is no ETag to keep, but Expires is still observed.
    const auto result = Fetch();
    ASSERT_TRUE(result.Ok) << Joined(result.Messages);
    EXPECT_TRUE(result.NewLinks.empty());
    EXPECT_EQ(result.Named, 0u);
    EXPECT_TRUE(character_.Own.ETag.empty());
    EXPECT_EQ(character_.Own.Expires, Now() + 300);
}

TEST_F(KillFeedTest, AtMostTwentyPagesAndNoWalkStartedJustBeforeTheListIsRenewed) {
    SignedIn();
    esi_.SetPageSize(1);
    std::vector<std::uint64_t> kills;
    for (std::uint64_t id = 301; id <= 325; ++id)
        kills.push_back(id);
    // 25 kills at one a page make 25 pages, five more than a fetch reads.
    esi_.SetCharacterKills(kCharacter, kills);
    const auto capped = Fetch();
    ASSERT_TRUE(capped.Ok) << Joined(capped.Messages);
    EXPECT_EQ(esi_.FeedRequests().size(), 20u);
    EXPECT_EQ(capped.NewLinks.size(), 20u);
    // 325 stands last in the list given to the fake and is still among the twenty read, so the cap
    // cuts off older kills and not the newest.
    EXPECT_EQ(capped.NewLinks.back().Id, 325u);
    EXPECT_NE(Joined(capped.Messages).find("ESI lists 25 pages; the first 20 are read"),
              std::string::npos)
        << Joined(capped.Messages);

    // A new kill, and the list expires 5 s after its first page came: the other pages wait
    // for the renewed list, and no ETag is kept, so that the next fetch reads them all.
    kills.push_back(326);
    esi_.SetCharacterKills(kCharacter, kills);
    esi_.SetFeedCacheTime(5s);
    Advance(300s);
    // Marks where the requests of the next fetch begin.
    std::size_t before = esi_.FeedRequests().size();
    const auto near = Fetch();
    EXPECT_TRUE(near.Ok) << Joined(near.Messages);
    EXPECT_EQ(FeedTargets(before), std::vector<std::string>{kOwnFeed});
    EXPECT_EQ(near.NextAt, Now() + 5);
    EXPECT_NE(Joined(near.Messages).find("other pages are read after that"), std::string::npos);
    EXPECT_TRUE(character_.Own.ETag.empty());

    // Back to the long cache time, or the walk would be put off once more.
    esi_.SetFeedCacheTime(300s);
    Advance(5s);
    before = esi_.FeedRequests().size();
    const auto after = Fetch();
    EXPECT_TRUE(after.Ok) << Joined(after.Messages);
    EXPECT_EQ(FeedTargets(before).size(), 20u);
    // Nothing was kept to ask with, so this is an unconditional request. A 304 here would have
    // hidden the pages left unread.
    EXPECT_FALSE(esi_.FeedRequests()[before].Header("If-None-Match"));
    EXPECT_FALSE(character_.Own.ETag.empty());
}

TEST_F(KillFeedTest, AnswersNoFeedGivesAreRefusedWithAReasonAndDuplicatesTakenOnce) {
    SignedIn();
    const std::string entry =
        R"({"killmail_id":401,"killmail_hash":")" + FakeEsi::HashOf(401) + R"("})";
    // Made of valid entries until it passes 2 MiB, twice the limit. The closing entry has no comma
    // after it, so the text is valid JSON and size is the only ground for refusing it.
    std::string huge = "[";
    while (huge.size() < 2 * 1024 * 1024)
        huge += entry + ",";
    huge += entry + "]";
    struct Case {
        const char* Name;
        std::string Body;
        const char* Reason;
    };
    // Each body has one thing wrong, and its reason is a part of the expected message. The deep
    // one, for example, is 200 balanced brackets: valid JSON, refused for its depth alone.
    const Case cases[] = {
        {"huge", huge, "larger than 1048576 bytes"},
        {"deep", std::string(200, '[') + std::string(200, ']'), "nests deeper than 8 levels"},
        {"id as text", R"([{"killmail_id":"401","killmail_hash":")" + FakeEsi::HashOf(401) + "\"}]",
         "\"killmail_id\" is not a kill id"},
        {"negative id", R"([{"killmail_id":-4,"killmail_hash":")" + FakeEsi::HashOf(401) + "\"}]",
         "\"killmail_id\" is not a kill id"},
        {"short hash", R"([{"killmail_id":401,"killmail_hash":"abc"}])",
         "not 40 hexadecimal digits"},
        {"hash as number", R"([{"killmail_id":401,"killmail_hash":12}])", "is not a text"},
        {"no list", R"({"killmail_id":401})", "not a list"},
        {"no JSON", "<html>", "no valid JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        esi_.SetFeedBody(kOwnFeed, c.Body);
        // Clears the Expires and ETag an earlier case may have left. With an Expires still ahead,
        // Fetch would only wait and the new body would never be asked for.
        character_.Own = {};
        const auto result = Fetch();
        EXPECT_FALSE(result.Ok);
        EXPECT_TRUE(result.NewLinks.empty());
        EXPECT_NE(Joined(result.Messages).find(c.Reason), std::string::npos)
            << Joined(result.Messages);
        // A refused body must leave no ETag, or a later 304 could pass it off as read.
        EXPECT_TRUE(character_.Own.ETag.empty());
    }

    // One kill twice on a page and again on the next: one link, and the log says so.
    esi_.SetFeedBody(kOwnFeed, "[" + entry + "," + entry + "]", 2);
    character_.Own = {};
    const auto twice = Fetch();
    ASSERT_TRUE(twice.Ok) << Joined(twice.Messages);
    // Two pages with two entries each name kill 401 four times. The first is taken and the other
    // three are the "3" in the message.
    EXPECT_EQ(Ids(twice.NewLinks), std::vector<std::uint64_t>{401});
    EXPECT_NE(Joined(twice.Messages).find("ESI named 3 kills more than once; each is taken once"),
              std::string::npos)
        << Joined(twice.Messages);
}

TEST_F(KillFeedTest, TheCorporationFeedFollowsTheDirectorCheckAndItsRefusals) {
    SignedIn(kAllScopes);
    esi_.SetRoles(kCharacter, {"Director", "Accountant"});
    esi_.SetCharacterKills(kCharacter, {501, 503});
    esi_.SetCorporationKills(FakeEsi::kPlayerCorp, {502, 503, 504});
    character_.CorpFeed = true;
    const auto both = Fetch();
    ASSERT_TRUE(both.Ok) << Joined(both.Messages);
    // 503 is in both lists and comes once; the links of the two feeds are merged and sorted
    // together.
    EXPECT_EQ(Ids(both.NewLinks), (std::vector<std::uint64_t>{501, 502, 503, 504}));
    EXPECT_EQ(character_.CorporationId, FakeEsi::kPlayerCorp);
    const std::string roles = "/latest/characters/" + std::to_string(kCharacter) + "/roles/";
    const std::string record = "/latest/characters/" + std::to_string(kCharacter) + "/";
    // The own feed comes first, then the public record for the corporation's id, then the roles,
    // and the corporation feed only when Director is among them.
    EXPECT_EQ(Paths(), (std::vector<std::string>{kOwnFeed, record, roles, kCorpFeed}));
    EXPECT_TRUE(character_.CorpFeed);

    // Another 403 is a passing failure: the feed stays on.
    esi_.SetCorporationForbidden("Forbidden");
    Advance(300s);
    const auto passing = Fetch();
    // A failure of the corporation feed alone makes the whole result not Ok. CorpFeed stays true,
    // so the next fetch tries again.
    EXPECT_FALSE(passing.Ok);
    EXPECT_FALSE(passing.CorpFeedOff);
    EXPECT_TRUE(character_.CorpFeed);
    EXPECT_NE(passing.CorpFeedNote.find("for now"), std::string::npos);

    // The role is lost while the roles answer ESI gave still holds: the feed's 403 names it.
    esi_.SetCorporationForbidden("");
    esi_.SetRoles(kCharacter, {"Accountant"});
    Advance(300s);
    const std::size_t before = Paths().size();
    const auto lost = Fetch();
    EXPECT_TRUE(lost.CorpFeedOff);
    EXPECT_FALSE(character_.CorpFeed);
    EXPECT_EQ(lost.CorpFeedNote, "corporation feed off: no Director role");
    const auto paths = Paths();
    // 600 s after the first fetch neither the record nor the roles are asked again. The lost role
    // therefore shows only in the corporation feed's own answer, and that switches the feed off.
    EXPECT_EQ(
        std::vector<std::string>(paths.begin() + static_cast<std::ptrdiff_t>(before), paths.end()),
        (std::vector<std::string>{kOwnFeed, kCorpFeed}));
    EXPECT_NE(Joined(lost.Messages).find("is switched off: no Director role"), std::string::npos);
}

TEST_F(KillFeedTest, TheCorporationFeedIsNotReadWithoutTheRoleTheMembershipOrAPlayerCorporation) {
    struct Case {
        const char* Name;
        std::string Scope;
        std::vector<std::string> Roles;
        std::uint64_t Corporation; // as the settings have it, checked today
        bool Off;
        const char* Note;
        std::size_t CorpFeedRequests;
    };
    // Off is true only where ESI's answer rules the character out: the role is missing or the
    // membership is. An NPC corporation or a narrower sign-in leaves the setting on with a note
    // and sends no corporation request. The second case gets past the role check with a wrong
    // corporation id, so it alone asks the corporation feed, once, and is refused there.
    const Case cases[] = {
        {"no Director role",
         kAllScopes,
         {"Accountant"},
         0,
         true,
         "corporation feed off: no Director role",
         0},
        {"not in the corporation",
         kAllScopes,
         {"Director"},
         FakeEsi::kOtherCorp,
         true,
         "corporation feed off: not in that corporation",
         1},
        {"an NPC corporation",
         kAllScopes,
         {},
         FakeEsi::kConcord,
         false,
         "no corporation feed: an NPC corporation",
         0},
        {"a sign-in for its own kills alone",
         kOwnScope,
         {"Director"},
         0,
         false,
         "does not grant the corporation's kills",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh start for each case: a roles answer from the case before could still hold, as
        // the test above shows, and decide this one.
        feed_.Forget(kCharacter);
        SignedIn(c.Scope);
        esi_.SetRoles(kCharacter, c.Roles);
        esi_.SetCorporationKills(FakeEsi::kOtherCorp, {601});
        character_ = {};
        character_.Id = kCharacter;
        character_.Name = FakeSso::kCharacterName;
        character_.CorpFeed = true;
        character_.CorporationId = c.Corporation;
        // Zero means never checked, so the corporation is looked up. Now() makes the feed take the
        // id given above as today's answer, which is how the wrong corporation gets through.
        character_.CorporationCheckedAt = c.Corporation ? Now() : 0;
        const std::size_t before = esi_.FeedRequests().size();
        const auto result = Fetch();
        EXPECT_EQ(result.CorpFeedOff, c.Off);
        EXPECT_EQ(character_.CorpFeed, !c.Off);
        EXPECT_NE(result.CorpFeedNote.find(c.Note), std::string::npos) << result.CorpFeedNote;
        // The own feed is read whatever happens to the corporation's.
        EXPECT_EQ(FeedTargets(before).size(), 1 + c.CorpFeedRequests);
        // The character has no kills of its own, so a link here could only be 601, from the
        // corporation the character is not in.
        EXPECT_TRUE(result.NewLinks.empty());
    }
}

TEST_F(KillFeedTest, TheAccessTokenIsRenewedBeforeItsExpWithTheRotatedRefreshTokenNext) {
    SignedIn();
    const std::string granted = Stored();
    // 330 s against a list that holds for 300 s: when the next fetch is due, the access token has
    // 30 s left.
    sso_.SetAccessTokenLifetime(330s);
    esi_.SetCharacterKills(kCharacter, {701});
    ASSERT_TRUE(Fetch().Ok);
    // Signing in only stored a refresh token; the first fetch trades it for an access token.
    EXPECT_EQ(sso_.TokenRequests(), 1u);
    const std::string rotated = Stored();
    EXPECT_NE(rotated, granted);
    // The granted token is spent and the rotated one is the only one alive. Had the feed not
    // stored it, the sign-in would be lost.
    EXPECT_EQ(sso_.LiveRefreshTokens(), std::set<std::string>{rotated});

    // 30 s before its exp: renewed first, from the rotated token, never used past exp.
    Advance(300s);
    ASSERT_TRUE(Fetch().Ok);
    EXPECT_EQ(sso_.TokenRequests(), 2u);
    const auto requests = sso_.Requests();
    EXPECT_EQ(requests.back().Field("refresh_token"), rotated);
    EXPECT_NE(Stored(), rotated);

    // After a restart the stored, rotated token is the one used.
    const std::string kept = Stored();
    // A new feed on the same store has no access token in memory, so it must begin with what the
    // store holds.
    TKillFeed restarted(esi_client_, sso_client_, store_, Clock());
    // character_ is shared with the first feed and keeps its Expires, so the list has to fall due
    // before the new feed asks at all.
    Advance(300s);
    ASSERT_TRUE(Fetch(restarted).Ok);
    EXPECT_EQ(sso_.TokenRequests(), 3u);
    EXPECT_EQ(sso_.Requests().back().Field("refresh_token"), kept);
    EXPECT_EQ(sso_.LiveRefreshTokens(), std::set<std::string>{Stored()});

    // The SSO no longer takes it: sign in again, and nothing goes to ESI.
    sso_.Set(FakeSso::Fault::InvalidGrant);
    TKillFeed again(esi_client_, sso_client_, store_, Clock());
    Advance(300s);
    const std::size_t before = esi_.FeedRequests().size();
    const auto refused = Fetch(again);
    EXPECT_FALSE(refused.Ok);
    EXPECT_TRUE(refused.SignInAgain);
    EXPECT_NE(Joined(refused.Messages).find("sign in again"), std::string::npos);
    // The token comes before any feed request, so a refused renewal ends the fetch before ESI is
    // reached.
    EXPECT_EQ(esi_.FeedRequests().size(), before);
}

} // namespace
} // namespace vrk
