#pragma once

// The killboard configuration dialog: identity, proxy and the killboard list, edited in the
// settings store in place. Apply and Ok write settings.xml; Cancel reads it back.

#include "common/Messages.h"

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <filesystem>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;

namespace vrk {

class TSettingProvider;

// Reads an icon file (.ico, every image it holds) into icon; false when the file cannot be
// read as an icon, and icon is then left as it was.
bool LoadIconFile(const QString& file, QIcon& icon);
// The file a killboard's ImagePath names: "\" as "/", a relative name below the program folder.
QString KBImageFile(const std::string& imagePath, const std::filesystem::path& programFolder);

class TvrkKbConfigDialog : public QDialog {
    Q_OBJECT

public:
    explicit TvrkKbConfigDialog(QWidget* parent = nullptr);
    ~TvrkKbConfigDialog() override;

    // The store to edit; the caller sets it before each showing and keeps it alive meanwhile.
    void SetSettings(TSettingProvider* settings) { Settings = settings; }

protected:
    void showEvent(QShowEvent* event) override;
    // Escape and the window frame's close button end like Cancel.
    void reject() override;

private:
    void FormCreate();
    void CreateControls();
    void FormActivate();

    void FillDialog();
    void SelectKillboard(int index);
    void StoreControls();
    void EnableKillboardControls(bool on);
    void ShowHint();

    void edKBDescrChange();
    void lvKBChange(int row);
    void btnAddClick();
    void btnDelClick();
    void btnBrowseClick();
    bool btnApplyClick();
    void btnOkClick();
    void btnCancelClick();

    std::string LocalisedString(TMessage index) const;
    // A file named by an ImagePath; relative names are taken from the program folder.
    QString ImageFile(const std::string& imagePath) const;

    QGroupBox* gbCorpDetail = nullptr;
    QLineEdit* edCorpDescr = nullptr;
    QLineEdit* edAlliyDescr = nullptr;
    QLineEdit* edFactionDescr = nullptr;
    QGroupBox* gbProxy = nullptr;
    QLineEdit* edProxy = nullptr;
    QLineEdit* edPort = nullptr;
    QLineEdit* edUser = nullptr;
    QLineEdit* edPwd = nullptr;
    QGroupBox* gbKBList = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnDel = nullptr;
    QListWidget* lvKB = nullptr;
    QGroupBox* pnKB = nullptr;
    QCheckBox* cbKBDisabled = nullptr;
    QLineEdit* edKBDescr = nullptr;
    QLabel* lblImgPath = nullptr;
    QLineEdit* edImagePath = nullptr;
    QPushButton* btnBrowse = nullptr;
    QLabel* lblTpl = nullptr;
    QComboBox* cbTemplate = nullptr;
    QLabel* lblTplEnv = nullptr;
    QPlainTextEdit* memEnvironment = nullptr;
    QLabel* lblHint = nullptr;
    QCheckBox* cbSendLooses = nullptr;
    QPushButton* btnApply = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    // Image i is the icon of row i of lvKB.
    QList<QPixmap> KBImageList;

    bool FUpdating = false;
    int FCurrentIndex = -1;
    QPixmap FBlankImage;
    QIcon FIcon;
    TSettingProvider* Settings = nullptr;
};

} // namespace vrk
