#pragma once

// One running program per program folder. A second start on a folder in use does not open a
// window of its own: it says so and, if the player wishes, brings the running window to the
// front.

#include "common/FolderLock.h"
#include "common/ProgramFolder.h"
#include "platform/qt/vrkInstanceChannel.h"

#include <filesystem>
#include <memory>
#include <string>

class QWidget;

namespace vrk {

class TvrkMainDialog;

class TProgramInstance {
public:
    // The lock is the user folder's.
    explicit TProgramInstance(TProgramFolders folders);

    // Takes the folder's lock and tells nobody: true when this process may run on the folder,
    // as for Claim. Needs no application object, so work on the folder can begin before it.
    bool Lock();

    // True when this process may run on the folder: it holds it now (until this object goes),
    // or the folder is read-only, where nothing can be overwritten either. When another
    // program holds it, the player is told and asked whether to bring that window to the
    // front; when the lock cannot be taken in a folder that takes writes, the player is told
    // why and what to remove. False then, and the caller ends.
    bool Claim();
    // Claim refused the folder because its lock cannot be taken.
    bool Blocked() const { return lock_ && lock_->State() == TFolderLock::lsBlocked; }
    // Later starts bring this window to the front.
    void Serve(QWidget* window) { channel_.SetWindow(window); }
    // Later starts bring the window to the front and hand it their `vorkal post` jobs.
    void Serve(TvrkMainDialog& window);

private:
    std::string BlockedText() const;

    TProgramFolders folders_;
    std::filesystem::path folder_;
    std::unique_ptr<TFolderLock> lock_;
    TInstanceChannel channel_;
};

} // namespace vrk
