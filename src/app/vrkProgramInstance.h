#pragma once

// One running program per program folder. A second start on a folder in use does not open a
// window of its own: it says so and, if the player wishes, brings the running window to the
// front.

#include "common/FolderLock.h"
#include "platform/qt/vrkInstanceChannel.h"

#include <filesystem>
#include <memory>

class QWidget;

namespace vrk {

class TProgramInstance {
public:
    explicit TProgramInstance(std::filesystem::path programFolder);

    // Takes the folder's lock and tells nobody: true when this process may run on the folder,
    // as for Claim. Needs no application object, so work on the folder can begin before it.
    bool Lock();

    // True when this process may run on the folder: it holds it now (until this object goes),
    // or the folder cannot be locked at all (a read-only folder, where nothing can be
    // overwritten either). When another program holds it, the player is told and asked
    // whether to bring that window to the front; false then, and the caller ends.
    bool Claim();
    // Later starts bring this window to the front.
    void Serve(QWidget* window) { channel_.SetWindow(window); }

private:
    std::filesystem::path folder_;
    std::unique_ptr<TFolderLock> lock_;
    TInstanceChannel channel_;
};

} // namespace vrk
