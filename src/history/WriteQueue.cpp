/*
 * Runs pushed jobs one after another, in order, on a single thread that sleeps while there are
 * none.
 */
#include "history/WriteQueue.h"

namespace vrk {

TWriteQueue::TWriteQueue() : thread_([this] { Run(); }) {}

TWriteQueue::~TWriteQueue() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    work_.notify_one();
    thread_.join();
}

void TWriteQueue::Push(std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    // Outside the lock: the thread woken need not wait for it.
    work_.notify_one();
}

void TWriteQueue::Wait() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void TWriteQueue::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return !jobs_.empty() || ending_; });
        // Reached only when ending, so jobs still queued at destruction are run first.
        if (jobs_.empty())
            return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        try {
            job();
        } catch (...) {
        }
        // Destroys what the job captured before busy_ falls, so that it is gone when Wait returns.
        job = nullptr;
        lock.lock();
        busy_ = false;
        if (jobs_.empty())
            idle_.notify_all();
    }
}

} // namespace vrk
