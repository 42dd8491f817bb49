// One program folder is held by one program at a time, across processes and within one, and
// is free again as soon as its holder ends, however it ends.

#include "common/FolderLock.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vrk;
namespace fs = std::filesystem;

namespace {

// The state a new process finds the folder in.
TFolderLock::TState StateInAnotherProcess(const fs::path& folder) {
    // The child hands its state back as its exit code. It leaves through _exit, so the copied test
    // runner neither flushes its output twice nor goes on with the remaining tests.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(TFolderLock(folder).State());
    int status = 0;
    ::waitpid(child, &status, 0);
    // Only the low eight bits of an exit code reach the parent, so the values of TState must stay
    // within 0 to 255.
    return static_cast<TFolderLock::TState>(WEXITSTATUS(status));
}

TEST(FolderLock, OneHolderAtATime) {
    test::TempFolder folder;
    {
        const TFolderLock first(folder.Path());
        ASSERT_EQ(first.State(), TFolderLock::lsHeld) << first.Error();
        // A lock owned by the process, as fcntl record locks are, would be granted a second time
        // here; this check demands that two objects in one process exclude each other as well.
        EXPECT_EQ(TFolderLock(folder.Path()).State(), TFolderLock::lsBusy) << "same process";
        EXPECT_EQ(StateInAnotherProcess(folder.Path()), TFolderLock::lsBusy);
        EXPECT_EQ(fs::status(folder / kLockFileName).permissions(), fs::perms(0600));
    }
    // The first lock went with the block above, so a new process must now get the folder.
    EXPECT_EQ(StateInAnotherProcess(folder.Path()), TFolderLock::lsHeld);
    EXPECT_EQ(TFolderLock(folder.Path()).State(), TFolderLock::lsHeld);
}

TEST(FolderLock, AKilledHolderLeavesTheFolderFree) {
    test::TempFolder folder;
    // The pipe carries the child's lock state. The parent's read waits for that byte, so the busy
    // check cannot run before the child has tried to lock.
    int ready[2] = {-1, -1};
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        // The child is killed while it pauses, so this object's destructor never runs and the
        // release has to come from the system.
        const TFolderLock lock(folder.Path());
        const char state = static_cast<char>(lock.State());
        if (::write(ready[1], &state, 1) != 1)
            ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    char state = -1;
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    EXPECT_EQ(state, TFolderLock::lsHeld);
    EXPECT_EQ(TFolderLock(folder.Path()).State(), TFolderLock::lsBusy);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // The holder has been waited for, so the system has already closed what it had open when the
    // folder is tried again.
    EXPECT_EQ(TFolderLock(folder.Path()).State(), TFolderLock::lsHeld);
}

TEST(FolderLock, WhatStandsUnderTheLockFileNameNeverBlocks) {
    test::TempFolder folder;
    ASSERT_EQ(::mkfifo((folder / kLockFileName).c_str(), 0600), 0);
    // Opening a fifo can wait for a partner for good, so returning at all is half of this check.
    // Held and unavailable both pass; busy would blame another program that does not exist.
    EXPECT_NE(TFolderLock(folder.Path()).State(), TFolderLock::lsBusy);
    fs::remove(folder / kLockFileName);
    fs::create_directories(folder / kLockFileName);
    const TFolderLock onAFolder(folder.Path());
    // A folder cannot serve as the lock file, which is reported as unavailable, with the name in
    // the error, and not as busy.
    EXPECT_EQ(onAFolder.State(), TFolderLock::lsUnavailable);
    EXPECT_NE(onAFolder.Error().find(kLockFileName), std::string::npos) << onAFolder.Error();
}

} // namespace
