/*
 * Calls ESI over HTTP at a pace its limits allow, and turns a kill link into the details of its
 * kill. Each attempt in TEsiClient::Call first asks TEsiLimits::Wait whether it may go, sleeps if
 * not, performs the request, and feeds the answer's limit headers back through TEsiLimits::Update,
 * which decides the next wait. The limits object is held by shared pointer and guarded by its own
 * mutex, so several clients can keep to the same pauses. LookUp fetches the killmail first and
 * then resolves the ids in it to names, which can take several calls. TCancelFlag ends both sleeps
 * and transfers early.
 */
#include "links/EsiClient.h"

#include "common/Text.h"
#include "links/EsiJson.h"
#include "platform/HttpTransfer.h"
#include "vrkVersion.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <utility>

namespace vrk {
namespace {

constexpr const char* kCancelled = "the look-up was cancelled";
constexpr const char* kKillmailRoute = "killmail";
constexpr const char* kNamesRoute = "names";

// Zero or less means that no limit was set, and EsiCallLimit then gives kEsiCallLimit. Atomic, as
// it may be set while another thread is making calls.
std::atomic<long long> gCallLimitMs{0};

// Only whole seconds are shown as seconds: 1000 gives "1 second", 1500 gives "1500 milliseconds".
std::string DurationText(std::chrono::milliseconds time) {
    if (time.count() % 1000 != 0)
        return std::to_string(time.count()) + " milliseconds";
    const auto seconds = time.count() / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// The paths added to this start with "/", so the address must not end in one. An address of
// nothing but slashes becomes empty, which LookUp treats as no address.
std::string Base(std::string esi) {
    while (!esi.empty() && esi.back() == '/')
        esi.pop_back();
    return esi;
}

// Nothing for an empty text, for anything left after the digits ("15m") and for a negative number,
// so a missing or odd header reads as "not told". A number too big for long long comes back as the
// largest one, which is why the callers cap what they get.
std::optional<long long> WholeNumber(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || value < 0)
        return std::nullopt;
    return value;
}

std::string StatusText(long status, const std::string& body) {
    std::string text = "HTTP " + std::to_string(status);
    if (const std::string error = ReadEsiError(body); !error.empty())
        text += ": " + error;
    return text;
}

std::string NamesBody(const std::vector<std::uint64_t>& ids) {
    std::string body = "[";
    for (size_t i = 0; i < ids.size(); ++i)
        body += (i ? "," : "") + std::to_string(ids[i]);
    return body + "]";
}

} // namespace

// A pause that still runs keeps its Id and can only grow longer; only one that has run out starts
// anew with a fresh Id. TEsiClient::Call compares these Ids to report a pause once. The caller
// must hold mutex_.
void TEsiLimits::Extend(TPause& pause, TClock::time_point until) {
    const auto now = TClock::now();
    if (pause.Until <= now)
        pause.Id = ++lastId_;
    pause.Until = std::max(pause.Until, until);
}

// Until an answer has named the route's group, the route's own name serves as the group. The
// caller must hold mutex_, as this may add a group.
TEsiLimits::TGroup& TEsiLimits::GroupOf(const std::string& route) {
    const auto known = routes_.find(route);
    return groups_[known != routes_.end() ? known->second : route];
}

// A zero time means the call may go now. The pause for errors is looked at first because it holds
// for every route; the other two hold for one group. A call let through while tokens are low also
// takes its slot by moving NextCall, so callers should ask only when they mean to call.
TEsiWait TEsiLimits::Wait(const std::string& route) {
    std::lock_guard lock(mutex_);
    const auto now = TClock::now();
    const auto left = [&](TClock::time_point until) {
        // Rounded up: a rest of 0.3 ms rounded down would be zero and read as leave to call.
        return std::chrono::ceil<std::chrono::milliseconds>(until - now);
    };
    if (errors_.Until > now)
        return {left(errors_.Until), TEsiWait::ErrorLimit, {}, errors_.Id};
    const auto known = routes_.find(route);
    const std::string& name = known != routes_.end() ? known->second : route;
    TGroup& group = groups_[name];
    if (group.RateLimited.Until > now)
        return {left(group.RateLimited.Until), TEsiWait::RateLimited, name, group.RateLimited.Id};
    // The test for a positive Limit also guards the division by it below.
    const bool low = group.Limit > 0 && group.Remaining * 100 < group.Limit * kLowTokensPercent;
    if (!low)
        return {};
    // The pace at which a used token comes back: calls at that pace never empty the bucket.
    const auto spacing =
        std::chrono::duration_cast<TClock::duration>(group.Window) * kTokensPerCall / group.Limit;
    // With 150 tokens per 15 minutes one token comes back every 6 seconds, so the next slot lies 6
    // seconds times kTokensPerCall from now. The slot is counted from now and not from the old
    // NextCall, so idle time does not save up a burst.
    if (group.NextCall <= now) {
        group.NextCall = now + spacing;
        return {};
    }
    // One Id lasts for the whole spell of low tokens, until Update sees enough of them again, so
    // the slowing down counts as one pause and not one per call.
    if (group.SlowDownId == 0)
        group.SlowDownId = ++lastId_;
    return {left(group.NextCall), TEsiWait::SlowDown, name, group.SlowDownId};
}

// The other Update locks mutex_ itself, so it has to finish before the lock is taken here.
void TEsiLimits::Update(const std::string& route, const TEsiLimitHeaders& answer) {
    Update(answer.Status, answer.ErrorRemain, answer.ErrorReset);
    std::lock_guard lock(mutex_);
    // Must come before GroupOf, so that this answer's numbers already go to the group it names.
    if (!answer.Group.empty())
        routes_[route] = answer.Group;
    TGroup& group = GroupOf(route);
    // "150/15m": tokens per window.
    if (const size_t slash = answer.Limit.find('/'); slash != std::string::npos) {
        const auto tokens = WholeNumber(answer.Limit.substr(0, slash));
        const std::string window = answer.Limit.substr(slash + 1);
        // For "150/15m" this reads 15 from "15m", and the unit makes it 15 * 60 = 900 seconds.
        // With nothing after the slash no count is read, and with an unknown unit the scale is 0;
        // either way the earlier Limit and Window stay.
        const auto count = WholeNumber(window.substr(0, window.size() - (window.empty() ? 0 : 1)));
        const char unit = window.empty() ? '\0' : window.back();
        const long long scale = unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : 0;
        if (tokens && *tokens > 0 && count && *count > 0 && scale > 0) {
            // The cap keeps the products with 100 in the low-token test within int.
            group.Limit = static_cast<int>(std::min<long long>(*tokens, 1'000'000));
            group.Window = std::chrono::seconds(std::min<long long>(*count * scale, 86400));
        }
    }
    if (const auto remaining = WholeNumber(answer.Remaining)) {
        group.Remaining = static_cast<int>(std::min<long long>(*remaining, 1'000'000));
        if (group.Remaining * 100 >= group.Limit * kLowTokensPercent)
            group.SlowDownId = 0;
    }
    if (answer.Status != 429)
        return;
    // Retry-After may also hold a date, which is no whole number and gives the default pause.
    const auto seconds = WholeNumber(answer.RetryAfter);
    const auto pause =
        seconds ? std::min(std::chrono::seconds(*seconds), kLongestRetryAfter) : kDefaultPause;
    Extend(group.RateLimited, TClock::now() + pause);
}

// The error budget is one for all routes, so this pause stops every call. It starts on a 420, and
// already before one when fewer than kFewErrorsLeft errors remain. An answer without the header
// leaves the last known count in place.
void TEsiLimits::Update(long status, const std::string& remain, const std::string& reset) {
    const auto left = WholeNumber(remain);
    const auto seconds = WholeNumber(reset);
    std::lock_guard lock(mutex_);
    if (left)
        remain_ = static_cast<int>(std::min<long long>(*left, 1'000'000));
    if (status != 420 && !(left && *left < kFewErrorsLeft))
        return;
    const auto pause =
        seconds ? std::min(std::chrono::seconds(*seconds), kLongestPause) : kDefaultPause;
    Extend(errors_, TClock::now() + pause);
}

// Counts only the pause for errors, not the pauses of single groups.
std::chrono::milliseconds TEsiLimits::PauseLeft() const {
    std::lock_guard lock(mutex_);
    const auto left = errors_.Until - TClock::now();
    return left.count() > 0 ? std::chrono::ceil<std::chrono::milliseconds>(left)
                            : std::chrono::milliseconds(0);
}

bool TEsiLimits::CanSpendError() const {
    std::lock_guard lock(mutex_);
    // A negative count means that no answer has told the budget yet, since WholeNumber lets no
    // negative through. At exactly kFewErrorsLeft Update does not pause yet, but no further error
    // is risked.
    return remain_ < 0 || remain_ > kFewErrorsLeft;
}

int TEsiLimits::Remain() const {
    std::lock_guard lock(mutex_);
    return remain_;
}

void TCancelFlag::Cancel() {
    {
        // Set under the mutex so that a Sleep between its check and its wait cannot miss the
        // notification.
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

bool TCancelFlag::Cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

// True when the whole time has passed, false as soon as the flag is set, also when it was set
// before the call. The predicate keeps a spurious wake-up from ending the sleep.
bool TCancelFlag::Sleep(std::chrono::milliseconds time) const {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, time, [this] { return cancelled_; });
}

std::string EsiUserAgent(const std::string& contact) {
    return EsiUserAgent(contact, VRK_HOME_PAGE);
}

// The home page and the contact follow in brackets as "(+page; contact)", or whichever of the two
// there is; with neither, the brackets are left out.
std::string EsiUserAgent(const std::string& contact, std::string_view homePage) {
    std::string agent = "Vorkal/" + std::to_string(VRK_VERSION_MAJOR) + "." +
                        std::to_string(VRK_VERSION_MINOR) + "." +
                        std::to_string(VRK_VERSION_RELEASE);
    // A line break or a control character would end the header, or start another.
    std::string reach;
    // The cast keeps bytes from 0x80 up: as a signed char they would be negative and be dropped
    // with the control characters.
    for (const char c : contact)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            reach += c;
    // Trimmed after the filter, so a contact of only blanks and line breaks counts as none.
    reach = Trim(reach);
    if (homePage.empty() && reach.empty())
        return agent;
    agent += " (";
    if (!homePage.empty())
        agent += "+" + std::string(homePage) + (reach.empty() ? "" : "; ");
    return agent + reach + ")";
}

void SetEsiCallLimit(std::chrono::milliseconds limit) {
    gCallLimitMs = limit.count();
}

std::chrono::milliseconds EsiCallLimit() {
    const long long ms = gCallLimitMs.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : kEsiCallLimit;
}

namespace {

// An answer that never came, and why.
TEsiAnswer Failure(std::string why) {
    TEsiAnswer answer;
    answer.Error = std::move(why);
    return answer;
}

} // namespace

// Without shared limits the client keeps its own, so limits_ is never null. The cancel flag and
// onPause may be left empty.
TEsiClient::TEsiClient(TEsiSettings settings, std::shared_ptr<TEsiLimits> limits,
                       std::shared_ptr<const TCancelFlag> cancel,
                       std::function<void(const TEsiWait&)> onPause)
    : settings_(std::move(settings)),
      limits_(limits ? std::move(limits) : std::make_shared<TEsiLimits>()),
      cancel_(std::move(cancel)), onPause_(std::move(onPause)) {}

// False when cancelled during the sleep. Without a flag the sleep cannot be cut short.
bool TEsiClient::Sleep(std::chrono::milliseconds time) const {
    if (cancel_)
        return cancel_->Sleep(time);
    std::this_thread::sleep_for(time);
    return true;
}

// Any HTTP status that is not retried comes back as an answer with Arrived set, errors included,
// so callers must check Status as well. Failure is for calls that brought no usable answer; its
// Error says why.
TEsiAnswer TEsiClient::Call(const std::string& route, const std::string& method,
                            const std::string& path, const std::string& body,
                            const std::vector<std::string>& headerLines, std::size_t maxBytes) {
    const std::size_t answerCap = maxBytes > 0 ? maxBytes : kMaxEsiAnswerBytes;
    // This limits each single attempt. Pauses and repeated attempts come on top, so the whole call
    // may take longer.
    const auto limit = settings_.CallLimit.count() > 0 ? settings_.CallLimit : EsiCallLimit();
    // A 420 is waited out once and a 429 twice; more in a row end the look-up.
    int errorLimited = 0;
    int rateLimited = 0;
    for (;;) {
        // Asked again after each sleep, because meanwhile another client may have extended the
        // pause or taken the free slot.
        for (TEsiWait wait = limits_->Wait(route); wait.Time.count() > 0;
             wait = limits_->Wait(route)) {
            // told_ outlives the call, so a pause that spans several calls is reported only the
            // first time.
            if (onPause_ && wait.Pause != told_)
                onPause_(wait);
            told_ = wait.Pause;
            if (!Sleep(wait.Time))
                return Failure(kCancelled);
        }
        if (Cancelled())
            return Failure(kCancelled);

        THttpRequest request;
        request.Method = method;
        request.Url = Base(settings_.Esi) + path;
        request.HeaderLines = {"Accept: application/json",
                               "X-Compatibility-Date: " + std::string(kEsiCompatibilityDate)};
        if (method == "POST")
            request.HeaderLines.push_back("Content-Type: application/json");
        request.HeaderLines.insert(request.HeaderLines.end(), headerLines.begin(),
                                   headerLines.end());
        request.Body = body;
        request.Proxy = settings_.Proxy;
        request.ProxyBypass = settings_.ProxyBypass;
        request.ProxyUser = settings_.ProxyUser;
        request.ProxyPassword = settings_.ProxyPassword;
        request.UserAgent = EsiUserAgent(settings_.Contact);
        request.ConnectTimeout = settings_.ConnectTimeout;
        request.StallTimeout = settings_.StallTimeout;
        request.Deadline = limit;
        request.MaxAnswerBytes = answerCap;
        THttpHooks hooks;
        hooks.Cancelled = [this] { return Cancelled(); };

        const auto start = std::chrono::steady_clock::now();
        THttpResult result = PerformHttp(request, hooks);
        // Checked before the result, as a cancelled transfer would otherwise be reported as ESI
        // being out of reach.
        if (Cancelled())
            return Failure(kCancelled);
        if (result.TooLarge) {
            TEsiAnswer answer =
                Failure("ESI's answer is larger than " + std::to_string(answerCap) + " bytes");
            answer.TooLarge = true;
            return answer;
        }
        // The elapsed time tells a call that ran into its deadline from other failures, which get
        // the transfer's own error text.
        if (!result.Ok && std::chrono::steady_clock::now() - start >= limit)
            return Failure("ESI did not answer within " + DurationText(limit) +
                           ", the limit of one ESI call");
        if (!result.Ok)
            return Failure("ESI cannot be reached: " + result.Error);
        const auto header = [&](std::string_view name) { return result.Header(name).value_or(""); };
        // Must come before the retries below: the pause recorded here is what the next turn waits
        // for. Without it the repeated call would go out at once.
        limits_->Update(route, {result.Status, header("X-ESI-Error-Limit-Remain"),
                                header("X-ESI-Error-Limit-Reset"), header("X-Ratelimit-Group"),
                                header("X-Ratelimit-Limit"), header("X-Ratelimit-Remaining"),
                                header("Retry-After")});
        if (result.Status == 420 && errorLimited++ == 0)
            continue;
        // The first and second 429 go round again; the third falls through and is returned to the
        // caller.
        if (result.Status == 429 && rateLimited++ < 2)
            continue;
        TEsiAnswer answer;
        answer.Arrived = true;
        answer.Status = result.Status;
        answer.Body = std::move(result.Body);
        answer.Headers = std::move(result.Headers);
        return answer;
    }
}

// The ids must be in ascending order, since the answer is matched by binary search; splitting
// keeps that order. Names are added as each part arrives, so the table may be partly filled when
// this returns false.
bool TEsiClient::ResolveNames(const std::vector<std::uint64_t>& ids, TNameTable& names,
                              std::string& error) {
    if (ids.empty())
        return true;
    // Full calls are split off the front: with a cap of N, 2N + 1 ids are asked as N, N and 1.
    if (ids.size() > kMaxNamesPerCall) {
        const auto middle = ids.begin() + static_cast<std::ptrdiff_t>(kMaxNamesPerCall);
        return ResolveNames({ids.begin(), middle}, names, error) &&
               ResolveNames({middle, ids.end()}, names, error);
    }
    const TEsiAnswer answer = Call(kNamesRoute, "POST", "/latest/universe/names/", NamesBody(ids));
    if (!answer.Arrived) {
        error = answer.Error;
        return false;
    }
    if (answer.Status == 404) {
        // One id ESI cannot name fails the whole call, and every 404 spends the error budget:
        // halves are asked while it lasts, and what stays unnamed shows as its number.
        if (ids.size() == 1 || !limits_->CanSpendError())
            return true;
        // With ids 1 to 4 and 3 unknown, the calls are 1-4 (404), 1-2, 3-4 (404), 3 (404) and 4:
        // five calls, three of them errors. At least two ids are left here, so neither half is
        // empty.
        const auto middle = ids.begin() + static_cast<std::ptrdiff_t>(ids.size() / 2);
        return ResolveNames({ids.begin(), middle}, names, error) &&
               ResolveNames({middle, ids.end()}, names, error);
    }
    if (answer.Status != 200) {
        error = "ESI's names call failed with " + StatusText(answer.Status, answer.Body);
        return false;
    }
    std::string reason;
    const auto read = ReadNames(answer.Body, &reason);
    if (!read) {
        error = "ESI's names answer cannot be read: " + reason;
        return false;
    }
    // Only names of ids that were asked for are taken over.
    for (const TEsiName& name : *read)
        if (std::binary_search(ids.begin(), ids.end(), name.Id))
            names.Add(name.Id, name.Name);
    return true;
}

// Takes its own copy of the ids to bring them into the order ResolveNames needs; duplicates go, so
// each id is asked once.
bool TEsiClient::Names(std::vector<std::uint64_t> ids, TNameTable& names, std::string& error) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ResolveNames(ids, names, error);
}

// The first match wins when a header is repeated. No value means the header is absent, which
// differs from an empty one.
std::optional<std::string> TEsiAnswer::Header(std::string_view name) const {
    for (const auto& [key, value] : Headers)
        if (SameText(key, name))
            return value;
    return std::nullopt;
}

TEsiAnswer TEsiClient::Get(const std::string& route, const std::string& path,
                           const std::vector<std::string>& headerLines, std::size_t maxBytes) {
    return Call(route, "GET", path, {}, headerLines, maxBytes);
}

// Every failure comes back as a FailedLookUp with its reason. An id that ESI cannot name is not a
// failure, but a names call that fails is, even though the killmail itself was read.
TKillLinkDetails TEsiClient::LookUp(const TKillLink& link, const TIdentity& identity) {
    if (Base(settings_.Esi).empty())
        return FailedLookUp(link, "kill links are not looked up: the ESI address is empty");
    const TEsiAnswer answer =
        Call(kKillmailRoute, "GET",
             "/latest/killmails/" + std::to_string(link.Id) + "/" + link.Hash + "/", {});
    if (!answer.Arrived)
        return FailedLookUp(link, answer.Error);
    if (answer.Status == 404 || answer.Status == 422)
        return FailedLookUp(link, "ESI knows no kill of this id and hash (" +
                                      StatusText(answer.Status, answer.Body) + ")");
    if (answer.Status != 200)
        return FailedLookUp(link, "ESI answered " + StatusText(answer.Status, answer.Body));
    std::string reason;
    const auto killmail = ReadKillmail(answer.Body, &reason);
    if (!killmail)
        return FailedLookUp(link, "ESI's killmail cannot be read: " + reason);
    // The names and the description are built from this killmail, so one with another id must not
    // pass as the linked kill.
    if (killmail->KillmailId != link.Id)
        return FailedLookUp(link, "ESI answered with another kill, " +
                                      std::to_string(killmail->KillmailId));

    TNameTable names;
    if (!ResolveNames(IdsToResolve(*killmail), names, reason))
        return FailedLookUp(link, reason);
    return DescribeKill(link, *killmail, names, identity);
}

} // namespace vrk
