// Send threads the system cannot start, as when a send to very many killboards meets the
// machine's thread or memory limits: the caller hears of it at once, no callback runs, nothing
// is freed twice, and sends work again once threads can be had.

#include "PostingFixture.h"

#include "support/NoNewThreads.h"

#include <stdexcept>

namespace vrk::test {
namespace {

class SendThreadFaults : public PostingTest {};

TEST_F(SendThreadFaults, ThreadThatCannotStartIsReportedAndFreedOnce) {
    const std::vector<std::pair<const char*, std::function<void(const TThreadCreateParams&)>>>
        starts = {
            {"self-started", [](const TThreadCreateParams& p) { new TSelfResumedSendThread(p); }},
            {"started by the caller",
             [](const TThreadCreateParams& p) { (new TSendThread(p))->Start(); }},
        };
    for (size_t i = 0; i < starts.size(); ++i) {
        SCOPED_TRACE(starts[i].first);
        const int item = static_cast<int>(i);
        {
            NoNewThreads limit;
            if (!NoNewThreads::Effective())
                GTEST_SKIP() << "this machine maps any stack; the fault cannot be played";
            try {
                starts[i].second(Params(item, board_.Url("/p")));
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find("thread"), std::string::npos) << e.what();
            }
        }
        EXPECT_TRUE(WaitForSendThreads(std::chrono::milliseconds(0)))
            << "a thread that never ran is not counted as running";
        EXPECT_TRUE(recorder_.Sequence(item).empty()) << "no callback of a thread that never ran";
    }
    EXPECT_EQ(board_.RequestCount(), 0u);

    Send(Params(9, board_.Url("/p")));
    ASSERT_TRUE(WaitFinished(1));
    EXPECT_EQ(recorder_.Sequence(9).back(), "finish");
}

} // namespace
} // namespace vrk::test
