/*
 * Runs TLinkLookupQueue against a fake ESI server, checking its limit on look-ups at once, its
 * pause when throttled, its silence after destruction and its use of threads. Results come back as
 * calls put into a PostQueue, which the test thread takes out and runs, so callbacks can write to
 * plain locals of the test. Each test adds links and then drains calls until Finished() holds, or
 * destroys the queue early to see that nothing follows.
 */
#include "links/LookupQueue.h"

#include "PostQueue.h"
#include "support/FakeEsi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace vrk {
namespace {

using namespace std::chrono_literals;
using test::FakeEsi;

// The queue under test is a local of each test body, so it is destroyed before esi and owner. This
// order matters because the function from Poster() keeps a bare pointer to owner.
class LookupQueueTest : public ::testing::Test {
protected:
    TEsiSettings Settings() const {
        TEsiSettings s;
        s.Esi = esi.Url();
        return s;
    }
    FakeEsi esi;
    test::PostQueue owner;
    const TIdentity player{FakeEsi::kPlayerCorporation, "", ""};
};

TEST_F(LookupQueueTest, LooksEveryLinkUpAFewAtATimeAndReportsEachInTurn) {
    // The delay keeps the first look-ups busy while all five links are added, so a third request
    // would show in the count below.
    esi.SetDelay(50ms);
    std::vector<std::size_t> ended;
    TLinkLookupQueue::TCallbacks callbacks;
    callbacks.OnDone = [&](std::size_t index, const TKillLinkDetails& d) {
        EXPECT_TRUE(d.Success) << d.Error;
        ended.push_back(index);
    };
    TLinkLookupQueue queue(player, Settings(), nullptr, callbacks, owner.Poster(), 2);
    const std::uint64_t kills[] = {FakeEsi::kKill, FakeEsi::kLoss, FakeEsi::kNpcLoss,
                                   FakeEsi::kStructure, FakeEsi::kPod};
    for (const auto id : kills)
        queue.Add({id, FakeEsi::HashOf(id)});
    // Two at a time: the third waits for a place.
    EXPECT_LE(esi.KillmailRequests(), 2u);
    // Stops the test when no call comes for 20 seconds, since the details read below need finished
    // look-ups.
    ASSERT_TRUE(owner.RunUntil([&] { return queue.Finished(); }));
    EXPECT_EQ(ended.size(), 5u);
    EXPECT_EQ(esi.KillmailRequests(), 5u);
    // Indexes follow the order of Add: 1 is kLoss and 2 is kNpcLoss.
    EXPECT_EQ(queue.Details(1)->Kind, mkLoose);
    EXPECT_EQ(queue.Details(2)->Kind, mkNpcLoose);
}

TEST_F(LookupQueueTest, AThrottledEsiPausesTheLookUpsUntilItsResetAndTheyGoOn) {
    esi.Throttle(1, 1s);
    std::vector<std::chrono::seconds> pauses;
    TLinkLookupQueue::TCallbacks callbacks;
    callbacks.OnPause = [&](const TEsiWait& wait) {
        // Rounded up, because the time left may already be a little short: 950 ms counts as 1 s.
        pauses.push_back(std::chrono::ceil<std::chrono::seconds>(wait.Time));
    };
    TLinkLookupQueue queue(player, Settings(), nullptr, callbacks, owner.Poster(), 1);
    queue.Add({FakeEsi::kKill, FakeEsi::HashOf(FakeEsi::kKill)});
    queue.Add({FakeEsi::kLoss, FakeEsi::HashOf(FakeEsi::kLoss)});
    ASSERT_TRUE(owner.RunUntil([&] { return queue.Finished(); }));
    ASSERT_FALSE(pauses.empty()) << "the pause is told";
    EXPECT_EQ(pauses.front(), 1s);
    EXPECT_TRUE(queue.Details(0)->Success) << queue.Details(0)->Error;
    EXPECT_TRUE(queue.Details(1)->Success) << queue.Details(1)->Error;
}

TEST_F(LookupQueueTest, AQueueDestroyedWhileLookingUpCallsNothingMore) {
    // Far longer than the test may last, so a destructor that waited for the answer would show as
    // a hang.
    esi.SetDelay(std::chrono::minutes(10));
    int calls = 0;
    TLinkLookupQueue::TCallbacks callbacks;
    callbacks.OnDone = [&](std::size_t, const TKillLinkDetails&) { ++calls; };
    {
        TLinkLookupQueue queue(player, Settings(), nullptr, callbacks, owner.Poster());
        queue.Add({FakeEsi::kKill, FakeEsi::HashOf(FakeEsi::kKill)});
        // Waits up to 2000 * 10 ms = 20 s for the request to arrive, so that the queue is
        // destroyed in the middle of a look-up and not before it.
        for (int i = 0; i < 2000 && esi.Requests().empty(); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(esi.Requests().size(), 1u);
    }
    // Gives a late call one second to turn up and runs it if it does; the count must stay zero
    // either way.
    owner.RunOne(1s);
    EXPECT_EQ(calls, 0);
}

// The regions mapped into this process: every thread's stack is one, kept until the thread
// is waited for.
std::size_t MappedRegions() {
    std::ifstream maps("/proc/self/maps");
    std::size_t n = 0;
    for (std::string line; std::getline(maps, line);)
        ++n;
    return n;
}

// The heaps the allocator adds for new threads (up to eight per processor, a few regions each)
// stay; a stack kept for each of thousands of look-ups would be thousands of regions.
const std::size_t kRoomForArenas = 8 * 3 * std::max(1u, std::thread::hardware_concurrency()) + 100;

// Thousands of links: a few workers do every look-up, and what threads take is given back
// once the queue is gone.
TEST_F(LookupQueueTest, ThousandsOfLinksShareAFewWorkers) {
    constexpr std::size_t kLinks = 3000;
    const std::uint64_t first = esi.AddNpcLosses(kLinks);
    const std::size_t before = MappedRegions();
    std::size_t ended = 0;
    {
        TLinkLookupQueue::TCallbacks callbacks;
        callbacks.OnDone = [&](std::size_t, const TKillLinkDetails& d) {
            EXPECT_EQ(d.Kind, mkNpcLoose) << d.Error;
            ++ended;
        };
        TLinkLookupQueue queue(player, Settings(), nullptr, callbacks, owner.Poster());
        for (std::uint64_t id = first; id < first + kLinks; ++id)
            queue.Add({id, FakeEsi::HashOf(id)});
        ASSERT_TRUE(owner.RunUntil([&] { return queue.Finished(); }));
        EXPECT_EQ(queue.Workers(), TLinkLookupQueue::kParallel);
        // With 8 processors the room is 8 * 3 * 8 + 100 = 292 regions, far below the 3000 that one
        // stack per link would take.
        EXPECT_LT(MappedRegions(), before + kRoomForArenas) << "before: " << before;
    }
    EXPECT_EQ(ended, kLinks);
    EXPECT_LT(MappedRegions(), before + kRoomForArenas) << "before: " << before;
}

} // namespace
} // namespace vrk
