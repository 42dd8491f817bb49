#pragma once

// The game's public API for tests, as far as kill links need it: killmails by id and hash,
// and the names call. A real HTTP server on 127.0.0.1 (the fake killboard's core), serving a
// small table of kills with the gaps real answers have. Built from the published behaviour:
// 404/422 for an unknown id or a wrong hash, the names call failing whole with 404 when one id
// cannot be named, the error limit in the X-ESI-Error-Limit-* headers and 420, and the token
// buckets of route groups in the X-Ratelimit-* headers and 429 with Retry-After. Every request
// must name its compatibility date and the program in its User-Agent, as ESI asks of clients:
// one that does not is answered 400 and counted, so every look-up of the tests is checked.

#include "support/FakeKillboard.h"
#include "support/FakeSso.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrk::test {

class FakeEsi {
public:
    // The table. The player of the table is in kPlayerCorporation.
    static constexpr std::uint64_t kKill = 1001;      // two player attackers, one without ship
    static constexpr std::uint64_t kLoss = 1002;      // the player's pilot, a player among NPCs
    static constexpr std::uint64_t kNpcLoss = 1003;   // the player's pilot, CONCORD and a drone
    static constexpr std::uint64_t kStructure = 1004; // no pilot; items inside containers
    static constexpr std::uint64_t kPod = 1005;       // a capsule without items
    static constexpr const char* kPlayerCorporation = "Fake Corp";
    static constexpr const char* kPlayerAlliance = "Fake Alliance";
    // Names of the table's parties, as the names call gives them.
    static constexpr std::uint64_t kVictimPilot = 2112000001; // "Victim Pilot", player's corp
    static constexpr std::uint64_t kOtherPilot = 2112000004;  // "Other Pilot", other corp
    static constexpr std::uint64_t kHunterOne = 2112000002;
    static constexpr std::uint64_t kHunterTwo = 2112000003;
    static constexpr std::uint64_t kPlayerCorp = 98000001;
    static constexpr std::uint64_t kOtherCorp = 98000002;
    static constexpr std::uint64_t kConcord = 1000125;
    static constexpr std::uint64_t kSystem = 30000142;

    // The date whose answers this fake gives.
    static constexpr const char* kCompatibilityDate = "2026-07-21";
    // The route groups of the two routes, as X-Ratelimit-Group names them.
    static constexpr const char* kKillmailGroup = "killmail";
    static constexpr const char* kNamesGroup = "universe-names";

    // When a request arrived, what it asked for and what it was answered.
    struct Arrival {
        std::chrono::steady_clock::time_point At;
        std::string Method;
        std::string Path;
        int Status = 0;
    };

    FakeEsi();
    FakeEsi(const FakeEsi&) = delete;
    FakeEsi& operator=(const FakeEsi&) = delete;

    // The address for the esi setting: "http://127.0.0.1:port".
    std::string Url() const;
    // The hash of a kill of the table (or of AddKill).
    static std::string HashOf(std::uint64_t id);
    // "<id>:<hash>", the bare link form.
    static std::string Link(std::uint64_t id);

    // A kill of the player's corporation's pilot by `attackers` players with their own names,
    // corporations and ships; its id is returned.
    std::uint64_t AddKillWithAttackers(std::size_t attackers);

    // count losses of the player's pilot to NPCs, made as they are asked for; the first id.
    std::uint64_t AddNpcLosses(std::size_t count);
    // The killmail answer of id, byte for byte, instead of the table's.
    void SetKillmailAnswer(std::uint64_t id, std::string body);
    // A killmail answer of this many bytes (valid JSON, padded), sent without pause.
    void SetHugeKillmail(std::uint64_t id, std::size_t bytes);
    // Any names call that asks for id answers 404, as for a character made within the hour.
    void SetUnresolvable(std::uint64_t id);
    // The names call answers 200 but leaves id out.
    void OmitName(std::uint64_t id);
    // The error budget: each 4xx answer spends one; at none every answer is 420 until the reset
    // has passed. The headers of every answer tell both.
    void SetErrorLimit(int remain, std::chrono::seconds reset);
    // The next count answers are 420 with Remain 0 and the reset.
    void Throttle(int count, std::chrono::seconds reset);
    // Every answer waits this long first.
    void SetDelay(std::chrono::milliseconds delay);
    // Every answer sends its head, then its body a byte at a time this far apart: bytes keep
    // moving, so only a limit on the whole call ends it.
    void SetDrip(std::chrono::milliseconds every);
    // The route group of group ("killmail" or "universe-names") gets a token bucket of
    // `tokens` per `window` ("15m"), told in the X-Ratelimit-* headers of its answers: a 2xx
    // costs 2 tokens, a 4xx 5, and a call without enough tokens left is answered 429 with
    // Retry-After until the tokens used leave the window.
    void SetBucket(const std::string& group, int tokens, const std::string& window);
    // The nth killmail request from now (1: the next) is answered 429, with Retry-After when
    // given and the bucket headers when `bucketHeaders`, whatever its bucket holds.
    void RateLimitAt(std::size_t nth, std::optional<std::chrono::seconds> retryAfter,
                     bool bucketHeaders = true);

    // The feed's routes, with the token rules of ESI: a character's and a corporation's recent
    // kills (pages of X-Pages, ETag and 304, Expires, 404 for none), the character's roles and
    // its public record. The groups their X-Ratelimit-Group names.
    static constexpr const char* kCharacterKillmailGroup = "char-killmail";
    static constexpr const char* kCorporationKillmailGroup = "corp-killmail";
    static constexpr const char* kCharacterGroup = "char-detail";
    // The access tokens sso issued are taken, for their character, scopes and exp, as ESI
    // takes those of the real SSO; sso must outlive this fake.
    void TrustSso(const FakeSso& sso);
    // A token of the test's own.
    void AcceptToken(std::string token, std::uint64_t character, std::vector<std::string> scopes,
                     long long expires);
    // Seconds since 1970 for Date, Expires and the tokens' exp; the system's clock when empty.
    void SetClock(std::function<long long()> clock);
    // The public record of a character. The table has kVictimPilot in kPlayerCorp.
    void SetCharacter(std::uint64_t id, std::string name, std::uint64_t corporation,
                      std::uint64_t alliance = 0);
    void SetRoles(std::uint64_t character, std::vector<std::string> roles);
    // The kills a feed names (their hashes are HashOf), listed newest first as ESI lists them;
    // a feed without kills answers 404.
    void SetCharacterKills(std::uint64_t character, std::vector<std::uint64_t> ids);
    void SetCorporationKills(std::uint64_t corporation, std::vector<std::uint64_t> ids);
    // Every page of the feed at path answers this body as it is, and X-Pages says `pages`.
    void SetFeedBody(std::string path, std::string body, int pages = 1);
    // Kills per page (ESI's pages hold 50, the test may want fewer).
    void SetPageSize(std::size_t kills);
    // How long after Date the feeds' answers expire (300 s, as ESI's).
    void SetFeedCacheTime(std::chrono::seconds time);
    // The corporation feed answers 403 with this error whatever the roles say; empty: the
    // roles decide.
    void SetCorporationForbidden(std::string error);
    // Calls of an authenticated route with a token past its exp.
    std::size_t ExpiredTokenUses() const;
    // Requests of the two feeds, in order.
    std::vector<RecordedRequest> FeedRequests() const;

    std::size_t KillmailRequests() const;
    std::size_t NamesRequests() const;
    // The ids of every names call, in order.
    std::vector<std::vector<std::uint64_t>> NamesCalls() const;
    std::vector<RecordedRequest> Requests() const { return server_.Requests(); }
    std::vector<Arrival> Arrivals() const;
    // Requests without the compatibility date or the program's User-Agent.
    std::size_t Unidentified() const;
    // Why the last of them was refused.
    std::string UnidentifiedWhy() const;

private:
    // One answer: its socket, when its request came and the route group it is of.
    struct Reply {
        FakeKillboard::Connection& C;
        std::chrono::steady_clock::time_point At;
        std::string Group;
    };
    void Serve(FakeKillboard::Connection& c);
    void AnswerKillmail(Reply& reply, std::string_view rest);
    void AnswerNames(Reply& reply);
    struct Bucket {
        int Tokens = 0;
        std::chrono::seconds Window{0};
        std::string WindowText;
        // What each answer of the window cost, oldest first.
        std::deque<std::pair<std::chrono::steady_clock::time_point, int>> Spent;
    };
    // The tokens spent within the window, what left it forgotten.
    static int Used(Bucket& bucket);
    // The error-limit headers, spending one error for a status of 400 and up.
    std::string LimitHeaders(int status);
    bool Throttled(std::string& headers);
    // The bucket headers of an answer of that status in group, spending its tokens; empty for
    // a group without a bucket.
    std::string BucketHeaders(const std::string& group, int status);
    // A 429 when the group's bucket holds too few tokens, or one is due; its headers then.
    std::optional<std::string> RateLimited(const std::string& group, bool killmail);
    // Empty when the request names its date and the program.
    static std::string WhyUnidentified(const RecordedRequest& r);
    void Send(Reply& reply, int status, const std::string& body, const std::string& extra = {});
    // The feeds' routes; false when the path is none of them.
    bool AnswerFeedRoutes(Reply& reply);
    // The character the request's token stands for, when it holds scope; otherwise the
    // answer is sent and std::nullopt returned.
    std::optional<std::uint64_t> Authorized(Reply& reply, std::string_view scope);
    void AnswerFeed(Reply& reply, const std::string& path, const std::vector<std::uint64_t>* ids);
    long long NowLocked() const;
    std::string CacheHeadersLocked(std::chrono::seconds time) const;
    // Sends an answer, a byte at a time when dripping, and records its arrival.
    void SendHead(Reply& reply, const std::string& head, int status, const std::string& body);

    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::string> killmails_;
    std::map<std::uint64_t, std::string> names_;
    std::set<std::uint64_t> unresolvable_;
    std::set<std::uint64_t> omitted_;
    std::map<std::uint64_t, std::size_t> huge_;
    // Ranges [first, end) of AddNpcLosses.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> npcLosses_;
    std::vector<std::vector<std::uint64_t>> namesCalls_;
    std::size_t killmailRequests_ = 0;
    int remain_ = 100;
    std::chrono::seconds reset_{60};
    std::chrono::steady_clock::time_point exhaustedAt_{};
    int throttle_ = 0;
    std::chrono::milliseconds delay_{0};
    std::chrono::milliseconds drip_{0};
    std::map<std::string, Bucket> buckets_;
    // Killmail requests still to come before the due 429, and what it carries.
    std::size_t rateLimitIn_ = 0;
    std::optional<std::chrono::seconds> retryAfter_;
    bool rateLimitHeaders_ = true;
    std::vector<Arrival> arrivals_;
    std::size_t unidentified_ = 0;
    std::string unidentifiedWhy_;
    std::uint64_t nextId_ = 5000;
    const FakeSso* sso_ = nullptr;
    std::map<std::string, FakeSso::AccessGrant> tokens_;
    std::function<long long()> clock_;
    struct Character {
        std::string Name;
        std::uint64_t Corporation = 0;
        std::uint64_t Alliance = 0; // 0: none
    };
    std::map<std::uint64_t, Character> characters_;
    std::map<std::uint64_t, std::vector<std::string>> roles_;
    std::map<std::uint64_t, std::vector<std::uint64_t>> characterKills_;
    std::map<std::uint64_t, std::vector<std::uint64_t>> corporationKills_;
    std::map<std::string, std::pair<std::string, int>> feedBodies_;
    std::size_t pageSize_ = 50;
    std::chrono::seconds feedCache_{300};
    std::string corporationForbidden_;
    std::size_t expiredUses_ = 0;
    // Last, so that it stops before the table goes.
    FakeKillboard server_;
};

} // namespace vrk::test
