/*
 * Runs one request at a time on a worker thread and hands its result back through post_, where a
 * generation number tells whether it is still wanted.
 */
#include "kbconfig/vrkBoardProbe.h"

#include <exception>

namespace vrk {

TBoardProbe::TBoardProbe(TPost post) : post_(std::move(post)) {}

TBoardProbe::~TBoardProbe() {
    Cancel();
    wanted_->Alive = false;
    Join();
}

void TBoardProbe::Cancel() {
    ++wanted_->Generation;
    if (cancelled_)
        *cancelled_ = true;
}

void TBoardProbe::Join() {
    if (thread_.joinable())
        thread_.join();
}

void TBoardProbe::Start(THttpRequest request, std::function<void(const THttpResult&)> done) {
    Cancel();
    // Assigning to a std::thread that is still joinable would terminate the program.
    Join();
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    thread_ =
        std::thread([post = post_, request = std::move(request), done = std::move(done),
                     generation = wanted_->Generation, wanted = wanted_, cancelled = cancelled_] {
            THttpHooks hooks;
            hooks.Cancelled = [cancelled] { return cancelled->load(); };
            THttpResult result;
            try {
                result = PerformHttp(request, hooks);
            } catch (const std::exception& e) {
                // An exception leaving the thread would terminate the program too.
                result.Error = e.what();
            }
            EndHttpThread();
            post([done, generation, wanted, result = std::move(result)] {
                // The shared wanted outlives the probe. A second Start raises Generation from 1 to
                // 2, so a late result carrying 1 is dropped.
                if (wanted->Alive && wanted->Generation == generation)
                    done(result);
            });
        });
}

} // namespace vrk
