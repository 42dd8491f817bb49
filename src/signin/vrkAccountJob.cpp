/*
 * Runs the given body on one thread, lends it a shared flag to poll for cancellation, and joins
 * that thread on destruction.
 */
#include "signin/vrkAccountJob.h"

#include "platform/HttpTransfer.h"

namespace vrk {

TAccountJob::TAccountJob(std::function<void(const std::function<bool()>& cancelled)> body) {
    thread_ = std::thread([body = std::move(body), cancelled = cancelled_] {
        body([cancelled] { return cancelled->load(); });
        EndHttpThread();
    });
}

TAccountJob::~TAccountJob() {
    Cancel();
    if (thread_.joinable())
        thread_.join();
}

} // namespace vrk
