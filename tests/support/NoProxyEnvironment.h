#pragma once

// The machine's own proxy settings must not send the tests' loopback requests elsewhere.
// A test program that makes requests registers it once:
//     const auto* const kNoProxy = ::testing::AddGlobalTestEnvironment(new NoProxyEnvironment);

#include <gtest/gtest.h>

#include <cstdlib>

namespace vrk::test {

class NoProxyEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            ::unsetenv(name);
    }
};

} // namespace vrk::test
