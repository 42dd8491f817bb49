#pragma once

// What the window does for the send threads, in small: their callbacks are queued to the
// test's own thread and run there while the worker waits; Close() plays the window going
// away. Recorder keeps what each thread reported, by its ItemIndex.

#include "posting/vrkSendThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vrk::test {

class CallbackLoop {
public:
    CallbackLoop() : state_(std::make_shared<State>()) {}
    ~CallbackLoop() { Close(); }
    CallbackLoop(const CallbackLoop&) = delete;
    CallbackLoop& operator=(const CallbackLoop&) = delete;

    TCallbackDispatcher Dispatcher() const {
        std::shared_ptr<State> state = state_;
        return [state](std::function<void()> call) {
            std::future<bool> done;
            {
                std::lock_guard lock(state->Mutex);
                if (state->Closed)
                    return false;
                auto pending = std::make_shared<Pending>();
                pending->Call = std::move(call);
                done = pending->Done.get_future();
                state->Queue.push_back(std::move(pending));
            }
            state->Changed.notify_all();
            return done.get();
        };
    }

    // Queues a call without waiting for it, in the same line as the Dispatcher's calls.
    TCallbackDispatcher Poster() const {
        std::shared_ptr<State> state = state_;
        return [state](std::function<void()> call) {
            {
                std::lock_guard lock(state->Mutex);
                if (state->Closed)
                    return false;
                auto pending = std::make_shared<Pending>();
                pending->Call = std::move(call);
                state->Queue.push_back(std::move(pending));
            }
            state->Changed.notify_all();
            return true;
        };
    }

    // Runs the queued calls here until done() holds; false when the limit came first. The
    // limit only keeps a broken build from hanging the test run.
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(state_->Mutex);
        for (;;) {
            while (!state_->Queue.empty()) {
                auto pending = std::move(state_->Queue.front());
                state_->Queue.pop_front();
                lock.unlock();
                pending->Call();
                pending->Done.set_value(true);
                lock.lock();
            }
            lock.unlock();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            lock.lock();
            // done() may turn true without a call, as when a thread frees itself: look again
            // every few milliseconds, as the group send does.
            state_->Changed.wait_for(lock, std::chrono::milliseconds(10),
                                     [&] { return !state_->Queue.empty(); });
        }
    }

    // The receiver is gone: queued calls are dropped, later ones refused.
    void Close() {
        std::lock_guard lock(state_->Mutex);
        state_->Closed = true;
        for (auto& pending : state_->Queue)
            pending->Done.set_value(false);
        state_->Queue.clear();
    }

private:
    struct Pending {
        std::function<void()> Call;
        std::promise<bool> Done;
    };
    struct State {
        std::mutex Mutex;
        std::condition_variable Changed;
        std::deque<std::shared_ptr<Pending>> Queue;
        bool Closed = false;
    };
    std::shared_ptr<State> state_;
};

class Recorder {
public:
    struct Event {
        std::string Kind; // start, log, answer, finish
        std::string Text; // the log line, or the answer's bytes
        long ThreadId = 0;
    };

    // Sets the four callbacks of params.
    void Attach(TThreadCreateParams& params) {
        params.OnStart = [this](TSendThread& t) { Add(t, "start", {}); };
        params.OnLog = [this](TSendThread& t, const std::string& text) { Add(t, "log", text); };
        params.OnAnswer = [this](TSendThread& t, const TThreadCreateParams& p,
                                 TMemoryStream& answer) {
            // The stream stands at its end; its bytes are exactly what arrived.
            EXPECT_EQ(answer.Position(), answer.Size());
            EXPECT_EQ(&p, &t.Params);
            std::lock_guard lock(mutex_);
            serverNames_[p.ItemIndex] = p.ServerName;
            finalUrls_[p.ItemIndex] = t.FinalUrl;
            events_[p.ItemIndex].push_back({"answer", answer.Bytes(), t.ThreadId()});
        };
        params.OnFinish = [this](TSendThread& t) { Add(t, "finish", {}); };
    }

    int Finished() const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& [item, events] : events_)
            for (const auto& e : events)
                n += e.Kind == "finish" ? 1 : 0;
        return n;
    }

    std::vector<Event> Events(int item) const {
        std::lock_guard lock(mutex_);
        const auto it = events_.find(item);
        return it == events_.end() ? std::vector<Event>{} : it->second;
    }

    // "start", "log:<line>", "answer:<bytes>", "finish" in the order they came.
    std::vector<std::string> Sequence(int item) const {
        std::vector<std::string> out;
        for (const auto& e : Events(item))
            out.push_back(e.Text.empty() && e.Kind != "answer" ? e.Kind : e.Kind + ":" + e.Text);
        return out;
    }

    std::vector<std::string> AllLogLines() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [item, events] : events_)
            for (const auto& e : events)
                if (e.Kind == "log")
                    out.push_back(e.Text);
        return out;
    }

    std::string ServerName(int item) const { return Lookup(serverNames_, item); }
    std::string FinalUrl(int item) const { return Lookup(finalUrls_, item); }

private:
    std::string Lookup(const std::map<int, std::string>& values, int item) const {
        std::lock_guard lock(mutex_);
        const auto it = values.find(item);
        return it == values.end() ? std::string() : it->second;
    }

    void Add(TSendThread& t, const char* kind, std::string text) {
        std::lock_guard lock(mutex_);
        events_[t.Params.ItemIndex].push_back({kind, std::move(text), t.ThreadId()});
    }

    mutable std::mutex mutex_;
    std::map<int, std::vector<Event>> events_;
    std::map<int, std::string> serverNames_;
    std::map<int, std::string> finalUrls_;
};

} // namespace vrk::test
