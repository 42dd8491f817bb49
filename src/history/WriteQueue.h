#pragma once

// Jobs run one after another, in the order they were handed over, on a thread of their own:
// the history's file writes, so that the window's thread does not wait for the disk.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vrk {

class TWriteQueue {
public:
    // std::system_error when the thread cannot be started.
    TWriteQueue();
    // The jobs handed over run first.
    ~TWriteQueue();
    TWriteQueue(const TWriteQueue&) = delete;
    TWriteQueue& operator=(const TWriteQueue&) = delete;

    // A job's error is its own to report: one that escapes is dropped.
    void Push(std::function<void()> job);
    // Returns once every job handed over has run. Not from a job.
    void Wait();

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    bool ending_ = false;
    std::thread thread_; // last: it starts once the rest is there
};

} // namespace vrk
