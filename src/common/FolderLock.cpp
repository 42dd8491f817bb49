#include "common/FolderLock.h"

#include "common/Codepage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vrk {

namespace {

// A folder this process cannot add a file to, or one on a read-only mount.
bool ReadOnlyFolder(const std::filesystem::path& folder, const std::filesystem::path& file,
                    int err) {
    if (err == EROFS)
        return true;
    if (err != EACCES && err != EPERM)
        return false;
    struct stat st {};
    return ::lstat(file.c_str(), &st) != 0 && errno == ENOENT &&
           ::access(folder.c_str(), W_OK) != 0;
}

} // namespace

TFolderLock::TFolderLock(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / kLockFileName;
    fileName_ = TextFromPath(file);
    // O_NONBLOCK: whatever stands under that name, opening it must not wait.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    int err = errno;
    // flock needs no write access: a lock file this user may only read still locks.
    if (fd_ < 0 && err == EACCES) {
        fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd_ < 0)
            err = EACCES;
    }
    if (fd_ < 0) {
        if (ReadOnlyFolder(folder, file, err)) {
            error_ = "Cannot open \"" + fileName_ + "\": " + std::strerror(err);
            return;
        }
        struct stat st {};
        const bool there = ::lstat(file.c_str(), &st) == 0;
        if (there && S_ISDIR(st.st_mode))
            Block(lbFolder, err, "open");
        else if (there && !S_ISREG(st.st_mode))
            Block(lbNotAFile, err, "open");
        else if (err == EACCES || err == EPERM)
            Block(lbOtherUser, err, "open");
        else
            Block(lbFailed, err, "open");
        return;
    }
    // A lock on a pipe or a device would hold nothing another start could see.
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        Block(lbNotAFile, EINVAL, "lock");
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
    err = errno;
    ::close(fd_);
    fd_ = -1;
    if (err == EWOULDBLOCK) {
        state_ = lsBusy;
        return;
    }
    Block(lbFailed, err, "lock");
}

void TFolderLock::Block(TBlocker blocker, int err, const char* what) {
    state_ = lsBlocked;
    blocker_ = blocker;
    error_ = std::string("Cannot ") + what + " \"" + fileName_ + "\": " + std::strerror(err);
}

TFolderLock::~TFolderLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace vrk
