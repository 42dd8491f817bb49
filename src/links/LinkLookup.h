#pragma once

// One kill link looked up on a worker of its own, so that the window stays live however slow
// ESI is. The owner (the main window) starts it, may cancel it, and hears of its end through
// a callback that runs on the owner's thread.

#include "links/EsiClient.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace vrk {

class TLinkLookup {
public:
    // Hands a call over to the owner's thread and returns at once; the call runs later. The
    // window posts it to its event loop. Empty: callbacks run on the worker itself.
    using TPost = std::function<void(std::function<void()> Call)>;

    struct TCallbacks {
        // The details, or why there are none (Success false).
        std::function<void(const TKillLinkDetails& Details)> OnDone;
        // The look-up waits for ESI's limits; told once for each pause.
        std::function<void(const TEsiWait& Wait)> OnPause;
    };

    // Starts at once. limits: the program's (null: one of its own). Throws std::system_error
    // when the system cannot start a thread.
    TLinkLookup(TKillLink link, TIdentity identity, TEsiSettings settings,
                std::shared_ptr<TEsiLimits> limits, TCallbacks callbacks, TPost post);
    // Cancels and waits for the worker, which gives up at its next progress check.
    ~TLinkLookup();
    TLinkLookup(const TLinkLookup&) = delete;
    TLinkLookup& operator=(const TLinkLookup&) = delete;

    // Called on the owner's thread: no callback runs after it, even one already handed over.
    void Cancel();
    const TKillLink& Link() const { return link_; }
    // The worker has done its work: the destructor waits for it no more than a moment.
    bool Ended() const;

private:
    struct TShared;
    TKillLink link_;
    std::shared_ptr<TShared> shared_;
    std::thread worker_;
};

} // namespace vrk
