/*
 * Looks up a batch of kill links with a small pool of threads that take links in order from one
 * shared list. Add reserves the result's slot, queues the link and starts a worker when too few
 * are idle; each worker loops over wait, look-up and Deliver. Results, callbacks and the thread
 * list are used on the owner's thread, while Waiting, Idle and Stopping are guarded by the mutex.
 */
#include "links/LookupQueue.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

namespace vrk {

// What the workers and the calls they hand over share with the queue, whoever ends first.
struct TLinkLookupQueue::TShared {
    TIdentity Identity;
    TEsiSettings Settings;
    std::shared_ptr<TEsiLimits> Limits;
    TLinkLookup::TPost Post;
    std::shared_ptr<TCancelFlag> Cancel = std::make_shared<TCancelFlag>();

    std::mutex Mutex;
    std::condition_variable Changed;
    // Links not taken by a worker yet, with their index.
    std::deque<std::pair<std::size_t, TKillLink>> Waiting;
    // Workers waiting for a link.
    std::size_t Idle = 0;
    bool Stopping = false;

    // Runs the call on the owner's thread unless the queue is gone by then.
    void Deliver(std::function<void()> call) {
        Post([cancel = Cancel, call = std::move(call)] {
            if (!cancel->Cancelled())
                call();
        });
    }
};

TLinkLookupQueue::TLinkLookupQueue(TIdentity identity, TEsiSettings settings,
                                   std::shared_ptr<TEsiLimits> limits, TCallbacks callbacks,
                                   TLinkLookup::TPost post, std::size_t parallel)
    : callbacks_(std::move(callbacks)), parallel_(parallel > 0 ? parallel : 1),
      shared_(std::make_shared<TShared>()) {
    shared_->Identity = std::move(identity);
    shared_->Settings = std::move(settings);
    shared_->Limits = limits ? std::move(limits) : std::make_shared<TEsiLimits>();
    shared_->Post = std::move(post);
}

TLinkLookupQueue::~TLinkLookupQueue() {
    // The flag goes first, so that calls already posted do nothing once the queue is gone;
    // Stopping then ends the workers that wait for links. Links still in Waiting are dropped
    // without an OnDone.
    shared_->Cancel->Cancel();
    {
        std::lock_guard lock(shared_->Mutex);
        // Set under the mutex: a worker between its check of the condition and its sleep would
        // otherwise miss the wake-up, and join would hang.
        shared_->Stopping = true;
    }
    shared_->Changed.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

std::size_t TLinkLookupQueue::Add(const TKillLink& link) {
    const std::size_t index = items_.size();
    items_.emplace_back();
    bool needWorker = false;
    {
        std::lock_guard lock(shared_->Mutex);
        shared_->Waiting.emplace_back(index, link);
        // Idle still counts a worker that was notified but has not woken, so it is compared with
        // the whole list and not with zero: one idle worker and two waiting links give 1 < 2, and
        // a second worker starts.
        needWorker = shared_->Idle < shared_->Waiting.size() && workers_.size() < parallel_;
    }
    if (!needWorker) {
        shared_->Changed.notify_one();
        return index;
    }
    try {
        workers_.emplace_back([this, shared = shared_] {
            TEsiClient client(shared->Settings, shared->Limits, shared->Cancel,
                              [this, shared](const TEsiWait& wait) {
                                  shared->Deliver([this, wait] { Paused(wait); });
                              });
            std::unique_lock lock(shared->Mutex);
            for (;;) {
                ++shared->Idle;
                shared->Changed.wait(lock,
                                     [&] { return shared->Stopping || !shared->Waiting.empty(); });
                --shared->Idle;
                if (shared->Stopping)
                    return;
                auto [next, nextLink] = std::move(shared->Waiting.front());
                shared->Waiting.pop_front();
                // The mutex is free during the look-up, so other workers can take links and Add
                // does not wait for ESI.
                lock.unlock();
                TKillLinkDetails details = client.LookUp(nextLink, shared->Identity);
                // clang before 16 cannot capture a structured binding (the fuzz builds).
                shared->Deliver(
                    [this, index = next, details = std::move(details)] { Ended(index, details); });
                lock.lock();
            }
        });
    } catch (const std::system_error& e) {
        // The workers there are take the link in turn; with none, nobody ever will.
        if (!workers_.empty()) {
            shared_->Changed.notify_one();
            return index;
        }
        std::deque<std::pair<std::size_t, TKillLink>> orphans;
        {
            std::lock_guard lock(shared_->Mutex);
            orphans.swap(shared_->Waiting);
        }
        // These ends are reported directly and not through the post, so OnDone can run before Add
        // has returned the index.
        for (const auto& [orphan, orphanLink] : orphans)
            Ended(orphan, FailedLookUp(orphanLink, e.what()));
    }
    return index;
}

const std::optional<TKillLinkDetails>& TLinkLookupQueue::Details(std::size_t index) const {
    return items_.at(index);
}

void TLinkLookupQueue::Ended(std::size_t index, const TKillLinkDetails& details) {
    std::optional<TKillLinkDetails>& item = items_[index];
    // A link counts once in done_, which Finished compares with the number of links.
    if (item)
        return;
    item = details;
    ++done_;
    if (callbacks_.OnDone)
        callbacks_.OnDone(index, *item);
}

void TLinkLookupQueue::Paused(const TEsiWait& wait) {
    // The workers waiting on one pause tell it once between them.
    if (std::exchange(told_, wait.Pause) == wait.Pause)
        return;
    if (callbacks_.OnPause)
        callbacks_.OnPause(wait);
}

} // namespace vrk
