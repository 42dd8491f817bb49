#include "batch/vrkUiDispatcher.h"

#include <QAbstractEventDispatcher>
#include <QObject>
#include <QThread>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vrk {

namespace {

// How a waited-for call ended, for the worker. An error travels as its text and is thrown
// anew on the worker: an exception object shared by two threads is freed by whichever drops it
// last, in the C++ runtime where no sanitizer sees the order.
struct TOutcome {
    enum { Ran, Failed, Dropped } How = Ran;
    std::string Error;
};

// A worker waiting for its call. Waking a thread costs the waker a system call and the
// scheduler's work, so the user-interface thread wakes one waiter per round and every waiter
// woken wakes the next two of the round: a tree, so the last of a long round is not woken
// after all the others in turn.
struct TWaiter {
    std::atomic<int> Released = 0;
    TOutcome Outcome; // the user-interface thread's until released
    // Set before this waiter is released; its worker releases them.
    std::array<std::shared_ptr<TWaiter>, 2> Next;

    void Release() {
        Released.store(1, std::memory_order_release);
        Released.notify_one();
    }

    TOutcome Wait() {
        Released.wait(0, std::memory_order_acquire);
        for (std::shared_ptr<TWaiter>& next : Next)
            if (next) {
                next->Release();
                next.reset();
            }
        return std::move(Outcome);
    }
};

struct TPendingCall {
    std::function<void()> Call;
    std::shared_ptr<TWaiter> Done; // none for a posted call: nobody waits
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
    // The user-interface thread's alone: waiters whose calls have ended, to be released at the
    // end of the round, or when a call's own event loop is about to wait.
    std::vector<std::shared_ptr<TWaiter>> Ended;

    ~TGate() {
        for (TPendingCall& pending : Queue)
            End(pending, {TOutcome::Dropped, {}});
        ReleaseEnded();
    }

    // Under Mutex, with a Context. One wake-up at a time: the round it starts takes whatever
    // is queued by then.
    void Wake() {
        if (WakePending)
            return;
        WakePending = true;
        QMetaObject::invokeMethod(Context, "Drain", Qt::QueuedConnection);
    }

    // A round of calls, then their workers are let go.
    void Drain() {
        RunRound();
        ReleaseEnded();
    }

    // Runs the calls that were queued when the round began, front first, for at most
    // kRoundTime. Calls queued meanwhile, and any left over, wait for the next wake-up, which
    // Qt delivers only after the event loop has looked at everything else.
    void RunRound() {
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

    void Run(TPendingCall& pending) {
        TOutcome outcome;
        try {
            pending.Call();
        } catch (const std::exception& e) {
            outcome = {TOutcome::Failed, e.what()};
        } catch (...) {
            outcome = {TOutcome::Failed, "unknown error"};
        }
        End(pending, std::move(outcome));
    }

    // On the user-interface thread: the call's waiter, if any, is released with the others.
    void End(TPendingCall& pending, TOutcome outcome) {
        if (!pending.Done)
            return;
        pending.Done->Outcome = std::move(outcome);
        Ended.push_back(std::move(pending.Done));
    }

    // Wakes the first waiter; the others hang below it, two under each.
    void ReleaseEnded() {
        if (Ended.empty())
            return;
        // Backwards, so that a waiter is hung below its parent only once its own two are.
        for (size_t i = Ended.size() - 1; i > 0; --i)
            Ended[(i - 1) / 2]->Next[(i - 1) % 2] = std::move(Ended[i]);
        const std::shared_ptr<TWaiter> first = std::move(Ended.front());
        Ended.clear();
        first->Release();
    }

    // From any thread. Nothing when the call was dropped with the window; otherwise, with
    // `wait`, the waiter of a call handed over (none when the call already ran here).
    static std::optional<std::shared_ptr<TWaiter>> Submit(const std::weak_ptr<TGate>& weak,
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
            return nullptr;
        }
        TPendingCall pending{std::move(call), wait ? std::make_shared<TWaiter>() : nullptr};
        std::shared_ptr<TWaiter> done = pending.Done;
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
    explicit TDispatchContext(std::weak_ptr<TUiDispatcher::TGate> gate) : gate_(std::move(gate)) {
        // A call that runs an event loop of its own (a message box) must not hold the
        // workers whose calls ran before it in its round.
        if (auto* events = QAbstractEventDispatcher::instance(thread()))
            connect(events, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
                if (const auto gate = gate_.lock())
                    gate->ReleaseEnded();
            });
    }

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
    // The dropped calls' workers are released here, with those whose calls ran in this round;
    // deleting the context discards the wake-ups still queued to it.
    for (TPendingCall& pending : dropped)
        gate_->End(pending, {TOutcome::Dropped, {}});
    dropped.clear();
    gate_->ReleaseEnded();
    delete context;
}

TUiDispatcher::TDispatch TUiDispatcher::Dispatcher() const {
    return [weak = std::weak_ptr<TGate>(gate_)](std::function<void()> call) -> bool {
        const auto done = TGate::Submit(weak, call, true);
        if (!done)
            return false;
        if (!*done)
            return true; // ran here
        const TOutcome outcome = (*done)->Wait();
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
