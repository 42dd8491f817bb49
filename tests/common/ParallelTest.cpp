#include "common/Parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace vrk;

TEST(Parallel, EveryItemIsWorkedOnceInItsPart) {
    const struct {
        size_t count;
        size_t parts;
    } cases[] = {{0, 1}, {1, 1}, {7, 3}, {3, 7}, {10000, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " items in " << c.parts << " parts");
        std::vector<std::atomic<int>> seen(c.count);
        std::vector<std::atomic<size_t>> partOf(c.count);
        RunParts(c.count, c.parts, [&](size_t part, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                ++seen[i];
                partOf[i] = part;
            }
        });
        for (size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(seen[i], 1) << i;
            if (i > 0) {
                EXPECT_LE(partOf[i - 1], partOf[i]) << "parts are ranges in order";
            }
        }
    }
    EXPECT_EQ(PartCount(100, 1000), 1u);
    EXPECT_LE(PartCount(1000000, 1), 8u);
}

TEST(Parallel, AnErrorOfAPartIsThrownOnceAllAreDone) {
    std::atomic<int> done = 0;
    EXPECT_THROW(RunParts(8, 4,
                          [&](size_t part, size_t, size_t) {
                              if (part == 2)
                                  throw std::runtime_error("part 2");
                              ++done;
                          }),
                 std::runtime_error);
    EXPECT_EQ(done, 3);
}

namespace {

// Runs a work through RunDetached and waits until it has run: how many works its thread had
// run before.
int RunAndWait() {
    static thread_local int worksRun = 0;
    std::mutex mutex;
    std::condition_variable done;
    std::optional<int> before;
    RunDetached([&] {
        const std::lock_guard lock(mutex);
        before = worksRun++;
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return before.has_value(); });
    return *before;
}

} // namespace

// Each work has a thread to itself while it runs: sixteen works that each wait for all the
// others end only when all sixteen run at once.
TEST(Parallel, DetachedWorkNeverWaitsForOtherWork) {
    constexpr int kWorks = 16;
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    int left = 0;
    for (int round = 0; round < 3; ++round) { // the later rounds run on threads given back
        arrived = 0;
        left = 0;
        for (int i = 0; i < kWorks; ++i)
            RunDetached([&] {
                std::unique_lock lock(mutex);
                ++arrived;
                changed.notify_all();
                changed.wait(lock, [&] { return arrived == kWorks; });
                ++left;
                changed.notify_all();
            });
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return left == kWorks; }))
            << "round " << round << ": " << arrived << " of " << kWorks << " works ran at once";
    }
}

TEST(Parallel, AThreadWhoseWorkEndedTakesTheNextUnlessToldNotTo) {
    // A thread goes back to waiting just after its work's last step, so a few works may
    // start threads of their own first.
    bool reused = false;
    for (int attempt = 0; attempt < 200 && !reused; ++attempt)
        reused = RunAndWait() > 0;
    EXPECT_TRUE(reused) << "no waiting thread was given the work";

    KeepIdleThreads(false);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(RunAndWait(), 0) << "no thread waits while they are not kept";
    KeepIdleThreads(true);
}
