/*
 * Fetches a killmail from ESI, then the names for the ids in it, and hands both to DescribeKill.
 * LookUp drives this: Call makes a request, and ResolveNames fills the name table, splitting the
 * id list when it is too long or ESI refuses it with a 404. Before a request Call waits out the
 * pause kept in TEsiErrorLimit, and afterwards it feeds the answer's status and headers back, so
 * look-ups that share the limit slow down together. Failures travel as text into FailedLookUp. The
 * limit and the cancel flag each guard their state with their own mutex.
 */
#include "links/EsiClient.h"

#include "links/EsiJson.h"
#include "platform/HttpTransfer.h"
#include "vrkVersion.h"

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <utility>

namespace vrk {
namespace {

constexpr const char* kCancelled = "the look-up was cancelled";

std::string Base(std::string esi) {
    while (!esi.empty() && esi.back() == '/')
        esi.pop_back();
    return esi;
}

// strtoll stops at the first character it cannot use, so "60" passes and "60s" fails the test on
// end. A number too big for long long comes back as the largest one, which Update then cuts down.
std::optional<long long> WholeNumber(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || value < 0)
        return std::nullopt;
    return value;
}

// Without a readable error text in the body the result is the bare status, such as "HTTP 502".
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

void TEsiErrorLimit::Update(long status, const std::string& remain, const std::string& reset) {
    const auto left = WholeNumber(remain);
    const auto seconds = WholeNumber(reset);
    std::lock_guard lock(mutex_);
    // A missing or malformed header leaves the last known count alone. The cap comes before the
    // cast, so a huge count cannot overflow int.
    if (left)
        remain_ = static_cast<int>(std::min<long long>(*left, 1'000'000));
    // 9 errors left start a pause, 10 do not; a 420 starts one whatever the count says.
    if (status != 420 && !(left && *left < kFewErrorsLeft))
        return;
    const auto pause =
        seconds ? std::min(std::chrono::seconds(*seconds), kLongestPause) : kDefaultPause;
    // The later end wins: an answer to a parallel look-up that names a shorter reset must not cut
    // short a pause already set.
    pauseUntil_ = std::max(pauseUntil_, std::chrono::steady_clock::now() + pause);
}

std::chrono::milliseconds TEsiErrorLimit::PauseLeft() const {
    std::lock_guard lock(mutex_);
    const auto left = pauseUntil_ - std::chrono::steady_clock::now();
    // Rounded up, so that 0.4 ms left gives 1 ms; rounded down it would read as zero and end the
    // wait early.
    return left.count() > 0 ? std::chrono::ceil<std::chrono::milliseconds>(left)
                            : std::chrono::milliseconds(0);
}

bool TEsiErrorLimit::CanSpendError() const {
    std::lock_guard lock(mutex_);
    // An unknown count (-1) allows spending. At exactly 10 nothing pauses yet, but no error may be
    // spent on purpose either; 11 is the first count that allows it.
    return remain_ < 0 || remain_ > kFewErrorsLeft;
}

int TEsiErrorLimit::Remain() const {
    std::lock_guard lock(mutex_);
    return remain_;
}

void TCancelFlag::Cancel() {
    {
        // Set under the lock, so that a thread in Sleep cannot miss the change between testing the
        // flag and starting to wait. Nothing sets the flag back.
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

bool TCancelFlag::Cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool TCancelFlag::Sleep(std::chrono::milliseconds time) const {
    std::unique_lock lock(mutex_);
    // wait_for returns the flag's value at the end, hence the negation. Spurious wake-ups go on
    // waiting, and a flag set beforehand returns false at once.
    return !changed_.wait_for(lock, time, [this] { return cancelled_; });
}

std::string EsiUserAgent() {
    return "Vorkal/" + std::to_string(VRK_VERSION_MAJOR) + "." + std::to_string(VRK_VERSION_MINOR) +
           "." + std::to_string(VRK_VERSION_RELEASE);
}

// Any HTTP status counts as arrived, errors such as 404 included; judging the status is left to
// the callers of Call.
struct TEsiClient::TAnswer {
    // False: no answer came; Error says why.
    bool Arrived = false;
    std::string Error;
    long Status = 0;
    std::string Body;

    static TAnswer Failure(std::string why) {
        TAnswer answer;
        answer.Error = std::move(why);
        return answer;
    }
};

// A null limit is replaced by a private one, so Call can use limit_ unchecked. A null cancel flag
// means the look-up cannot be cancelled.
TEsiClient::TEsiClient(TEsiSettings settings, std::shared_ptr<TEsiErrorLimit> limit,
                       std::shared_ptr<const TCancelFlag> cancel,
                       std::function<void(std::chrono::seconds)> onPause)
    : settings_(std::move(settings)),
      limit_(limit ? std::move(limit) : std::make_shared<TEsiErrorLimit>()),
      cancel_(std::move(cancel)), onPause_(std::move(onPause)) {}

bool TEsiClient::Sleep(std::chrono::milliseconds time) const {
    if (cancel_)
        return cancel_->Sleep(time);
    std::this_thread::sleep_for(time);
    return true;
}

TEsiClient::TAnswer TEsiClient::Call(const std::string& method, const std::string& path,
                                     const std::string& body) {
    // A 420 is waited out once; a second one in a row ends the look-up.
    for (int attempt = 0;; ++attempt) {
        // Told once a wait: a wake-up a moment early is not a new pause.
        bool told = false;
        // The pause is read again after each sleep, since another look-up may have lengthened it
        // meanwhile.
        for (auto left = limit_->PauseLeft(); left.count() > 0; left = limit_->PauseLeft()) {
            if (onPause_ && !std::exchange(told, true))
                onPause_(std::chrono::ceil<std::chrono::seconds>(left));
            if (!Sleep(left))
                return TAnswer::Failure(kCancelled);
        }
        if (Cancelled())
            return TAnswer::Failure(kCancelled);

        THttpRequest request;
        request.Method = method;
        request.Url = Base(settings_.Esi) + path;
        request.HeaderLines = {"Accept: application/json"};
        if (method == "POST")
            request.HeaderLines.push_back("Content-Type: application/json");
        request.Body = body;
        request.Proxy = settings_.Proxy;
        request.ProxyBypass = settings_.ProxyBypass;
        request.ProxyUser = settings_.ProxyUser;
        request.ProxyPassword = settings_.ProxyPassword;
        request.UserAgent = EsiUserAgent();
        request.ConnectTimeout = settings_.ConnectTimeout;
        request.StallTimeout = settings_.StallTimeout;
        request.MaxAnswerBytes = kMaxEsiAnswerBytes;
        THttpHooks hooks;
        // Gives the transfer the same cancel check that the waits use.
        hooks.Cancelled = [this] { return Cancelled(); };

        THttpResult result = PerformHttp(request, hooks);
        // Tested before the result, so a transfer that ended because of the cancel is reported as
        // cancelled and not as ESI being unreachable.
        if (Cancelled())
            return TAnswer::Failure(kCancelled);
        if (result.TooLarge)
            return TAnswer::Failure("ESI's answer is larger than " +
                                    std::to_string(kMaxEsiAnswerBytes) + " bytes");
        if (!result.Ok)
            return TAnswer::Failure("ESI cannot be reached: " + result.Error);
        // Must come before the retry below: for a 420 it sets the pause that the next round of the
        // loop waits out.
        limit_->Update(result.Status, result.Header("X-ESI-Error-Limit-Remain").value_or(""),
                       result.Header("X-ESI-Error-Limit-Reset").value_or(""));
        if (result.Status == 420 && attempt == 0)
            continue;
        TAnswer answer;
        answer.Arrived = true;
        answer.Status = result.Status;
        answer.Body = std::move(result.Body);
        return answer;
    }
}

// The ids must be in ascending order for the binary search at the end; splitting keeps that order.
// On failure, names added by earlier parts stay in the table.
bool TEsiClient::ResolveNames(const std::vector<std::uint64_t>& ids, TNameTable& names,
                              std::string& error) {
    if (ids.empty())
        return true;
    // 2500 ids are asked for as 1000, 1000 and 500; a failed part stops the ones after it.
    if (ids.size() > kMaxNamesPerCall) {
        const auto middle = ids.begin() + static_cast<std::ptrdiff_t>(kMaxNamesPerCall);
        return ResolveNames({ids.begin(), middle}, names, error) &&
               ResolveNames({middle, ids.end()}, names, error);
    }
    const TAnswer answer = Call("POST", "/latest/universe/names/", NamesBody(ids));
    if (!answer.Arrived) {
        error = answer.Error;
        return false;
    }
    if (answer.Status == 404) {
        // One id ESI cannot name fails the whole call, and every 404 spends the error budget:
        // halves are asked while it lasts, and what stays unnamed shows as its number.
        if (ids.size() == 1 || !limit_->CanSpendError())
            return true;
        // With one unknown id among 8, the lists of 8, 4, 2 and 1 that hold it get a 404, while
        // the other halves of 4, 2 and 1 are named: 7 calls, 4 of them errors. A list has at least
        // two ids here, so neither half is empty.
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
    // Names for ids that were not asked for are dropped.
    for (const TEsiName& name : *read)
        if (std::binary_search(ids.begin(), ids.end(), name.Id))
            names.Add(name.Id, name.Name);
    return true;
}

TKillLinkDetails TEsiClient::LookUp(const TKillLink& link, const TIdentity& identity) {
    // Checked first, so that no request goes out without an address.
    if (Base(settings_.Esi).empty())
        return FailedLookUp(link, "kill links are not looked up: the ESI address is empty");
    const TAnswer answer =
        Call("GET", "/latest/killmails/" + std::to_string(link.Id) + "/" + link.Hash + "/", {});
    if (!answer.Arrived)
        return FailedLookUp(link, answer.Error);
    // These two get a text of their own, as they concern the link itself; other statuses fall
    // through to the general message.
    if (answer.Status == 404 || answer.Status == 422)
        return FailedLookUp(link, "ESI knows no kill of this id and hash (" +
                                      StatusText(answer.Status, answer.Body) + ")");
    if (answer.Status != 200)
        return FailedLookUp(link, "ESI answered " + StatusText(answer.Status, answer.Body));
    std::string reason;
    const auto killmail = ReadKillmail(answer.Body, &reason);
    if (!killmail)
        return FailedLookUp(link, "ESI's killmail cannot be read: " + reason);
    // Keeps the details of a different kill from being shown under this link.
    if (killmail->KillmailId != link.Id)
        return FailedLookUp(link, "ESI answered with another kill, " +
                                      std::to_string(killmail->KillmailId));

    TNameTable names;
    // A names call that fails outright fails the whole look-up, although the killmail was read;
    // ids left unnamed after a 404 do not.
    if (!ResolveNames(IdsToResolve(*killmail), names, reason))
        return FailedLookUp(link, reason);
    return DescribeKill(link, *killmail, names, identity);
}

} // namespace vrk
