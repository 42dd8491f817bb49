// Send threads the system cannot start, as when a send to very many killboards meets the
// machine's thread or memory limits: the caller hears of it at once, no callback runs, nothing
// is freed twice, and sends work again once threads can be had.

#include "PostingFixture.h"

#include "support/NoNewThreads.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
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

// Every descriptor this process may open is taken, as a send to very many killboards at once
// takes them under a low limit; all are given back at the end.
class DescriptorsUsedUp {
public:
    DescriptorsUsedUp() {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        rlimit low = old_;
        low.rlim_cur = std::min<rlim_t>(old_.rlim_cur, HighestOpen() + 64);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken_.push_back(fd);
    }
    ~DescriptorsUsedUp() {
        for (const int fd : taken_)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &old_);
    }
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

private:
    static rlim_t HighestOpen() {
        rlim_t highest = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max<rlim_t>(highest, std::stoul(e.path().filename().string()));
        return highest;
    }
    rlimit old_{};
    std::vector<int> taken_;
};

TEST_F(SendThreadFaults, NoDescriptorLeftIsToldAsSuch) {
    // A send first, so that the checks of a sanitizer build have seen every type involved:
    // they would need descriptors of their own to look at one afresh.
    Send(Params(0, board_.Url("/p")));
    ASSERT_TRUE(WaitFinished(1));
    const TThreadCreateParams params = Params(1, board_.Url("/p"));
    {
        const DescriptorsUsedUp used;
        Send(params);
        ASSERT_TRUE(WaitFinished(2));
    }
    const auto seq = recorder_.Sequence(1);
    ASSERT_EQ(seq.size(), 4u);
    // Not "could not connect", which would blame the killboard.
    EXPECT_EQ(seq[2], Expected(1, {"log:ERR {id} 7 No connection could be opened: Too many open "
                                   "files"})[0]);
    EXPECT_EQ(board_.RequestCount(), 1u);

    Send(Params(2, board_.Url("/p")));
    ASSERT_TRUE(WaitFinished(3));
    EXPECT_EQ(board_.RequestCount(), 2u);
}

} // namespace
} // namespace vrk::test
