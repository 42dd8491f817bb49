/*
 * Lets one program run per folder: the first holds a lock on it and listens on a channel, and a
 * later one can ask over that channel for the first to show itself.
 */
#include "app/vrkProgramInstance.h"

#include "platform/qt/vrkDialogs.h"

namespace vrk {

// The channel takes folder_, since the parameter has been moved from; folder_ must therefore stay
// declared before channel_.
TProgramInstance::TProgramInstance(std::filesystem::path programFolder)
    : folder_(std::move(programFolder)), channel_(folder_) {}

bool TProgramInstance::Lock() {
    if (!lock_)
        lock_ = std::make_unique<TFolderLock>(folder_);
    return lock_->State() != TFolderLock::lsBusy;
}

bool TProgramInstance::Claim() {
    // Any state but busy lets the program start, yet it listens only when the lock is really held.
    if (Lock()) {
        if (lock_->State() == TFolderLock::lsHeld)
            channel_.Listen();
        return true;
    }
    const QString folder = QString::fromStdString(folder_.string());
    const QString text =
        QString("Vorkal is already running from the folder \"%1\". A second Vorkal on the same "
                "folder would overwrite its history and settings, so this one does not start."
                "\n\nBring the running Vorkal to the front?")
            .arg(folder);
    // The running program is asked only after a Yes; a No ends quietly, without the error box.
    if (TDialogs::Question(nullptr, "Vorkal", text, true) && !channel_.AskToShow())
        TDialogs::Error(nullptr, "Vorkal",
                        "The running Vorkal does not answer. Close it, or end it, before you "
                        "start Vorkal again.");
    return false;
}

} // namespace vrk
