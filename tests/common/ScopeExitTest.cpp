/*
 * Checks that TScopeExit runs its callback once whether a scope ends normally, by an early return
 * or by an exception, and that the guards of SetForScope put back the former values, even when
 * nested.
 */
#include "common/ScopeExit.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace vrk;

TEST(ScopeExit, RunsOnceOnEveryWayOut) {
    int runs = 0;
    const auto leave = [&](bool early, bool fail) {
        TScopeExit count([&] { ++runs; });
        if (early)
            return;
        if (fail)
            throw std::runtime_error("failed");
    };
    leave(false, false);
    leave(true, false);
    EXPECT_THROW(leave(false, true), std::runtime_error);
    EXPECT_EQ(runs, 3);
}

TEST(ScopeExit, SetForScopePutsBackWhatWasThere) {
    bool updating = false;
    std::string name = "outer";
    try {
        auto flag = SetForScope(updating, true);
        {
            // This guard finds true and so puts back true; only the outer one brings back false.
            auto inner = SetForScope(updating, true);
            auto renamed = SetForScope(name, "inner");
            EXPECT_EQ(name, "inner");
        }
        EXPECT_TRUE(updating) << "a nested guard leaves the outer one's value";
        throw std::runtime_error("failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(updating);
    EXPECT_EQ(name, "outer");
}
