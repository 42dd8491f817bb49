#include "app/vrkUiDispatcher.h"

#include <QObject>
#include <QThread>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace vrk {

namespace {

// How a waited-for call ended, for the worker. An error travels as its text and is thrown
// anew on the worker: an exception object shared by two threads is freed by whichever drops it
// last, in the C++ runtime where no sanitizer sees the order.
struct TOutcome {
    enum { Ran, Failed, Dropped } How = Ran;
    std::string Error;
};

struct TPendingCall {
    std::function<void()> Call;
    std::optional<std::promise<TOutcome>> Done; // none for a posted call: nobody waits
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
        TOutcome outcome;
        try {
            pending.Call();
        } catch (const std::exception& e) {
            outcome = {TOutcome::Failed, e.what()};
        } catch (...) {
            outcome = {TOutcome::Failed, "unknown error"};
        }
        if (pending.Done)
            pending.Done->set_value(std::move(outcome));
    }

    // From any thread. Nothing when the call was dropped with the window; otherwise, with
    // `wait`, the future of a call handed over (invalid when the call already ran here).
    static std::optional<std::future<TOutcome>> Submit(const std::weak_ptr<TGate>& weak,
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
            return std::future<TOutcome>();
        }
        TPendingCall pending{std::move(call), std::nullopt};
        std::future<TOutcome> done;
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
    // The dropped calls' workers are released here; deleting the context discards the
    // wake-ups still queued to it.
    for (TPendingCall& pending : dropped)
        if (pending.Done)
            pending.Done->set_value({TOutcome::Dropped, {}});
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
        TOutcome outcome;
        try {
            outcome = done->get();
        } catch (const std::future_error&) {
            return false; // a call lost with its queue
        }
        if (outcome.How == TOutcome::Failed)
            throw std::runtime_error(outcome.Error);
        return outcome.How == TOutcome::Ran;
    };
}

TUiDispatcher::TDispatch TUiDispatcher::Poster() const {
    return [weak = std::weak_ptr<TGate>(gate_)](std::function<void()> call) -> bool {
        return TGate::Submit(weak, call, false).has_value();
    };
}

} // namespace vrk

#include "vrkUiDispatcher.moc"
