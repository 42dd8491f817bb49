#pragma once

// The look-ups of a batch of kill links: a few at a time, in the order the links were added,
// so that the batch's posts find the details ready instead of waiting on ESI for each link.
// Driven on its owner's thread: the look-ups' ends arrive there and start the next ones.

#include "links/LinkLookup.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vrk {

class TLinkLookupQueue {
public:
    struct TCallbacks {
        // Link `index` (in the order of Add) has its details, or why there are none.
        std::function<void(std::size_t Index, const TKillLinkDetails& Details)> OnDone;
        // Look-ups wait this long for ESI's error limit to reset.
        std::function<void(std::chrono::seconds Wait)> OnPause;
    };
    // How many look-ups run at once: enough to hide ESI's answer time behind the posts,
    // few enough not to spend ESI's error budget in a burst.
    static constexpr std::size_t kParallel = 4;

    TLinkLookupQueue(TIdentity identity, TEsiSettings settings,
                     std::shared_ptr<TEsiErrorLimit> limit, TCallbacks callbacks,
                     TLinkLookup::TPost post, std::size_t parallel = kParallel);
    // Cancels what runs and waits for the workers, which give up at their next check.
    ~TLinkLookupQueue();
    TLinkLookupQueue(const TLinkLookupQueue&) = delete;
    TLinkLookupQueue& operator=(const TLinkLookupQueue&) = delete;

    // Queues a link and starts look-ups as places are free; the index of the link.
    std::size_t Add(const TKillLink& link);
    std::size_t Count() const { return items_.size(); }
    // The details of link `index` once its look-up has ended.
    const std::optional<TKillLinkDetails>& Details(std::size_t index) const;
    // Every look-up has ended.
    bool Finished() const { return done_ == items_.size(); }

private:
    struct TItem {
        TKillLink Link;
        std::unique_ptr<TLinkLookup> Lookup;
        std::optional<TKillLinkDetails> Details;
    };
    void StartMore();
    void Ended(std::size_t index, const TKillLinkDetails& details);

    const TIdentity identity_;
    const TEsiSettings settings_;
    const std::shared_ptr<TEsiErrorLimit> limit_;
    const TCallbacks callbacks_;
    const TLinkLookup::TPost post_;
    const std::size_t parallel_;
    // A deque: what OnDone is handed stays put when the handler adds links.
    std::deque<TItem> items_;
    std::size_t next_ = 0;    // the first link not started yet
    std::size_t running_ = 0; // look-ups started and not ended
    std::size_t done_ = 0;
    // Look-ups that ended; their workers are waited for at the end, never in a callback.
    std::vector<std::unique_ptr<TLinkLookup>> ended_;
};

} // namespace vrk
