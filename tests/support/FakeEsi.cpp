/*
 * Answers HTTP requests the way ESI does, from tables that a test fills in. Each connection enters
 * at Serve, which checks that the client names itself, then the error limit, then the token
 * buckets, and only then hands over to the killmail, names or feed answers. Those mostly end in
 * Send, which charges the answer to both limits, and SendHead, which records it and writes it out.
 * The tables, counters and limits are shared between the test's thread and the connections under
 * mutex_. Send and SendHead lock it themselves, so a handler copies what it needs inside a locked
 * block and leaves that block before it answers.
 */
#include "support/FakeEsi.h"

#include "common/Text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <optional>
#include <regex>

namespace vrk::test {
namespace {

// Each of these ids also has an entry in names_. An id added to the fixtures without one makes
// AnswerNames refuse the whole call that asks for it.
constexpr std::uint64_t kRifter = 587, kCapsule = 670, kAstrahus = 35832, kComet = 3885,
                        kDroneShip = 30001, kDrones = 500021, kAlliance = 99000001,
                        kThera = 31000005;
// AnswerNames accepts a call with exactly this many ids and answers 400 to one with 1001.
constexpr std::size_t kMaxNamesPerCall = 1000;

// One side of a killmail. An empty optional leaves its field out of the JSON altogether. The
// fixtures fill this by position and the five ids share one type, so a changed member order would
// still compile and put ids under the wrong keys.
struct Party {
    std::optional<std::uint64_t> Character, Corporation, Alliance, Faction, Ship;
    bool FinalBlow = false;
};

// Writes a comma after the field and relies on PartyJson to remove the last one if nothing
// follows.
void AddId(std::string& json, const char* key, const std::optional<std::uint64_t>& id) {
    if (id)
        json += "\"" + std::string(key) + "\":" + std::to_string(*id) + ",";
}

// Joins the ids that are present with extra, a piece of JSON members without the outer braces. A
// trailing comma in extra is allowed.
std::string PartyJson(const Party& p, std::string_view extra) {
    std::string json = "{";
    AddId(json, "character_id", p.Character);
    AddId(json, "corporation_id", p.Corporation);
    AddId(json, "alliance_id", p.Alliance);
    AddId(json, "faction_id", p.Faction);
    AddId(json, "ship_type_id", p.Ship);
    json += extra;
    // A victim without items ends in the comma that follows the position object, so it is dropped
    // here to keep the JSON valid.
    if (json.back() == ',')
        json.pop_back();
    return json + "}";
}

// The shape of ESI's answer; fields that real answers leave out are left out here too.
std::string KillmailJson(std::uint64_t id, std::uint64_t system, const Party& victim,
                         std::string_view items, const std::vector<Party>& attackers) {
    // The table's kills at a fixed time; the added ones a second apart, as a fight's kills are
    // (their history entries are named by victim and time).
    char clock[16] = "12:34:56";
    // Ids from 5000 up get their minutes and seconds from the id: 5000 / 60 is 83, and 83 % 60 is
    // 23, with 20 seconds left over, so the clock reads 12:23:20. Lower ids keep the fixed time.
    if (id >= 5000)
        std::snprintf(clock, sizeof clock, "12:%02u:%02u", static_cast<unsigned>(id / 60 % 60),
                      static_cast<unsigned>(id % 60));
    // The day is id % 9 + 1, which stays within 1 to 9 and so fits the single digit after
    // "2024-03-0". Id 5000 gives day 6 and 5001 day 7. Two added ids that are 3600 apart get the
    // same day and the same clock.
    std::string json =
        "{\"killmail_id\":" + std::to_string(id) + ",\"killmail_time\":\"2024-03-0" +
        std::to_string(id % 9 + 1) + "T" + clock +
        "Z\",\"solar_system_id\":" + std::to_string(system) + ",\"victim\":" +
        PartyJson(victim, "\"damage_taken\":4321,\"position\":{\"x\":1.5,\"y\":-2.25,"
                          "\"z\":3e5}," +
                              std::string(items)) +
        ",\"attackers\":[";
    for (size_t i = 0; i < attackers.size(); ++i) {
        const Party& a = attackers[i];
        // Damage grows with the position in the list (100, 101, 102 and so on), so the last
        // attacker has dealt the most, while the final blow follows the flag in Party.
        json += (i ? "," : "") +
                PartyJson(a, std::string("\"damage_done\":") + std::to_string(100 + i) +
                                 ",\"final_blow\":" + (a.FinalBlow ? "true" : "false") +
                                 ",\"security_status\":-1.5");
    }
    return json + "]}";
}

// The player's pilot, killed by CONCORD and a drone.
std::string NpcLossJson(std::uint64_t id) {
    const Party mine{FakeEsi::kVictimPilot, FakeEsi::kPlayerCorp, kAlliance, std::nullopt, kRifter};
    // Neither attacker has a character: CONCORD is known by its corporation and the drone by its
    // faction, so their entries go out without character_id.
    const Party concord{std::nullopt, FakeEsi::kConcord, std::nullopt, std::nullopt, kComet, true};
    const Party drone{std::nullopt, std::nullopt, std::nullopt, kDrones, kDroneShip};
    return KillmailJson(id, kThera, mine, "", {concord, drone});
}

// A status without its own case still gives a usable status line, for example "500 Error".
std::string StatusLine(int status) {
    switch (status) {
    case 200:
        return "200 OK";
    case 400:
        return "400 Bad Request";
    case 304:
        return "304 Not Modified";
    case 401:
        return "401 Unauthorized";
    case 403:
        return "403 Forbidden";
    case 404:
        return "404 Not Found";
    case 420:
        return "420 Error Limited";
    case 422:
        return "422 Unprocessable Entity";
    case 429:
        return "429 Too Many Requests";
    default:
        return std::to_string(status) + " Error";
    }
}

// The ids of a names call: a JSON array of whole numbers, nothing else.
std::optional<std::vector<std::uint64_t>> ReadIds(std::string_view body) {
    // Returns nullopt for a malformed list, but an empty list for "[]". AnswerNames answers 400 to
    // both.
    const std::string text = Trim(body);
    if (text.size() < 2 || text.front() != '[' || text.back() != ']')
        return std::nullopt;
    std::vector<std::uint64_t> ids;
    std::uint64_t current = 0;
    bool digits = false;
    // The bounds skip the two brackets. A comma is accepted only after a digit, so "[,1]" and
    // "[1,,2]" fall through to the last branch and are refused, as are signs, quotes and letters.
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            current = current * 10 + static_cast<std::uint64_t>(c - '0');
            digits = true;
        } else if (c == ',' && digits) {
            ids.push_back(current);
            current = 0;
            digits = false;
        } else if (c != ' ') {
            return std::nullopt;
        }
    }
    // The last number has no comma after it, so it is added here.
    if (digits)
        ids.push_back(current);
    return ids;
}

} // namespace

// The handler holds this pointer, so the object has to stay at its address while server_ can still
// call it. The tables below are filled without mutex_, before a test can ask for Url and send a
// request.
FakeEsi::FakeEsi() : server_([this](FakeKillboard::Connection& c) { Serve(c); }) {
    names_ = {{kVictimPilot, "Victim Pilot"},
              {kOtherPilot, "Other Pilot"},
              {kHunterOne, "Hunter One"},
              {kHunterTwo, "Hunter Two"},
              {kPlayerCorp, kPlayerCorporation},
              {kOtherCorp, "Other Corp"},
              {kAlliance, kPlayerAlliance},
              {kConcord, "CONCORD"},
              {kDrones, "Drifters"},
              {kRifter, "Rifter"},
              {kCapsule, "Capsule"},
              {kAstrahus, "Astrahus"},
              {kComet, "Police Comet"},
              {kDroneShip, "Sleepless Guardian"},
              {kSystem, "Jita"},
              {kThera, "Thera"}};
    characters_[kVictimPilot] = {"Victim Pilot", kPlayerCorp, kAlliance};
    const Party hunterOne{kHunterOne, kOtherCorp, std::nullopt, std::nullopt, kRifter, true};
    const Party hunterTwo{kHunterTwo, kOtherCorp, std::nullopt, std::nullopt, std::nullopt};
    const Party mine{kVictimPilot, kPlayerCorp, kAlliance, std::nullopt, kRifter};
    const Party concord{std::nullopt, kConcord, std::nullopt, std::nullopt, kComet, true};
    // Two top-level items, the first of which holds an "items" list of its own, so that a reader
    // has to go down one level. The text has no outer braces and no trailing comma, ready to be
    // passed to KillmailJson.
    const std::string containers =
        R"("items":[{"item_type_id":1,"flag":5,"singleton":0,"quantity_destroyed":2,)"
        R"("items":[{"item_type_id":2,"flag":5,"singleton":0,"quantity_dropped":1}]},)"
        R"({"item_type_id":3,"flag":11,"singleton":0,"quantity_dropped":1}])";

    // The same pilot, ship and final blow as hunterOne, but moved into the player's corporation
    // and alliance, which makes the killmails below that use it kills by the player's side.
    Party mineKiller = hunterOne;
    mineKiller.Corporation = kPlayerCorp;
    mineKiller.Alliance = kAlliance;
    killmails_[kKill] = KillmailJson(kKill, kSystem, {kOtherPilot, kOtherCorp, {}, {}, kRifter},
                                     containers, {mineKiller, hunterTwo});
    killmails_[kLoss] = KillmailJson(kLoss, kSystem, mine, containers, {concord, hunterOne});
    killmails_[kNpcLoss] = NpcLossJson(kNpcLoss);
    // The victim is a structure, so it has a corporation and a ship type but no character_id.
    killmails_[kStructure] = KillmailJson(kStructure, kThera, {{}, kOtherCorp, {}, {}, kAstrahus},
                                          containers, {mineKiller});
    killmails_[kPod] =
        KillmailJson(kPod, kSystem, {kOtherPilot, kOtherCorp, {}, {}, kCapsule}, "", {mineKiller});
}

std::string FakeEsi::Url() const {
    return server_.Url("");
}

// Derives a made-up hash from the id alone, so that links, feed entries and the check in
// AnswerKillmail agree without storing it. It has 16 + 16 + 8 = 40 hex digits, the length of a
// SHA-1. The products wrap around, which is well defined for unsigned numbers. For id 1 it starts
// with 9e3779b97f4a7c15.
std::string FakeEsi::HashOf(std::uint64_t id) {
    char hash[48];
    std::snprintf(hash, sizeof hash, "%016" PRIx64 "%016" PRIx64 "%08" PRIx32,
                  id * 0x9E3779B97F4A7C15u, ~id * 0xC2B2AE3D27D4EB4Fu,
                  static_cast<std::uint32_t>(id * 2654435761u));
    return hash;
}

// The "<id>:<hash>" form, with the hash that AnswerKillmail will accept for this id.
std::string FakeEsi::Link(std::uint64_t id) {
    return std::to_string(id) + ":" + HashOf(id);
}

// Adds one loss of the player's pilot under a fresh id and registers names for its attackers. A
// count of 0 gives a killmail with an empty attacker list.
std::uint64_t FakeEsi::AddKillWithAttackers(std::size_t count) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextId_++;
    std::vector<Party> attackers;
    for (size_t i = 0; i < count; ++i) {
        // Leaves each kill a block of 1000 pilot ids, so pilots of different kills stay distinct
        // as long as count is at most 1000. Corporations repeat after 20 attackers and ships after
        // 7: with 25 attackers, numbers 20 to 24 share the corporations of 0 to 4.
        const std::uint64_t pilot = 2113000000 + id * 1000 + i;
        const std::uint64_t corp = 98100000 + i % 20;
        names_[pilot] = "Pilot " + std::to_string(i);
        names_[corp] = "Corporation " + std::to_string(i % 20);
        attackers.push_back({pilot, corp, std::nullopt, std::nullopt, kRifter + i % 7, i == 0});
        // Attacker 0 flies kRifter itself, so after the first such call that type resolves to
        // "Ship 0" and no longer to "Rifter", for the fixed killmails too.
        names_[kRifter + i % 7] = "Ship " + std::to_string(i % 7);
    }
    killmails_[id] = KillmailJson(id, kSystem, {kVictimPilot, kPlayerCorp, kAlliance, {}, kRifter},
                                  "", attackers);
    return id;
}

// Stores just the id range, first included and end excluded; AnswerKillmail builds each body when
// it is asked for, so a large count costs next to nothing. With nextId_ at 6000, a count of 3
// stores (6000, 6003) and returns 6000.
std::uint64_t FakeEsi::AddNpcLosses(std::size_t count) {
    std::lock_guard lock(mutex_);
    const std::uint64_t first = nextId_;
    nextId_ += count;
    npcLosses_.emplace_back(first, nextId_);
    return first;
}

// The body goes out as given, even if it is not JSON, but the request still needs the hash from
// HashOf. An id inside a range from AddNpcLosses keeps its built answer, and a size set by
// SetHugeKillmail comes before both.
void FakeEsi::SetKillmailAnswer(std::uint64_t id, std::string body) {
    std::lock_guard lock(mutex_);
    killmails_[id] = std::move(body);
}

// The size counts the whole body. It has to be at least 30, the length of the fixed start and end
// that AnswerKillmail writes around the padding; 0 means that the id has no huge answer.
void FakeEsi::SetHugeKillmail(std::uint64_t id, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    huge_[id] = bytes;
}

// One such id in a names call turns the answer for the whole list into a 404, as an unknown id
// does.
void FakeEsi::SetUnresolvable(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    unresolvable_.insert(id);
}

// The call still succeeds, but its answer has no entry for this id.
void FakeEsi::OmitName(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    omitted_.insert(id);
}

// The time is noted so that a remain of 0 counts as used up from this moment: requests then get
// 420 until reset has passed, after which LimitHeaders puts the count back to 100.
void FakeEsi::SetErrorLimit(int remain, std::chrono::seconds reset) {
    std::lock_guard lock(mutex_);
    remain_ = remain;
    reset_ = reset;
    exhaustedAt_ = std::chrono::steady_clock::now();
}

// Refuses the next count identified requests with 420, whatever the error limit has left. The
// reset time is shared with SetErrorLimit, so the later call of the two decides it.
void FakeEsi::Throttle(int count, std::chrono::seconds reset) {
    std::lock_guard lock(mutex_);
    throttle_ = count;
    reset_ = reset;
}

void FakeEsi::SetDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}

// Applies to bodies that go through SendHead; a huge killmail is written in large pieces
// regardless.
void FakeEsi::SetDrip(std::chrono::milliseconds every) {
    std::lock_guard lock(mutex_);
    drip_ = every;
}

// Reads a window such as "15m" as 15 * 60 = 900 seconds. An ending other than h or m counts as
// seconds, so "30" is 30 seconds. The text itself is kept for the X-Ratelimit-Limit header, and
// what was spent before is forgotten.
void FakeEsi::SetBucket(const std::string& group, int tokens, const std::string& window) {
    const long long count = std::strtoll(window.c_str(), nullptr, 10);
    const char unit = window.empty() ? 's' : window.back();
    const long long scale = unit == 'h' ? 3600 : unit == 'm' ? 60 : 1;
    std::lock_guard lock(mutex_);
    Bucket& bucket = buckets_[group];
    bucket.Tokens = tokens;
    bucket.Window = std::chrono::seconds(count * scale);
    bucket.WindowText = window;
    bucket.Spent.clear();
}

// The count starts with the next killmail request that gets as far as the bucket check: 1 refuses
// that one, 3 lets two pass first, and 0 switches this off. Requests already refused with 400 or
// 420 are not counted.
void FakeEsi::RateLimitAt(std::size_t nth, std::optional<std::chrono::seconds> retryAfter,
                          bool bucketHeaders) {
    std::lock_guard lock(mutex_);
    rateLimitIn_ = nth;
    retryAfter_ = retryAfter;
    rateLimitHeaders_ = bucketHeaders;
}

// Entries are in the order in which the answers were sent, while each time is that of arrival,
// taken before the delay. With several connections the times may therefore be out of order.
std::vector<FakeEsi::Arrival> FakeEsi::Arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
}

std::size_t FakeEsi::Unidentified() const {
    std::lock_guard lock(mutex_);
    return unidentified_;
}

// Holds the reason for the latest such request and is not cleared by a good one.
std::string FakeEsi::UnidentifiedWhy() const {
    std::lock_guard lock(mutex_);
    return unidentifiedWhy_;
}

// Counts requests that reached AnswerKillmail, so a 404 or a 422 for a killmail is included and a
// 400, 420 or 429 from Serve is not.
std::size_t FakeEsi::KillmailRequests() const {
    std::lock_guard lock(mutex_);
    return killmailRequests_;
}

std::size_t FakeEsi::NamesRequests() const {
    std::lock_guard lock(mutex_);
    return namesCalls_.size();
}

// A malformed call appears as an empty list, so the number of entries matches the number of calls
// that reached AnswerNames.
std::vector<std::vector<std::uint64_t>> FakeEsi::NamesCalls() const {
    std::lock_guard lock(mutex_);
    return namesCalls_;
}

// Charges the answer to the error limit and describes what is left, so it has to run once per
// answer, with mutex_ held. The refill comes first: an error that arrives after the reset time
// counts against the new 100. A 420 is not charged.
std::string FakeEsi::LimitHeaders(int status) {
    const auto now = std::chrono::steady_clock::now();
    if (remain_ <= 0 && now - exhaustedAt_ >= reset_)
        remain_ = 100;
    if (status >= 400 && status != 420 && remain_ > 0 && --remain_ == 0)
        exhaustedAt_ = now;
    // While errors remain, the header gives the full reset time; once they are used up it counts
    // down from exhaustedAt_, rounded down to whole seconds.
    const auto left =
        remain_ > 0
            ? reset_
            : std::chrono::duration_cast<std::chrono::seconds>(reset_ - (now - exhaustedAt_));
    return "X-ESI-Error-Limit-Remain: " + std::to_string(remain_) +
           "\r\nX-ESI-Error-Limit-Reset: " + std::to_string(std::max<long long>(left.count(), 0)) +
           "\r\n";
}

// Needs mutex_ held, and writes headers only when it returns true. Refusals asked for through
// Throttle come first and leave remain_ alone.
bool FakeEsi::Throttled(std::string& headers) {
    const auto now = std::chrono::steady_clock::now();
    if (throttle_ > 0) {
        --throttle_;
        headers = "X-ESI-Error-Limit-Remain: 0\r\nX-ESI-Error-Limit-Reset: " +
                  std::to_string(reset_.count()) + "\r\n";
        return true;
    }
    // Once the reset time has passed this no longer holds although remain_ is still 0; the
    // LimitHeaders call for the next answer then refills it.
    if (remain_ <= 0 && now - exhaustedAt_ < reset_) {
        headers = LimitHeaders(420);
        return true;
    }
    return false;
}

// Tokens spent within the window that ends now. It also drops the older entries, so it changes the
// bucket and needs mutex_ held.
int FakeEsi::Used(Bucket& bucket) {
    const auto now = std::chrono::steady_clock::now();
    // Entries are appended with the current time under the lock, so the oldest is at the front and
    // the loop can stop at the first one still inside the window.
    while (!bucket.Spent.empty() && now - bucket.Spent.front().first >= bucket.Window)
        bucket.Spent.pop_front();
    int used = 0;
    for (const auto& [at, tokens] : bucket.Spent)
        used += tokens;
    return used;
}

// Records the cost of an answer as well as describing the bucket, so a second call for the same
// answer would charge it twice. A group without a bucket gets no headers. Needs mutex_ held.
std::string FakeEsi::BucketHeaders(const std::string& group, int status) {
    const auto found = buckets_.find(group);
    if (found == buckets_.end())
        return {};
    Bucket& bucket = found->second;
    // A 404 in a bucket of 150 with 10 already spent costs 5, which leaves 135. A 429 costs
    // nothing, so being refused does not push the end of the wait further away.
    const int cost = status == 304                    ? 1
                     : status >= 200 && status < 300  ? 2
                     : status >= 400 && status != 429 ? 5
                                                      : 0;
    // Read before the new cost goes into Spent, because the cost is added to used separately
    // below; reading it afterwards would count it twice.
    int used = Used(bucket);
    if (cost > 0)
        bucket.Spent.emplace_back(std::chrono::steady_clock::now(), cost);
    used += cost;
    return "X-Ratelimit-Group: " + group +
           "\r\nX-Ratelimit-Limit: " + std::to_string(bucket.Tokens) + "/" + bucket.WindowText +
           "\r\nX-Ratelimit-Remaining: " + std::to_string(std::max(bucket.Tokens - used, 0)) +
           "\r\nX-Ratelimit-Used: " + std::to_string(cost) + "\r\n";
}

// Returns the headers for a 429, or nullopt if the request may go on. A refusal set by RateLimitAt
// is tried before the real bucket. Needs mutex_ held.
std::optional<std::string> FakeEsi::RateLimited(const std::string& group, bool killmail) {
    // The order of the conditions matters: the counter goes down for killmail requests alone, and
    // stops at 0 after the one refusal.
    if (killmail && rateLimitIn_ > 0 && --rateLimitIn_ == 0) {
        std::string headers =
            retryAfter_ ? "Retry-After: " + std::to_string(retryAfter_->count()) + "\r\n" : "";
        if (rateLimitHeaders_)
            headers += buckets_.count(group) ? BucketHeaders(group, 429)
                                             : "X-Ratelimit-Group: " + group + "\r\n";
        return headers;
    }
    const auto found = buckets_.find(group);
    if (found == buckets_.end())
        return std::nullopt;
    Bucket& bucket = found->second;
    const int used = Used(bucket);
    const auto now = std::chrono::steady_clock::now();
    // 2 is what a successful answer costs, so a request passes only if the bucket could pay for
    // one.
    if (bucket.Tokens - used >= 2)
        return std::nullopt;
    // Until enough of what was spent has left the window.
    int freed = bucket.Tokens - used;
    auto until = now;
    // Walks from the oldest entry and gives its tokens back until 2 are free. With 4 tokens and
    // one 404 spent, freed starts at 4 - 5 = -1 and reaches 4 after that entry, so the wait ends
    // when it leaves the window.
    for (const auto& [at, tokens] : bucket.Spent) {
        freed += tokens;
        until = at + bucket.Window;
        if (freed >= 2)
            break;
    }
    // Rounded up, since a client that waits the stated whole seconds would otherwise return while
    // the tokens still count. The minimum of 1 keeps "Retry-After: 0" from going out.
    const auto wait = std::chrono::ceil<std::chrono::seconds>(until - now);
    return "Retry-After: " + std::to_string(std::max<long long>(wait.count(), 1)) + "\r\n" +
           BucketHeaders(group, 429);
}

// Returns an empty string for a request that identifies itself and the reason otherwise. It reads
// just the request, so it needs no lock. The date header has to be there exactly once, with the
// expected value.
std::string FakeEsi::WhyUnidentified(const RecordedRequest& r) {
    if (r.HeaderCount("X-Compatibility-Date") != 1 ||
        r.Header("X-Compatibility-Date") != kCompatibilityDate)
        return "X-Compatibility-Date is not " + std::string(kCompatibilityDate) + ": " +
               r.Header("X-Compatibility-Date").value_or("none");
    // The program's name with a three-part version, then optionally one pair of brackets with a
    // contact address, free text, or both with "; " between them. Being static, the expression is
    // compiled once.
    static const std::regex agent(
        R"(Vorkal/[0-9]+\.[0-9]+\.[0-9]+( \((\+https?://[^ ;()]+)?(; )?[^()\r\n]*\))?)");
    const std::string given = r.Header("User-Agent").value_or("");
    // Each part inside the brackets is optional in the expression, so "()" and a contact followed
    // by "; " and nothing else would match; both are refused here.
    if (!std::regex_match(given, agent) || given.ends_with("()") || given.ends_with("; )"))
        return "the User-Agent does not name the program: " + given;
    return {};
}

// Charges the status to the error limit and to the group's bucket, then sends. The caller must not
// hold mutex_. Each line in extra has to end in CRLF, because Content-Length follows directly
// after it.
void FakeEsi::Send(Reply& reply, int status, const std::string& body, const std::string& extra) {
    std::string headers;
    {
        std::lock_guard lock(mutex_);
        headers = LimitHeaders(status) + BucketHeaders(reply.Group, status);
    }
    SendHead(reply,
             "HTTP/1.1 " + StatusLine(status) + "\r\nContent-Type: application/json\r\n" + headers +
                 extra + "Content-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n",
             status, body);
}

// Serve calls this directly for 420 and 429, with a head of its own, so those answers do not pass
// through the charges in Send.
void FakeEsi::SendHead(Reply& reply, const std::string& head, int status, const std::string& body) {
    std::chrono::milliseconds drip;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the first byte is sent, so a test that has received an answer already
        // finds it in Arrivals.
        arrivals_.push_back({reply.At, reply.C.Request().Method, reply.C.Request().Path, status});
        drip = drip_;
    }
    if (drip.count() == 0) {
        reply.C.Send(head + body);
        return;
    }
    // The head goes out in one piece and the drip slows down the body alone. The answer is given
    // up as soon as a pause or a send reports failure.
    if (!reply.C.Send(head))
        return;
    for (const char byte : body)
        if (!reply.C.Pause(drip) || !reply.C.Send(std::string_view(&byte, 1)))
            return;
}

// Decides the answer in a fixed order: 400 for a client that does not identify itself, 420 for the
// error limit, 429 for the bucket, then the route. Each later check is skipped once an earlier one
// has refused.
void FakeEsi::Serve(FakeKillboard::Connection& c) {
    const RecordedRequest& r = c.Request();
    constexpr std::string_view kKillmails = "/latest/killmails/";
    const bool killmail = r.Method == "GET" && StartsWith(r.Path, kKillmails);
    const bool feed = r.Method == "GET" && (StartsWith(r.Path, "/latest/characters/") ||
                                            StartsWith(r.Path, "/latest/corporations/"));
    // Whatever is neither a killmail nor a feed path is charged to the names group, unknown paths
    // included.
    const char* group = killmail ? kKillmailGroup : kNamesGroup;
    if (feed)
        group = r.Path.ends_with("/killmails/recent/")
                    ? (StartsWith(r.Path, "/latest/corporations/") ? kCorporationKillmailGroup
                                                                   : kCharacterKillmailGroup)
                    : kCharacterGroup;
    // The arrival time is taken before the delay, so that tests measure when the client sent its
    // requests and not when the answers left.
    Reply reply{c, std::chrono::steady_clock::now(), group};
    const std::string why = WhyUnidentified(r);
    std::chrono::milliseconds delay;
    std::string throttled;
    bool limited = false;
    std::optional<std::string> rateLimited;
    {
        std::lock_guard lock(mutex_);
        if (!why.empty()) {
            ++unidentified_;
            unidentifiedWhy_ = why;
        }
        delay = delay_;
        // Throttled and RateLimited both use up counters, so they run only for requests that would
        // otherwise go on; a 400 must not eat a refusal that a test has set up.
        limited = why.empty() && Throttled(throttled);
        if (why.empty() && !limited)
            rateLimited = RateLimited(reply.Group, killmail);
    }
    // The limits were checked on arrival, before this wait. The lock is free again here, so other
    // connections are not held up by the delay.
    if (delay.count() > 0 && !c.Pause(delay))
        return;
    if (!why.empty())
        return Send(reply, 400, R"({"error":")" + why + "\"}");
    if (limited) {
        const std::string body =
            R"({"error":"This software has exceeded the error limit for ESI."})";
        return SendHead(reply,
                        "HTTP/1.1 420 Error Limited\r\nContent-Type: application/json\r\n" +
                            throttled + "Content-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n",
                        420, body);
    }
    if (rateLimited) {
        const std::string body = R"({"error":"Too many requests"})";
        return SendHead(reply,
                        "HTTP/1.1 429 Too Many Requests\r\nContent-Type: application/json\r\n" +
                            *rateLimited + "Content-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n",
                        429, body);
    }
    // AnswerFeedRoutes returns false when it has sent nothing, and the request then ends in the
    // 404 of the last branch.
    if (killmail)
        AnswerKillmail(reply, std::string_view(r.Path).substr(kKillmails.size()));
    else if (feed && AnswerFeedRoutes(reply))
        return;
    else if (r.Method == "POST" && r.Path == "/latest/universe/names/")
        AnswerNames(reply);
    else
        Send(reply, 404, R"({"error":"Not found"})");
}

void FakeEsi::AnswerKillmail(Reply& reply, std::string_view rest) {
    FakeKillboard::Connection& c = reply.C;
    // "<id>/<hash>/"
    const size_t slash = rest.find('/');
    const std::string idText(rest.substr(0, slash));
    // The length leaves out the closing slash: for "5000/ab/" the slash is at 4 and the size is 8,
    // so 8 - 4 - 2 = 2 characters remain, "ab". Without the closing slash the last digit of the
    // hash is lost and the request ends in 422.
    const std::string hash = slash == std::string_view::npos
                                 ? std::string()
                                 : std::string(rest.substr(slash + 1, rest.size() - slash - 2));
    const std::uint64_t id = std::strtoull(idText.c_str(), nullptr, 10);
    std::optional<std::string> body;
    std::size_t huge = 0;
    {
        std::lock_guard lock(mutex_);
        ++killmailRequests_;
        if (const auto it = killmails_.find(id); it != killmails_.end())
            body = it->second;
        // A range replaces a stored body with the same id, because it is looked up second.
        for (const auto& [first, end] : npcLosses_)
            if (id >= first && id < end)
                body = NpcLossJson(id);
        if (const auto it = huge_.find(id); it != huge_.end())
            huge = it->second;
    }
    // An unknown id gives 404 before the hash is looked at; 422 therefore means that the killmail
    // exists and the hash is wrong.
    if (!body && huge == 0)
        return Send(reply, 404, R"({"error":"Killmail not found"})");
    if (hash != HashOf(id))
        return Send(reply, 422, R"({"error":"Invalid killmail_id and/or killmail_hash"})");
    if (huge == 0)
        return Send(reply, 200, *body);

    std::string headers;
    {
        std::lock_guard lock(mutex_);
        // This path bypasses Send, so the arrival is recorded here and no bucket is charged,
        // though the error limit headers are still given.
        headers = LimitHeaders(200);
        arrivals_.push_back({reply.At, "GET", c.Request().Path, 200});
    }
    if (!c.Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + headers +
                "Content-Length: " + std::to_string(huge) + "\r\nConnection: close\r\n\r\n"))
        return;
    // The body is written in pieces, so it never has to exist in memory as a whole. It names
    // killmail 1, whatever id was asked for.
    const std::string start = R"({"killmail_id":1,"padding":")";
    const std::string chunk(256 * 1024, 'x');
    // What is left after the 28 characters of start and the closing quote and brace, so that the
    // body matches Content-Length exactly. For 1000000 bytes that is 999970: three full chunks of
    // 262144 and a last one of 213538.
    std::size_t left = huge - start.size() - 2;
    if (!c.Send(start))
        return;
    while (left > 0) {
        const std::size_t n = std::min(left, chunk.size());
        if (!c.Send(std::string_view(chunk).substr(0, n)))
            return;
        left -= n;
    }
    c.Send("\"}");
}

// Resolves a list of ids as a whole: one unknown id fails the entire call, and the partly built
// body is thrown away.
void FakeEsi::AnswerNames(Reply& reply) {
    FakeKillboard::Connection& c = reply.C;
    const auto ids = ReadIds(c.Request().Body);
    std::string body = "[";
    int status = 200;
    {
        std::lock_guard lock(mutex_);
        namesCalls_.push_back(ids.value_or(std::vector<std::uint64_t>{}));
        if (!ids || ids->empty() || ids->size() > kMaxNamesPerCall) {
            status = 400;
        } else {
            for (const std::uint64_t id : *ids) {
                const auto it = names_.find(id);
                if (it == names_.end() || unresolvable_.count(id)) {
                    status = 404;
                    break;
                }
                if (omitted_.count(id))
                    continue;
                // Looks at the body and not at the position in the list, since an omitted first id
                // would otherwise leave a comma right after the bracket.
                if (body.size() > 1)
                    body += ",";
                // There are just two categories: ids from 2100000000 up are characters, and the
                // rest, corporations and systems included, goes out as inventory_type.
                body += "{\"category\":\"" +
                        std::string(id >= 2100000000 ? "character" : "inventory_type") +
                        "\",\"id\":" + std::to_string(id) + ",\"name\":\"" + it->second + "\"}";
            }
        }
    }
    if (status == 400)
        return Send(reply, 400, R"({"error":"Invalid list of ids"})");
    if (status == 404)
        return Send(reply, 404, R"({"error":"Ensure all IDs are valid before resolving."})");
    Send(reply, 200, body + "]");
}

// Keeps a pointer, so sso has to outlive the requests made to this object. Its grants are asked
// for when a token is not among those from AcceptToken.
void FakeEsi::TrustSso(const FakeSso& sso) {
    std::lock_guard lock(mutex_);
    sso_ = &sso;
}

// Expires is in seconds on the same clock as NowLocked. A token counts as expired from that very
// second on.
void FakeEsi::AcceptToken(std::string token, std::uint64_t character,
                          std::vector<std::string> scopes, long long expires) {
    std::lock_guard lock(mutex_);
    tokens_[std::move(token)] = {character, std::move(scopes), expires};
}

// Moves token expiry and the Date and Expires headers. The error limit and the buckets run on the
// steady clock and do not follow it. The function is called with mutex_ held, so it must not call
// methods here that lock.
void FakeEsi::SetClock(std::function<long long()> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

// An alliance of 0 means none, and the answer then leaves alliance_id out.
void FakeEsi::SetCharacter(std::uint64_t id, std::string name, std::uint64_t corporation,
                           std::uint64_t alliance) {
    std::lock_guard lock(mutex_);
    characters_[id] = {std::move(name), corporation, alliance};
}

// "Director" is the role that opens the corporation's kill feed; the others are just listed by the
// roles route.
void FakeEsi::SetRoles(std::uint64_t character, std::vector<std::string> roles) {
    std::lock_guard lock(mutex_);
    roles_[character] = std::move(roles);
}

// The order does not matter, since AnswerFeed sorts. A listed id is not added to the killmails, so
// asking for its details gives 404 unless it exists there too.
void FakeEsi::SetCharacterKills(std::uint64_t character, std::vector<std::uint64_t> ids) {
    std::lock_guard lock(mutex_);
    characterKills_[character] = std::move(ids);
}

void FakeEsi::SetCorporationKills(std::uint64_t corporation, std::vector<std::uint64_t> ids) {
    std::lock_guard lock(mutex_);
    corporationKills_[corporation] = std::move(ids);
}

// Replaces the kills of one feed by a fixed text, matched by the full path without the query. The
// same body is sent for each page from 1 to pages, and 0 pages gives the 404 for no killmails. The
// token checks still come first.
void FakeEsi::SetFeedBody(std::string path, std::string body, int pages) {
    std::lock_guard lock(mutex_);
    feedBodies_[std::move(path)] = {std::move(body), pages};
}

// At least 1, because AnswerFeed divides by it.
void FakeEsi::SetPageSize(std::size_t kills) {
    std::lock_guard lock(mutex_);
    pageSize_ = std::max<std::size_t>(kills, 1);
}

// Only changes the Expires header; the feed itself is built afresh for each request.
void FakeEsi::SetFeedCacheTime(std::chrono::seconds time) {
    std::lock_guard lock(mutex_);
    feedCache_ = time;
}

// A non-empty text refuses each corporation feed with 403, ahead of the membership and role
// checks; an empty one lifts that.
void FakeEsi::SetCorporationForbidden(std::string error) {
    std::lock_guard lock(mutex_);
    corporationForbidden_ = std::move(error);
}

std::size_t FakeEsi::ExpiredTokenUses() const {
    std::lock_guard lock(mutex_);
    return expiredUses_;
}

std::vector<RecordedRequest> FakeEsi::FeedRequests() const {
    std::vector<RecordedRequest> feed;
    for (RecordedRequest& r : server_.Requests())
        if (r.Path.ends_with("/killmails/recent/"))
            feed.push_back(std::move(r));
    return feed;
}

// Seconds since 1970, from the test's clock if one is set. As the name says, the caller holds
// mutex_, which guards clock_.
long long FakeEsi::NowLocked() const {
    return clock_ ? clock_() : static_cast<long long>(std::time(nullptr));
}

namespace {

// The names are spelled out here because strftime would take them from the current locale, while
// HTTP dates are in English. For 0 the result is "Thu, 01 Jan 1970 00:00:00 GMT".
std::string HttpDate(long long seconds) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return text;
}

// The numeric id after prefix in path ("/latest/characters/<id>/..."), and what follows it.
std::optional<std::pair<std::uint64_t, std::string_view>> IdIn(std::string_view path,
                                                               std::string_view prefix) {
    if (!StartsWith(path, prefix))
        return std::nullopt;
    path.remove_prefix(prefix.size());
    const std::size_t slash = path.find('/');
    // An empty id, or one with no slash after it, is not a route that the callers know.
    if (slash == 0 || slash == std::string_view::npos)
        return std::nullopt;
    std::uint64_t id = 0;
    for (const char c : path.substr(0, slash)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // For "/latest/characters/42/roles/" this is 42 and "/roles/". The second part is a view into
    // the caller's path, which has to stay alive while it is used.
    return std::pair{id, path.substr(slash)};
}

// Without a page parameter this is page 1. A value that is not a number becomes 0, which
// AnswerFeed then refuses as a page that does not exist.
int PageOf(std::string_view target) {
    const std::size_t q = target.find('?');
    if (q == std::string_view::npos)
        return 1;
    for (const auto& [name, value] : FakeKillboard::DecodeForm(target.substr(q + 1)))
        if (name == "page")
            return std::atoi(value.c_str());
    return 1;
}

} // namespace

// Both dates come from one reading of the clock, so they differ by exactly the given time. Needs
// mutex_ held.
std::string FakeEsi::CacheHeadersLocked(std::chrono::seconds time) const {
    const long long now = NowLocked();
    return "Date: " + HttpDate(now) + "\r\nExpires: " + HttpDate(now + time.count()) + "\r\n";
}

// Returns the character that the token belongs to. On nullopt the refusal has already been sent,
// so the caller must just stop. An unknown token gives 401, and an expired one or one without the
// scope gives 403.
std::optional<std::uint64_t> FakeEsi::Authorized(Reply& reply, std::string_view scope) {
    const std::string authorization = reply.C.Request().Header("Authorization").value_or("");
    std::optional<FakeSso::AccessGrant> grant;
    long long now;
    {
        std::lock_guard lock(mutex_);
        now = NowLocked();
        if (StartsWith(authorization, "Bearer ")) {
            // 7 is the length of "Bearer ". Tokens set by AcceptToken are looked up before those
            // of the SSO.
            const std::string token = authorization.substr(7);
            if (const auto it = tokens_.find(token); it != tokens_.end())
                grant = it->second;
            else if (sso_)
                grant = sso_->AccessTokenGrant(token);
        }
        // Counted inside the lock, with the same reading of the clock that decides the answer
        // below.
        if (grant && grant->Expires <= now)
            ++expiredUses_;
    }
    if (!grant) {
        Send(reply, 401, R"({"error":"authorization not valid"})");
        return std::nullopt;
    }
    if (grant->Expires <= now) {
        Send(reply, 403, R"({"error":"token is expired"})");
        return std::nullopt;
    }
    if (std::find(grant->Scopes.begin(), grant->Scopes.end(), scope) == grant->Scopes.end()) {
        Send(reply, 403,
             R"({"error":"token not valid for scope(s): )" + std::string(scope) + "\"}");
        return std::nullopt;
    }
    return grant->Character;
}

// Returns true once an answer has been sent, refusals included, and false if the path is none of
// its routes, so that Serve can send its 404.
bool FakeEsi::AnswerFeedRoutes(Reply& reply) {
    const std::string& path = reply.C.Request().Path;
    if (const auto corp = IdIn(path, "/latest/corporations/")) {
        if (corp->second != "/killmails/recent/")
            return false;
        const auto character = Authorized(reply, "esi-killmails.read_corporation_killmails.v1");
        if (!character)
            return true;
        std::string forbidden;
        std::optional<std::vector<std::uint64_t>> ids;
        {
            std::lock_guard lock(mutex_);
            const auto roles = roles_.find(*character);
            const bool director =
                roles != roles_.end() && std::find(roles->second.begin(), roles->second.end(),
                                                   "Director") != roles->second.end();
            const auto who = characters_.find(*character);
            // The first reason that applies wins: the test's own text, then a character outside
            // the corporation, then a missing Director role. A character without an entry in
            // characters_ counts as outside.
            if (!corporationForbidden_.empty())
                forbidden = corporationForbidden_;
            else if (who == characters_.end() || who->second.Corporation != corp->first)
                forbidden = "Character is not in the corporation";
            else if (!director)
                forbidden = "Character does not have required role(s)";
            if (const auto it = corporationKills_.find(corp->first); it != corporationKills_.end())
                ids = it->second;
        }
        if (!forbidden.empty()) {
            Send(reply, 403, R"({"error":")" + forbidden + "\"}");
            return true;
        }
        AnswerFeed(reply, path, ids ? &*ids : nullptr);
        return true;
    }
    const auto id = IdIn(path, "/latest/characters/");
    if (!id)
        return false;
    // The public character sheet, the one route here that asks for no token.
    if (id->second == "/") {
        std::optional<Character> who;
        std::string cache;
        {
            std::lock_guard lock(mutex_);
            if (const auto it = characters_.find(id->first); it != characters_.end())
                who = it->second;
            cache = CacheHeadersLocked(std::chrono::hours(24));
        }
        if (!who) {
            Send(reply, 404, R"({"error":"Character not found"})");
            return true;
        }
        Send(reply, 200,
             R"({)" +
                 (who->Alliance ? R"("alliance_id":)" + std::to_string(who->Alliance) + "," : "") +
                 R"("birthday":"2015-03-24T11:37:00Z","bloodline_id":3,"corporation_id":)" +
                 std::to_string(who->Corporation) +
                 R"(,"description":"","gender":"male","name":")" + who->Name +
                 R"(","race_id":2,"security_status":-0.5})",
             cache);
        return true;
    }
    const bool roles = id->second == "/roles/";
    if (!roles && id->second != "/killmails/recent/")
        return false;
    const auto character = Authorized(reply, roles ? "esi-characters.read_corporation_roles.v1"
                                                   : "esi-killmails.read_killmails.v1");
    if (!character)
        return true;
    // A valid token gives access to its own character's data and not to that of the id in the
    // path.
    if (*character != id->first) {
        Send(reply, 403, R"({"error":"token not valid for this character"})");
        return true;
    }
    if (roles) {
        std::string body = R"({"roles":[)";
        std::string cache;
        {
            std::lock_guard lock(mutex_);
            // A character without an entry gets an empty list with status 200, not an error.
            if (const auto it = roles_.find(id->first); it != roles_.end())
                for (std::size_t i = 0; i < it->second.size(); ++i)
                    body += (i ? ",\"" : "\"") + it->second[i] + "\"";
            cache = CacheHeadersLocked(std::chrono::hours(1));
        }
        Send(reply, 200, body + R"(],"roles_at_base":[],"roles_at_hq":[],"roles_at_other":[]})",
             cache);
        return true;
    }
    std::optional<std::vector<std::uint64_t>> ids;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = characterKills_.find(id->first); it != characterKills_.end())
            ids = it->second;
    }
    AnswerFeed(reply, path, ids ? &*ids : nullptr);
    return true;
}

// Sends one page of a feed, either a text from SetFeedBody or the list in ids. A null pointer and
// an empty list both mean that there are no kills, which is answered with 404. The caller has
// checked the token by now.
void FakeEsi::AnswerFeed(Reply& reply, const std::string& path,
                         const std::vector<std::uint64_t>* ids) {
    const int page = PageOf(reply.C.Request().Target);
    std::string body;
    int pages = 1;
    std::string cache;
    {
        std::lock_guard lock(mutex_);
        cache = CacheHeadersLocked(feedCache_);
        if (const auto raw = feedBodies_.find(path); raw != feedBodies_.end()) {
            body = raw->second.first;
            pages = raw->second.second;
        } else if (ids && !ids->empty()) {
            std::vector<std::uint64_t> sorted = *ids;
            // Sorting through reverse iterators puts the highest id, and so the most recently
            // added kill, first.
            std::sort(sorted.rbegin(), sorted.rend());
            // Rounds up: 5 kills at 2 per page give (5 + 1) / 2 = 3 pages. Page 3 then starts at
            // index 4 and holds one kill.
            pages = static_cast<int>((sorted.size() + pageSize_ - 1) / pageSize_);
            body = "[";
            // Page numbers below 1 are held at the start so that the index cannot become negative;
            // they are refused further down.
            const std::size_t first = static_cast<std::size_t>(std::max(page - 1, 0)) * pageSize_;
            for (std::size_t i = first; i < sorted.size() && i < first + pageSize_; ++i)
                body += std::string(i > first ? "," : "") + R"({"killmail_hash":")" +
                        HashOf(sorted[i]) + R"(","killmail_id":)" + std::to_string(sorted[i]) + "}";
            body += "]";
        } else {
            pages = 0;
        }
    }
    if (pages == 0)
        return Send(reply, 404, R"({"error":"No killmails found"})", cache);
    if (page < 1 || page > pages)
        return Send(reply, 404, R"({"error":"Requested page does not exist"})", cache);
    char etag[24];
    // Made from the body alone, so the same kills give the same tag on the next request, and a
    // changed list gives, short of a hash collision, a new one.
    std::snprintf(etag, sizeof etag, "\"%016zx\"", std::hash<std::string>{}(body));
    const std::string headers =
        cache + "ETag: " + etag + "\r\nX-Pages: " + std::to_string(pages) + "\r\n";
    // The quotes are part of the comparison, so the client has to send the tag back exactly as it
    // got it. The 304 has no body and costs 1 token where a full answer costs 2.
    if (reply.C.Request().Header("If-None-Match") == std::string(etag))
        return Send(reply, 304, "", headers);
    Send(reply, 200, body, headers);
}

} // namespace vrk::test
