/*
 * Runs one kill link's look-up on a thread of its own and hands the outcome back through
 * callbacks. The constructor fills the shared state before it starts the thread; the worker then
 * sends pauses and the final details through Deliver, which checks the cancel flag at the moment a
 * call runs. Worker and posted calls hold references to that state, so it outlives the object when
 * they do.
 */
#include "links/LinkLookup.h"

#include <atomic>

namespace vrk {

// What the worker and the calls it hands over keep alive, whoever ends first.
struct TLinkLookup::TShared {
    std::shared_ptr<TCancelFlag> Cancel = std::make_shared<TCancelFlag>();
    TCallbacks Callbacks;
    TPost Post;
    std::atomic<bool> Ended{false};

    // On the owner's thread, or on the worker without a post.
    void Deliver(std::function<void()> call) {
        auto guarded = [cancel = Cancel, call = std::move(call)] {
            if (!cancel->Cancelled())
                call();
        };
        if (Post)
            Post(std::move(guarded));
        else
            guarded();
    }
};

TLinkLookup::TLinkLookup(TKillLink link, TIdentity identity, TEsiSettings settings,
                         std::shared_ptr<TEsiLimits> limits, TCallbacks callbacks, TPost post)
    : link_(std::move(link)), shared_(std::make_shared<TShared>()) {
    shared_->Callbacks = std::move(callbacks);
    shared_->Post = std::move(post);
    worker_ = std::thread([shared = shared_, link = link_, identity = std::move(identity),
                           settings = std::move(settings), limits = std::move(limits)] {
        TEsiClient client(settings, limits, shared->Cancel, [shared](const TEsiWait& wait) {
            if (shared->Callbacks.OnPause)
                shared->Deliver([shared, wait] { shared->Callbacks.OnPause(wait); });
        });
        TKillLinkDetails details = client.LookUp(link, identity);
        if (shared->Callbacks.OnDone)
            shared->Deliver(
                [shared, details = std::move(details)] { shared->Callbacks.OnDone(details); });
        // Set once OnDone has been handed over or, without a post, has returned: true does not
        // mean that a posted OnDone has run.
        shared->Ended = true;
    });
}

TLinkLookup::~TLinkLookup() {
    Cancel();
    if (worker_.joinable())
        worker_.join();
}

bool TLinkLookup::Ended() const {
    return shared_->Ended;
}

void TLinkLookup::Cancel() {
    shared_->Cancel->Cancel();
}

} // namespace vrk
