#pragma once

// The look-ups of a batch of kill links: a few at a time, in the order the links were added,
// so that the batch's posts find the details ready instead of waiting on ESI for each link.
// Driven on its owner's thread: the look-ups' ends arrive there. A few workers of its own do
// every look-up of the batch, however many links it has: a thread for each link would keep
// what the system gives a thread for every link until the batch is gone.

#include "links/LinkLookup.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace vrk {

class TLinkLookupQueue {
public:
    struct TCallbacks {
        // Link `index` (in the order of Add) has its details, or why there are none.
        std::function<void(std::size_t Index, const TKillLinkDetails& Details)> OnDone;
        // Look-ups wait for ESI's limits; told once for each pause.
        std::function<void(const TEsiWait& Wait)> OnPause;
    };
    // How many look-ups run at once: enough to hide ESI's answer time behind the posts,
    // few enough not to spend ESI's error budget in a burst.
    static constexpr std::size_t kParallel = 4;

    // limits: the program's (null: one of its own). post must hand calls to the owner's
    // thread: the results are kept there.
    TLinkLookupQueue(TIdentity identity, TEsiSettings settings, std::shared_ptr<TEsiLimits> limits,
                     TCallbacks callbacks, TLinkLookup::TPost post,
                     std::size_t parallel = kParallel);
    // Cancels what runs and waits for the workers, which give up at their next check.
    ~TLinkLookupQueue();
    TLinkLookupQueue(const TLinkLookupQueue&) = delete;
    TLinkLookupQueue& operator=(const TLinkLookupQueue&) = delete;

    // Queues a link, and starts a worker for it while fewer than `parallel` run; the index of
    // the link.
    std::size_t Add(const TKillLink& link);
    std::size_t Count() const { return items_.size(); }
    // The details of link `index` once its look-up has ended.
    const std::optional<TKillLinkDetails>& Details(std::size_t index) const;
    // Every look-up has ended.
    bool Finished() const { return done_ == items_.size(); }
    // The workers started so far; never more than `parallel`.
    std::size_t Workers() const { return workers_.size(); }

private:
    struct TShared;
    void Ended(std::size_t index, const TKillLinkDetails& details);
    void Paused(const TEsiWait& wait);

    const TCallbacks callbacks_;
    const std::size_t parallel_;
    const std::shared_ptr<TShared> shared_;
    // A deque: what OnDone is handed stays put when the handler adds links.
    std::deque<std::optional<TKillLinkDetails>> items_;
    std::size_t done_ = 0;
    std::uint64_t told_ = 0;
    std::vector<std::thread> workers_;
};

} // namespace vrk
