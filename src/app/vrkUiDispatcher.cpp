#include "app/vrkUiDispatcher.h"

#include <QCoreApplication>
#include <QThread>
#include <future>

namespace vrk {

TUiDispatcher::TUiDispatcher() : gate_(std::make_shared<TGate>()), context_(new QObject) {
    gate_->Context = context_.get();
}

TUiDispatcher::~TUiDispatcher() {
    {
        std::lock_guard lock(gate_->Mutex);
        gate_->Context = nullptr;
    }
    // Deleting the context discards the calls still queued to it; their promises break and
    // the waiting workers go on.
    context_.reset();
}

TUiDispatcher::TDispatch TUiDispatcher::Dispatcher() const {
    std::weak_ptr<TGate> weak = gate_;
    return [weak](std::function<void()> call) -> bool {
        auto gate = weak.lock();
        if (!gate)
            return false;
        std::future<void> done;
        {
            std::lock_guard lock(gate->Mutex);
            if (!gate->Context)
                return false;
            if (QThread::currentThread() == gate->Context->thread()) {
                call();
                return true;
            }
            auto promise = std::make_shared<std::promise<void>>();
            done = promise->get_future();
            QMetaObject::invokeMethod(
                gate->Context,
                [promise, call = std::move(call)]() {
                    try {
                        call();
                        promise->set_value();
                    } catch (...) {
                        promise->set_exception(std::current_exception());
                    }
                },
                Qt::QueuedConnection);
        }
        try {
            done.get();
            return true;
        } catch (const std::future_error&) {
            return false; // dropped with the window
        }
        // An error inside the callback itself reaches the worker as that error.
    };
}

} // namespace vrk
