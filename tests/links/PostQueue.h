#pragma once

// Calls a look-up hands over to its owner, run when the test says so, as the window's event
// loop would run them.

#include "links/LinkLookup.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace vrk::test {

class PostQueue {
public:
    TLinkLookup::TPost Poster() {
        return [this](std::function<void()> call) {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
            changed_.notify_all();
        };
    }
    bool WaitPending(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return !calls_.empty(); });
    }
    // Waits for a call and runs it here; false when none came in time.
    bool RunOne(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [this] { return !calls_.empty(); }))
            return false;
        auto call = std::move(calls_.front());
        calls_.pop_front();
        lock.unlock();
        call();
        return true;
    }
    // Runs calls until the condition holds; false when none came in time.
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        while (!done())
            if (!RunOne(timeout))
                return false;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> calls_;
};

} // namespace vrk::test
