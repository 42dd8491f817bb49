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
        lsUnavailable, // no lock file could be made (a read-only folder): Error() says why
    };

    // Takes the lock on the lock file in `folder` at once, without waiting. It is held until
    // the object goes, or the process ends in whatever way; programs started from this one do
    // not inherit it.
    explicit TFolderLock(const std::filesystem::path& folder);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

    TState State() const { return state_; }
    const std::string& Error() const { return error_; }

private:
    int fd_ = -1;
    TState state_ = lsUnavailable;
    std::string error_;
};

} // namespace vrk
