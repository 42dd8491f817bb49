#pragma once

// A folder the program under test cannot write, as a read-only disk or a folder without write
// permission shows it. Root is not stopped by permission bits, so for root the folder is bound
// read-only over itself in a mount namespace of a child process's own, which ends with the
// child: nothing outside the child ever sees it read-only.

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

namespace vrk::test {

inline constexpr int kReadOnlyUnavailable = 77;

// Runs `body` in a child process in which `folder` cannot be written, and gives the child's
// exit status (body's value). nullopt when the folder cannot be made read-only here (root in
// a container that allows no mount namespace): the caller skips.
inline std::optional<int> RunWithReadOnlyFolder(const std::filesystem::path& folder,
                                                const std::function<int()>& body) {
    const bool root = ::geteuid() == 0;
    struct stat before {};
    if (!root) {
        if (::stat(folder.c_str(), &before) != 0 || ::chmod(folder.c_str(), 0555) != 0)
            return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (root && (::unshare(CLONE_NEWNS) != 0 ||
                     ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                     ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                     ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                             nullptr) != 0))
            ::_exit(kReadOnlyUnavailable);
        ::_exit(body());
    }
    int status = 0;
    const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
    if (!root)
        ::chmod(folder.c_str(), before.st_mode & 07777);
    if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) == kReadOnlyUnavailable)
        return waited && WIFEXITED(status) ? std::nullopt : std::optional<int>(-1);
    return WEXITSTATUS(status);
}

} // namespace vrk::test
