/*
 * Reads the recent kills of a character, and of its corporation where that feed is on, from ESI
 * page by page. Fetch decides which feeds are due, has CheckCorporation and Director settle
 * whether the corporation's may be read, and lets Walk read each feed with a token from Access.
 * Expiry times and ETags are kept in the caller's TFeedCharacter, access tokens in access_ until
 * they run out, are refused or are forgotten. Failures end up as messages and flags in the
 * TFeedResult, which also carries the new kills and the time of the next call.
 */
#include "links/KillFeed.h"

#include "common/Text.h"
#include "links/EsiJson.h"
#include "links/FeedJson.h"
#include "platform/SecretBox.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>

namespace vrk {
namespace {

constexpr const char* kCharacterFeedRoute = "character-killmails";
// Walk also compares its route with this one to word its messages.
constexpr const char* kCorporationFeedRoute = "corporation-killmails";
constexpr const char* kRolesRoute = "character-roles";
constexpr const char* kCharacterRoute = "character";

// When the answer may be asked again on this machine's clock: Expires counted from the
// answer's own Date, so that a clock that is off does not ask early.
std::int64_t ExpiresAt(const TEsiAnswer& answer, std::int64_t now) {
    const auto expires = ParseHttpDate(answer.Header("Expires").value_or(""));
    // Without a readable Expires the default wait applies, so the feed is not asked again at once.
    if (!expires)
        return now + kDefaultFeedCache;
    const auto date = ParseHttpDate(answer.Header("Date").value_or(""));
    // With Date 12:00:00, Expires 12:05:00 and a local clock at 12:10:00, 300 seconds are left and
    // the result is 12:15:00 local. Without a Date the local clock has to stand in for it.
    const std::int64_t left = *expires - (date ? *date : now);
    // An Expires already past gives now, not an earlier time; one far ahead is cut to
    // kLongestFeedCache.
    return now + std::clamp<std::int64_t>(left, 0, kLongestFeedCache);
}

std::string TimeText(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // gmtime_r writes into our own tm, so a call on another thread cannot overwrite it.
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%H:%M:%S UTC", &tm);
    return text;
}

std::string StatusText(const TEsiAnswer& answer) {
    std::string text = "HTTP " + std::to_string(answer.Status);
    if (const std::string error = ReadEsiError(answer.Body); !error.empty())
        text += ": " + CutForDisplay(error, 200);
    return text;
}

bool Holds(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A 403 that says the character lacks the role or is not in the corporation: lasting, unlike
// ESI's other refusals. Scope names ("read_corporation_roles") are not evidence either way.
std::optional<std::string> LastingRefusal(const std::string& error) {
    // Only these phrases switch a feed off, so an unknown text gives nullopt and the feed is asked
    // again later. "Character does not have required role(s)" matches "required role".
    const std::string text = AsciiLowerCase(error);
    if (text.find("required role") != std::string::npos ||
        text.find("not have the role") != std::string::npos)
        return "no Director role";
    if (text.find("not in the corporation") != std::string::npos ||
        text.find("not in corporation") != std::string::npos ||
        text.find("not a member") != std::string::npos)
        return "not in that corporation";
    return std::nullopt;
}

} // namespace

// An id of 0, a corporation not known yet, is outside the range; callers that care test for it
// themselves.
bool IsNpcCorporation(std::uint64_t id) {
    return id >= 1'000'000 && id <= 1'999'999;
}

// Reads the one form "Tue, 21 Jul 2026 12:34:56 GMT". The weekday is skipped unchecked, and other
// date forms give nullopt.
std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::size_t comma = text.find(", ");
    if (comma == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix(comma + 2);
    // The fixed length must be checked before the code below reads by position: day at 0, month at
    // 3, year at 7, time at 12.
    if (text.size() != 24 || text.substr(20) != " GMT")
        return std::nullopt;
    // Takes digits alone, so a sign or a blank inside a field fails the whole date.
    const auto number = [&](std::size_t at, std::size_t n, int& out) {
        out = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    std::tm tm{};
    int month = -1;
    for (int m = 0; m < 12; ++m)
        if (text.substr(3, 3) == kMonths[m])
            month = m;
    int year = 0;
    if (month < 0 || text[2] != ' ' || text[6] != ' ' || text[11] != ' ' || text[14] != ':' ||
        text[17] != ':' || !number(0, 2, tm.tm_mday) || !number(7, 4, year) ||
        !number(12, 2, tm.tm_hour) || !number(15, 2, tm.tm_min) || !number(18, 2, tm.tm_sec))
        return std::nullopt;
    tm.tm_mon = month;
    tm.tm_year = year - 1900;
    // timegm reads the fields as UTC; mktime would shift them by the machine's time zone.
    return static_cast<std::int64_t>(timegm(&tm));
}

// What reading one feed came to. Kills can hold the pages read before a later one failed.
struct TKillFeed::TWalk {
    bool Ok = false;
    // A refusal ESI explained (a 403's error text).
    long Status = 0;
    // Filled together with Status. Walk writes no message for a 403, so Fetch needs this text to
    // word one and to tell a lasting refusal from a passing one.
    std::string EsiError;
    std::vector<TKillLink> Kills;
};

TKillFeed::TKillFeed(TEsiClient& esi, TSsoClient& sso, TTokenStore& tokens, TClock clock)
    : esi_(esi), sso_(sso), tokens_(tokens), clock_(std::move(clock)) {}

// The tokens are overwritten before their memory is given back.
TKillFeed::~TKillFeed() {
    for (auto& [id, access] : access_)
        WipeSecret(access.Token);
}

std::int64_t TKillFeed::Now() const {
    return clock_ ? clock_() : static_cast<std::int64_t>(std::time(nullptr));
}

// Drops the access token, not the stored refresh token, so the next Access renews the sign-in. A
// pointer that Access returned for this character must not be used after this.
void TKillFeed::Forget(std::uint64_t characterId) {
    if (const auto it = access_.find(characterId); it != access_.end()) {
        WipeSecret(it->second.Token);
        access_.erase(it);
    }
}

// The earlier of the feeds in use: own 1000 and corporation 900 give 900, or 1000 with the
// corporation feed off. An NPC corporation is left out because its feed is not read and its
// Expires would not move on.
std::int64_t TKillFeed::NextAt(const TFeedCharacter& character) {
    std::int64_t next = character.Own.Expires;
    if (character.CorpFeed && !IsNpcCorporation(character.CorporationId))
        next = std::min(next, character.Corporation.Expires);
    return next;
}

// Gives a token good for at least the margin, renewing it when needed, or null with the reason in
// the result. The pointer leads into access_ and holds until Forget or the next renewal for the
// same character.
const TKillFeed::TAccess* TKillFeed::Access(const TFeedCharacter& character, TFeedResult& result) {
    const std::int64_t now = Now();
    // Creates an empty entry for a new character; an empty Token counts as having none, so a
    // failed renewal may leave the entry behind.
    TAccess& access = access_[character.Id];
    // A token about to end is renewed early, or it could run out while a request is on its way.
    if (!access.Token.empty() && access.Expires - now > kAccessTokenMargin)
        return &access;
    WipeSecret(access.Token);
    access = {};
    const std::string who = "the sign-in of " + character.Name;
    std::string error;
    std::optional<std::string> refresh = tokens_.Load(character.Id, error);
    if (!refresh) {
        // No error means that nothing is stored, which only a new sign-in cures. A store that
        // could not be read may work next time, so SignInAgain stays false for it.
        if (error.empty()) {
            result.SignInAgain = true;
            result.Messages.push_back(who + " is not stored here: sign in again");
        } else {
            result.Messages.push_back(who + " cannot be read: " + error);
        }
        return nullptr;
    }
    // The callback stores a rotated refresh token while Refresh is still running, so before the
    // new access token is used here.
    TSsoTokens tokens = sso_.Refresh(*refresh, character.Id, [&](const std::string& rotated) {
        tokens_.Save(character.Id, rotated);
    });
    // Wiped ahead of the checks, so that the early returns below leave no refresh token in these
    // strings.
    WipeSecret(*refresh);
    WipeSecret(tokens.RefreshToken);
    if (!tokens.Ok) {
        result.SignInAgain = tokens.SignInAgain;
        result.Messages.push_back(who + " could not be renewed: " + tokens.Error +
                                  (tokens.SignInAgain ? "; sign in again" : ""));
        return nullptr;
    }
    // The clock is read again because the renewal took time. A token already within the margin
    // would be renewed again at each call, so it is refused with a hint about the clock.
    if (tokens.Character.Expires - Now() <= kAccessTokenMargin) {
        WipeSecret(tokens.AccessToken);
        result.Messages.push_back(who + " was renewed with a token that ends at once: is this "
                                        "computer's clock right?");
        return nullptr;
    }
    access.Token = std::move(tokens.AccessToken);
    access.Expires = tokens.Character.Expires;
    access.Scopes = std::move(tokens.Character.Scopes);
    return &access;
}

// Reads one feed from its first page on. The first answer sets the number of pages and the cache
// times; these go into cache after the last page, or earlier where the walk ends on page one.
TKillFeed::TWalk TKillFeed::Walk(const TFeedCharacter& character, const std::string& route,
                                 const std::string& path, TFeedCache& cache, TFeedResult& result) {
    TWalk walk;
    const std::string what = route == kCorporationFeedRoute
                                 ? "the corporation's kills of " + character.Name
                                 : "the kills of " + character.Name;
    // The list can shift between two requests, so a kill from the end of one page may turn up
    // again on the next.
    std::set<std::uint64_t> seen;
    std::size_t twice = 0;
    std::size_t pages = 1;
    std::string firstETag;
    std::int64_t firstExpires = 0;
    for (std::size_t page = 1; page <= pages; ++page) {
        // Asked for each page, since the token may run out during a long walk.
        const TAccess* access = Access(character, result);
        if (!access)
            return walk;
        std::vector<std::string> lines{"Authorization: Bearer " + access->Token};
        // The stored ETag belongs to page one; the other pages are asked without a condition.
        if (page == 1 && !cache.ETag.empty())
            lines.push_back("If-None-Match: " + cache.ETag);
        const TEsiAnswer answer =
            esi_.Get(route, page == 1 ? path : path + "?page=" + std::to_string(page), lines,
                     kMaxFeedAnswerBytes);
        // The request lines hold a copy of the token.
        for (std::string& line : lines)
            WipeSecret(line);
        // Taken after the answer, so that waiting time does not shorten the time to Expires.
        const std::int64_t now = Now();
        if (!answer.Arrived) {
            result.Messages.push_back(what + " could not be read: " + answer.Error);
            return walk;
        }
        // The refused token is dropped here; the walk still ends below as for other statuses, and
        // the next Access renews. From here on access points to nothing.
        if (answer.Status == 401)
            Forget(character.Id);
        // Unchanged since the last full read: the ETag stays, only the times move on, and no kills
        // are named.
        if (page == 1 && answer.Status == 304) {
            cache.Expires = ExpiresAt(answer, now);
            cache.LastFetch = now;
            walk.Ok = true;
            return walk;
        }
        if (answer.Status == 404) {
            // None, or fewer pages than the first one said: what was read stands.
            if (page == 1) {
                // The walk goes on to the code behind the loop, where firstETag is empty and
                // firstExpires 0, so the Expires set here stays.
                cache.ETag.clear();
                cache.Expires = ExpiresAt(answer, now);
                cache.LastFetch = now;
            }
            walk.Ok = true;
            break;
        }
        if (answer.Status != 200) {
            walk.Status = answer.Status;
            walk.EsiError = ReadEsiError(answer.Body);
            // A 403 is left to Fetch, which knows whether it switches the feed off.
            if (answer.Status != 403)
                result.Messages.push_back(what + " could not be read: ESI answered " +
                                          StatusText(answer));
            return walk;
        }
        std::string reason;
        const auto kills = ReadRecentKills(answer.Body, &reason);
        if (!kills) {
            result.Messages.push_back(what + ": ESI's page " + std::to_string(page) +
                                      " cannot be read: " + reason);
            // An unreadable first page is not asked again before it can have changed. The ETag is
            // left as it was.
            if (page == 1)
                cache.Expires = ExpiresAt(answer, now);
            return walk;
        }
        for (const TKillLink& kill : *kills) {
            if (seen.insert(kill.Id).second)
                walk.Kills.push_back(kill);
            else
                ++twice;
        }
        if (page == 1) {
            // Held back until the other pages are read: stored now, it would bring a 304 after a
            // failure on page two, and the remaining pages would not be read.
            firstETag = answer.Header("ETag").value_or("");
            firstExpires = ExpiresAt(answer, now);
            const std::string given = answer.Header("X-Pages").value_or("1");
            char* end = nullptr;
            const unsigned long long named = std::strtoull(given.c_str(), &end, 10);
            // "3" gives 3; "0", "3x" and a missing header give 1. The cap at 1000000 keeps the
            // number within size_t before kMaxFeedPages cuts it further.
            pages = *end == '\0' && named >= 1
                        ? static_cast<std::size_t>(std::min<unsigned long long>(named, 1000000))
                        : 1;
            if (pages > kMaxFeedPages) {
                result.Messages.push_back(what + ": ESI lists " + std::to_string(pages) +
                                          " pages; the first " + std::to_string(kMaxFeedPages) +
                                          " are read");
                pages = kMaxFeedPages;
            }
            // Pages from before and after a renewal would not fit together and kills could fall
            // between them. Page one's kills are still returned.
            if (pages > 1 && firstExpires - now < kFeedWalkMargin) {
                // The list changes within seconds: the other pages are read after it has.
                result.Messages.push_back(what + ": ESI's list is renewed at " +
                                          TimeText(firstExpires) +
                                          "; its other pages are read after that");
                // With the ETag kept, an unchanged page one would answer 304 and end the next walk
                // before its other pages.
                cache.ETag.clear();
                cache.Expires = firstExpires;
                cache.LastFetch = now;
                walk.Ok = true;
                return walk;
            }
        }
        walk.Ok = true;
    }
    if (twice > 0)
        result.Messages.push_back(what + ": ESI named " + std::to_string(twice) +
                                  (twice == 1 ? " kill" : " kills") +
                                  " more than once; each is taken once");
    // Reached when the pages were read or a 404 ended them. A failure on a later page returns
    // earlier and leaves the old times, so the feed stays due and is read from page one again.
    cache.ETag = firstETag;
    if (firstExpires > 0)
        cache.Expires = firstExpires;
    cache.LastFetch = Now();
    return walk;
}

// Asks the public record, so no token is sent. A failure leaves the old id and its check time
// alone, and the next Fetch tries again.
void TKillFeed::CheckCorporation(TFeedCharacter& character, TFeedResult& result) {
    const std::int64_t now = Now();
    // An unknown corporation is asked for at each call, a known one after kCorporationRecheck
    // seconds.
    if (character.CorporationId != 0 && now - character.CorporationCheckedAt < kCorporationRecheck)
        return;
    const TEsiAnswer answer =
        esi_.Get(kCharacterRoute, "/latest/characters/" + std::to_string(character.Id) + "/", {},
                 kMaxFeedAnswerBytes);
    std::string reason;
    std::optional<TCharacterRecord> record;
    if (!answer.Arrived)
        reason = answer.Error;
    else if (answer.Status != 200)
        reason = "ESI answered " + StatusText(answer);
    else
        record = ReadCharacterRecord(answer.Body, &reason);
    if (!record) {
        result.Messages.push_back("the corporation of " + character.Name +
                                  " could not be asked: " + reason);
        return;
    }
    // The cache and the Director check belong to the old corporation; kept, its ETag and Expires
    // would be applied to the new one's feed.
    if (record->CorporationId != character.CorporationId) {
        character.Corporation = {};
        character.DirectorUntil = 0;
    }
    character.CorporationId = record->CorporationId;
    character.CorporationCheckedAt = now;
}

// For lasting refusals. Clearing DirectorUntil makes a feed that is switched on again check the
// roles afresh.
void TKillFeed::SwitchOff(TFeedCharacter& character, TFeedResult& result, const std::string& why) {
    character.CorpFeed = false;
    character.DirectorUntil = 0;
    result.CorpFeedOff = true;
    result.CorpFeedNote = "corporation feed off: " + why;
    result.Messages.push_back("the corporation feed of " + character.Name +
                              " is switched off: " + why);
}

// True when the character may read the corporation's feed. False means either a lasting no, with
// CorpFeedOff set by SwitchOff, or a check that failed for now; Fetch tells them apart by that
// flag.
bool TKillFeed::Director(TFeedCharacter& character, TFeedResult& result) {
    const std::int64_t now = Now();
    // Only a yes is remembered, until ESI's Expires for the roles.
    if (now < character.DirectorUntil)
        return true;
    const TAccess* access = Access(character, result);
    if (!access)
        return false;
    std::vector<std::string> lines{"Authorization: Bearer " + access->Token};
    const TEsiAnswer answer =
        esi_.Get(kRolesRoute, "/latest/characters/" + std::to_string(character.Id) + "/roles/",
                 lines, kMaxFeedAnswerBytes);
    WipeSecret(lines[0]);
    if (answer.Arrived && answer.Status == 401)
        Forget(character.Id);
    std::string reason;
    std::optional<std::vector<std::string>> roles;
    if (!answer.Arrived) {
        reason = answer.Error;
    } else if (answer.Status == 403) {
        // A refusal of unknown wording does not switch the feed off; it is reported as a failed
        // check.
        if (const auto lasting = LastingRefusal(ReadEsiError(answer.Body))) {
            SwitchOff(character, result, *lasting);
            return false;
        }
        reason = "ESI answered " + StatusText(answer);
    } else if (answer.Status != 200) {
        reason = "ESI answered " + StatusText(answer);
    } else {
        roles = ReadCharacterRoles(answer.Body, &reason);
    }
    // The feed stays on, so the roles are asked again at a later fetch.
    if (!roles) {
        result.CorpFeedNote = "the Director role could not be checked";
        result.Messages.push_back("the roles of " + character.Name +
                                  " could not be read: " + reason);
        return false;
    }
    if (!Holds(*roles, "Director")) {
        SwitchOff(character, result, "no Director role");
        return false;
    }
    character.DirectorUntil = ExpiresAt(answer, Now());
    return true;
}

// Asks the feeds that are due and returns the kills isNew lets through. It changes character: its
// caches, its corporation and, after a lasting refusal, the corporation feed's switch.
TFeedResult TKillFeed::Fetch(TFeedCharacter& character, const TIsNew& isNew) {
    TFeedResult result;
    const std::int64_t now = Now();
    const bool corporation = character.CorpFeed;
    const bool ownDue = now >= character.Own.Expires;
    // Decided before CheckCorporation runs. An unknown corporation, id 0, is not an NPC one, so
    // its feed can be due now and be read in this same fetch once the id is found.
    const bool corporationDue = corporation && now >= character.Corporation.Expires &&
                                !IsNpcCorporation(character.CorporationId);
    // Neither feed may be asked yet, so no call goes out, not even for the corporation or a token.
    if (!ownDue && !corporationDue) {
        result.Waited = true;
        result.NextAt = NextAt(character);
        result.Messages.push_back("ESI is asked for the kills of " + character.Name + " again at " +
                                  TimeText(result.NextAt));
        return result;
    }
    // Starts true and is taken back by a feed that fails; one not yet due does not count against
    // it.
    result.Ok = true;
    std::vector<TKillLink> named;
    if (ownDue) {
        TWalk walk =
            Walk(character, kCharacterFeedRoute,
                 "/latest/characters/" + std::to_string(character.Id) + "/killmails/recent/",
                 character.Own, result);
        // A failure here does not end the fetch: unless the sign-in is gone, the corporation's
        // feed still gets its turn.
        result.Ok = walk.Ok;
        if (walk.Status == 403)
            result.Messages.push_back("the kills of " + character.Name +
                                      " could not be read: ESI refused them (" +
                                      CutForDisplay(walk.EsiError, 200) + ")");
        named = std::move(walk.Kills);
    }
    // Kept current for every character: the player's identity may be offered from it.
    if (!result.SignInAgain)
        CheckCorporation(character, result);
    // After a dead sign-in the corporation's feed would only fail on the same token.
    if (corporation && !result.SignInAgain) {
        // Set inside the conditions below: Access runs only when the feed is due, and the later
        // branches reuse what it returned.
        const TAccess* access = nullptr;
        // Tested again, since CheckCorporation may just have found another corporation.
        if (IsNpcCorporation(character.CorporationId)) {
            result.CorpFeedNote = "no corporation feed: an NPC corporation";
        } else if (character.CorporationId == 0) {
            result.CorpFeedNote = "the corporation is not known yet";
            result.Ok = false;
        } else if (corporationDue && (access = Access(character, result)) != nullptr &&
                   !(Holds(access->Scopes, kScopeCorporationKillmails) &&
                     Holds(access->Scopes, kScopeCorporationRoles))) {
            // Without both scopes ESI would refuse, so nothing is asked. Ok stays as it is and the
            // feed stays switched on.
            result.CorpFeedNote = "the sign-in does not grant the corporation's kills: sign in "
                                  "again for them";
        } else if (corporationDue && access) {
            if (Director(character, result)) {
                TWalk walk =
                    Walk(character, kCorporationFeedRoute,
                         "/latest/corporations/" + std::to_string(character.CorporationId) +
                             "/killmails/recent/",
                         character.Corporation, result);
                if (walk.Status == 403) {
                    // The role may have been lost since Director's remembered yes, so the feed's
                    // own refusal can switch it off too.
                    if (const auto lasting = LastingRefusal(walk.EsiError)) {
                        SwitchOff(character, result, *lasting);
                    } else {
                        result.CorpFeedNote = "ESI refused the corporation's kills for now";
                        result.Messages.push_back("the corporation's kills of " + character.Name +
                                                  " are refused for now (" +
                                                  CutForDisplay(walk.EsiError, 200) +
                                                  "); they are asked again later");
                        result.Ok = false;
                    }
                } else if (!walk.Ok) {
                    result.Ok = false;
                }
                // Taken over even when the walk failed on a later page, so kills already read are
                // not lost.
                for (TKillLink& kill : walk.Kills)
                    named.push_back(std::move(kill));
            } else if (!result.CorpFeedOff) {
                // A feed just switched off is a settled answer, not a failed fetch.
                result.Ok = false;
            }
        } else if (corporationDue) {
            // The feed was due but Access gave no token; the reason is in the messages already.
            result.Ok = false;
        }
    }
    // A kill can be in both the character's and the corporation's feed. Sorting by id brings the
    // two together for std::unique and hands the new kills over in ascending order.
    std::sort(named.begin(), named.end(),
              [](const TKillLink& a, const TKillLink& b) { return a.Id < b.Id; });
    named.erase(std::unique(named.begin(), named.end(),
                            [](const TKillLink& a, const TKillLink& b) { return a.Id == b.Id; }),
                named.end());
    // Counted before the filter: with five kills named and two of them new, Named is 5 and
    // NewLinks holds 2.
    result.Named = named.size();
    // An empty isNew lets all kills through.
    for (TKillLink& kill : named)
        if (!isNew || isNew(kill))
            result.NewLinks.push_back(std::move(kill));
    // Worked out last, because the walks moved the Expires times and SwitchOff may have taken the
    // corporation's feed out.
    result.NextAt = NextAt(character);
    if (result.SignInAgain)
        result.Ok = false;
    return result;
}

} // namespace vrk
