#pragma once

// Runs a worker's callback on the user-interface thread and waits for it. When the window
// that owns the dispatcher is gone, pending and later calls are dropped and the worker is
// told so, which releases it at once instead of leaving it blocked.

#include <functional>
#include <memory>

namespace vrk {

class TUiDispatcher {
public:
    TUiDispatcher();
    ~TUiDispatcher();
    TUiDispatcher(const TUiDispatcher&) = delete;
    TUiDispatcher& operator=(const TUiDispatcher&) = delete;

    // Callable from any thread; true when the call ran. An error the call throws reaches
    // the caller.
    using TDispatch = std::function<bool(std::function<void()>)>;
    TDispatch Dispatcher() const;

    struct TGate;

private:
    std::shared_ptr<TGate> gate_;
};

} // namespace vrk
