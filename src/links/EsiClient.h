#pragma once

// Looks kill links up on ESI: the killmail, then the names the decision and the summary need.
// Blocking; runs on a worker (TLinkLookup), never on the user-interface thread.

#include "links/KillDetails.h"
#include "links/KillLink.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vrk {

// ESI's error budget as its answers tell it, shared by every look-up of a run (a batch looks
// several links up at once). Few errors left or a 420 pause every look-up until the reset.
class TEsiErrorLimit {
public:
    // Below this many errors left the look-ups wait for the reset.
    static constexpr int kFewErrorsLeft = 10;
    // A reset ESI names longer than this is taken as this: a broken header must not stop the
    // look-ups for days.
    static constexpr std::chrono::seconds kLongestPause{300};
    // 420 without a reset.
    static constexpr std::chrono::seconds kDefaultPause{60};

    // The X-ESI-Error-Limit-Remain and -Reset values of an answer (empty when it had none).
    void Update(long status, const std::string& remain, const std::string& reset);
    // How long look-ups must still wait; zero when they may go on.
    std::chrono::milliseconds PauseLeft() const;
    // An error may be spent on purpose (splitting a names call that failed): some remain
    // beyond the few that make the look-ups pause.
    bool CanSpendError() const;
    // The last count ESI gave; -1 before any.
    int Remain() const;

private:
    mutable std::mutex mutex_;
    int remain_ = -1;
    std::chrono::steady_clock::time_point pauseUntil_{};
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
    // Zero: the process-wide values posts use.
    std::chrono::milliseconds ConnectTimeout{0};
    std::chrono::seconds StallTimeout{0};
};

// "Vorkal/<major>.<minor>.<release>", as every look-up names itself.
std::string EsiUserAgent();

class TEsiClient {
public:
    // At most this many ids go into one names call.
    static constexpr std::size_t kMaxNamesPerCall = 1000;

    // onPause is told (on the calling thread) each time a look-up waits for the error limit.
    TEsiClient(TEsiSettings settings, std::shared_ptr<TEsiErrorLimit> limit,
               std::shared_ptr<const TCancelFlag> cancel = nullptr,
               std::function<void(std::chrono::seconds)> onPause = {});

    // Never throws for what the network or ESI do: a failed look-up says why in Error.
    TKillLinkDetails LookUp(const TKillLink& link, const TIdentity& identity);

private:
    struct TAnswer;
    TAnswer Call(const std::string& method, const std::string& path, const std::string& body);
    bool ResolveNames(const std::vector<std::uint64_t>& ids, TNameTable& names, std::string& error);
    bool Cancelled() const { return cancel_ && cancel_->Cancelled(); }
    // False when cancelled meanwhile.
    bool Sleep(std::chrono::milliseconds time) const;

    TEsiSettings settings_;
    std::shared_ptr<TEsiErrorLimit> limit_;
    std::shared_ptr<const TCancelFlag> cancel_;
    std::function<void(std::chrono::seconds)> onPause_;
};

} // namespace vrk
