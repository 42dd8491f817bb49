/*
 * Runs the kill feed in rounds. Fetch asks the feed for each character that is due, gathers the
 * kills they name, each once, looks these up on several threads and returns them in kill order
 * with each character's state. What is kept between rounds lies in kept_ under mutex_, which Fetch
 * releases while it waits for ESI, so NextDue and Forget may be called during a round.
 * ApplyFeedRound then carries what a round learned back into the character settings.
 */
#include "links/FeedRun.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <set>
#include <thread>
#include <tuple>

namespace vrk {
namespace {

// std::tie compares field by field from the year down, so a later field counts only when those
// before it are equal.
bool Before(const TKillTime& a, const TKillTime& b) {
    return std::tie(a.Year, a.Month, a.Day, a.Hour, a.Minute, a.Second) <
           std::tie(b.Year, b.Month, b.Day, b.Hour, b.Minute, b.Second);
}

// Looked-up kills first, by kill time and then id; the failed ones after them, by id.
bool InKillOrder(const TFedKill& a, const TFedKill& b) {
    const bool at = a.Details.Killmail.has_value();
    const bool bt = b.Details.Killmail.has_value();
    // Exactly one of the two has a killmail, and that one goes first.
    if (at != bt)
        return at;
    if (at) {
        const TKillTime& ta = a.Details.Killmail->Time;
        const TKillTime& tb = b.Details.Killmail->Time;
        if (Before(ta, tb))
            return true;
        if (Before(tb, ta))
            return false;
    }
    // Reached for two kills of the same second or two failed look-ups.
    return a.Details.Link.Id < b.Details.Link.Id;
}

// Reads exactly n digits; -1 when the text ends too early or holds anything else, which the
// callers' range checks then refuse.
int Digits(std::string_view text, std::size_t at, std::size_t n) {
    if (at + n > text.size())
        return -1;
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

// Seconds since 1970 in UTC. A fraction is skipped, and a text without a zone is read as UTC.
std::optional<std::int64_t> ParseIsoTime(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    std::tm tm{};
    const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2),
              second = Digits(text, 17, 2);
    // The lower bounds also catch the -1 of Digits. Second 60 is let through for leap seconds;
    // timegm carries it into the next minute.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    std::size_t at = 19;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
    }
    std::int64_t offset = 0;
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        // Takes "+02:00" and "+0200": the minutes start 4 or 3 places after the sign, and the zone
        // is 6 or 5 characters long. "+02" alone fails, as it has no minutes.
        const int oh = Digits(text, at + 1, 2);
        const bool colon = at + 3 < text.size() && text[at + 3] == ':';
        const int om = Digits(text, at + (colon ? 4 : 3), 2);
        if (oh < 0 || om < 0)
            return std::nullopt;
        offset = (text[at] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
        at += colon ? 6 : 5;
    }
    // Anything left after the zone makes the text invalid.
    if (at != text.size())
        return std::nullopt;
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Local time is UTC plus the offset, so it is taken off: 12:00:00+02:00 has the offset 7200
    // and gives 10:00:00 UTC.
    return static_cast<std::int64_t>(timegm(&tm)) - offset;
}

std::string IsoTime(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// timegm reads the fields as UTC whatever the machine's time zone is, so the result compares
// directly with that of ParseIsoTime.
std::int64_t KillTimeSeconds(const TKillTime& time) {
    std::tm tm{};
    tm.tm_year = time.Year - 1900;
    tm.tm_mon = time.Month - 1;
    tm.tm_mday = time.Day;
    tm.tm_hour = time.Hour;
    tm.tm_min = time.Minute;
    tm.tm_sec = time.Second;
    return static_cast<std::int64_t>(timegm(&tm));
}

// When the setup has no limits, new ones are stored back into setup_, so that the clients LookUp
// makes share them with esi_. feed_ uses *esi_, so esi_ has to be made first.
TFeedRun::TFeedRun(TSetup setup, TSsoClient& sso, TTokenStore& tokens)
    : setup_(std::move(setup)), tokens_(tokens),
      esi_(std::make_unique<TEsiClient>(
          setup_.Esi,
          setup_.Limits ? setup_.Limits : (setup_.Limits = std::make_shared<TEsiLimits>()),
          setup_.Cancel, setup_.OnPause)),
      feed_(*esi_, sso, tokens_, setup_.Clock) {}

TFeedRun::~TFeedRun() = default;

std::int64_t TFeedRun::Now() const {
    return setup_.Clock ? setup_.Clock() : static_cast<std::int64_t>(std::time(nullptr));
}

// Finds or begins the kept entry of a character and takes over what changed in its settings. The
// caller holds mutex_. The corporation id is copied only at the start, since later ones come from
// the feed's own results; the name is refreshed each time.
TFeedRun::TKept& TFeedRun::Keep(const TCharacterData& character) {
    TKept& kept = kept_[character.Id];
    if (kept.Feed.Id == 0) {
        kept.Feed.Id = character.Id;
        kept.Feed.CorporationId = character.CorpId;
        kept.Feed.CorpFeed = character.CorpFeed;
        kept.CorpFeedSetting = character.CorpFeed;
        kept.State.Id = character.Id;
        kept.State.CorporationId = character.CorpId;
    }
    kept.Feed.Name = character.Name;
    kept.State.Name = character.Name;
    // The player switched the corporation feed (on again, after it was switched off).
    if (character.CorpFeed != kept.CorpFeedSetting) {
        // The comparison is with the setting last seen, not with Feed.CorpFeed, which may differ
        // from it after a fetch. When the setting goes off, CorpFeedOff and its note stay to be
        // shown; only switching it on clears them.
        kept.CorpFeedSetting = character.CorpFeed;
        kept.Feed.CorpFeed = character.CorpFeed;
        kept.Feed.Corporation = {};
        kept.Feed.DirectorUntil = 0;
        if (character.CorpFeed) {
            kept.State.CorpFeedOff = false;
            kept.State.CorpFeedNote.clear();
        }
    }
    // A new sign-in of a character that had to sign in again.
    if (kept.State.SignInAgain && character.SignedIn != kept.SignInAgainOf) {
        kept.State.SignInAgain = false;
        feed_.Forget(character.Id);
    }
    return kept;
}

bool TFeedRun::Due(const TKept& kept, std::int64_t now) {
    if (kept.State.FetchedAt == 0)
        return true;
    // The later of two times: the one the feed gives and kFeedSpacing after the last fetch.
    return now >= std::max(TKillFeed::NextAt(kept.Feed), kept.State.FetchedAt + kFeedSpacing);
}

// A character that must sign in again stays stopped while its settings still hold the sign-in that
// failed; another value of SignedIn lets it go on.
bool TFeedRun::Stopped(const TKept& kept, const TCharacterData& character) {
    return !character.Feed || (kept.State.SignInAgain && character.SignedIn == kept.SignInAgainOf);
}

// The earliest time at which a character is due, or 0 when none will be. As 0 has that meaning, a
// character due at once counts as 1: one never fetched and one due at 5000 give 1.
std::int64_t TFeedRun::NextDue(const std::vector<TCharacterData>& characters) const {
    std::lock_guard lock(mutex_);
    std::int64_t next = 0;
    for (const TCharacterData& character : characters) {
        if (!character.Feed)
            continue;
        const auto it = kept_.find(character.Id);
        std::int64_t at = 0;
        if (it != kept_.end()) {
            if (Stopped(it->second, character))
                continue;
            const TKept& kept = it->second;
            at = kept.State.FetchedAt == 0
                     ? 0
                     : std::max(TKillFeed::NextAt(kept.Feed), kept.State.FetchedAt + kFeedSpacing);
        }
        next = next == 0 ? std::max<std::int64_t>(at, 1)
                         : std::min(next, std::max<std::int64_t>(at, 1));
    }
    return next;
}

void TFeedRun::Forget(std::uint64_t characterId) {
    std::lock_guard lock(mutex_);
    kept_.erase(characterId);
    // Only noted here, because a running Fetch may be using feed_ without the lock. That Fetch
    // drops the character's result when it finds the id, and the next one passes it on to feed_.
    forgotten_.insert(characterId);
}

// Returns one entry for each link, in the order of links. The workers draw indices from a shared
// counter and each writes only the slots it drew, so details needs no lock.
std::vector<TKillLinkDetails> TFeedRun::LookUp(const std::vector<TKillLink>& links,
                                               const TIdentity& identity) {
    std::vector<TKillLinkDetails> details(links.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // Each worker has a client of its own, since a client remembers the last pause it told.
        // OnPause may therefore be called from several threads at once, and once per worker for
        // the same pause.
        TEsiClient esi(setup_.Esi, setup_.Limits, setup_.Cancel, setup_.OnPause);
        for (std::size_t i = next++; i < links.size(); i = next++) {
            if (setup_.Cancel && setup_.Cancel->Cancelled())
                details[i] = FailedLookUp(links[i], "the fetch was cancelled");
            else
                details[i] = esi.LookUp(links[i], identity);
        }
    };
    // The calling thread is one of the workers: 3 links with Parallel 8 make 3 workers, so 2
    // threads are started. Without links none is, and work returns at once.
    const std::size_t workers = std::min(links.size(), std::max<std::size_t>(setup_.Parallel, 1));
    std::vector<std::thread> threads;
    try {
        for (std::size_t i = 1; i < workers; ++i)
            threads.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer workers: this thread does the rest.
    }
    work();
    // The threads use locals of this call, so all must have ended before it returns.
    for (std::thread& thread : threads)
        thread.join();
    return details;
}

// now skips the wait until a character is due, but not the stop of one that must sign in again.
TFeedRound TFeedRun::Fetch(const std::vector<TCharacterData>& characters, const TIdentity& identity,
                           bool now, const TFilterNew& filterNew) {
    TFeedRound round;
    std::vector<TKillLink> named;
    // Which character named each kill first, and its settings.
    std::map<std::uint64_t, const TCharacterData*> namedBy;
    std::unique_lock lock(mutex_);
    for (const std::uint64_t id : forgotten_)
        feed_.Forget(id);
    forgotten_.clear();
    for (const TCharacterData& character : characters) {
        if (!character.Feed)
            continue;
        // kept and state refer into kept_ and hold only until the lock is released below, as
        // Forget may then erase the entry.
        TKept& kept = Keep(character);
        TFeedCharacterState& state = kept.State;
        if (Stopped(kept, character)) {
            round.Characters.push_back(state);
            continue;
        }
        const std::int64_t at = Now();
        if (!now && !Due(kept, at)) {
            state.Waited = false;
            round.Characters.push_back(state);
            continue;
        }
        // The characters not reached are missing from the round; kills named so far still go on to
        // LookUp, which marks them as cancelled.
        if (setup_.Cancel && setup_.Cancel->Cancelled())
            break;
        // The lock is not held across ESI's answers: NextDue may be asked meanwhile.
        TFeedCharacter feed = kept.Feed;
        lock.unlock();
        TFeedResult result = feed_.Fetch(feed, {});
        lock.lock();
        if (forgotten_.count(character.Id) > 0)
            continue; // signed out meanwhile
        // Looked up anew for that reason. The feed worked on a copy, which is now stored whole.
        TKept& after = kept_[character.Id];
        after.Feed = feed;
        TFeedCharacterState& s = after.State;
        for (std::string& message : result.Messages)
            round.Messages.push_back(std::move(message));
        s.Waited = result.Waited;
        s.CorporationId = feed.CorporationId;
        // A fetch that had to wait leaves FetchedAt alone, so it counts neither as the first fetch
        // nor towards the spacing.
        if (result.Waited) {
            s.NextAt = result.NextAt;
            round.Characters.push_back(s);
            continue;
        }
        round.Asked = true;
        // Must come before FetchedAt is set. A corporation id in the settings shows that an
        // earlier round was applied, so a restart of the program does not make a character first
        // again.
        s.First = s.FetchedAt == 0 && character.CorpId == 0;
        s.FetchedAt = Now();
        s.Ok = result.Ok;
        s.NewKills = 0;
        if (result.SignInAgain) {
            s.SignInAgain = true;
            // Remembers which sign-in failed, for Stopped and Keep to compare with.
            after.SignInAgainOf = character.SignedIn;
        }
        if (result.CorpFeedOff)
            s.CorpFeedOff = true;
        s.CorpFeedNote = result.CorpFeedNote;
        s.NextAt = std::max(TKillFeed::NextAt(feed), s.FetchedAt + kFeedSpacing);
        // emplace fails for a kill that is already there: one named by two characters is looked up
        // once and belongs to the one earlier in characters.
        for (TKillLink& link : result.NewLinks)
            if (namedBy.emplace(link.Id, &character).second)
                named.push_back(std::move(link));
        round.Characters.push_back(s);
    }
    lock.unlock();
    if (named.empty())
        return round;
    // Without a filter every named kill counts as new.
    std::vector<TKillLink> fresh = filterNew ? filterNew(std::move(named)) : std::move(named);
    const std::vector<TKillLinkDetails> details = LookUp(fresh, identity);
    std::map<std::uint64_t, std::size_t> counts;
    for (const TKillLinkDetails& d : details) {
        const auto by = namedBy.find(d.Link.Id);
        if (by == namedBy.end())
            continue; // the filter made up a link: not this round's
        const TCharacterData& character = *by->second;
        TFedKill kill;
        kill.Details = d;
        kill.Character = character.Id;
        kill.ListOnly = character.Post == "list";
        // A kill of unknown time is not posted on its own either.
        const auto signedIn = ParseIsoTime(character.SignedIn);
        // With a sign-in at 12:00:00 a kill of 11:59:59 is backlog and one of 12:00:00 is not.
        // When SignedIn cannot be read, every kill of the character is.
        kill.Backlog = !d.Killmail || !signedIn || KillTimeSeconds(d.Killmail->Time) < *signedIn;
        ++counts[character.Id];
        round.Kills.push_back(std::move(kill));
    }
    std::stable_sort(round.Kills.begin(), round.Kills.end(), InKillOrder);
    lock.lock();
    // Counts what was left after the filter, failed look-ups included; a character without kills
    // gets 0. The kept entry is searched for, not created, as it may have been forgotten during
    // the look-ups.
    for (TFeedCharacterState& state : round.Characters) {
        state.NewKills = counts[state.Id];
        if (const auto it = kept_.find(state.Id); it != kept_.end())
            it->second.State.NewKills = state.NewKills;
    }
    return round;
}

// Tries the round on a copy, so that the answer always agrees with what ApplyFeedRound would do.
bool FeedRoundChanges(const std::vector<TCharacterData>& characters, const TFeedRound& round) {
    auto copy = characters;
    return ApplyFeedRound(copy, round);
}

// Returns whether a setting changed. Characters no longer in the settings are passed over.
bool ApplyFeedRound(std::vector<TCharacterData>& characters, const TFeedRound& round) {
    bool changed = false;
    for (const TFeedCharacterState& state : round.Characters) {
        const auto it = std::find_if(characters.begin(), characters.end(),
                                     [&](const TCharacterData& c) { return c.Id == state.Id; });
        if (it == characters.end())
            continue;
        // A corporation id of 0 means none is known and must not replace a stored one.
        if (state.CorporationId != 0 && it->CorpId != state.CorporationId) {
            it->CorpId = state.CorporationId;
            changed = true;
        }
        // A round can only switch the corporation feed off; switching it on is left to the
        // settings.
        if (state.CorpFeedOff && it->CorpFeed) {
            it->CorpFeed = false;
            changed = true;
        }
    }
    return changed;
}

} // namespace vrk
