/*
 * Keeps two running programs from writing to one user folder by means of a lock on it, and lets a
 * refused start call the running window to the front over a channel. Lock takes the lock on its
 * first call and needs no application object. Claim asks Lock again, opens the channel if the lock
 * is held, and otherwise explains the refusal in message boxes, so it has to wait for the
 * application. Serve follows a successful Claim and gives the channel its window.
 */
#include "app/start/vrkProgramInstance.h"

#include "app/window/vrkMainDlg.h"
#include "common/Codepage.h"
#include "common/Format.h"
#include "lang/vrkLangSettings.h"
#include "platform/qt/vrkDesktop.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"

#include <cstdio>

namespace vrk {

// Each initialiser reads the member before it, so the order of declaration in the class matters.
// The channel is also declared after the lock and therefore goes first, while the folder is still
// held.
TProgramInstance::TProgramInstance(TProgramFolders folders)
    : folders_(std::move(folders)), folder_(folders_.UserFolder()), channel_(folder_) {}

void TProgramInstance::Serve(TvrkMainDialog& window) {
    channel_.SetWindow(&window);
    // The window goes before the channel: a job that comes after it is refused.
    channel_.SetJobHandler([window = QPointer<TvrkMainDialog>(&window)](
                               std::string job, TInstanceChannel::TReply reply) {
        return window ? window->TakeJob(job, std::move(reply))
                      : std::optional<std::string>("starting");
    });
}

bool TProgramInstance::Lock() {
    // Made once: the early call before Qt starts and the later one from Claim ask the same lock.
    if (!lock_)
        lock_ = std::make_unique<TFolderLock>(folder_);
    return lock_->State() == TFolderLock::lsHeld || lock_->State() == TFolderLock::lsUnavailable;
}

// Needs lock_, so it may run only after Lock.
std::string TProgramInstance::BlockedText() const {
    // The folder is not this program's, so its settings are not read: the language is the
    // one a first start would take.
    TLanguageProvider language(folders_);
    language.SetLocale(KeyboardLanguageId());
    auto message = [&](TMessage index, const std::vector<TFormatArg>& args) {
        return FormatMessage(language.GetString(index), index, args);
    };
    const std::string& file = lock_->FileName();
    // Keeps only what follows the last ": ", so "a: b: c" becomes "c"; a reason without one stays
    // whole.
    std::string reason = lock_->Error();
    if (const size_t colon = reason.rfind(": "); colon != std::string::npos)
        reason.erase(0, colon + 2);
    std::string detail;
    switch (lock_->Blocker()) {
    case TFolderLock::lbFolder:
        detail = message(lsLockIsFolder, {file});
        break;
    case TFolderLock::lbNotAFile:
        detail = message(lsLockNotAFile, {file});
        break;
    case TFolderLock::lbOtherUser:
        detail = message(lsLockOtherUser, {file, reason, file});
        break;
    case TFolderLock::lbNone:
    case TFolderLock::lbFailed:
        detail = message(lsLockFailed, {file, reason});
        break;
    }
    return message(lsLockBlocked, {TextFromPath(folder_)}) + "\n\n" + detail;
}

bool TProgramInstance::Claim() {
    if (Lock()) {
        // Without a held lock several programs may run on the folder, and none of them listens.
        if (lock_->State() == TFolderLock::lsHeld)
            channel_.Listen();
        return true;
    }
    if (lock_->State() == TFolderLock::lsBlocked) {
        const std::string text = BlockedText();
        // Also for a start from a terminal, where the box may never be seen.
        std::fprintf(stderr, "%s\n", Cp1251ToUtf8(text).c_str());
        TDialogs::Error(nullptr, "Vorkal", ToQ(text));
        return false;
    }
    const QString folder = QString::fromStdString(folder_.string());
    const QString text =
        QString("Vorkal is already running from the folder \"%1\". A second Vorkal on the same "
                "folder would overwrite its history and settings, so this one does not start."
                "\n\nBring the running Vorkal to the front?")
            .arg(folder);
    // A no skips AskToShow and its error box. Whatever the answer, this start ends; Blocked() is
    // false here, unlike after the branch above.
    if (TDialogs::Question(nullptr, "Vorkal", text, true) && !channel_.AskToShow())
        TDialogs::Error(nullptr, "Vorkal",
                        "The running Vorkal does not answer. Close it, or end it, before you "
                        "start Vorkal again.");
    return false;
}

} // namespace vrk
