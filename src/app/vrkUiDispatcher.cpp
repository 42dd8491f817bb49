#include "app/vrkUiDispatcher.h"

#include <QObject>
#include <QThread>
#include <deque>
#include <future>
#include <mutex>

namespace vrk {

namespace {

struct TPendingCall {
    std::function<void()> Call;
    std::promise<void> Done;
};

} // namespace

// The calls waiting for the user-interface thread. They travel through this queue under its
// own lock rather than inside Qt's event: the lock orders the worker's data before the call
// for every reader, sanitizers included; Qt's event only says "look at the queue".
struct TUiDispatcher::TGate {
    std::mutex Mutex;
    std::deque<TPendingCall> Queue;
    QObject* Context = nullptr; // on the user-interface thread; null once the window is gone

    void Drain() {
        for (;;) {
            TPendingCall pending;
            {
                std::lock_guard lock(Mutex);
                if (Queue.empty())
                    return;
                pending = std::move(Queue.front());
                Queue.pop_front();
            }
            try {
                pending.Call();
                pending.Done.set_value();
            } catch (...) {
                pending.Done.set_exception(std::current_exception());
            }
        }
    }
};

namespace {

// The wake-up is a queued call by name, so that Qt alone allocates and reads the event that
// carries it.
class TDispatchContext : public QObject {
    Q_OBJECT
public:
    explicit TDispatchContext(TUiDispatcher::TGate& gate) : gate_(gate) {}

public slots:
    void Drain() { gate_.Drain(); }

private:
    TUiDispatcher::TGate& gate_;
};

} // namespace

TUiDispatcher::TUiDispatcher() : gate_(std::make_shared<TGate>()) {
    gate_->Context = new TDispatchContext(*gate_);
}

TUiDispatcher::~TUiDispatcher() {
    QObject* context = nullptr;
    std::deque<TPendingCall> dropped;
    {
        std::lock_guard lock(gate_->Mutex);
        context = gate_->Context;
        gate_->Context = nullptr;
        dropped.swap(gate_->Queue);
    }
    // The promises of the dropped calls break here, which releases their waiting workers;
    // deleting the context discards the wake-ups still queued to it.
    dropped.clear();
    delete context;
}

TUiDispatcher::TDispatch TUiDispatcher::Dispatcher() const {
    std::weak_ptr<TGate> weak = gate_;
    return [weak](std::function<void()> call) -> bool {
        const auto gate = weak.lock();
        if (!gate)
            return false;
        std::future<void> done;
        {
            std::unique_lock lock(gate->Mutex);
            if (!gate->Context)
                return false;
            if (QThread::currentThread() == gate->Context->thread()) {
                lock.unlock();
                call();
                return true;
            }
            TPendingCall pending{std::move(call), {}};
            done = pending.Done.get_future();
            gate->Queue.push_back(std::move(pending));
            QMetaObject::invokeMethod(gate->Context, "Drain", Qt::QueuedConnection);
        }
        try {
            done.get();
            return true;
        } catch (const std::future_error&) {
            return false; // dropped with the window
        }
    };
}

} // namespace vrk

#include "vrkUiDispatcher.moc"
