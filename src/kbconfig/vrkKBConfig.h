#pragma once

// The killboard configuration dialog: identity, proxy and the killboard list, edited in the
// settings store in place. Apply and Ok write settings.xml; Cancel reads it back.

#include "common/Format.h"
#include "common/Messages.h"
#include "kbconfig/vrkBoardProbe.h"

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;

namespace Ui {
class TvrkKbConfigDialog;
}

namespace vrk {

class TSettingProvider;
class TKBTemplate;
class TAccounts;
class TCharactersGroup;

// Reads an icon file (.ico, every image it holds) into icon; false when the file cannot be
// read as an icon, and icon is then left as it was.
bool LoadIconFile(const QString& file, QIcon& icon);
// The file a killboard's ImagePath names: "\" as "/", a relative name below the program folder.
QString KBImageFile(const std::string& imagePath, const std::filesystem::path& programFolder);

class TvrkKbConfigDialog : public QDialog {
    Q_OBJECT

public:
    // post brings the Test button's answer back to this dialog's thread.
    explicit TvrkKbConfigDialog(TBoardProbe::TPost post, QWidget* parent = nullptr);
    ~TvrkKbConfigDialog() override;

    // The store to edit; the caller sets it before each showing and keeps it alive meanwhile.
    void SetSettings(TSettingProvider* settings) { Settings = settings; }
    // The program's sign-ins, for the Characters group; the caller keeps them alive.
    void SetAccounts(TAccounts* accounts);
    TCharactersGroup& Characters() { return *FCharacters; }
    // Cancels a sign-in or sign-out still running and waits for its worker.
    void EndAccountJobs();
    // A sign-in still waiting for the browser ends with the dialog.
    void done(int result) override;
    // Whether the player's corporation and alliance are both empty, as the dialog shows them.
    bool IdentityEmpty() const;
    // The identity fields filled in: in the fields while the dialog shows (saved with its OK
    // or Apply), else in the settings, saved at once. Throws as a save does.
    void SetIdentity(const std::string& corporation, const std::string& alliance);

protected:
    void showEvent(QShowEvent* event) override;
    // Escape and the window frame's close button end like Cancel.
    void reject() override;

private:
    void FormCreate();
    void CreateControls();
    void FormActivate();
    // Moves the dialog into the free area of its screen.
    void KeepOnScreen();

    void FillDialog();
    void SelectKillboard(int index);
    void StoreControls();
    void EnableKillboardControls(bool on);
    void ShowHint();

    void edKBDescrChange();
    // A template chosen for a board whose variables have no values yet: the names it needs,
    // to fill in, in place of those of the template chosen before.
    void FillTemplateVariables();
    // One field per variable the chosen template names, filled from the variables text.
    void BuildVariableFields();
    // The fields' values from the variables text, after an edit there.
    void ShowVariableValues();
    // A field's value into its line of the variables text.
    void VariableEdited(const std::string& name, const QString& value);
    void ShowVariablesText();
    // Whether changes since the last save may be thrown away; asks when there are some.
    bool MayDiscardChanges();
    // The chosen template, or none.
    const TKBTemplate* ChosenTemplate() const;
    void btnTestClick();
    void ShowTestResult(const THttpResult& result);
    void lvKBChange(int row);
    void btnAddClick();
    void btnDelClick();
    void btnBrowseClick();
    bool btnApplyClick();
    void btnOkClick();
    void btnCancelClick();

    std::string LocalisedString(TMessage index) const;
    // A message of a later version, filled in.
    std::string Message(TMessage index, const std::vector<TFormatArg>& args) const;
    // A file named by an ImagePath; relative names are taken from the program folder.
    QString ImageFile(const std::string& imagePath) const;

    std::unique_ptr<Ui::TvrkKbConfigDialog> FUi;
    // Image i is the icon of row i of lvKB.
    QList<QPixmap> KBImageList;

    bool FUpdating = false;
    // Edits made since the dialog was filled or last saved.
    bool FUnsaved = false;
    // Set while a field writes the variables text, which then leaves the fields alone.
    bool FWritingVariables = false;
    QCheckBox* FVariablesAsText = nullptr;
    int FCurrentIndex = -1;
    QPixmap FBlankImage;
    QIcon FIcon;
    TSettingProvider* Settings = nullptr;
    std::unique_ptr<TBoardProbe> FProbe;
    TCharactersGroup* FCharacters = nullptr;
};

} // namespace vrk
