#pragma once

// The main window: the kill mail view, the killboard list, the send log, the history panel
// and the group-send list, with the commands that drive them. A send is run by TSendRun, a
// batch by TBatch and the history list by THistoryPanel; the window wires them to its
// controls and keeps the mail entry, the killboard list and the group-send list.

#include "app/window/vrkGroupSendList.h"
#include "app/window/vrkKBListView.h"
#include "app/window/vrkKillboardList.h"
#include "batch/vrkBatch.h"
#include "batch/vrkBatchHost.h"
#include "batch/vrkSendRun.h"
#include "common/ProgramFolder.h"
#include "links/FeedRun.h"
#include "parser/vrkMailParser.h"

#include <QMainWindow>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QRadioButton;

namespace Ui {
class TvrkMainDialog;
}

namespace vrk {

class TSettingProvider;
class THistoryProvider;
class TLanguageProvider;
class TvrkKbConfigDialog;
class TvrkAboutDialog;
class TMainWindowLanguageHost;
class TUiDispatcher;
class THistoryPanel;
class TMailEntry;
class TLinkIndex;
class TMainToolBar;
class TMainMenus;
class TFeedControl;
class TDisplayPace;
class TPacedLog;
class TAccounts;
class TAccountJob;
struct TPostJob;
struct TFetchJob;

class TvrkMainDialog : public QMainWindow, private TBatchHost {
    Q_OBJECT
public:
    // folders: where settings.xml, Templates/, Language/, PostData/ and the rest lie.
    // history: PostData/ being read already (THistoryProvider::LoadInBackground), which the
    // window takes once it has been painted first, so that a large history does not keep it
    // from showing; a command given before waits for the reading. None: the window reads the
    // history itself before it is made.
    using THistoryLoad = std::future<std::unique_ptr<THistoryProvider>>;
    explicit TvrkMainDialog(TProgramFolders folders, THistoryLoad history = {},
                            QWidget* parent = nullptr);
    ~TvrkMainDialog() override;

    TSettingProvider& Settings() { return *FSettings; }
    // Waits for a history still being read.
    THistoryProvider& History();
    const TKillMailData& CurrentMail() const;
    int RunningThreads() const { return FSendRun ? FSendRun->RunningThreads() : 0; }
    // Threads of the current send exist that have not reported their end.
    bool Sending() const { return FSendRun && FSendRun->Sending(); }
    bool HistoryVisible() const { return FHistoryVisible; }
    bool GroupSendMode() const { return FGroupSendList && FGroupSendList->Mode(); }
    bool GroupSendStopped() const { return !FBatch || FBatch->Stopped(); }
    const std::vector<std::filesystem::path>& UnknownAnswerFiles() const {
        return FSendRun->UnknownAnswerFiles();
    }
    // Made when first asked for.
    TvrkKbConfigDialog& ConfigDialog();
    // The signed-in characters, their tokens and the run's SSO client.
    TAccounts& Accounts() { return *FAccounts; }
    // The kill feed of the signed-in characters.
    TFeedControl& Feed() { return *FFeed; }

    static QString GetVersionString();

    // Rebuilds the killboard list from the settings (held back while a send runs).
    void FillKBList();
    void AddLog(const QString& text);
    // What the program's start leaves for after the first paint (taking the history being
    // read, writing settings.xml, telling what went wrong), done now if it is still to do.
    void FinishStart();
    // Runs step once FinishStart has run, or now if it has.
    void WhenStarted(std::function<void()> step);
    // Runs a command; an error that escapes it ends in one error message box.
    void RunCommand(const std::function<void()>& command);
    // The same for what the player asks for, which first waits for a history still being read.
    void RunUserCommand(const std::function<void()>& command);

    // A job of `vorkal post` that a later start hands over (vrkMainDlgJobs.cpp): refused with
    // a word (busy, dialog, starting) when the window cannot take it now; else run as a batch
    // once the event loop comes back, in the log and the group-send list, and answered.
    std::optional<std::string> TakeJob(const std::string& job,
                                       std::function<void(const std::string& answer)> reply);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // history: the store being read meanwhile; none, and it is read here.
    void FormCreate(THistoryLoad history);
    void CreateMenus();
    void ConnectCommands();
    void ReportStartProblems(const QString& saveError);
    // The history being read becomes the window's, once the reading is done.
    void TakeHistory();
    // A step of the start whose failure to save is told with the start's other problems.
    void StartStep(const std::function<void()>& step);

    // Commands.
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
    // The kill feed (vrkMainDlgFeed.cpp).
    void CreateFeed();
    // What a fetch found: posted as a batch, listed, or kept for the batch under way.
    void FeedRoundEnded(const TFeedRound& round);
    struct TFeedKill {
        TFedKill Kill;
        // One of the kills before the sign-in that a character's first fetch found: posted
        // when the player says so.
        bool Ask = false;
    };
    void TakeFedKills(std::vector<TFeedKill> kills);
    void RunJob(const TPostJob& job, const std::function<void(const std::string&)>& reply);
    // A job of `vorkal fetch`: the feed's Fetch kills now for its characters
    // (vrkMainDlgFetchJob.cpp).
    void RunFetchJob(const TFetchJob& job, const std::function<void(const std::string&)>& reply);
    void mnuCopyClick();
    void pmOpenKBInBrowserPopup();
    void mnuOpenKBInBrowserClick();
    void mnuOpenAnswerClick();
    void mnuOpenKillClick();
    void mnuOpenHelpClick();
    void mnuAboutClick();
    void mnuSettingClick();
    // The configuration dialog, with a sign-in begun.
    void mnuSignInClick();
    // After a character's first sign-in with the identity fields empty: its corporation and
    // alliance asked of ESI, and offered for them.
    void OfferIdentity(std::uint64_t characterId);
    void IdentityFound(std::uint64_t characterId, bool ok, const std::string& error,
                       const std::string& corporation, const std::string& alliance);
    // Shows the configuration dialog; then runs before it waits for the player.
    void ShowConfigDialog(const std::function<void()>& then = {});
    void mnuExitClick();
    void SaveSettings();
    void LanguageChanged(const void* window);

    void acReadyToSendUpdate();
    void acStopUpdate();
    void UpdateActions();
    void SetRunningThreads();
    bool lvKBListChanging(int row, TKBListView::TChange change, bool pointerOnCheckBox);
    QString LocalisedText(TMessage index) const;
    void SendEnded();
    // A desktop that could not open what it was given says so: an error for RunCommand.
    void OpenedOrTell(bool opened, const std::string& what) const;

    // TBatchHost
    void AddLog(const std::string& text) override;
    std::string Localised(TMessage message) const override;
    bool Question(TMessage caption, const std::string& text, bool yesDefault) override;
    void ShowError(const std::string& text) override;
    int RowCount() const override { return FBoards->Count(); }
    const std::string& RowTitle(int row) const override { return FBoards->Title(row); }
    bool RowSends(int row) const override {
        return FJobRows ? FJobRows->at(static_cast<size_t>(row)) : FBoards->Sends(row);
    }
    TRowStatus RowStatus(int row) const override { return FBoards->Status(row); }
    void SetRowStatus(int row, const TRowStatus& status) override {
        FBoards->SetStatus(row, status);
    }
    void ShowMail(const std::string& text, const TKillMailData& mail) override;
    void SendStateChanged() override { SetRunningThreads(); }
    void ItemsCleared() override { FGroupSendList->Clear(); }
    void ItemAdded(std::size_t index, const TBatchItem& item) override {
        FGroupSendList->Add(index, item);
    }
    void ItemChanged(std::size_t index, const TBatchItem& item) override {
        FGroupSendList->Change(index, item);
    }
    void ItemStatusChanged(std::size_t index, const TBatchItem& item) override {
        FGroupSendList->SetStatus(index, item.Status);
    }
    void Progress(const std::string& line, bool now) override {
        FGroupSendList->Progress(line, now);
    }

    const TProgramFolders FProgramFolders;
    std::unique_ptr<Ui::TvrkMainDialog> FUi;
    std::unique_ptr<TUiDispatcher> FDispatcher;
    // Held while a send or a batch runs; the log and the statuses show on its tick.
    std::unique_ptr<TDisplayPace> FPace;
    std::unique_ptr<TPacedLog> FLog;

    std::unique_ptr<TvrkKbConfigDialog> FConfigDialog;
    std::unique_ptr<TMainWindowLanguageHost> FLanguageHost;
    std::unique_ptr<TSettingProvider> FSettings;
    std::unique_ptr<TAccounts> FAccounts;
    std::unique_ptr<TAccountJob> FIdentityJob;
    // The settings own it; the window asks it for the Language menu's clicks.
    TLanguageProvider* FLanguage = nullptr;
    std::unique_ptr<THistoryProvider> FHistory;
    // The reading FHistory takes after the first paint; until then FHistory holds nothing.
    THistoryLoad FHistoryLoad;
    // FinishStart is still to run, with the settings' saves held from FormCreate until it does.
    bool FStartPending = true;
    QString FStartSaveError;
    std::vector<std::function<void()>> FWhenStarted;
    std::unique_ptr<TSendRun> FSendRun;
    std::unique_ptr<TGroupSendList> FGroupSendList;
    std::unique_ptr<TBatch> FBatch;
    std::unique_ptr<THistoryPanel> FHistoryPanel;
    std::unique_ptr<TKillboardList> FBoards;
    std::unique_ptr<TLinkIndex> FLinkIndex;
    // ESI's error budget and route buckets count for the program, not for one batch or paste:
    // every ESI call shares them.
    const std::shared_ptr<TEsiLimits> FEsiLimits = std::make_shared<TEsiLimits>();
    std::unique_ptr<TMailEntry> FMailEntry;
    std::unique_ptr<TMainToolBar> FToolBar;
    // Made when first asked for: the start need not wait for it.
    std::unique_ptr<TvrkAboutDialog> FAboutDialog;
    std::unique_ptr<TFeedControl> FFeed;
    // Kills of the feed that came while a batch ran, for after it.
    std::vector<TFeedKill> FFeedWaiting;
    // While a handed-over job runs: the rows that send, the job's boards.
    std::optional<std::vector<bool>> FJobRows;
    bool FJobPending = false;
    // TakeFedKills ran a batch of the kills it was given.
    bool FFedBatchRan = false;

    bool FHistoryVisible = false;
    bool FClosing = false;
    // A rebuild of the killboard list asked for while a send runs; rows must not move under
    // the threads that address them by position.
    bool FRebuildPending = false;

    // The controls not in FUi: the tool bar, the context menus and the linked menu items.
    std::unique_ptr<TMainMenus> FMenus;
};

} // namespace vrk
