// One program folder is held by one program at a time, across processes and within one, and
// is free again as soon as its holder ends, however it ends.

#include "common/FolderLock.h"

#include "support/ReadOnlyFolder.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

// Whatever stands under the lock file's name in a folder that takes writes, the start neither
// waits nor runs unlocked: it is refused, with what stands there named.
TEST(FolderLock, WhatStandsUnderTheLockFileNameIsRefusedWithoutWaiting) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        TFolderLock::TBlocker blocker;
    };
    const std::vector<Case> cases = {
        {"a folder", [](const fs::path& f) { fs::create_directories(f); }, TFolderLock::lbFolder},
        {"a pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         TFolderLock::lbNotAFile},
        {"a link to nowhere", [](const fs::path& f) { fs::create_symlink("gone", f); },
         TFolderLock::lbNotAFile},
        {"a link to a file",
         [](const fs::path& f) {
             std::ofstream(f.parent_path() / "elsewhere").put('x');
             fs::create_symlink("elsewhere", f);
         },
         TFolderLock::lbNotAFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        c.make(folder / kLockFileName);
        const TFolderLock lock(folder.Path());
        EXPECT_EQ(lock.State(), TFolderLock::lsBlocked);
        EXPECT_EQ(lock.Blocker(), c.blocker);
        EXPECT_EQ(lock.FileName(), (folder / kLockFileName).string());
        EXPECT_NE(lock.Error().find(kLockFileName), std::string::npos) << lock.Error();
        EXPECT_EQ(StateInAnotherProcess(folder.Path()), TFolderLock::lsBlocked);
    }
}

// A lock file left by a start as another user (one with sudo leaves root's): one this user may
// read still locks; one it may not open refuses the start. Root opens every file, so those
// cases need another user.
TEST(FolderLock, ALockFileOfAnotherUser) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens any lock file";
    test::TempFolder folder;
    const fs::path file = folder / kLockFileName;
    folder.Write(kLockFileName, "");
    fs::permissions(file, fs::perms(0400));
    {
        const TFolderLock readable(folder.Path());
        EXPECT_EQ(readable.State(), TFolderLock::lsHeld) << readable.Error();
        EXPECT_EQ(StateInAnotherProcess(folder.Path()), TFolderLock::lsBusy);
    }
    fs::permissions(file, fs::perms(0000));
    const TFolderLock closed(folder.Path());
    EXPECT_EQ(closed.State(), TFolderLock::lsBlocked);
    EXPECT_EQ(closed.Blocker(), TFolderLock::lbOtherUser);
    EXPECT_NE(closed.Error().find("Permission denied"), std::string::npos) << closed.Error();
}

// Only a folder that really takes no writes runs without a lock: there is nothing a second
// program could overwrite. With a lock file left in it or without.
TEST(FolderLock, AReadOnlyFolderIsTheOneException) {
    for (const bool withFile : {false, true}) {
        SCOPED_TRACE(withFile ? "lock file left there" : "no lock file");
        test::TempFolder folder;
        if (withFile)
            folder.Write(kLockFileName, "");
        const auto state = test::RunWithReadOnlyFolder(folder.Path(), [&] {
            const TFolderLock lock(folder.Path());
            // Why there is no lock is kept for the start's message.
            const bool told = lock.State() != TFolderLock::lsUnavailable || !lock.Error().empty();
            return told ? int(lock.State()) : 100;
        });
        if (!state)
            GTEST_SKIP() << "no read-only folder can be made here (root without mount namespaces)";
        // As the owner, a lock file left there still opens and locks; without one the folder
        // takes none.
        const bool opens = withFile && ::geteuid() != 0;
        EXPECT_EQ(*state, opens ? int(TFolderLock::lsHeld) : int(TFolderLock::lsUnavailable));
    }
}

} // namespace
