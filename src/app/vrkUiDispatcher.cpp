#include "app/vrkUiDispatcher.h"

#include <QObject>
#include <QThread>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <optional>

namespace vrk {

namespace {

struct TPendingCall {
    std::function<void()> Call;
    std::optional<std::promise<void>> Done; // none for a posted call: nobody waits
};

// A round of calls stops after this long even when more were queued before it began, so that
// timers, input and painting get their turn while a thousand workers report at once.
constexpr auto kRoundTime = std::chrono::milliseconds(8);

} // namespace

// The calls waiting for the user-interface thread. They travel through this queue under its
// own lock rather than inside Qt's event: the lock orders the worker's data before the call
// for every reader, sanitizers included; Qt's event only says "look at the queue".
struct TUiDispatcher::TGate {
    std::mutex Mutex;
    std::deque<TPendingCall> Queue;
    QObject* Context = nullptr; // on the user-interface thread; null once the window is gone
    bool WakePending = false;   // a wake-up is queued to Context and has not begun its round

    // Under Mutex, with a Context. One wake-up at a time: the round it starts takes whatever
    // is queued by then.
    void Wake() {
        if (WakePending)
            return;
        WakePending = true;
        QMetaObject::invokeMethod(Context, "Drain", Qt::QueuedConnection);
    }

    // Runs the calls that were queued when the round began, front first, for at most
    // kRoundTime. Calls queued meanwhile, and any left over, wait for the next wake-up, which
    // Qt delivers only after the event loop has looked at everything else.
    void Drain() {
        size_t left = 0;
        {
            std::lock_guard lock(Mutex);
            WakePending = false;
            left = Queue.size();
        }
        const auto end = std::chrono::steady_clock::now() + kRoundTime;
        for (;;) {
            TPendingCall pending;
            {
                std::lock_guard lock(Mutex);
                if (Queue.empty() || !Context)
                    return;
                if (left == 0 || std::chrono::steady_clock::now() >= end) {
                    Wake();
                    return;
                }
                // Taken one at a time, not as a batch: a call that runs a nested event loop
                // must not see later calls overtake earlier ones.
                pending = std::move(Queue.front());
                Queue.pop_front();
                --left;
            }
            Run(pending);
        }
    }

    static void Run(TPendingCall& pending) {
        try {
            pending.Call();
            if (pending.Done)
                pending.Done->set_value();
        } catch (...) {
            if (pending.Done)
                pending.Done->set_exception(std::current_exception());
        }
    }

    // From any thread. Nothing when the call was dropped with the window; otherwise, with
    // `wait`, the future of a call handed over (invalid when the call already ran here).
    static std::optional<std::future<void>> Submit(const std::weak_ptr<TGate>& weak,
                                                   std::function<void()>& call, bool wait) {
        const auto gate = weak.lock();
        if (!gate)
            return std::nullopt;
        std::unique_lock lock(gate->Mutex);
        if (!gate->Context)
            return std::nullopt;
        if (QThread::currentThread() == gate->Context->thread()) {
            lock.unlock();
            call();
            return std::future<void>();
        }
        TPendingCall pending{std::move(call), std::nullopt};
        std::future<void> done;
        if (wait)
            done = pending.Done.emplace().get_future();
        gate->Queue.push_back(std::move(pending));
        gate->Wake();
        return done;
    }
};

namespace {

// The wake-up is a queued call by name, so that Qt alone allocates and reads the event that
// carries it. The gate is held for the round: a call may destroy the dispatcher.
class TDispatchContext : public QObject {
    Q_OBJECT
public:
    explicit TDispatchContext(std::weak_ptr<TUiDispatcher::TGate> gate) : gate_(std::move(gate)) {}

public slots:
    void Drain() {
        if (const auto gate = gate_.lock())
            gate->Drain();
    }

private:
    std::weak_ptr<TUiDispatcher::TGate> gate_;
};

} // namespace

TUiDispatcher::TUiDispatcher() : gate_(std::make_shared<TGate>()) {
    gate_->Context = new TDispatchContext(gate_);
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
    return [weak = std::weak_ptr<TGate>(gate_)](std::function<void()> call) -> bool {
        auto done = TGate::Submit(weak, call, true);
        if (!done)
            return false;
        if (!done->valid())
            return true; // ran here
        try {
            done->get();
            return true;
        } catch (const std::future_error&) {
            return false; // dropped with the window
        }
    };
}

TUiDispatcher::TDispatch TUiDispatcher::Poster() const {
    return [weak = std::weak_ptr<TGate>(gate_)](std::function<void()> call) -> bool {
        return TGate::Submit(weak, call, false).has_value();
    };
}

} // namespace vrk

#include "vrkUiDispatcher.moc"
