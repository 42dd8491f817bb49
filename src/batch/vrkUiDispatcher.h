#pragma once

// Runs a worker's callback on the user-interface thread, waiting for it or not. When the
// window that owns the dispatcher is gone, pending and later calls are dropped and the worker
// is told so, which releases a waiting worker at once instead of leaving it blocked.

#include <functional>
#include <memory>

namespace vrk {

class TUiDispatcher {
public:
    TUiDispatcher();
    ~TUiDispatcher();
    TUiDispatcher(const TUiDispatcher&) = delete;
    TUiDispatcher& operator=(const TUiDispatcher&) = delete;

    using TDispatch = std::function<bool(std::function<void()>)>;
    // Callable from any thread; waits for the call and is true when it ran. An error the call
    // throws reaches the caller.
    TDispatch Dispatcher() const;
    // Callable from any thread; queues the call and returns at once, true when it was queued
    // (it runs unless the window goes first). The calls of one thread, posted or dispatched,
    // run in the order they were made. A posted call's error has nobody to reach and is
    // dropped. On the user-interface thread both run the call at once, errors and all.
    TDispatch Poster() const;

    struct TGate;

private:
    std::shared_ptr<TGate> gate_;
};

} // namespace vrk
