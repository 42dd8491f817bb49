#pragma once

// The main window: the kill mail view, the killboard list, the send log, the history panel
// and the group-send list, with the commands that drive them.

#include "app/vrkKBListView.h"
#include "app/vrkUiDispatcher.h"
#include "common/Messages.h"
#include "common/ProgramFolder.h"
#include "parser/vrkMailParser.h"

#include <QIcon>
#include <QMainWindow>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QActionGroup;
class QEventLoop;
class QGroupBox;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QRadioButton;
class QTextEdit;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QWidget;

namespace vrk {

class TSettingProvider;
class THistoryProvider;
class TLanguageProvider;
class TvrkKbConfigDialog;
class TvrkAboutDialog;
struct TThreadCreateParams;
struct TRequestResult;
class TFormatArg;
class TMainWindowLanguageHost;

class TvrkMainDialog : public QMainWindow {
    Q_OBJECT
public:
    // folders: where settings.xml, Templates/, Language/, PostData/ and the rest lie.
    explicit TvrkMainDialog(TProgramFolders folders, QWidget* parent = nullptr);
    ~TvrkMainDialog() override;

    void SetAboutDialog(TvrkAboutDialog* about) { FAboutDialog = about; }

    TSettingProvider& Settings() { return *FSettings; }
    THistoryProvider& History() { return *FHistory; }
    const TKillMailData& CurrentMail() const { return FCurrentMail; }
    int RunningThreads() const { return FRunningThreads; }
    // Threads of the current send exist that have not reported their end.
    bool Sending() const { return FRunningThreads > 0 || FUnstartedThreads > 0; }
    bool HistoryVisible() const { return FHistoryVisible; }
    bool GroupSendMode() const { return FGroupSendMode; }
    bool GroupSendStopped() const { return FGroupSendStopped; }
    const QStringList& UnknownAnswerFiles() const { return FUnknownAnswerFiles; }
    TvrkKbConfigDialog& ConfigDialog() { return *FConfigDialog; }

    static QString GetVersionString();

    // Commands, public so that the tests drive them as a user would.
    void FillKBList();
    void AddLog(const QString& text);
    void mnuPastefromClipboardClick();
    void acReadyToSendExecute();
    void acStopExecute();
    void mnuShowHistoryClick();
    void SetHistoryVisible(bool visible);
    void RefreshHistoryList();
    void SetShowAll(bool showAll);
    void rbShowAllClick(QRadioButton* sender);
    void lbHistoryDblClick();
    void pmHistoryBackupClick();
    void mnu_gsenableClick();
    void SetGroupSendEnabled(bool enabled);
    void SetGroupSendMode(bool on);
    void mnuGroupSendClick();
    void RunGroupSend();
    void mnuCopyClick();
    void pmOpenKBInBrowserPopup();
    void mnuOpenKBInBrowserClick();
    void mnuOpenHelpClick();
    void mnuAboutClick();
    void mnuSettingClick();
    void mnuExitClick();
    void SaveSettings();
    void LanguageChanged(const void* window);

    // Runs a user command; an error that escapes it ends in one error message box.
    void RunCommand(const std::function<void()>& command);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TMainWindowLanguageHost;

    void FormCreate();
    void CreateControls();
    void CreateMenus();
    void CreateToolBar();
    void LoadToolbarIcons();
    void acReadyToSendUpdate();
    void acStopUpdate();
    void UpdateActions();
    void SetRunningThreads(int count);
    bool lvKBListChanging(int row, TKBListView::TChange change, bool pointerOnCheckBox);
    QString Localised(TMessage index) const;
    QString LocalisedFormat(TMessage index, const std::vector<TFormatArg>& args) const;
    std::string KillmailText() const;
    void SetKillmailText(const std::string& text);
    int KBIndexOfRow(int row) const;
    bool RowSendsLooses(int row) const;

    // Sending.
    TThreadCreateParams MakeParams(const TRequestResult& request, int row);
    void ThreadStarted();
    void ThreadLog(const std::string& text);
    void ThreadAnswer(const TThreadCreateParams& params, const std::string& answer);
    void ThreadFinished();
    void HistoryStep();
    void HistoryStepAfterAnswer();
    std::filesystem::path SaveUnknownAnswer(const std::string& answer);
    void SendEnded();

    const TProgramFolders FProgramFolders;
    std::unique_ptr<TUiDispatcher> FDispatcher = std::make_unique<TUiDispatcher>();

    std::unique_ptr<TvrkKbConfigDialog> FConfigDialog;
    std::unique_ptr<TSettingProvider> FSettings;
    std::unique_ptr<THistoryProvider> FHistory;
    std::unique_ptr<TMainWindowLanguageHost> FLanguageHost;
    TvrkAboutDialog* FAboutDialog = nullptr;

    TKillMailData FCurrentMail;
    int FRunningThreads = 0;
    // Threads created whose ThreadStarted has not run yet: Send stays off meanwhile, so a
    // quick second click cannot start a second send.
    int FUnstartedThreads = 0;
    std::vector<std::string> FAcceptedBoards;
    QStringList FUnknownAnswerFiles;
    bool FHistoryVisible = false;
    bool FGroupSendMode = false;
    bool FGroupSendStopped = true;
    bool FPasting = false;
    bool FClosing = false;
    bool FCreating = false;
    // An answer came in while other threads of the send still ran, so the history step still
    // has to run once the last of them ends.
    bool FHistoryPending = false;
    // A rebuild of the killboard list asked for while a send runs; rows must not move under
    // the threads that address them by position.
    bool FRebuildPending = false;
    bool FGroupThreadDone = true;
    // The answer of the group send's current thread has reached its row.
    bool FGroupAnswered = false;
    // The title of each row, as stored: the key into the settings and the history.
    std::vector<std::string> FRowTitles;
    QEventLoop* FGroupWait = nullptr;
    QIcon FBlankLogo;

    // Controls.
    QWidget* FClient = nullptr;
    QWidget* CoolBar = nullptr;
    QToolBar* ToolBar = nullptr;
    QGroupBox* gbKillmail = nullptr;
    QTextEdit* edKillmail = nullptr;
    QGroupBox* gbKBList = nullptr;
    TKBListView* lvKBList = nullptr;
    QGroupBox* gbLog = nullptr;
    QPlainTextEdit* memLog = nullptr;
    QGroupBox* gbHistory = nullptr;
    QWidget* pHistory = nullptr;
    QRadioButton* rbShowAll = nullptr;
    QRadioButton* rbShowSended = nullptr;
    QListWidget* lbHistory = nullptr;
    QGroupBox* gbGroupSend = nullptr;
    QTreeWidget* lvGroupSend = nullptr;

    // Menus and actions.
    QAction* acReadyToSend = nullptr;
    QAction* acStop = nullptr;
    QMenu* mnuFile = nullptr;
    QAction* mnuSetting = nullptr;
    QMenu* mnuLanguage = nullptr;
    QAction* mnuEnglishDefault = nullptr;
    QActionGroup* FLanguageGroup = nullptr;
    QAction* mnuShowHistory = nullptr;
    QAction* mnu_gsenable = nullptr;
    QAction* mnuExit = nullptr;
    QMenu* mnuKillMail = nullptr;
    QAction* mnuPastefromClipboard = nullptr;
    QAction* mnuGroupSend1 = nullptr;
    QAction* mnuSend = nullptr;
    QAction* Send1 = nullptr;
    QMenu* mnuHelp = nullptr;
    QAction* mnuOpenHelp = nullptr;
    QAction* mnuAbout = nullptr;
    QMenu* pmnuKM = nullptr;
    QAction* mnuPaste = nullptr;
    QAction* mnuGroupSend = nullptr;
    QMenu* pmnuLog = nullptr;
    QAction* mnuCopy = nullptr;
    QMenu* pmHistory = nullptr;
    QAction* pmHistoryBackup = nullptr;
    QMenu* pmOpenKBInBrowser = nullptr;
    QAction* mnuOpenKBInBrowser = nullptr;

    // Tool buttons.
    QToolButton* tbGroupSend = nullptr;
    QToolButton* tbPaste = nullptr;
    QToolButton* tbSend = nullptr;
    QToolButton* tbStop = nullptr;
    QToolButton* tbSetting = nullptr;
    QToolButton* tbShowHistory = nullptr;
    QToolButton* tbGSEnable = nullptr;
    QToolButton* tbExit = nullptr;
    QAction* FGroupSendHolder = nullptr; // the tool bar's place of tbGroupSend
    std::vector<QIcon> ToolbarImages;
};

} // namespace vrk
