#include "app/window/vrkMainDlg.h"

#include "about/vrkAboutDlg.h"
#include "app/start/vrkStartProblems.h"
#include "app/window/vrkDisplayPace.h"
#include "app/window/vrkFeedControl.h"
#include "app/window/vrkGroupSendList.h"
#include "app/window/vrkHistoryPanel.h"
#include "app/window/vrkKillboardList.h"
#include "app/window/vrkLanguageHost.h"
#include "app/window/vrkMailEntry.h"
#include "app/window/vrkMainMenus.h"
#include "app/window/vrkMainToolBar.h"
#include "batch/vrkBatchHost.h"
#include "batch/vrkLinkIndex.h"
#include "batch/vrkLinkSettings.h"
#include "batch/vrkSendRun.h"
#include "batch/vrkUiDispatcher.h"
#include "common/Codepage.h"
#include "common/Format.h"
#include "common/ScopeExit.h"
#include "common/Text.h"
#include "history/vrkHistory.h"
#include "kbconfig/vrkKBConfig.h"
#include "lang/vrkLangSettings.h"
#include "platform/qt/vrkDesktop.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"
#include "signin/vrkAccountJob.h"
#include "signin/vrkAccounts.h"
#include "ui_vrkMainDlg.h"
#include "vrkVersion.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <future>
#include <stdexcept>
#include <system_error>

// The icons live in this library; a static library's resources are registered by hand.
static void InitResources() {
    Q_INIT_RESOURCE(resources);
}

namespace vrk {
namespace {

// The design's client sizes: the window opens at them and can be resized from there.
constexpr int kClientHeight = 585;
constexpr int kClientWidthWithoutHistory = 770;
constexpr int kDesignMailWidth = 417;
constexpr int kDesignBoardsWidth = 331;
constexpr int kDesignTopHeight = 337;
constexpr int kDesignLogHeight = 182;
constexpr int kFinishStartLate = 500; // ms

} // namespace

TvrkMainDialog::TvrkMainDialog(TProgramFolders folders, THistoryLoad history, QWidget* parent)
    : QMainWindow(parent), FProgramFolders(std::move(folders)),
      FUi(std::make_unique<Ui::TvrkMainDialog>()), FDispatcher(std::make_unique<TUiDispatcher>()) {
    InitResources();
    if (history.valid()) {
        // Taken after the first paint; a window that is not painted soon (one started
        // minimised) finishes its start all the same.
        FHistoryLoad = std::move(history);
        QTimer::singleShot(kFinishStartLate, this, [this] { FinishStart(); });
    } else {
        // A large history is read while the window is built and the settings are read.
        try {
            history = THistoryProvider::LoadInBackground(FProgramFolders);
        } catch (const std::system_error&) {
            // No thread to spare: FormCreate reads it itself.
        }
    }
    FUi->setupUi(this);
    FPace = std::make_unique<TDisplayPace>();
    FLog = std::make_unique<TPacedLog>(FUi->memLog, *FPace);
    FUi->gbHistory->hide();
    FUi->gbGroupSend->hide();
    FUi->lvKBList->setColumnWidth(0, 200);
    FUi->lvGroupSend->setColumnWidth(0, 220);
    // The kind column holds the longest kind whole ("NPC Loss"), with the cell's margins.
    int kindWidth = 60;
    for (const char* kind : KillKindNames)
        kindWidth =
            std::max(kindWidth, FUi->lvGroupSend->fontMetrics().horizontalAdvance(kind) + 16);
    FUi->lvGroupSend->setColumnWidth(1, kindWidth);
    FUi->splTop->setSizes({kDesignMailWidth, kDesignBoardsWidth});
    FUi->splLog->setSizes({kDesignTopHeight, kDesignLogHeight});
    FUi->splHistory->setStretchFactor(0, 1);
    FUi->splHistory->setStretchFactor(1, 0);
    FUi->lvKBList->SetGuard([this](int row, TKBListView::TChange change, bool pointer) {
        return lvKBListChanging(row, change, pointer);
    });
    FToolBar = std::make_unique<TMainToolBar>(FUi->ToolBar, FUi->acReadyToSend, FUi->acStop);
    CreateMenus();
    ConnectCommands();
    FormCreate(std::move(history));
}

TvrkMainDialog::~TvrkMainDialog() {
    FClosing = true;
    // A fetch under way may be storing a rotated sign-in through this window: it ends first.
    if (FFeed)
        FFeed->Close();
    // Workers still running lose their way back to this window here: their pending and later
    // calls are dropped, and their transfers give up.
    FDispatcher.reset();
    // A sign-in's worker uses the accounts: it ends before they go.
    if (FConfigDialog)
        FConfigDialog->EndAccountJobs();
    FIdentityJob.reset();
    AbortSendThreads();
    if (FMailEntry)
        FMailEntry->Close();
    if (FBatch)
        FBatch->Close();
    // Boards that took the mail before the window closed keep it in the history, though the
    // last answer will never come.
    if (FSendRun)
        FSendRun->Close();
    // What a batch numbered, and the start's switches of a window closed before it was
    // painted, are stored; a failure has nobody to be told to.
    try {
        if (FSettings && std::exchange(FStartPending, false))
            FSettings->ReleaseSaves();
        if (FSettings)
            FSettings->SaveHeldMailCount();
    } catch (const std::exception&) {
    }
    FHistoryPanel.reset();
    FBatch.reset();
    FGroupSendList.reset();
    FSendRun.reset();
    FHistory.reset();
    FAccounts.reset();
    FSettings.reset();
    FLanguageHost.reset();
    FConfigDialog.reset();
}

QString TvrkMainDialog::GetVersionString() {
    return QStringLiteral("%1.%2.%3")
        .arg(VRK_VERSION_MAJOR)
        .arg(VRK_VERSION_MINOR)
        .arg(VRK_VERSION_RELEASE);
}

void TvrkMainDialog::CreateMenus() {
    FMenus = std::make_unique<TMainMenus>(*FUi, this);
    connect(FMenus->pmOpenKBInBrowser, &QMenu::aboutToShow, this,
            [this] { pmOpenKBInBrowserPopup(); });
    connect(FUi->mnuEnglishDefault, &QAction::triggered, FUi->mnuEnglishDefault,
            [item = FUi->mnuEnglishDefault] { item->setChecked(true); });
}

void TvrkMainDialog::ConnectCommands() {
    Ui::TvrkMainDialog& ui = *FUi;
    auto command = [this](auto* sender, auto signal, void (TvrkMainDialog::*handler)()) {
        connect(sender, signal, this,
                [this, handler] { RunUserCommand([this, handler] { (this->*handler)(); }); });
    };
    const std::pair<QAction*, void (TvrkMainDialog::*)()> actions[] = {
        {ui.acReadyToSend, &TvrkMainDialog::acReadyToSendExecute},
        {ui.acStop, &TvrkMainDialog::acStopExecute},
        {ui.mnuSetting, &TvrkMainDialog::mnuSettingClick},
        {ui.mnuSignIn, &TvrkMainDialog::mnuSignInClick},
        {ui.mnuShowHistory, &TvrkMainDialog::mnuShowHistoryClick},
        {ui.mnu_gsenable, &TvrkMainDialog::mnu_gsenableClick},
        {ui.mnuExit, &TvrkMainDialog::mnuExitClick},
        {ui.mnuPastefromClipboard, &TvrkMainDialog::mnuPastefromClipboardClick},
        {ui.mnuPaste, &TvrkMainDialog::mnuPastefromClipboardClick},
        {ui.mnuGroupSend1, &TvrkMainDialog::mnuGroupSendClick},
        {ui.mnuGroupSend, &TvrkMainDialog::mnuGroupSendClick},
        {ui.mnuOpenHelp, &TvrkMainDialog::mnuOpenHelpClick},
        {ui.mnuAbout, &TvrkMainDialog::mnuAboutClick},
        {ui.mnuCopy, &TvrkMainDialog::mnuCopyClick},
        {ui.pmHistoryBackup, &TvrkMainDialog::pmHistoryBackupClick},
        {ui.mnuOpenKBInBrowser, &TvrkMainDialog::mnuOpenKBInBrowserClick},
        {ui.mnuOpenAnswer, &TvrkMainDialog::mnuOpenAnswerClick},
        {ui.mnuOpenKill, &TvrkMainDialog::mnuOpenKillClick},
    };
    for (auto [action, handler] : actions)
        command(action, &QAction::triggered, handler);
    const TMainToolBar& bar = *FToolBar;
    const std::pair<QToolButton*, void (TvrkMainDialog::*)()> buttons[] = {
        {bar.tbGroupSend, &TvrkMainDialog::mnuGroupSendClick},
        {bar.tbPaste, &TvrkMainDialog::mnuPastefromClipboardClick},
        {bar.tbSetting, &TvrkMainDialog::mnuSettingClick},
        {bar.tbShowHistory, &TvrkMainDialog::mnuShowHistoryClick},
        {bar.tbGSEnable, &TvrkMainDialog::mnu_gsenableClick},
        {bar.tbExit, &TvrkMainDialog::mnuExitClick},
    };
    for (auto [button, handler] : buttons)
        command(button, &QToolButton::clicked, handler);
    connect(ui.rbShowAll, &QRadioButton::clicked, this,
            [this] { RunUserCommand([this] { rbShowAllClick(FUi->rbShowAll); }); });
    connect(ui.rbShowSended, &QRadioButton::clicked, this,
            [this] { RunUserCommand([this] { rbShowAllClick(FUi->rbShowSended); }); });
    connect(ui.lbHistory, &QAbstractItemView::doubleClicked, this,
            [this] { RunUserCommand([this] { lbHistoryDblClick(); }); });
}

void TvrkMainDialog::FormCreate(THistoryLoad history) {
    // The icon is the application's.
    setWindowTitle("Vorkal v" + GetVersionString());
    // The configuration dialog is made when first opened; its texts wait for it.
    FLanguageHost = std::make_unique<TMainWindowLanguageHost>(TMainWindowLanguageHost::TParts{
        this, nullptr, FUi->mnuLanguage, FUi->mnuEnglishDefault, FUi->mnuOpenHelp,
        [this](int index) { RunCommand([this, index] { FLanguage->LanguageItemClick(index); }); },
        [this] { LanguageChanged(this); }, [this] { SaveSettings(); }});
    FUi->mnuEnglishDefault = nullptr; // the language host deletes it when packs are listed
    auto language = std::make_unique<TLanguageProvider>(FProgramFolders, FLanguageHost->Hosts());
    FLanguage = language.get();
    FSettings = std::make_unique<TSettingProvider>(FProgramFolders, std::move(language),
                                                   KeyboardLanguageId());
    FAccounts = std::make_unique<TAccounts>(
        *FSettings, [dispatch = FDispatcher->Dispatcher()](const std::function<void()>& call) {
            if (!dispatch(call))
                throw std::runtime_error("the window has closed");
        });
    if (FHistoryLoad.valid())
        FHistory = std::make_unique<THistoryProvider>(FProgramFolders, THistoryProvider::TUnread{});
    else
        FHistory = history.valid() ? history.get()
                                   : std::make_unique<THistoryProvider>(FProgramFolders, 0);
    FHistory->RaiseCounter(FSettings->MailCount());
    FHistoryPanel = std::make_unique<THistoryPanel>(*FHistory, FUi->lbHistory);
    FHistoryPanel->SetOnOpen([this] { RunUserCommand([this] { lbHistoryDblClick(); }); });
    FBoards = std::make_unique<TKillboardList>(*FUi->lvKBList, *FSettings,
                                               FProgramFolders.UserFolder(), *FPace);
    TBatchHost& host = *this;
    FLinkIndex = std::make_unique<TLinkIndex>(*FHistory);
    FMailEntry = std::make_unique<TMailEntry>(
        host, FUi->edKillmail, *FBoards, *FSettings, *FHistory, *FLinkIndex,
        [post = FDispatcher->Poster()](std::function<void()> call) { post(std::move(call)); },
        FEsiLimits);
    FMailEntry->OnLookedUp = [this] { UpdateActions(); };
    FBoards->SetLossMail([this] { return !GroupSendMode() && CurrentMail().Kind == mkLoose; });
    FSendRun =
        std::make_unique<TSendRun>(host, *FSettings, *FHistory, FProgramFolders.UnknownFolder(),
                                   FDispatcher->Dispatcher(), FDispatcher->Poster());
    FGroupSendList = std::make_unique<TGroupSendList>(
        FUi->lvGroupSend, FUi->lblGroupSendProgress, *FPace,
        [this](std::size_t row, bool checked) { FBatch->SetChecked(row, checked); });
    FBatch = std::make_unique<TBatch>(
        host, *FSendRun, *FSettings, *FHistory, *FLinkIndex,
        [post = FDispatcher->Poster()](std::function<void()> call) { post(std::move(call)); },
        FEsiLimits);
    // Several links at once are a batch: group send is switched on for them.
    FMailEntry->OnLinks = [this](const std::vector<TKillLink>& links) {
        if (!FSettings->GroupSend())
            SetGroupSendEnabled(true);
        SetGroupSendMode(FBatch->OpenLinks(links));
    };
    FSendRun->PlaceLink = [this](const TKillLink& link, const std::string& name) {
        return FLinkIndex->Take(link, name);
    };
    CreateFeed();
    FSendRun->OnEnded = [this] {
        FBatch->ThreadEnded();
        if (FBatch->Stopped())
            SendEnded();
    };

    resize(kClientWidthWithoutHistory, kClientHeight + menuBar()->sizeHint().height());
    // Each switch saves; settings.xml is written once for the three, when the start finishes.
    FSettings->HoldSaves();
    StartStep([this] { SetHistoryVisible(FSettings->ShowHistory()); });
    FillKBList();
    StartStep([this] { SetGroupSendEnabled(FSettings->GroupSend()); });
    FToolBar->LoadToolbarIcons();
    StartStep([this] { SetShowAll(FSettings->ShowAllMails()); });
    UpdateActions();
    SetRunningThreads();
    if (!FHistoryLoad.valid())
        FinishStart();
}

void TvrkMainDialog::StartStep(const std::function<void()>& step) {
    // A folder that cannot take settings.xml must not keep the window from opening, so the
    // first failure is told once.
    try {
        step();
    } catch (const std::exception& e) {
        if (FStartSaveError.isEmpty())
            FStartSaveError = ToQ(e.what());
    }
}

void TvrkMainDialog::FinishStart() {
    if (!std::exchange(FStartPending, false))
        return;
    try {
        TakeHistory();
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
    StartStep([this] { FSettings->ReleaseSaves(); });
    ReportStartProblems(FStartSaveError);
    for (const auto& step : std::exchange(FWhenStarted, {}))
        step();
    FFeed->Start();
}

void TvrkMainDialog::WhenStarted(std::function<void()> step) {
    if (FStartPending)
        FWhenStarted.push_back(std::move(step));
    else
        step();
}

void TvrkMainDialog::ReportStartProblems(const QString& saveError) {
    // In the log too: the player who closed the message sees there why no send is kept.
    if (const std::string readOnly = ReadOnlyFolderProblem(*FSettings); !readOnly.empty())
        AddLog(readOnly);
    const QString problems = StartProblems(*FSettings, *FLanguage, saveError);
    if (!problems.isEmpty())
        QTimer::singleShot(0, this,
                           [this, problems] { TDialogs::Error(this, "Vorkal", problems); });
}

void TvrkMainDialog::TakeHistory() {
    if (!FHistoryLoad.valid())
        return;
    // The reading is gone whether it ends well or not; a failed one leaves the history empty.
    THistoryLoad load = std::move(FHistoryLoad);
    FHistory->Adopt(std::move(*load.get()));
}

THistoryProvider& TvrkMainDialog::History() {
    TakeHistory();
    return *FHistory;
}

bool TvrkMainDialog::event(QEvent* event) {
    // Queued: the first paint ends before the start is finished.
    if (event->type() == QEvent::Paint && FStartPending)
        QMetaObject::invokeMethod(
            this, [this] { FinishStart(); }, Qt::QueuedConnection);
    return QMainWindow::event(event);
}

void TvrkMainDialog::RunUserCommand(const std::function<void()>& command) {
    FinishStart();
    RunCommand(command);
}

void TvrkMainDialog::RunCommand(const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
}

// --- What the parts of the window ask of it ---------------------------------------------------

QString TvrkMainDialog::LocalisedText(TMessage index) const {
    return FSettings ? ToQ(FSettings->GetLocalisedString(index)) : QString();
}

std::string TvrkMainDialog::Localised(TMessage message) const {
    return FSettings ? FSettings->GetLocalisedString(message) : std::string();
}

void TvrkMainDialog::ShowError(const std::string& text) {
    const QString caption = LocalisedText(lsError);
    TDialogs::Error(this, caption.isEmpty() ? QString("Vorkal") : caption, ToQ(text));
}

bool TvrkMainDialog::Question(TMessage caption, const std::string& text, bool yesDefault) {
    return TDialogs::Question(this, LocalisedText(caption), ToQ(text), yesDefault);
}

void TvrkMainDialog::AddLog(const std::string& text) {
    FLog->Add(text);
}

void TvrkMainDialog::ShowMail(const std::string& text, const TKillMailData& mail) {
    FMailEntry->Show(text, mail);
}

const TKillMailData& TvrkMainDialog::CurrentMail() const {
    return FMailEntry->Current();
}

// --- Killboard list and send log --------------------------------------------------------------

void TvrkMainDialog::FillKBList() {
    if (Sending() || !FBatch->Stopped()) {
        FRebuildPending = true;
        return;
    }
    FRebuildPending = false;
    MailParser.SetIdentity(FSettings->Faction, FSettings->Alliance, FSettings->Corporation);
    // The open mail keeps its rows; only boards added, or whose template changed, are set up.
    const std::vector<int> fresh =
        FBoards->Rebuild(LocalisedText(lsTrusted), LocalisedText(lsUntrusted));
    if (!GroupSendMode())
        FMailEntry->SetUpRows(fresh);
    // The way to the settings, as the menus name it now.
    const QString settings =
        WithoutMnemonic(FUi->mnuFile->title()) + " > " + WithoutMnemonic(FUi->mnuSetting->text());
    FUi->lvKBList->SetEmptyText(ToQ(Format(Localised(lsKBListEmpty), {FromQ(settings)})));
    FHistory->SetBoardLists(FBoards->Titles(), FBoards->TitlesWithoutLooses());
}

void TvrkMainDialog::AddLog(const QString& text) {
    FLog->Add(FromQ(text));
}

// --- Command enabling -------------------------------------------------------------------------

void TvrkMainDialog::acReadyToSendUpdate() {
    if (GroupSendMode())
        FUi->acReadyToSend->setEnabled(GroupSendStopped());
    else
        FUi->acReadyToSend->setEnabled(FMailEntry->Postable() && !Sending());
}

void TvrkMainDialog::acStopUpdate() {
    // Stop ends a batch before its next mail, and a send at once.
    FUi->acStop->setVisible(true);
    FUi->acStop->setEnabled(!GroupSendStopped() || Sending());
}

void TvrkMainDialog::UpdateActions() {
    acReadyToSendUpdate();
    acStopUpdate();
}

void TvrkMainDialog::SetRunningThreads() {
    FPace->SetHeld(Sending() || !GroupSendStopped());
    // The mail files are written: the list can show the victims as they write them.
    if (!Sending())
        FUi->lbHistory->viewport()->update();
    // A paste amid a batch would take the list from under it.
    const bool enabled = GroupSendStopped() && (!Sending() || GroupSendMode());
    FToolBar->tbPaste->setEnabled(enabled);
    FUi->mnuPaste->setEnabled(enabled);
    FUi->mnuPastefromClipboard->setEnabled(enabled);
    UpdateActions();
}

// --- Kill mail entry --------------------------------------------------------------------------

void TvrkMainDialog::mnuPastefromClipboardClick() {
    SetGroupSendMode(false);
    FMailEntry->Paste(QApplication::clipboard()->text());
    UpdateActions();
}

bool TvrkMainDialog::lvKBListChanging(int row, TKBListView::TChange change, bool pointer) {
    if (FClosing || GroupSendMode())
        return true;
    bool allow = false;
    RunCommand([&] { allow = FMailEntry->RowChanging(row, change, pointer); });
    return allow;
}

// --- Send -------------------------------------------------------------------------------------

void TvrkMainDialog::acReadyToSendExecute() {
    if (GroupSendMode()) {
        RunGroupSend();
        return;
    }
    FSendRun->Start(FMailEntry->Outgoing());
}

void TvrkMainDialog::SendEnded() {
    if (FRebuildPending && !FClosing)
        FillKBList();
}

void TvrkMainDialog::SaveSettings() {
    FSettings->Save();
}

void TvrkMainDialog::LanguageChanged(const void* window) {
    if (window != this)
        return;
    // The pack the start applied is shown already: Qt's own texts and the list's headings
    // follow it after the first paint.
    if (FStartPending) {
        WhenStarted([this] { LanguageChanged(this); });
        return;
    }
    FLanguageHost->LoadQtTranslations(FSettings->Locale());
    FillKBList();
}

void TvrkMainDialog::closeEvent(QCloseEvent* event) {
    FClosing = true;
    if (FFeed)
        FFeed->Close();
    FBatch->Close();
    event->accept();
}

} // namespace vrk
