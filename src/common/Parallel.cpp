#include "common/Parallel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vrk {
namespace {

constexpr auto kIdleTime = std::chrono::seconds(10);
// A thousand boards leave a thousand threads; most of them end at once.
constexpr size_t kMostIdle = 64;

// Never destroyed: detached threads may still use it while the process runs its exit
// handlers.
struct TIdleThreads {
    std::mutex Mutex;
    std::condition_variable Wake;
    std::condition_variable Left;
    std::deque<std::function<void()>> Handed; // given to waiting threads, not yet taken
    size_t Idle = 0;                          // never fewer than the work handed over
    bool Keep = true;
};
TIdleThreads& IdleThreads() {
    static auto* idle = new TIdleThreads;
    return *idle;
}

void WorkLoop(std::function<void()> work) {
    TIdleThreads& idle = IdleThreads();
    for (;;) {
        work();
        work = nullptr; // what the work holds goes before the wait
        std::unique_lock lock(idle.Mutex);
        if (!idle.Keep || idle.Idle >= kMostIdle)
            return;
        ++idle.Idle;
        idle.Wake.wait_for(lock, kIdleTime, [&] { return !idle.Handed.empty() || !idle.Keep; });
        --idle.Idle;
        idle.Left.notify_all();
        // Work handed over is taken even by a thread sent away: it may be the last one.
        if (idle.Handed.empty())
            return;
        work = std::move(idle.Handed.front());
        idle.Handed.pop_front();
    }
}

} // namespace

size_t PartCount(size_t count, size_t minPerPart) {
    const size_t processors = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<size_t>(count / std::max<size_t>(minPerPart, 1), 1,
                              std::min<size_t>(processors, 8));
}

void RunParts(size_t count, size_t parts,
              const std::function<void(size_t part, size_t begin, size_t end)>& work) {
    parts = std::max<size_t>(parts, 1);
    const size_t step = (count + parts - 1) / parts;
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto run = [&](size_t part) {
        try {
            const size_t begin = std::min(part * step, count);
            work(part, begin, std::min(begin + step, count));
        } catch (...) {
            const std::lock_guard lock(failureMutex);
            failure = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> threads;
        size_t part = 1;
        for (; part < parts; ++part) {
            try {
                threads.emplace_back(run, part);
            } catch (const std::system_error&) {
                break;
            }
        }
        run(0);
        for (; part < parts; ++part)
            run(part);
    }
    if (failure)
        std::rethrow_exception(failure);
}

void RunDetached(std::function<void()> work) {
    TIdleThreads& idle = IdleThreads();
    {
        const std::lock_guard lock(idle.Mutex);
        // Each work handed over has a waiting thread of its own.
        if (idle.Keep && idle.Idle > idle.Handed.size()) {
            idle.Handed.push_back(std::move(work));
            idle.Wake.notify_one();
            return;
        }
    }
    std::thread(WorkLoop, std::move(work)).detach();
}

void KeepIdleThreads(bool keep) {
    TIdleThreads& idle = IdleThreads();
    std::unique_lock lock(idle.Mutex);
    idle.Keep = keep;
    if (keep)
        return;
    idle.Wake.notify_all();
    idle.Left.wait(lock, [&] { return idle.Idle == 0; });
}

} // namespace vrk
