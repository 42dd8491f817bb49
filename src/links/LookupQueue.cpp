/*
 * Keeps a limited number of look-ups running over a growing list of links. Add and each ended
 * look-up call StartMore, which fills the free places; Ended stores the result, frees the place
 * and tells the owner. The counters have no lock, so all of this relies on running on one thread.
 */
#include "links/LookupQueue.h"

#include <system_error>

namespace vrk {

// A null limit is replaced here, so that the look-ups share one instead of each having its own.
// With parallel at 0 nothing would ever start, hence at least 1.
TLinkLookupQueue::TLinkLookupQueue(TIdentity identity, TEsiSettings settings,
                                   std::shared_ptr<TEsiErrorLimit> limit, TCallbacks callbacks,
                                   TLinkLookup::TPost post, std::size_t parallel)
    : identity_(std::move(identity)), settings_(std::move(settings)),
      limit_(limit ? std::move(limit) : std::make_shared<TEsiErrorLimit>()),
      callbacks_(std::move(callbacks)), post_(std::move(post)),
      parallel_(parallel > 0 ? parallel : 1) {}

TLinkLookupQueue::~TLinkLookupQueue() {
    // All are cancelled before the members' destructors join the first worker, so the waits
    // overlap.
    for (TItem& item : items_)
        if (item.Lookup)
            item.Lookup->Cancel();
    for (auto& lookup : ended_)
        lookup->Cancel();
}

std::size_t TLinkLookupQueue::Add(const TKillLink& link) {
    items_.push_back({link, nullptr, std::nullopt});
    StartMore();
    return items_.size() - 1;
}

const std::optional<TKillLinkDetails>& TLinkLookupQueue::Details(std::size_t index) const {
    return items_.at(index).Details;
}

void TLinkLookupQueue::StartMore() {
    while (running_ < parallel_ && next_ < items_.size()) {
        const std::size_t index = next_++;
        TItem& item = items_[index];
        TLinkLookup::TCallbacks callbacks;
        callbacks.OnDone = [this, index](const TKillLinkDetails& d) { Ended(index, d); };
        callbacks.OnPause = callbacks_.OnPause;
        // Counted before the start, because a failed start goes through Ended, which counts it
        // down again.
        ++running_;
        try {
            item.Lookup = std::make_unique<TLinkLookup>(item.Link, identity_, settings_, limit_,
                                                        std::move(callbacks), post_);
        } catch (const std::system_error& e) {
            Ended(index, FailedLookUp(item.Link, e.what()));
        }
    }
}

void TLinkLookupQueue::Ended(std::size_t index, const TKillLinkDetails& details) {
    TItem& item = items_[index];
    // A second end would count running_ down twice.
    if (item.Details)
        return;
    item.Details = details;
    // Moved, not destroyed: destroying it would join its worker here.
    if (item.Lookup)
        ended_.push_back(std::move(item.Lookup));
    --running_;
    ++done_;
    // The next look-ups start before the owner hears of this one, so that they run while it
    // posts.
    StartMore();
    if (callbacks_.OnDone)
        callbacks_.OnDone(index, *item.Details);
}

} // namespace vrk
