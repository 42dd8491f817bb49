#pragma once

// Looks kill links up on ESI: the killmail, then the names the decision and the summary need.
// Blocking; runs on a worker (TLinkLookup), never on the user-interface thread.

#include "links/KillDetails.h"
#include "links/KillLink.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrk {

// The ESI whose answers the look-ups were checked against. ESI answers every request as it
// answered on this date; it moves only when the look-ups are checked against a newer ESI.
inline constexpr std::string_view kEsiCompatibilityDate = "2026-07-21";

// The longest one ESI call may take, answer included: ESI answers in well under a second, and
// one that drips its answer must not hold a look-up for the posts' five minutes.
inline constexpr std::chrono::seconds kEsiCallLimit{30};
// For ESI calls that begin afterwards and set no limit of their own; zero: kEsiCallLimit.
void SetEsiCallLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds EsiCallLimit();

// What a call must wait for, and why.
struct TEsiWait {
    enum TWhy { ErrorLimit, RateLimited, SlowDown };
    std::chrono::milliseconds Time{0};
    TWhy Why = ErrorLimit;
    // The route group that waits (empty for the error limit, which holds every call).
    std::string Group;
    // The same for every call held by one pause, so that a pause is told once, however many
    // look-ups wait on it.
    std::uint64_t Pause = 0;
};

// What an ESI answer says of the limits (its X-ESI-Error-Limit-* and X-Ratelimit-* headers,
// and Retry-After); empty where it had none.
struct TEsiLimitHeaders {
    long Status = 0;
    std::string ErrorRemain;
    std::string ErrorReset;
    std::string Group;
    std::string Limit; // "150/15m"
    std::string Remaining;
    std::string RetryAfter;
};

// ESI's limits as its answers tell them: the error budget, shared by every route, and the
// token bucket of each route group. One state for every ESI call of the program (every batch,
// the single paste and later feeds): ESI counts per application and address, not per batch.
class TEsiLimits {
public:
    // Below this many errors left the calls wait for the reset.
    static constexpr int kFewErrorsLeft = 10;
    // A reset ESI names longer than this is taken as this: a broken header must not stop the
    // look-ups for days.
    static constexpr std::chrono::seconds kLongestPause{300};
    // A 420 without a reset, or a 429 without Retry-After.
    static constexpr std::chrono::seconds kDefaultPause{60};
    // ESI's longest bucket window: a Retry-After beyond it is taken as it.
    static constexpr std::chrono::seconds kLongestRetryAfter{900};
    // A group with less than this share of its tokens left spaces its calls so that the
    // tokens last the window, instead of running into its 429.
    static constexpr int kLowTokensPercent = 25;
    // What a 2xx answer costs.
    static constexpr int kTokensPerCall = 2;

    // How long a call of route (a name the caller gives each kind of call) must still wait;
    // Time zero when it may go now. A group that runs low on tokens gives out one call at a
    // time: a zero answer there is that call's turn, so ask once per call made.
    TEsiWait Wait(const std::string& route);
    void Update(const std::string& route, const TEsiLimitHeaders& answer);
    // The error-limit headers alone (status, X-ESI-Error-Limit-Remain and -Reset).
    void Update(long status, const std::string& remain, const std::string& reset);

    // How long every call must still wait for the error limit; zero when none must.
    std::chrono::milliseconds PauseLeft() const;
    // An error may be spent on purpose (splitting a names call that failed): some remain
    // beyond the few that make the calls pause.
    bool CanSpendError() const;
    // The last error count ESI gave; -1 before any.
    int Remain() const;

private:
    using TClock = std::chrono::steady_clock;
    struct TPause {
        TClock::time_point Until{};
        std::uint64_t Id = 0;
    };
    struct TGroup {
        TPause RateLimited;
        // From the last answer that gave them; Limit zero before any.
        int Limit = 0;
        std::chrono::seconds Window{0};
        int Remaining = 0;
        // Calls spaced while tokens are low: when the next may go, and the slow-down's id.
        TClock::time_point NextCall{};
        std::uint64_t SlowDownId = 0;
    };
    // Moves a pause to `until` unless it lasts longer already; a pause begun anew gets an id.
    void Extend(TPause& pause, TClock::time_point until);
    TGroup& GroupOf(const std::string& route);

    mutable std::mutex mutex_;
    int remain_ = -1;
    TPause errors_;
    std::map<std::string, TGroup> groups_;
    // The group each route belongs to, as its answers name it; a route whose answers name
    // none is a group of its own.
    std::map<std::string, std::string> routes_;
    std::uint64_t lastId_ = 0;
};

// Set from any thread; a look-up gives up at its next check and its waits end at once.
class TCancelFlag {
public:
    void Cancel();
    bool Cancelled() const;
    // Waits for the time; false when cancelled meanwhile.
    bool Sleep(std::chrono::milliseconds time) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool cancelled_ = false;
};

struct TEsiSettings {
    // The esi setting, "https://esi.evetech.net"; empty: no look-ups.
    std::string Esi;
    // As for posts: "server:port", empty for the http_proxy/no_proxy variables.
    std::string Proxy;
    std::string ProxyBypass;
    std::string ProxyUser;
    std::string ProxyPassword;
    // The contact setting, for the User-Agent; empty: none is named.
    std::string Contact;
    // Zero: the process-wide values posts use.
    std::chrono::milliseconds ConnectTimeout{0};
    std::chrono::seconds StallTimeout{0};
    // Zero: EsiCallLimit().
    std::chrono::milliseconds CallLimit{0};
};

// "Vorkal/<major>.<minor>.<release>", followed by " (+<home page>; <contact>)" with those of
// them that are set: ESI and the link boards ask API clients to name themselves and a way to
// reach their user.
std::string EsiUserAgent(const std::string& contact = {});
// The same with another home page than the build's.
std::string EsiUserAgent(const std::string& contact, std::string_view homePage);

// An ESI answer with its head, for the callers that read headers (ETag, Expires, X-Pages).
struct TEsiAnswer {
    // False: no answer came; Error says why.
    bool Arrived = false;
    std::string Error;
    long Status = 0;
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;
    // This side stopped reading at the size the caller gave.
    bool TooLarge = false;

    // The value of the first header of that name (compared without regard to case).
    std::optional<std::string> Header(std::string_view name) const;
};

class TEsiClient {
public:
    // At most this many ids go into one names call.
    static constexpr std::size_t kMaxNamesPerCall = 1000;

    // limits: the program's (null: one of its own). onPause is told (on the calling thread)
    // once for each pause a call waits on.
    TEsiClient(TEsiSettings settings, std::shared_ptr<TEsiLimits> limits,
               std::shared_ptr<const TCancelFlag> cancel = nullptr,
               std::function<void(const TEsiWait&)> onPause = {});

    // Never throws for what the network or ESI do: a failed look-up says why in Error.
    TKillLinkDetails LookUp(const TKillLink& link, const TIdentity& identity);

    // A GET of path under the limits as route, with the caller's header lines beside the
    // client's own (a Bearer token, If-None-Match); the body is read up to maxBytes (zero:
    // kMaxEsiAnswerBytes). No message holds the value of a line.
    TEsiAnswer Get(const std::string& route, const std::string& path,
                   const std::vector<std::string>& headerLines = {}, std::size_t maxBytes = 0);

    // The names of these ids (characters, corporations, alliances ...) under the limits of the
    // names call; an id ESI cannot name stays out of names. False with the reason when the call
    // failed.
    bool Names(std::vector<std::uint64_t> ids, TNameTable& names, std::string& error);

private:
    TEsiAnswer Call(const std::string& route, const std::string& method, const std::string& path,
                    const std::string& body, const std::vector<std::string>& headerLines = {},
                    std::size_t maxBytes = 0);
    bool ResolveNames(const std::vector<std::uint64_t>& ids, TNameTable& names, std::string& error);
    bool Cancelled() const { return cancel_ && cancel_->Cancelled(); }
    // False when cancelled meanwhile.
    bool Sleep(std::chrono::milliseconds time) const;

    TEsiSettings settings_;
    std::shared_ptr<TEsiLimits> limits_;
    std::shared_ptr<const TCancelFlag> cancel_;
    std::function<void(const TEsiWait&)> onPause_;
    // The last pause told, so that waking a moment early is not told as a new one.
    std::uint64_t told_ = 0;
};

} // namespace vrk
