#pragma once

// The configuration dialog's "Characters" group: the characters signed in with EVE, the
// sign-in (on a worker, while the dialog shows that it waits for the browser) and sign-out,
// and each character's feed options, edited in the settings store in place as the rest of
// the dialog is.

#include "common/Format.h"
#include "common/Messages.h"

#include <QGroupBox>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace vrk {

class TAccounts;
class TAccountJob;
class TSettingProvider;
struct TCharacterData;

class TCharactersGroup : public QGroupBox {
    Q_OBJECT
public:
    using TPost = std::function<void(std::function<void()> call)>;
    // post: brings a worker's outcome back to this group's thread.
    TCharactersGroup(TPost post, QWidget* parent);
    ~TCharactersGroup() override;

    void SetSettings(TSettingProvider* settings) { Settings = settings; }
    void SetAccounts(TAccounts* accounts);
    // The sign-in's and sign-out's words for the window's log.
    std::function<void(const std::string& text)> Log;
    // A change the dialog's Apply must save.
    std::function<void()> Edited;
    // After a first sign-in, with the character: the dialog's identity offer.
    std::function<void(std::uint64_t characterId)> FirstSignIn;

    // The controls from the settings, in the settings' language.
    void Fill();
    void btnSignInClick();
    void btnSignOutClick();
    // Ends a sign-in that still waits for the browser (the dialog closes).
    void CancelSignIn();
    // Cancels what runs and waits for its worker (the window goes).
    void EndJobs();
    bool SigningIn() const { return FSigningIn; }
    // What the group says now (waiting, the outcome, how to register).
    QString Status() const;

    // How long the browser may take; tests shorten it.
    static void SetBrowserLimit(std::chrono::milliseconds limit);

private:
    void CreateControls();
    void ApplyTexts();
    void FillList();
    void ShowSelected();
    TCharacterData* Selected();
    QString StateText(const TCharacterData& c) const;
    // corporation: also the corporation's kills, for the character of that id (0: any).
    void StartSignIn(bool corporation);
    void SignInEnded(bool ok, const std::string& error, std::uint64_t id, const std::string& name,
                     bool first);
    void SetWaiting(bool waiting);
    // The browser did not open: the address to open by hand.
    void ShowAddress(const std::string& url);
    void ShowStatus(const std::string& text);
    void cbCorpFeedClick(bool checked);

    std::string LocalisedString(TMessage index) const;
    std::string Message(TMessage index, const std::vector<TFormatArg>& args) const;
    // A failed sign-in's reason, in the player's language where the pack has it.
    std::string LocalisedReason(const std::string& error) const;

    const TPost FPost;
    TSettingProvider* Settings = nullptr;
    TAccounts* FAccounts = nullptr;
    std::unique_ptr<TAccountJob> FJob;
    bool FSigningIn = false;
    bool FUpdating = false;

    QTreeWidget* lvCharacters = nullptr;
    QPushButton* btnSignIn = nullptr;
    QPushButton* btnSignOut = nullptr;
    QPushButton* btnSignInCancel = nullptr;
    QCheckBox* cbFeed = nullptr;
    QCheckBox* cbCorpFeed = nullptr;
    QComboBox* cbFeedPost = nullptr;
    QLineEdit* edSsoClientId = nullptr;
    QLabel* lblSsoClientId = nullptr;
    QLabel* lblSignInState = nullptr;
    // The selected character's state in full: the list's cell is too narrow for a long one.
    QLabel* lblCharacterState = nullptr;
    // The sign-in's address, to copy into a browser when none could be opened.
    QLineEdit* edSignInAddress = nullptr;
};

} // namespace vrk
