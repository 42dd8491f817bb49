#pragma once

// One program folder, one running program: two processes writing one history and one
// settings.xml would number pairs alike and undo each other's edits.

#include <filesystem>
#include <string>

namespace vrk {

inline constexpr const char* kLockFileName = "settings.xml.lock";

class TFolderLock {
public:
    enum TState {
        lsHeld,        // this object holds the folder
        lsBusy,        // another holder has it
        lsUnavailable, // the folder is read-only, so nothing in it can be overwritten either:
                       // no lock is needed, and Error() says why there is none
        lsBlocked,     // the folder takes writes, but its lock file cannot be taken: Blocker()
                       // tells what stands in the way, Error() the system's reason
    };
    // What keeps the lock file from being taken in a folder that takes writes.
    enum TBlocker {
        lbNone,
        lbFolder,    // a folder stands under the lock file's name
        lbNotAFile,  // a link or a special file does
        lbOtherUser, // a lock file this user may not open (left by a start as another user)
        lbFailed,    // the file opens, but the system refuses the lock
    };

    // Takes the lock on the lock file in `folder` at once, without waiting. It is held until
    // the object goes, or the process ends in whatever way; programs started from this one do
    // not inherit it.
    explicit TFolderLock(const std::filesystem::path& folder);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

    TState State() const { return state_; }
    TBlocker Blocker() const { return blocker_; }
    const std::string& Error() const { return error_; }
    // The lock file's path, as windows-1251 text.
    const std::string& FileName() const { return fileName_; }

private:
    void Block(TBlocker blocker, int err, const char* what);

    int fd_ = -1;
    TState state_ = lsUnavailable;
    TBlocker blocker_ = lbNone;
    std::string error_;
    std::string fileName_;
};

} // namespace vrk
