#include "platform/CoreDumps.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Run in a child: the setting cannot be undone in the test process.
TEST(CoreDumps, ProcessKeepsItsMemoryToItself) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        vrk::KeepSecretsOutOfCoreDumps();
        rlimit core{};
        ::getrlimit(RLIMIT_CORE, &core);
        ::_exit(core.rlim_cur == 0 && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
