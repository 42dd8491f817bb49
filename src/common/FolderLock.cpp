#include "common/FolderLock.h"

#include "common/Codepage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vrk {

TFolderLock::TFolderLock(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / kLockFileName;
    // O_NONBLOCK: whatever stands under that name, opening it must not wait.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd_ < 0) {
        error_ = "Cannot open \"" + TextFromPath(file) + "\": " + std::strerror(errno);
        return;
    }
    // flock, not fcntl: its lock belongs to this open file, so a second claim from this very
    // process is refused too, and closing some other descriptor of the file does not drop it.
    int rc;
    do
        rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        state_ = lsHeld;
        return;
    }
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    if (err == EWOULDBLOCK) {
        state_ = lsBusy;
        return;
    }
    error_ = "Cannot lock \"" + TextFromPath(file) + "\": " + std::strerror(err);
}

TFolderLock::~TFolderLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace vrk
