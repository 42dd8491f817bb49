// The window's commands beyond the send: the history panel, group send's list, and the small
// commands of the menus (copy, open a board, its answer or its kill, help, About, settings,
// sign-in).

#include "about/vrkAboutDlg.h"
#include "app/window/vrkFeedControl.h"
#include "app/window/vrkHistoryPanel.h"
#include "app/window/vrkKillboardList.h"
#include "app/window/vrkLanguageHost.h"
#include "app/window/vrkMailEntry.h"
#include "app/window/vrkMainDlg.h"
#include "app/window/vrkMainToolBar.h"
#include "batch/vrkUiDispatcher.h"
#include "common/Codepage.h"
#include "common/Format.h"
#include "common/ScopeExit.h"
#include "history/vrkHistory.h"
#include "kbconfig/vrkCharactersGroup.h"
#include "kbconfig/vrkKBConfig.h"
#include "platform/SecretBox.h"
#include "platform/Shell.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "posting/vrkRequestCreator.h"
#include "settings/vrkSettings.h"
#include "signin/vrkAccounts.h"
#include "ui_vrkMainDlg.h"

#include <QApplication>
#include <QClipboard>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <stdexcept>

namespace vrk {
namespace {

// The history panel's designed width: the window widens by it when the panel is shown.
constexpr int kDesignHistoryWidth = 216;

} // namespace

// --- History panel ----------------------------------------------------------------------------

void TvrkMainDialog::mnuShowHistoryClick() {
    SetHistoryVisible(!FHistoryVisible);
}

void TvrkMainDialog::SetHistoryVisible(bool visible) {
    const bool changed = visible != FUi->gbHistory->isVisibleTo(this);
    FHistoryVisible = visible;
    FUi->mnuShowHistory->setChecked(visible);
    FToolBar->tbShowHistory->setChecked(visible);
    if (changed) {
        // The panel widens the window by its own width, and takes it back when hidden.
        const int panel = std::max(kDesignHistoryWidth, FUi->gbHistory->minimumSizeHint().width()) +
                          FUi->splHistory->handleWidth();
        FUi->gbHistory->setVisible(visible);
        if (visible)
            FUi->splHistory->setSizes({FUi->splLog->width(), panel});
        resize(width() + (visible ? panel : -panel), height());
    }
    FSettings->SetShowHistory(visible);
}

void TvrkMainDialog::RefreshHistoryList() {
    // The list is a view of the store and follows it by itself.
    FUi->lbHistory->viewport()->update();
}

void TvrkMainDialog::SetShowAll(bool showAll) {
    FSettings->SetShowAllMails(showAll);
    if (showAll) {
        FUi->rbShowAll->setChecked(true);
    } else {
        FUi->rbShowSended->setChecked(true);
        rbShowAllClick(FUi->rbShowSended);
    }
}

void TvrkMainDialog::rbShowAllClick(QRadioButton* sender) {
    FHistory->SetFilter(sender->property("Tag").toInt() == 1);
}

void TvrkMainDialog::lbHistoryDblClick() {
    if (const std::optional<THistoryData> entry = FHistoryPanel->FocusedEntry()) {
        FMailEntry->Reload(*entry);
        UpdateActions();
    }
}

void TvrkMainDialog::pmHistoryBackupClick() {
    if (!TDialogs::Question(this, LocalisedText(lsConfirm), LocalisedText(lsMovToBackup), false))
        return;
    FHistoryPanel->MoveSelectedToBackup(FProgramFolders.BackupFolder());
    // The moved files no longer show which numbers were used.
    FSettings->SaveHeldMailCount();
}

// --- Group send -------------------------------------------------------------------------------

void TvrkMainDialog::mnu_gsenableClick() {
    SetGroupSendEnabled(!FSettings->GroupSend());
}

void TvrkMainDialog::SetGroupSendEnabled(bool enabled) {
    FSettings->SetGroupSend(enabled);
    FUi->mnu_gsenable->setChecked(enabled);
    FToolBar->tbGSEnable->setChecked(enabled);
    FUi->mnuGroupSend->setVisible(enabled);
    FUi->mnuGroupSend1->setVisible(enabled);
    FToolBar->SetGroupSendVisible(enabled);
    if (!enabled)
        SetGroupSendMode(false);
    acStopUpdate();
}

void TvrkMainDialog::SetGroupSendMode(bool on) {
    FGroupSendList->SetMode(on);
    FUi->gbGroupSend->setVisible(on);
    // The list covers the kill mail view; hidden, the view is not painted again under it for
    // every mail a batch puts into it.
    FUi->gbKillmail->setVisible(!on);
    if (on)
        FBoards->ResetRows([](int) { return true; });
    UpdateActions();
}

void TvrkMainDialog::mnuGroupSendClick() {
    // A batch goes through its list; new files wait for its end.
    if (!GroupSendStopped())
        return;
    const QStringList files = TDialogs::OpenFiles(this, {});
    if (files.isEmpty())
        return;
    std::vector<std::filesystem::path> paths;
    for (const QString& file : files)
        paths.emplace_back(file.toStdString());
    SetGroupSendMode(FBatch->Open(paths));
    acStopUpdate();
}

void TvrkMainDialog::RunGroupSend() {
    const TScopeExit ended([this] {
        if (!FClosing) {
            SetRunningThreads();
            SendEnded();
            // Kills the feed found meanwhile.
            if (!FFeedWaiting.empty())
                QTimer::singleShot(0, this,
                                   [this] { TakeFedKills(std::exchange(FFeedWaiting, {})); });
        }
    });
    FBatch->Run();
}

void TvrkMainDialog::acStopExecute() {
    if (!FBatch->Stopped())
        FBatch->Stop();
    else
        FSendRun->Stop();
    acStopUpdate();
}

// --- Small commands ---------------------------------------------------------------------------

void TvrkMainDialog::mnuCopyClick() {
    QApplication::clipboard()->setText(FUi->memLog->toPlainText());
}

void TvrkMainDialog::pmOpenKBInBrowserPopup() {
    const int row = FUi->lvKBList->SelectedRow();
    FUi->mnuOpenKBInBrowser->setEnabled(row >= 0);
    // What the last send left on the row: the kill's page the board named, the answer kept.
    FUi->mnuOpenKill->setEnabled(row >= 0 && !FBoards->Status(row).KillPage.empty());
    FUi->mnuOpenAnswer->setEnabled(row >= 0 && !FBoards->Status(row).AnswerFile.empty());
}

void TvrkMainDialog::mnuOpenAnswerClick() {
    const int row = FUi->lvKBList->SelectedRow();
    if (row < 0 || FBoards->Status(row).AnswerFile.empty())
        return;
    const std::filesystem::path file = FBoards->Status(row).AnswerFile;
    OpenedOrTell(Shell().OpenDocument(file), file.string());
}

void TvrkMainDialog::mnuOpenKillClick() {
    const int row = FUi->lvKBList->SelectedRow();
    if (row < 0 || FBoards->Status(row).KillPage.empty())
        return;
    const std::string page = FBoards->Status(row).KillPage;
    OpenedOrTell(Shell().OpenUrl(page), page);
}

void TvrkMainDialog::mnuOpenKBInBrowserClick() {
    const int row = FUi->lvKBList->SelectedRow();
    if (row < 0)
        return;
    const TRequestResult request =
        BuildRequest(FMailEntry->Text(), FBoards->Title(row), *FSettings);
    // No address at all: the reason the board's settings give none is all there is to open.
    if (request.Host.empty() && !request.Success)
        throw std::runtime_error(FBoards->Title(row) + ": " + request.Body);
    if (!request.Host.empty())
        OpenedOrTell(Shell().OpenUrl(request.Host), request.Host);
}

void TvrkMainDialog::mnuOpenHelpClick() {
    const std::filesystem::path help = PathFromText(FSettings->HelpFileName());
    OpenedOrTell(Shell().OpenHelp(help, "sources/main.htm"), help.string());
}

void TvrkMainDialog::OpenedOrTell(bool opened, const std::string& what) const {
    if (!opened)
        throw std::runtime_error(Format(Localised(lsOpenFailed), {what}));
}

void TvrkMainDialog::mnuAboutClick() {
    if (!FAboutDialog)
        FAboutDialog = std::make_unique<TvrkAboutDialog>(FProgramFolders, this);
    const std::string where =
        FAccounts->Tokens().DesktopStore()
            ? Localised(lsTokensDesktopStore)
            : Format(Localised(lsTokensSealed), {TextFromPath(SecretKeyFolder())});
    FAboutDialog->SetTokensWhere(ToQ(Format(Localised(lsTokensWhere), {where})));
    FAboutDialog->exec();
}

TvrkKbConfigDialog& TvrkMainDialog::ConfigDialog() {
    if (!FConfigDialog) {
        FConfigDialog = std::make_unique<TvrkKbConfigDialog>(
            [post = FDispatcher->Poster()](std::function<void()> call) { post(std::move(call)); });
        FLanguageHost->ConfigDialogMade(FConfigDialog.get());
        FConfigDialog->SetAccounts(FAccounts.get());
        FConfigDialog->Characters().Log = [this](const std::string& text) { AddLog(text); };
        FConfigDialog->Characters().FirstSignIn = [this](std::uint64_t id) { OfferIdentity(id); };
    }
    return *FConfigDialog;
}

void TvrkMainDialog::mnuSettingClick() {
    ShowConfigDialog();
}

void TvrkMainDialog::mnuSignInClick() {
    ShowConfigDialog([this] { FConfigDialog->Characters().btnSignInClick(); });
}

void TvrkMainDialog::ShowConfigDialog(const std::function<void()>& then) {
    TvrkKbConfigDialog& dialog = ConfigDialog();
    dialog.SetSettings(FSettings.get());
    // The dialog has no parent (its control names would clash with the window's own), so it
    // is centred over the window by hand.
    dialog.adjustSize();
    QRect place = dialog.frameGeometry();
    place.moveCenter(frameGeometry().center());
    dialog.move(place.topLeft());
    if (then)
        QTimer::singleShot(0, &dialog, then);
    if (dialog.exec() == QDialog::Accepted) {
        FillKBList();
        FFeed->SettingsChanged();
    }
}

void TvrkMainDialog::mnuExitClick() {
    close();
}

} // namespace vrk
