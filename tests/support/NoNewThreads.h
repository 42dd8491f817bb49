#pragma once

// Makes every thread this process starts from now on fail to start, as when the system's
// thread or memory limits are reached: new threads ask for a stack larger than any machine
// can map, and no thread waits to be given work again. Threads already running are not
// touched. Works for root too, whom the process limits would not stop.

#include "common/Parallel.h"

#include <pthread.h>
#include <thread>

namespace vrk::test {

class NoNewThreads {
public:
    NoNewThreads() {
        KeepIdleThreads(false);
        had_ = ::pthread_getattr_default_np(&old_) == 0;
        pthread_attr_t huge;
        ::pthread_attr_init(&huge);
        ::pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
        ::pthread_setattr_default_np(&huge);
        ::pthread_attr_destroy(&huge);
    }
    ~NoNewThreads() {
        if (had_) {
            ::pthread_setattr_default_np(&old_);
            ::pthread_attr_destroy(&old_);
        }
        KeepIdleThreads(true);
    }
    NoNewThreads(const NoNewThreads&) = delete;
    NoNewThreads& operator=(const NoNewThreads&) = delete;

    // False where the machine maps such a stack all the same; a test then cannot play the fault.
    static bool Effective() {
        try {
            std::thread([] {}).join();
            return false;
        } catch (...) {
            return true;
        }
    }

private:
    pthread_attr_t old_{};
    bool had_ = false;
};

} // namespace vrk::test
