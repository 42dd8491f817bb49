#pragma once

// A sign-in or a sign-out on a worker of its own, so that the window goes on while the
// browser is awaited or the SSO answers. Destroying the job cancels it and waits for it.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace vrk {

class TAccountJob {
public:
    // body runs on the worker, asking cancelled() now and then.
    explicit TAccountJob(std::function<void(const std::function<bool()>& cancelled)> body);
    ~TAccountJob();
    TAccountJob(const TAccountJob&) = delete;
    TAccountJob& operator=(const TAccountJob&) = delete;

    void Cancel() { cancelled_->store(true); }
    bool Cancelled() const { return cancelled_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
    std::thread thread_;
};

} // namespace vrk
