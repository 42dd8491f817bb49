#pragma once

// The kill feed of a signed-in character: ESI's list of its recent kills and losses (and, for
// a Director who asks for it, the corporation's), read as ESI asks clients to read it (pages,
// If-None-Match, never before Expires) and under the program's one ESI limits state, turned
// into the kill links that are new to the player. Blocking; runs on a worker. Access tokens
// come from the character's stored refresh token and stay in memory; no message holds one.

#include "links/EsiClient.h"
#include "links/KillLink.h"
#include "links/SignIn.h"
#include "platform/TokenStore.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrk {

// ESI's pages of one feed that are read at most.
inline constexpr std::size_t kMaxFeedPages = 20;
// A walk of pages does not start this close to the first page's Expires: the pages would
// come from two versions of the list.
inline constexpr std::int64_t kFeedWalkMargin = 10;
// An access token is renewed this long before its exp: a call of ESI may take half of it.
inline constexpr std::int64_t kAccessTokenMargin = 60;
// When an answer names no Expires.
inline constexpr std::int64_t kDefaultFeedCache = 300;
// An Expires further off than this is taken as this: a broken header must not stop a feed
// for days.
inline constexpr std::int64_t kLongestFeedCache = 3600;
// The character's corporation (public, cached by ESI for days) is asked again after this long.
inline constexpr std::int64_t kCorporationRecheck = 86400;

// NPC corporations have no corporation feed.
bool IsNpcCorporation(std::uint64_t id);
// "Sun, 06 Nov 1994 08:49:37 GMT", the one form ESI's Date and Expires take, as seconds since
// 1970; std::nullopt for anything else.
std::optional<std::int64_t> ParseHttpDate(std::string_view text);

// What is kept of one feed between fetches (seconds since 1970).
struct TFeedCache {
    std::string ETag;
    std::int64_t Expires = 0;
    std::int64_t LastFetch = 0;
};

// A signed-in character as the feed sees it; Fetch updates it, and its owner keeps it.
struct TFeedCharacter {
    std::uint64_t Id = 0;
    std::string Name; // windows-1251
    std::uint64_t CorporationId = 0;
    std::int64_t CorporationCheckedAt = 0;
    // The corporation's kills too; switched off when ESI says the role or the membership is
    // gone.
    bool CorpFeed = false;
    TFeedCache Own;
    TFeedCache Corporation;
    // The roles answer named Director until this time (its Expires).
    std::int64_t DirectorUntil = 0;
};

struct TFeedResult {
    // Nothing was asked: no feed of the character is past its Expires.
    bool Waited = false;
    // Every feed that was asked answered (304 and 404 included).
    bool Ok = false;
    // The earliest time a fetch asks again.
    std::int64_t NextAt = 0;
    // The new kills, by kill id, each once.
    std::vector<TKillLink> NewLinks;
    // How many kills the feeds named, each counted once.
    std::size_t Named = 0;
    // The stored sign-in no longer works: the character signs in again.
    bool SignInAgain = false;
    // The corporation feed was switched off by this fetch; CorpFeedNote says why.
    bool CorpFeedOff = false;
    // Why the corporation's kills were not read (empty when they were, or were not asked).
    std::string CorpFeedNote;
    // For the log, windows-1251, one line each.
    std::vector<std::string> Messages;
};

class TKillFeed {
public:
    // Whether a kill is new to the player: not in the history, not listed already.
    using TIsNew = std::function<bool(const TKillLink&)>;
    // Seconds since 1970; the system's clock when empty.
    using TClock = std::function<std::int64_t()>;

    TKillFeed(TEsiClient& esi, TSsoClient& sso, TTokenStore& tokens, TClock clock = {});
    ~TKillFeed();
    TKillFeed(const TKillFeed&) = delete;
    TKillFeed& operator=(const TKillFeed&) = delete;

    TFeedResult Fetch(TFeedCharacter& character, const TIsNew& isNew);
    // When a fetch of the character will ask ESI again (seconds since 1970).
    static std::int64_t NextAt(const TFeedCharacter& character);
    // Forgets the access token kept for the character (a sign-out).
    void Forget(std::uint64_t characterId);

private:
    struct TAccess {
        std::string Token;
        std::int64_t Expires = 0;
        std::vector<std::string> Scopes;
    };
    struct TWalk;
    std::int64_t Now() const;
    // A token with more than kAccessTokenMargin left, renewed when needed; null on failure.
    const TAccess* Access(const TFeedCharacter& character, TFeedResult& result);
    TWalk Walk(const TFeedCharacter& character, const std::string& route, const std::string& path,
               TFeedCache& cache, TFeedResult& result);
    void CheckCorporation(TFeedCharacter& character, TFeedResult& result);
    // The corporation feed's Director check; false when the feed is not read now.
    bool Director(TFeedCharacter& character, TFeedResult& result);
    void SwitchOff(TFeedCharacter& character, TFeedResult& result, const std::string& why);

    TEsiClient& esi_;
    TSsoClient& sso_;
    TTokenStore& tokens_;
    TClock clock_;
    std::map<std::uint64_t, TAccess> access_;
};

} // namespace vrk
