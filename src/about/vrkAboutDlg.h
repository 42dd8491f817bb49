#pragma once

// The About dialog: the full version, the folders in use, and the template files and language
// packs found there, read again at each showing so that files added meanwhile appear.

#include "common/ProgramFolder.h"

#include <QDialog>

#include <filesystem>
#include <string>

class QGroupBox;
class QLabel;
class QPushButton;
class QShowEvent;
class QTreeWidget;

namespace vrk {

class TvrkAboutDialog : public QDialog {
    Q_OBJECT

public:
    // The home page this build was given, or "" when none was.
    static const char* const HomePageAddress;

    // Without a home page the dialog shows no link.
    explicit TvrkAboutDialog(TProgramFolders folders, QWidget* parent = nullptr,
                             std::string homePage = HomePageAddress);

    // Where the sign-in tokens are kept, shown below the folders; empty: the line is hidden.
    void SetTokensWhere(const QString& text);

    // major.minor.release.build of this build, in decimal.
    static QString GetFullVersionString();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Escape closes as the Ok button does.
    void reject() override { accept(); }

private:
    void FormCreate();
    void FormActivate();
    void FillList(QTreeWidget* list, const char* folder, const char* extension);

    void lblURLClick();
    void lblURLMouseDown();
    void lblURLMouseUp();

    TProgramFolders folders_;
    std::string homePage_;

    QLabel* lblDsc = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* lblAuthor = nullptr;
    QLabel* lblURL = nullptr;
    QLabel* lblFolders = nullptr;
    QLabel* lblTokens = nullptr;
    QGroupBox* gbTemplates = nullptr;
    QTreeWidget* lvTemplates = nullptr;
    QGroupBox* gbLang = nullptr;
    QTreeWidget* lvLanguages = nullptr;
    QPushButton* Button = nullptr;
};

} // namespace vrk
