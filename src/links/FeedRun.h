#pragma once

// The feeds of every signed-in character, for the window's schedule and for a fetch from the
// command line: which characters are due, their kill feeds read under the program's one ESI
// limits state, the new kills looked up and decided for the player's identity, and what each
// character's feed came to. Blocking; one fetch at a time, on a worker. The feeds' caches
// (ETag, Expires) live here, in memory: a new run asks afresh.

#include "links/EsiClient.h"
#include "links/KillDetails.h"
#include "links/KillFeed.h"
#include "links/SignIn.h"
#include "platform/TokenStore.h"
#include "settings/vrkSettings.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vrk {

// The schedule asks a character's feeds no sooner than this after its last fetch, however
// early ESI's Expires would allow.
inline constexpr std::int64_t kFeedSpacing = 300;

// What a character's feed came to, for the window's summary and the command line.
struct TFeedCharacterState {
    std::uint64_t Id = 0;
    std::string Name; // windows-1251
    // When its feeds were last asked in this run; 0: not yet.
    std::int64_t FetchedAt = 0;
    // When the schedule asks again; for "fetch now", when ESI may be asked again.
    std::int64_t NextAt = 0;
    // The new kills of its last fetch.
    std::size_t NewKills = 0;
    // The stored sign-in no longer works: nothing is asked until the character signs in again.
    bool SignInAgain = false;
    // The character's corporation, as ESI's public record names it; 0 while not known.
    std::uint64_t CorporationId = 0;
    // The corporation feed was switched off (no Director role, or another corporation).
    bool CorpFeedOff = false;
    // Why the corporation's kills were not read, when they were not.
    std::string CorpFeedNote;
    // The last fetch asked nothing: ESI's Expires had not passed (NextAt says when it will).
    bool Waited = false;
    // The last fetch was the character's first since it signed in: none before it found the
    // character's corporation (the settings have none for it), and none did in this run. A new
    // run does not ask again about the kills before the sign-in that the player left.
    bool First = false;
    // Every feed asked answered.
    bool Ok = false;
};

// A new kill, looked up.
struct TFedKill {
    TKillLinkDetails Details;
    // The character whose feed named it first.
    std::uint64_t Character = 0;
    // That character's post setting is "list": listed for the player's Send, not posted.
    bool ListOnly = false;
    // Killed before the character signed in: never posted without the player's word.
    bool Backlog = false;
};

struct TFeedRound {
    // Every character with its feed on, asked or not.
    std::vector<TFeedCharacterState> Characters;
    // The new kills of every character, each once, in the order of their kill times (those
    // whose look-up failed last, by id).
    std::vector<TFedKill> Kills;
    // For the log, windows-1251, one line each.
    std::vector<std::string> Messages;
    // Some feed was asked.
    bool Asked = false;
};

class TFeedRun {
public:
    // Of the kills the feeds named, those that are new: not in the history, not listed
    // already. Called once a fetch, on the fetch's thread.
    using TFilterNew = std::function<std::vector<TKillLink>(std::vector<TKillLink> named)>;
    using TClock = std::function<std::int64_t()>;

    struct TSetup {
        TEsiSettings Esi;
        // The program's (null: one of its own): feeds and look-ups count against it with every
        // other ESI call.
        std::shared_ptr<TEsiLimits> Limits;
        // Cancelled: a fetch ends at its next ESI call, keeping what it stored.
        std::shared_ptr<const TCancelFlag> Cancel;
        // Told on the fetch's thread, or a look-up's, once for each pause.
        std::function<void(const TEsiWait&)> OnPause;
        // Seconds since 1970; the system's clock when empty.
        TClock Clock;
        // Look-ups at once.
        std::size_t Parallel = 4;
    };

    // sso and tokens: the program's; the rotated refresh tokens go into tokens before an
    // access token made with them is used.
    TFeedRun(TSetup setup, TSsoClient& sso, TTokenStore& tokens);
    ~TFeedRun();
    TFeedRun(const TFeedRun&) = delete;
    TFeedRun& operator=(const TFeedRun&) = delete;

    // Fetches the characters whose feed is on. now ("fetch now"): every one whose ESI Expires
    // has passed, however recent its last fetch; a character whose Expires has not passed is
    // asked nothing and its NextAt says when it may be. Otherwise those the schedule has due:
    // at the first fetch of the run, then at their Expires but kFeedSpacing apart.
    TFeedRound Fetch(const std::vector<TCharacterData>& characters, const TIdentity& identity,
                     bool now, const TFilterNew& filterNew);
    // When the schedule has the next character due (seconds since 1970); 0 when no character's
    // feed is on or every one must sign in again.
    std::int64_t NextDue(const std::vector<TCharacterData>& characters) const;
    // Drops what is kept of a character (a sign-out); callable while a fetch runs.
    void Forget(std::uint64_t characterId);

private:
    struct TKept {
        TFeedCharacter Feed;
        TFeedCharacterState State;
        // The sign-in that was found not to work: a new one (another signed_in) is tried.
        std::string SignInAgainOf;
        // The corporation feed's switch as the settings had it at the last fetch.
        bool CorpFeedSetting = false;
    };
    std::int64_t Now() const;
    TKept& Keep(const TCharacterData& character);
    // Whether the schedule has the character due at now.
    static bool Due(const TKept& kept, std::int64_t now);
    static bool Stopped(const TKept& kept, const TCharacterData& character);
    std::vector<TKillLinkDetails> LookUp(const std::vector<TKillLink>& links,
                                         const TIdentity& identity);

    TSetup setup_;
    TTokenStore& tokens_;
    std::unique_ptr<TEsiClient> esi_;
    TKillFeed feed_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, TKept> kept_;
    // Signed out while a fetch ran: the access tokens are dropped when it has ended.
    std::set<std::uint64_t> forgotten_;
};

// The corporation ids the round found and the corporation feeds it switched off, written into
// the characters of the settings; true when any changed (the caller saves).
bool ApplyFeedRound(std::vector<TCharacterData>& characters, const TFeedRound& round);
// What the round asks the settings to change, without changing them.
bool FeedRoundChanges(const std::vector<TCharacterData>& characters, const TFeedRound& round);

// "2026-07-21T12:34:56Z" (fractions and an offset allowed) as seconds since 1970.
std::optional<std::int64_t> ParseIsoTime(std::string_view text);
// Seconds since 1970 as "2026-07-21T12:34:56Z".
std::string IsoTime(std::int64_t seconds);
// A looked-up kill's time as seconds since 1970.
std::int64_t KillTimeSeconds(const TKillTime& time);

} // namespace vrk
