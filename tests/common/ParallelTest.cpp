#include "common/Parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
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
