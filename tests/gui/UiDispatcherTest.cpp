// The UI dispatcher: worker calls run on the user-interface thread in each worker's order, a
// round of calls gives the event loop its turn, the workers that waited in a round are all let
// go, and calls dropped with the window never run.

#include "batch/vrkUiDispatcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vrk {
namespace {

// Handles events until the condition holds; false after the limit (a broken build only).
bool Pump(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 20000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// What ran, in order, on the user-interface thread.
struct TTrace {
    std::mutex Mutex;
    std::vector<std::string> Seen;
    void Add(const std::string& what) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread()) << what;
        std::lock_guard lock(Mutex);
        Seen.push_back(what);
    }
    size_t Size() {
        std::lock_guard lock(Mutex);
        return Seen.size();
    }
    int IndexOf(const std::string& what) {
        std::lock_guard lock(Mutex);
        for (size_t i = 0; i < Seen.size(); ++i)
            if (Seen[i] == what)
                return static_cast<int>(i);
        return -1;
    }
};

void PostMarker(TTrace& trace) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&trace] { trace.Add("event loop"); }, Qt::QueuedConnection);
}

TEST(UiDispatcher, EveryThreadsCallsRunInItsOrderPostedOrWaitedFor) {
    TUiDispatcher dispatcher;
    constexpr int kThreads = 8;
    constexpr int kCalls = 200;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> finished = 0;
    std::vector<std::jthread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t, post = dispatcher.Poster(), wait = dispatcher.Dispatcher()] {
            for (int i = 0; i < kCalls; ++i) {
                // Written here, read there: the hand-over must order it.
                auto value = std::make_shared<int>(i);
                auto call = [&seen, t, value] { seen[t].push_back(*value); };
                EXPECT_TRUE(i % 3 == 0 ? wait(call) : post(call));
            }
            ++finished;
        });
    ASSERT_TRUE(Pump([&] {
        if (finished < kThreads)
            return false;
        for (const auto& calls : seen)
            if (calls.size() < kCalls)
                return false;
        return true;
    }));
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t{kCalls});
        for (int i = 0; i < kCalls; ++i)
            EXPECT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST(UiDispatcher, ErrorsReachAWaitingCallerAndAPostedOneDoesNotStopTheRest) {
    TUiDispatcher dispatcher;
    std::atomic<int> ran = 0;
    std::promise<std::string> error;
    std::jthread worker([&, post = dispatcher.Poster(), wait = dispatcher.Dispatcher()] {
        post([] { throw std::runtime_error("posted"); });
        post([&ran] { ++ran; });
        try {
            wait([] { throw std::runtime_error("waited for"); });
            error.set_value("");
        } catch (const std::runtime_error& e) {
            error.set_value(e.what());
        }
    });
    auto result = error.get_future();
    ASSERT_TRUE(Pump(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(result.get(), "waited for");
    EXPECT_EQ(ran, 1);
}

// A worker refilling the queue while a round runs does not extend that round: the event loop
// gets its turn first.
TEST(UiDispatcher, ARoundTakesOnlyTheCallsQueuedWhenItBegan) {
    TUiDispatcher dispatcher;
    TTrace trace;
    std::promise<void> firstRunning, secondQueued;
    std::jthread worker([&, post = dispatcher.Poster()] {
        post([&] {
            trace.Add("first");
            PostMarker(trace);
            firstRunning.set_value();
            secondQueued.get_future().wait();
        });
        firstRunning.get_future().wait();
        post([&] { trace.Add("second"); });
        secondQueued.set_value();
    });
    ASSERT_TRUE(Pump([&] { return trace.Size() == 3; }));
    EXPECT_EQ(trace.Seen, (std::vector<std::string>{"first", "event loop", "second"}));
}

TEST(UiDispatcher, ALongRoundLetsTheEventLoopIn) {
    TUiDispatcher dispatcher;
    TTrace trace;
    constexpr int kCalls = 100;
    std::thread([&, post = dispatcher.Poster()] {
        for (int i = 0; i < kCalls; ++i)
            post([&trace, i] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                trace.Add(std::to_string(i));
            });
    }).join();
    PostMarker(trace); // queued behind the dispatcher's wake-up, before any call has run
    ASSERT_TRUE(Pump([&] { return trace.Size() == kCalls + 1; }));
    const int marker = trace.IndexOf("event loop");
    EXPECT_GT(marker, 0);
    EXPECT_LT(marker, kCalls) << "the event loop waited for the whole queue";
    EXPECT_EQ(trace.IndexOf(std::to_string(kCalls - 1)), kCalls);
}

// Holds the user-interface thread in a call until `ready` holds and a little longer, so that
// the calls queued meanwhile make up the next round.
void HoldTheWindowUntil(const TUiDispatcher& dispatcher, std::function<bool()> ready) {
    std::thread([post = dispatcher.Poster(), ready = std::move(ready)] {
        post([ready] {
            while (!ready())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
    }).join();
}

// Many workers wait in one round; each is let go with what became of its own call: it ran,
// it threw, or it was dropped because a call before it in the round closed the window.
TEST(UiDispatcher, EveryWorkerOfARoundIsLetGoWithItsOwnOutcome) {
    constexpr int kWorkers = 24;
    for (const bool windowCloses : {false, true}) {
        SCOPED_TRACE(windowCloses ? "the window closes amid the round" : "the window stays");
        auto dispatcher = std::make_unique<TUiDispatcher>();
        TTrace trace;
        std::atomic<int> waiting = 0;
        std::vector<std::string> results(kWorkers);
        std::atomic<int> returned = 0;
        HoldTheWindowUntil(*dispatcher, [&] { return waiting == kWorkers; });
        std::vector<std::jthread> workers;
        for (int w = 0; w < kWorkers; ++w)
            workers.emplace_back([&, w, wait = dispatcher->Dispatcher()] {
                ++waiting;
                try {
                    const bool ran = wait([&, w] {
                        trace.Add(std::to_string(w));
                        if (windowCloses && trace.Size() == kWorkers / 2)
                            dispatcher.reset();
                        else if (w % 3 == 0)
                            throw std::runtime_error("error " + std::to_string(w));
                    });
                    results[static_cast<size_t>(w)] = ran ? "ran" : "dropped";
                } catch (const std::runtime_error& e) {
                    results[static_cast<size_t>(w)] = e.what();
                }
                ++returned;
            });
        ASSERT_TRUE(Pump([&] { return returned == kWorkers; })) << "a worker was never let go";
        workers.clear();

        EXPECT_EQ(trace.Size(), windowCloses ? size_t{kWorkers / 2} : size_t{kWorkers});
        for (int w = 0; w < kWorkers; ++w) {
            const int at = trace.IndexOf(std::to_string(w));
            const bool closer = windowCloses && at == kWorkers / 2 - 1;
            const std::string expected = at < 0                  ? "dropped"
                                         : w % 3 == 0 && !closer ? "error " + std::to_string(w)
                                                                 : "ran";
            EXPECT_EQ(results[static_cast<size_t>(w)], expected) << "worker " << w;
        }
    }
}

// A call that runs an event loop of its own (a message box) does not hold the workers whose
// calls ran before it in its round until the loop ends.
TEST(UiDispatcher, ACallsOwnEventLoopLetsTheEarlierWorkersOfItsRoundGo) {
    TUiDispatcher dispatcher;
    std::atomic<bool> firstQueued = false, secondQueued = false, firstReturned = false;
    HoldTheWindowUntil(dispatcher, [&] { return secondQueued.load(); });
    std::jthread first([&, wait = dispatcher.Dispatcher()] {
        firstQueued = true;
        EXPECT_TRUE(wait([] {}));
        firstReturned = true;
    });
    std::atomic<bool> sawFirstReturn = false, secondReturned = false;
    std::jthread second([&, wait = dispatcher.Dispatcher()] {
        while (!firstQueued)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        secondQueued = true;
        EXPECT_TRUE(wait([&] {
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (firstReturned)
                    loop.quit();
            });
            poll.start(1);
            QTimer::singleShot(20000, &loop, &QEventLoop::quit); // a broken build only
            loop.exec();
            sawFirstReturn = firstReturned.load();
        }));
        secondReturned = true;
    });
    ASSERT_TRUE(Pump([&] { return secondReturned.load(); }));
    EXPECT_TRUE(sawFirstReturn);
}

// The window goes while calls wait, in the middle of a round: none of them runs later, a
// waiting worker is released, and later calls are refused.
TEST(UiDispatcher, CallsDroppedWithTheWindowNeverRun) {
    auto dispatcher = std::make_unique<TUiDispatcher>();
    const auto post = dispatcher->Poster();
    const auto wait = dispatcher->Dispatcher();
    TTrace trace;
    std::thread([&] {
        post([&] {
            trace.Add("closing");
            dispatcher.reset();
        });
        post([&] { trace.Add("dropped"); });
    }).join();
    std::promise<bool> waited;
    std::jthread waiting([&] { waited.set_value(wait([&] { trace.Add("dropped too"); })); });
    auto result = waited.get_future();
    ASSERT_TRUE(Pump(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_FALSE(result.get());
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(trace.Seen, std::vector<std::string>{"closing"});
    std::thread([&] {
        EXPECT_FALSE(post([&] { trace.Add("late"); }));
        EXPECT_FALSE(wait([&] { trace.Add("late"); }));
    }).join();
    EXPECT_EQ(trace.Size(), 1u);
}

} // namespace
} // namespace vrk
