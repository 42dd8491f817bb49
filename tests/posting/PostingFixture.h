#pragma once

// Shared set-up of the tests that post: a fake killboard, the callback loop, a recorder, and
// short time-outs so that a hung server ends a test in seconds.

#include "CallbackLoop.h"
#include "posting/vrkSendThread.h"
#include "support/FakeKillboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vrk::test {

inline const std::array<std::string, tmCount> kTestMessages = {
    "HDR %s",       "TRY %d %s",   "ERR %d %d %s", "DONE %d",
    "CUT %d %d %s", "REDIR %d %s", "NOREDIR %d %s"};

class PostingTest : public ::testing::Test {
protected:
    void SetUp() override { SetSendTimeouts({std::chrono::seconds(10), std::chrono::seconds(10)}); }
    void TearDown() override {
        // Every thread of the test has ended and freed itself before the next test.
        EXPECT_TRUE(
            loop_.RunUntil([] { return WaitForSendThreads(std::chrono::milliseconds(0)); }));
        SetSendTimeouts({});
    }

    TThreadCreateParams Params(int item, const std::string& host) {
        TThreadCreateParams p;
        p.Host = host;
        p.Header = "POST " + host;
        p.Body = "killmail=x";
        p.Messages = kTestMessages;
        p.ItemIndex = item;
        p.Dispatch = loop_.Dispatcher();
        recorder_.Attach(p);
        return p;
    }

    static void Send(const TThreadCreateParams& p) { new TSelfResumedSendThread(p); }

    bool WaitFinished(int count) {
        return loop_.RunUntil([&] { return recorder_.Finished() >= count; });
    }

    // The callbacks of one thread as Recorder::Sequence gives them, with "{id}" in the
    // expected lines standing for the thread's id.
    std::vector<std::string> Expected(int item, std::vector<std::string> lines) const {
        const auto events = recorder_.Events(item);
        const std::string id = events.empty() ? "?" : std::to_string(events.front().ThreadId);
        for (auto& line : lines)
            for (size_t p; (p = line.find("{id}")) != std::string::npos;)
                line.replace(p, 4, id);
        return lines;
    }

    FakeKillboard board_;
    CallbackLoop loop_;
    Recorder recorder_;
};

} // namespace vrk::test
