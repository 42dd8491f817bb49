/*
 * Builds the main window and drives the sending of kill mails to killboards. A mail comes in by
 * paste, from the history list or from files opened for a batch; it is parsed into FCurrentMail
 * and turned into a request per ticked board, each running on its own worker thread. The workers
 * report back through FDispatcher, and the Thread handlers keep the counts, the log, the board
 * statuses and FAcceptedBoards until HistoryStep records the mail. FRowTitles ties the rows of the
 * board list to the boards in the settings and must stay parallel to it. Construction has a fixed
 * order: controls, then menus and tool bar, which use them, then FormCreate, which fills them from
 * the settings.
 */
#include "app/vrkMainDlg.h"

#include "about/vrkAboutDlg.h"
#include "app/vrkLanguageHost.h"
#include "common/Files.h"
#include "common/Format.h"
#include "common/ProgramFolder.h"
#include "common/Text.h"
#include "history/vrkHistory.h"
#include "kbconfig/vrkKBConfig.h"
#include "lang/vrkLangSettings.h"
#include "platform/qt/vrkDesktop.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "posting/vrkAnswer.h"
#include "posting/vrkRequestCreator.h"
#include "posting/vrkSendThread.h"
#include "settings/vrkSettings.h"
#include "vrkVersion.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDate>
#include <QDateTime>
#include <QEventLoop>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QLocale>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

// The icons live in this library; a static library's resources are registered by hand.
static void InitResources() {
    // The macro declares and calls a global function, so it has to be expanded outside any
    // namespace; that is why this helper stands before namespace vrk opens.
    Q_INIT_RESOURCE(resources);
}

namespace vrk {
namespace {

// Display words of the four kinds; not localised.
const char* const KillKindNames[] = {"Kill", "Loose", "NPC Loose", ""};

// These sizes follow from the fixed geometry in CreateControls with a margin of 8 on the right:
// the history box ends at 768 + 216 = 984, giving 992, and the board list ends at 431 + 331 = 762,
// giving 770. Move a box and these must move with it.
constexpr int kClientHeight = 585;
constexpr int kClientWidthWithHistory = 992;
constexpr int kClientWidthWithoutHistory = 770;

// The box is placed by absolute coordinates in its parent, while its content is laid out. The
// layout starts empty, and callers add the inner control through box->layout().
QGroupBox* MakeGroupBox(QWidget* parent, const char* name, const QString& caption,
                        const QRect& geometry) {
    auto* box = new QGroupBox(caption, parent);
    box->setObjectName(name);
    box->setGeometry(geometry);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(6, 4, 6, 6);
    return box;
}

QAction* MakeAction(QObject* parent, const char* name, const QString& caption) {
    auto* action = new QAction(caption, parent);
    action->setObjectName(name);
    return action;
}

// A menu item that shows and runs an action, as a menu entry bound to an action does.
QAction* LinkedItem(QObject* parent, const char* name, QAction* action) {
    auto* item = MakeAction(parent, name, action->text());
    // Copies the state one way, from the action to the item. The icon and the shortcut are not
    // copied.
    auto sync = [item, action] {
        item->setText(action->text());
        item->setToolTip(action->toolTip());
        item->setEnabled(action->isEnabled());
        item->setVisible(action->isVisible());
    };
    // The changed signal reports later changes only, so the first state is copied by hand.
    sync();
    // The item is the context object of the connection, so the link ends when the item is
    // destroyed and sync never runs on a dead pointer.
    QObject::connect(action, &QAction::changed, item, sync);
    QObject::connect(item, &QAction::triggered, action, &QAction::trigger);
    return item;
}

} // namespace

TvrkMainDialog::TvrkMainDialog(TProgramFolders folders, QWidget* parent)
    : QMainWindow(parent), FProgramFolders(std::move(folders)) {
    // Must run before the first ":/" path is used; FormCreate loads the window icon and the tool
    // bar images from there.
    InitResources();
    setObjectName("vrkMainDialog");
    CreateControls();
    CreateMenus();
    CreateToolBar();
    FormCreate();
}

TvrkMainDialog::~TvrkMainDialog() {
    // Set before anything else, because HistoryStep below reads it and then leaves out its
    // question about saved answer pages.
    FClosing = true;
    // Workers still running lose their way back to this window here: their pending and later
    // calls are dropped, and their transfers give up.
    FDispatcher.reset();
    AbortSendThreads();
    if (FGroupWait)
        FGroupWait->quit();
    // Boards that took the mail before the window closed keep it in the history, though the
    // last answer will never come.
    if (FHistoryPending) {
        // Needs FHistory and FSettings alive, so they are released only after this step. An
        // exception must not leave a destructor, hence the catch.
        try {
            HistoryStep();
        } catch (const std::exception&) {
            // Nobody is left to tell; the answers were in the log.
        }
    }
    // The language host is not reset here. As a member it lives on until this body has ended, and
    // so outlives the settings whose language provider was given its hosts.
    FHistory.reset();
    FSettings.reset();
    FConfigDialog.reset();
}

QString TvrkMainDialog::GetVersionString() {
    return QStringLiteral("%1.%2.%3")
        .arg(VRK_VERSION_MAJOR)
        .arg(VRK_VERSION_MINOR)
        .arg(VRK_VERSION_RELEASE);
}

void TvrkMainDialog::CreateControls() {
    FClient = new QWidget(this);
    FClient->setObjectName("FClient");
    setCentralWidget(FClient);

    CoolBar = new QWidget(FClient);
    CoolBar->setObjectName("CoolBar");
    CoolBar->setGeometry(0, 0, kClientWidthWithHistory, 44);

    gbKillmail = MakeGroupBox(FClient, "gbKillmail", "KillMail detail:", {8, 48, 417, 337});
    edKillmail = new QTextEdit(gbKillmail);
    edKillmail->setObjectName("edKillmail");
    // Only plain text may enter, since the content is read back as text for parsing and posting.
    edKillmail->setAcceptRichText(false);
    edKillmail->setLineWrapMode(QTextEdit::NoWrap);
    edKillmail->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edKillmail->setContextMenuPolicy(Qt::CustomContextMenu);
    gbKillmail->layout()->addWidget(edKillmail);

    gbKBList = MakeGroupBox(FClient, "gbKBList", "KillBoard list:", {431, 48, 331, 337});
    lvKBList = new TKBListView(gbKBList);
    lvKBList->setObjectName("lvKBList");
    lvKBList->setHeaderLabels({"KB Title", "Status"});
    lvKBList->setColumnWidth(0, 200);
    lvKBList->setColumnWidth(1, 95);
    lvKBList->setContextMenuPolicy(Qt::CustomContextMenu);
    // The list asks this guard about a change to a row, and lvKBListChanging answers whether it
    // may happen.
    lvKBList->SetGuard([this](int row, TKBListView::TChange change, bool pointer) {
        return lvKBListChanging(row, change, pointer);
    });
    gbKBList->layout()->addWidget(lvKBList);

    gbLog = MakeGroupBox(FClient, "gbLog", "Send log:", {8, 392, 754, 182});
    memLog = new QPlainTextEdit(gbLog);
    memLog->setObjectName("memLog");
    memLog->setReadOnly(true);
    memLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memLog->setContextMenuPolicy(Qt::CustomContextMenu);
    gbLog->layout()->addWidget(memLog);

    gbHistory = MakeGroupBox(FClient, "gbHistory", "History:", {768, 48, 216, 526});
    pHistory = new QWidget(gbHistory);
    pHistory->setObjectName("pHistory");
    pHistory->setFixedHeight(58);
    auto* radios = new QVBoxLayout(pHistory);
    radios->setContentsMargins(2, 2, 2, 2);
    rbShowAll = new QRadioButton("Show all killmails", pHistory);
    rbShowAll->setObjectName("rbShowAll");
    // rbShowAllClick reads this number instead of comparing buttons: 0 shows the whole history, 1
    // turns the filter on.
    rbShowAll->setProperty("Tag", 0);
    rbShowAll->setChecked(true);
    rbShowSended = new QRadioButton("Show not sended killmails", pHistory);
    rbShowSended->setObjectName("rbShowSended");
    rbShowSended->setProperty("Tag", 1);
    radios->addWidget(rbShowAll);
    radios->addWidget(rbShowSended);
    gbHistory->layout()->addWidget(pHistory);
    lbHistory = new QListWidget(gbHistory);
    lbHistory->setObjectName("lbHistory");
    // Several entries can be selected because the backup command moves the whole selection at
    // once.
    lbHistory->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lbHistory->setContextMenuPolicy(Qt::CustomContextMenu);
    // Lets the view measure a single item instead of each one, which matters with a long history.
    lbHistory->setUniformItemSizes(true);
    gbHistory->layout()->addWidget(lbHistory);
    gbHistory->hide();

    // Lies at the same place as gbKillmail and starts hidden; SetGroupSendMode shows one of the
    // two and hides the other.
    gbGroupSend = MakeGroupBox(FClient, "gbGroupSend", "Killmails:", {8, 48, 417, 338});
    lvGroupSend = new QTreeWidget(gbGroupSend);
    lvGroupSend->setObjectName("lvGroupSend");
    lvGroupSend->setRootIsDecorated(false);
    lvGroupSend->setColumnCount(3);
    lvGroupSend->setHeaderLabels({"Mail path", "Status", "Send status"});
    lvGroupSend->setColumnWidth(0, 220);
    lvGroupSend->setColumnWidth(1, 60);
    lvGroupSend->setColumnWidth(2, 105);
    lvGroupSend->setContextMenuPolicy(Qt::CustomContextMenu);
    lvGroupSend->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gbGroupSend->layout()->addWidget(lvGroupSend);
    gbGroupSend->hide();

    // The clicked signal comes from the user and not from setChecked, so SetShowAll can move the
    // mark without starting this handler.
    connect(rbShowAll, &QRadioButton::clicked, this,
            [this] { RunCommand([this] { rbShowAllClick(rbShowAll); }); });
    connect(rbShowSended, &QRadioButton::clicked, this,
            [this] { RunCommand([this] { rbShowAllClick(rbShowSended); }); });
    connect(lbHistory, &QListWidget::itemDoubleClicked, this,
            [this] { RunCommand([this] { lbHistoryDblClick(); }); });
}

void TvrkMainDialog::CreateMenus() {
    acReadyToSend = MakeAction(this, "acReadyToSend", "Send");
    acReadyToSend->setToolTip("Send");
    acStop = MakeAction(this, "acStop", "Stop");
    acStop->setToolTip("Stop");
    connect(acReadyToSend, &QAction::triggered, this,
            [this] { RunCommand([this] { acReadyToSendExecute(); }); });
    connect(acStop, &QAction::triggered, this, [this] { RunCommand([this] { acStopExecute(); }); });

    // The handler pointer is captured by value in the inner lambda, because the connection
    // outlives this local helper. RunCommand around the call turns an exception into a message
    // box, so none travels through Qt's event loop.
    auto command = [this](QAction* action, void (TvrkMainDialog::*handler)()) {
        connect(action, &QAction::triggered, this,
                [this, handler] { RunCommand([this, handler] { (this->*handler)(); }); });
    };

    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu");

    mnuFile = bar->addMenu("File");
    mnuFile->setObjectName("mnuFile");
    mnuSetting = MakeAction(this, "mnuSetting", "Settilngs...");
    command(mnuSetting, &TvrkMainDialog::mnuSettingClick);
    mnuFile->addAction(mnuSetting);
    mnuLanguage = mnuFile->addMenu("Language");
    mnuLanguage->setObjectName("mnuLanguage");
    FLanguageGroup = new QActionGroup(this);
    FLanguageGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    mnuEnglishDefault = MakeAction(mnuLanguage, "mnuEnglishDefault", "English (Default)");
    mnuEnglishDefault->setCheckable(true);
    mnuEnglishDefault->setChecked(true);
    // A click toggles a checkable action, so picking the entry while it is ticked would clear it;
    // the handler puts the tick back.
    connect(mnuEnglishDefault, &QAction::triggered, mnuEnglishDefault,
            [this] { mnuEnglishDefault->setChecked(true); });
    mnuLanguage->addAction(mnuEnglishDefault);
    mnuFile->addSeparator()->setObjectName("Send2");
    mnuShowHistory = MakeAction(this, "mnuShowHistory", "Show history");
    mnuShowHistory->setCheckable(true);
    command(mnuShowHistory, &TvrkMainDialog::mnuShowHistoryClick);
    mnuFile->addAction(mnuShowHistory);
    mnu_gsenable = MakeAction(this, "mnu_gsenable", "Enable group send");
    mnu_gsenable->setCheckable(true);
    command(mnu_gsenable, &TvrkMainDialog::mnu_gsenableClick);
    mnuFile->addAction(mnu_gsenable);
    mnuFile->addSeparator()->setObjectName("N1");
    mnuExit = MakeAction(this, "mnuExit", "Exit");
    command(mnuExit, &TvrkMainDialog::mnuExitClick);
    mnuFile->addAction(mnuExit);

    mnuKillMail = bar->addMenu("KillMail");
    mnuKillMail->setObjectName("mnuKillMail");
    mnuPastefromClipboard = MakeAction(this, "mnuPastefromClipboard", "Paste from Clipboard");
    // Two actions lead to the same paste handler, this one in the main menu and mnuPaste in the
    // popup, so SetRunningThreads has to switch both on and off.
    mnuPastefromClipboard->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Insert));
    command(mnuPastefromClipboard, &TvrkMainDialog::mnuPastefromClipboardClick);
    mnuKillMail->addAction(mnuPastefromClipboard);
    mnuKillMail->addSeparator()->setObjectName("N4");
    mnuGroupSend1 = MakeAction(this, "mnuGroupSend1", "Open mails for group sending");
    command(mnuGroupSend1, &TvrkMainDialog::mnuGroupSendClick);
    mnuKillMail->addAction(mnuGroupSend1);
    mnuKillMail->addSeparator()->setObjectName("N2");
    mnuSend = LinkedItem(this, "mnuSend", acReadyToSend);
    mnuKillMail->addAction(mnuSend);
    Send1 = LinkedItem(this, "Send1", acStop);
    mnuKillMail->addAction(Send1);

    mnuHelp = bar->addMenu("Help");
    mnuHelp->setObjectName("mnuHelp");
    mnuOpenHelp = MakeAction(this, "mnuOpenHelp", "Vorkal Help...");
    mnuOpenHelp->setEnabled(false);
    command(mnuOpenHelp, &TvrkMainDialog::mnuOpenHelpClick);
    mnuHelp->addAction(mnuOpenHelp);
    mnuHelp->addSeparator()->setObjectName("N5");
    mnuAbout = MakeAction(this, "mnuAbout", "About...");
    command(mnuAbout, &TvrkMainDialog::mnuAboutClick);
    mnuHelp->addAction(mnuAbout);

    pmnuKM = new QMenu(this);
    pmnuKM->setObjectName("pmnuKM");
    mnuPaste = MakeAction(this, "mnuPaste", "Paste from Clipboard");
    mnuPaste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    // The action sits in the popup menu alone, so this shortcut does not reach the editor by
    // itself; eventFilter catches the paste keys there and triggers the action.
    mnuPaste->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    command(mnuPaste, &TvrkMainDialog::mnuPastefromClipboardClick);
    pmnuKM->addAction(mnuPaste);
    pmnuKM->addSeparator()->setObjectName("N3");
    mnuGroupSend = MakeAction(this, "mnuGroupSend", "Open mails for group sending");
    command(mnuGroupSend, &TvrkMainDialog::mnuGroupSendClick);
    pmnuKM->addAction(mnuGroupSend);
    // Ctrl+V and Shift+Insert in the kill mail view run the paste command, which parses
    // the mail, rather than the editor's own paste.
    edKillmail->installEventFilter(this);
    // Scrolling widgets report the click position relative to their viewport, so the viewport is
    // passed as owner; mapping from the widget itself would shift the menu by the frame and any
    // header. The result holds copies of both pointers and may outlive this helper.
    auto popupAt = [](QMenu* menu, QWidget* owner) {
        return [menu, owner](const QPoint& pos) { menu->popup(owner->mapToGlobal(pos)); };
    };
    connect(edKillmail, &QWidget::customContextMenuRequested, this,
            popupAt(pmnuKM, edKillmail->viewport()));
    connect(lvGroupSend, &QWidget::customContextMenuRequested, this,
            popupAt(pmnuKM, lvGroupSend->viewport()));

    pmnuLog = new QMenu(this);
    pmnuLog->setObjectName("pmnuLog");
    mnuCopy = MakeAction(this, "mnuCopy", "Copy log to Clipboard");
    command(mnuCopy, &TvrkMainDialog::mnuCopyClick);
    pmnuLog->addAction(mnuCopy);
    connect(memLog, &QWidget::customContextMenuRequested, this,
            popupAt(pmnuLog, memLog->viewport()));

    pmHistory = new QMenu(this);
    pmHistory->setObjectName("pmHistory");
    pmHistoryBackup = MakeAction(this, "pmHistoryBackup", "Move to backup");
    command(pmHistoryBackup, &TvrkMainDialog::pmHistoryBackupClick);
    pmHistory->addAction(pmHistoryBackup);
    connect(lbHistory, &QWidget::customContextMenuRequested, this,
            popupAt(pmHistory, lbHistory->viewport()));

    pmOpenKBInBrowser = new QMenu(this);
    pmOpenKBInBrowser->setObjectName("pmOpenKBInBrowser");
    mnuOpenKBInBrowser = MakeAction(this, "mnuOpenKBInBrowser", "Open killboard in browser");
    command(mnuOpenKBInBrowser, &TvrkMainDialog::mnuOpenKBInBrowserClick);
    pmOpenKBInBrowser->addAction(mnuOpenKBInBrowser);
    // The entry is enabled or disabled just before the menu opens, so it reflects the row selected
    // at that moment.
    connect(pmOpenKBInBrowser, &QMenu::aboutToShow, this, [this] { pmOpenKBInBrowserPopup(); });
    connect(lvKBList, &QWidget::customContextMenuRequested, this,
            popupAt(pmOpenKBInBrowser, lvKBList->viewport()));
}

void TvrkMainDialog::CreateToolBar() {
    ToolBar = new QToolBar(CoolBar);
    ToolBar->setObjectName("ToolBar");
    ToolBar->setGeometry(0, 0, kClientWidthWithHistory, 44);
    ToolBar->setIconSize(QSize(32, 32));
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);

    // Makes a button but does not put it on the bar; that happens below, in display order, through
    // add.
    auto button = [this](const char* name, const QString& hint) {
        auto* b = new QToolButton(ToolBar);
        b->setObjectName(name);
        b->setToolTip(hint);
        b->setFixedSize(39, 38);
        b->setIconSize(QSize(32, 32));
        b->setAutoRaise(true);
        return b;
    };
    auto run = [this](QToolButton* b, void (TvrkMainDialog::*handler)()) {
        connect(b, &QToolButton::clicked, this,
                [this, handler] { RunCommand([this, handler] { (this->*handler)(); }); });
    };

    tbGroupSend = button("tbGroupSend", "Open mails for group sending");
    run(tbGroupSend, &TvrkMainDialog::mnuGroupSendClick);
    tbPaste = button("tbPaste", "Paste from Clipboard");
    run(tbPaste, &TvrkMainDialog::mnuPastefromClipboardClick);
    tbSend = button("tbSend", {});
    // With a default action the button takes its text, hint, icon and enabled state from the
    // action, so no hint is passed above and UpdateActions needs to touch only the action.
    tbSend->setDefaultAction(acReadyToSend);
    tbStop = button("tbStop", {});
    tbStop->setDefaultAction(acStop);
    tbSetting = button("tbSetting", "Settings...");
    run(tbSetting, &TvrkMainDialog::mnuSettingClick);
    tbShowHistory = button("tbShowHistory", "Show history");
    tbShowHistory->setCheckable(true);
    run(tbShowHistory, &TvrkMainDialog::mnuShowHistoryClick);
    tbGSEnable = button("tbGSEnable", "Enable group send");
    tbGSEnable->setCheckable(true);
    run(tbGSEnable, &TvrkMainDialog::mnu_gsenableClick);
    tbExit = button("tbExit", "Exit");
    run(tbExit, &TvrkMainDialog::mnuExitClick);

    // A tool bar hides a widget by the visibility of the action that holds it.
    auto add = [this](QToolButton* b) { return ToolBar->addWidget(b); };
    // Kept as a member because SetGroupSendEnabled shows and hides the button through this holder
    // later; hiding the button itself would have no lasting effect.
    FGroupSendHolder = add(tbGroupSend);
    FGroupSendHolder->setVisible(false);
    add(tbPaste);
    ToolBar->addSeparator()->setObjectName("ToolButton4");
    add(tbSend);
    QAction* stopHolder = add(tbStop);
    ToolBar->addSeparator()->setObjectName("ToolButton1");
    add(tbSetting);
    add(tbShowHistory);
    add(tbGSEnable)->setVisible(false); // never shown: the menu item switches group send
    ToolBar->addSeparator()->setObjectName("ToolButton9");
    add(tbExit);

    // The Stop button follows the visibility of its action.
    connect(acStop, &QAction::changed, this,
            [this, stopHolder] { stopHolder->setVisible(acStop->isVisible()); });
}

void TvrkMainDialog::FormCreate() {
    // The panel, the killboard list and the stored filter each ask for the history list; with
    // a large history it is filled once, when all three are set.
    struct TCreatingGuard {
        // Clears the flag on every way out, so an exception halfway does not leave
        // RefreshHistoryList switched off.
        bool& Flag;
        ~TCreatingGuard() { Flag = false; }
    } creating{FCreating};
    FCreating = true;
    setWindowTitle("Vorkal v" + GetVersionString());
    setWindowIcon(QIcon(":/vorkal.png"));
    FPasting = false;
    FConfigDialog = std::make_unique<TvrkKbConfigDialog>();
    FCurrentMail = TKillMailData{};
    FAcceptedBoards.clear();

    // The order here is fixed: the language provider takes the hosts of this object, the settings
    // take the language provider, and the history takes the mail count from the settings.
    FLanguageHost = std::make_unique<TMainWindowLanguageHost>(*this);
    FSettings = std::make_unique<TSettingProvider>(
        FProgramFolders,
        std::make_unique<TLanguageProvider>(FProgramFolders, FLanguageHost->Hosts()),
        KeyboardLanguageId());
    // The count stored by the last successful HistoryStep seeds the history's own counter.
    FHistory = std::make_unique<THistoryProvider>(FProgramFolders, FSettings->MailCount());

    // The three switches are written back at once; a folder that cannot take settings.xml
    // must not keep the window from opening, so the first failure is told once.
    QString saveError;
    // Runs one step and keeps the text of the first failure only; later steps still run, so one
    // bad folder does not stop the rest of the set-up.
    auto saving = [&saveError](const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& e) {
            if (saveError.isEmpty())
                saveError = ToQ(e.what());
        }
    };
    saving([this] { SetHistoryVisible(FSettings->ShowHistory()); });
    QPixmap blank(16, 16);
    // Stands in for boards without a picture, so their rows carry an icon of 16 by 16 like a small
    // logo would.
    blank.fill(Qt::transparent);
    FBlankLogo = QIcon(blank);
    // Comes before SetShowAll, because it hands the history the board lists that its filter works
    // with.
    FillKBList();
    saving([this] { SetGroupSendEnabled(FSettings->GroupSend()); });
    FUnknownAnswerFiles.clear();
    LoadToolbarIcons();
    saving([this] { SetShowAll(FSettings->ShowAllMails()); });
    // Must be cleared before the next call: RefreshHistoryList returns at once while the flag is
    // set. The guard above is there for the way out by exception.
    FCreating = false;
    RefreshHistoryList();
    UpdateActions();
    // Sets the paste controls as well as the actions to the idle state.
    SetRunningThreads(0);

    QStringList problems;
    if (FSettings->BrokenFileCopy())
        problems << QString("settings.xml could not be read and was kept as \"%1\". Vorkal starts "
                            "with fresh settings.")
                        .arg(QString::fromStdString(FSettings->BrokenFileCopy()->string()));
    std::vector<std::filesystem::path> unreadable = FSettings->UnreadableTemplates();
    // The list of unreadable packs exists on this concrete provider only; with another provider
    // behind the pointer the cast gives null and the packs are skipped.
    if (const auto* packs = dynamic_cast<TLanguageProvider*>(FSettings->LanguageProvider.get()))
        unreadable.insert(unreadable.end(), packs->UnreadablePacks().begin(),
                          packs->UnreadablePacks().end());
    if (!unreadable.empty()) {
        QStringList names;
        for (const auto& file : unreadable)
            names << QString::fromStdString(file.string());
        problems << "These files could not be read and were left out:\n" + names.join('\n');
    }
    if (!saveError.isEmpty())
        problems << saveError;
    // Shown from the event loop and not from here, because a modal box would hold up the
    // constructor before the window is on screen. With the window as context the call is dropped
    // if the window is gone by then. Several problems share one box.
    if (!problems.isEmpty())
        QTimer::singleShot(
            0, this, [this, problems] { TDialogs::Error(this, "Vorkal", problems.join("\n\n")); });
}

void TvrkMainDialog::LoadToolbarIcons() {
    ToolbarImages.clear();
    // Resource names count from 1 and the vector from 0: TOOLBAR_ICON1 is index 0, the Settings
    // button, and TOOLBAR_ICON8 is index 7, the Exit button.
    for (int n = 1; n <= 8; ++n)
        ToolbarImages.emplace_back(QString(":/TOOLBAR_ICON%1").arg(n));
    const std::pair<QToolButton*, int> images[] = {
        {tbSetting, 0},   {tbShowHistory, 1}, {tbGSEnable, 2}, {tbPaste, 3},
        {tbGroupSend, 4}, {tbSend, 5},        {tbStop, 6},     {tbExit, 7}};
    for (auto [button, index] : images)
        button->setIcon(ToolbarImages[static_cast<size_t>(index)]);
    // The Send and Stop buttons mirror their default actions, so the icon has to be on the action
    // too; otherwise the next change of the action would replace the button's icon with an empty
    // one.
    acReadyToSend->setIcon(ToolbarImages[5]);
    acStop->setIcon(ToolbarImages[6]);
}

// The common way in for commands started by the user. Handlers may simply throw to give up;
// whatever derives from std::exception ends here as an error box, and what the handler changed
// before the throw stays changed.
void TvrkMainDialog::RunCommand(const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& e) {
        QString caption = Localised(lsError);
        // The localised caption is empty while there are no settings yet, and the program name
        // takes its place.
        TDialogs::Error(this, caption.isEmpty() ? QString("Vorkal") : caption, ToQ(e.what()));
    }
}

QString TvrkMainDialog::Localised(TMessage index) const {
    // Gives an empty string before FormCreate has made the settings. LocalisedFormat has no such
    // check and needs them.
    return FSettings ? ToQ(FSettings->GetLocalisedString(index)) : QString();
}

QString TvrkMainDialog::LocalisedFormat(TMessage index, const std::vector<TFormatArg>& args) const {
    return ToQ(Format(FSettings->GetLocalisedString(index), args));
}

std::string TvrkMainDialog::KillmailText() const {
    // The edit keeps LF; killboards and the history get the mail with CR LF as the game gives it.
    return FromQ(edKillmail->toPlainText().replace('\n', "\r\n"));
}

void TvrkMainDialog::SetKillmailText(const std::string& text) {
    // Callers that parse or post afterwards read the text back through KillmailText, so that
    // parser, request and history see the same line ends.
    edKillmail->setPlainText(ToQ(text));
}

// Row numbers and board indexes differ, because FillKBList leaves boards out. With boards A, B and
// C and B disabled, the rows hold A and C; row 1 gives title C and from that index 2. A row
// outside the list gives -1.
int TvrkMainDialog::KBIndexOfRow(int row) const {
    if (row < 0 || row >= static_cast<int>(FRowTitles.size()))
        return -1;
    return FSettings->KBList.IndexOfTitle(FRowTitles[static_cast<size_t>(row)]);
}

bool TvrkMainDialog::RowSendsLooses(int row) const {
    const int kb = KBIndexOfRow(row);
    // A row whose board can no longer be found counts as one that takes no losses, so it is not
    // ticked for a loose mail.
    return kb >= 0 && FSettings->KBList.Items(kb).SendLooses;
}

void TvrkMainDialog::FillKBList() {
    // Running workers carry a row number, and a batch walks the rows by index, so the list must
    // not change under them. The request is remembered, and SendEnded repeats it when the send is
    // over.
    if (Sending() || !FGroupSendStopped) {
        FRebuildPending = true;
        return;
    }
    FRebuildPending = false;
    lvKBList->Clear();
    FRowTitles.clear();
    // The identity belongs to the same settings as the board list, so the parser is brought up to
    // date here, ahead of the next mail.
    MailParser.SetIdentity(FSettings->Faction, FSettings->Alliance, FSettings->Corporation);

    std::vector<std::string> titles;
    std::vector<std::string> titlesWithoutLooses;
    const TKBList& list = FSettings->KBList;
    for (int i = 0; i < list.Count(); ++i) {
        const TKBData& kb = list.Items(i);
        // A board needs a title, a template and its enabled mark to get a row; the two title lists
        // for the history leave out the same boards.
        if (kb.Title.empty() || kb.TemplateName.empty() || !kb.Enabled)
            continue;
        titles.push_back(kb.Title);
        if (!kb.SendLooses)
            titlesWithoutLooses.push_back(kb.Title);
        QIcon logo = FBlankLogo;
        if (!kb.ImagePath.empty())
            LoadIconFile(KBImageFile(kb.ImagePath, FProgramFolders.UserFolder()), logo);
        // The group number picks the heading set below: 1 for boards that take looses, 2 for those
        // that do not.
        const int row = lvKBList->AddRow(ToQ(kb.Title), logo, kb.SendLooses ? 1 : 2);
        // Goes in step with AddRow, one title per row in the same order; KBIndexOfRow and the send
        // code index this vector by row.
        FRowTitles.push_back(kb.Title);
        lvKBList->SetChecked(row, true);
    }
    lvKBList->SetGroupHeadings(Localised(lsTrusted), Localised(lsUntrusted));
    // With the filter on, new board lists change which entries the store shows; the list
    // must follow, or a double click or a backup would take another entry than the one shown.
    if (FHistory->SetBoardLists(titles, titlesWithoutLooses))
        RefreshHistoryList();
}

void TvrkMainDialog::AddLog(const QString& text) {
    const QLocale locale;
    const QDateTime now = QDateTime::currentDateTime();
    memLog->appendPlainText(locale.toString(now.date(), QLocale::ShortFormat) + " " +
                            locale.toString(now.time(), QLocale::LongFormat) + "> " + text);
}

// In group mode Send waits only for the batch to be stopped. Otherwise it needs a mail that was
// parsed with success and no send in progress, so the same mail is not posted twice at once.
void TvrkMainDialog::acReadyToSendUpdate() {
    if (FGroupSendMode)
        acReadyToSend->setEnabled(FGroupSendStopped);
    else
        acReadyToSend->setEnabled(FCurrentMail.Kind != mkInvalid && !Sending());
}

void TvrkMainDialog::acStopUpdate() {
    acStop->setVisible(FGroupSendMode);
    acStop->setEnabled(!FGroupSendStopped);
}

void TvrkMainDialog::UpdateActions() {
    acReadyToSendUpdate();
    acStopUpdate();
}

// Also called with the count unchanged, where only FUnstartedThreads or the batch flag has moved,
// to bring the controls in line with the new state.
void TvrkMainDialog::SetRunningThreads(int count) {
    FRunningThreads = count;
    // Paste overwrites FCurrentMail, which HistoryStep still needs while threads are running, so
    // it is shut off during a send. In group mode it opens again once the batch is stopped.
    const bool enabled = !Sending() || (FGroupSendMode && FGroupSendStopped);
    tbPaste->setEnabled(enabled);
    mnuPaste->setEnabled(enabled);
    mnuPastefromClipboard->setEnabled(enabled);
    UpdateActions();
}

// --- Kill mail entry -------------------------------------------------------------------------

void TvrkMainDialog::mnuPastefromClipboardClick() {
    // A pasted mail ends group mode and brings the kill mail view back before the text goes in.
    SetGroupSendMode(false);
    edKillmail->setPlainText(QApplication::clipboard()->text());
    FCurrentMail = MailParser.Parse(KillmailText());
    // Tells lvKBListChanging that the ticks below come from the program, so it does not ask about
    // looses. The guard takes the flag back on any exit.
    FPasting = true;
    struct TPastingGuard {
        bool& Flag;
        ~TPastingGuard() { Flag = false; }
    } guard{FPasting};
    const TKillMailKind kind = FCurrentMail.Kind;
    UpdateActions();
    if (kind == mkInvalid)
        AddLog(Localised(lsParserStatusError));
    else
        AddLog(LocalisedFormat(lsParserStatusDone, {FCurrentMail.Victim, KillKindNames[kind]}));
    for (int row = 0; row < lvKBList->RowCount(); ++row) {
        // Unlocking comes first, because lvKBListChanging turns down a change to a locked row.
        // Locks may be left from a history entry opened before.
        lvKBList->SetLocked(row, false);
        lvKBList->SetCheckBoxVisible(row, true);
        // A kill ticks every board, a loose only the boards that take looses, and any other kind
        // none. With boards A (takes looses) and B (does not), a loose leaves A ticked and B
        // clear.
        lvKBList->SetChecked(row, kind == mkKill || (kind == mkLoose && RowSendsLooses(row)));
    }
}

// Returns whether the change may happen. While closing or in group mode everything passes; after
// that a locked row refuses everything. A question is asked in one case only: the user ticks, with
// the pointer, a clear row whose board takes no looses while the current mail is a loose.
bool TvrkMainDialog::lvKBListChanging(int row, TKBListView::TChange change, bool pointer) {
    if (FClosing || FGroupSendMode)
        return true;
    if (lvKBList->Locked(row))
        return false;
    if (FCurrentMail.Kind == mkLoose && !FPasting && change == TKBListView::chState &&
        !RowSendsLooses(row) && pointer && !lvKBList->Checked(row)) {
        // Starts as a refusal, so if the question itself fails and RunCommand reports the error,
        // the row stays clear.
        bool allow = false;
        RunCommand([&] {
            allow = TDialogs::Question(
                this, Localised(lsConfirm),
                LocalisedFormat(lsSendLooseConfirm, {FRowTitles[static_cast<size_t>(row)]}), false);
        });
        return allow;
    }
    return true;
}

// --- Send workflow ---------------------------------------------------------------------------

TThreadCreateParams TvrkMainDialog::MakeParams(const TRequestResult& request, int row) {
    TThreadCreateParams params;
    params.AssignRequest(request);
    // Server and port are joined with a colon, so "proxy" and "8080" give "proxy:8080". Without a
    // server the field keeps its default, whatever the port says.
    if (!FSettings->ProxyServer.empty())
        params.Proxy = FSettings->ProxyServer + ":" + FSettings->ProxyPort;
    params.UserName = FSettings->ProxyUser;
    params.Password = FSettings->ProxyPassword;
    // Texts are looked up here, on the window's thread, and handed over ready-made. They are told
    // apart by position, so the order must not change.
    params.Messages = {
        FSettings->GetLocalisedString(lsHdrError), FSettings->GetLocalisedString(lsTryToSend),
        FSettings->GetLocalisedString(lsSendError), FSettings->GetLocalisedString(lsSendDone)};
    // The row comes back in ThreadAnswer, which uses it to find the status cell and the board
    // title.
    params.ItemIndex = row;
    params.Dispatch = FDispatcher->Dispatcher();
    // The callbacks run on this thread through the dispatcher; an error inside one is
    // written to the log instead of vanishing with the worker.
    auto guarded = [this](const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& e) {
            AddLog(ToQ(e.what()));
        }
    };
    // Each callback holds its own copy of guarded, since the callbacks are used long after this
    // function has returned.
    params.OnStart = [this, guarded](TSendThread&) { guarded([this] { ThreadStarted(); }); };
    params.OnLog = [this, guarded](TSendThread&, const std::string& text) {
        guarded([this, &text] { ThreadLog(text); });
    };
    params.OnAnswer = [this, guarded](TSendThread&, const TThreadCreateParams& p,
                                      TMemoryStream& answer) {
        guarded([this, &p, &answer] { ThreadAnswer(p, answer.Bytes()); });
    };
    params.OnFinish = [this, guarded](TSendThread&) { guarded([this] { ThreadFinished(); }); };
    return params;
}

void TvrkMainDialog::acReadyToSendExecute() {
    if (FGroupSendMode) {
        RunGroupSend();
        return;
    }
    // These belong to one send: the boards that took the mail, the saved answer pages and the
    // record still owed to the history.
    FAcceptedBoards.clear();
    FUnknownAnswerFiles.clear();
    FHistoryPending = false;
    const std::string text = KillmailText();
    for (int row = 0; row < lvKBList->RowCount(); ++row) {
        lvKBList->SetStatus(row, {});
        // A locked row is a board that already has this mail according to the history. Its old
        // status is still cleared above.
        if (!lvKBList->Checked(row) || lvKBList->Locked(row))
            continue;
        const TRequestResult request =
            BuildRequest(text, FRowTitles[static_cast<size_t>(row)], *FSettings);
        // When a request cannot be built, its Body holds the reason instead of data to post; the
        // other boards go on.
        if (!request.Success) {
            AddLog(ToQ(request.Body));
            continue;
        }
        lvKBList->SetStatus(row, Localised(lsReportWaiting));
        // Counted before the thread exists, so that HistoryStepAfterAnswer knows about workers
        // that have not reported their start yet.
        ++FUnstartedThreads;
        try {
            // The pointer is not kept; from here on the window hears of the worker through the
            // callbacks alone. It needs no Start call, unlike the thread in RunGroupSend.
            new TSelfResumedSendThread(MakeParams(request, row));
        } catch (const std::exception& e) {
            // No thread: nothing will ever count it or answer for it.
            --FUnstartedThreads;
            lvKBList->SetStatus(row, {});
            AddLog(ToQ(FRowTitles[static_cast<size_t>(row)]) + ": " + ToQ(e.what()));
        }
    }
    // The running count has not changed, but the unstarted one has, so Send and the paste controls
    // are set again.
    SetRunningThreads(FRunningThreads);
}

void TvrkMainDialog::ThreadStarted() {
    // Moves one worker from the unstarted count to the running one; the check keeps the first from
    // falling below zero.
    if (FUnstartedThreads > 0)
        --FUnstartedThreads;
    SetRunningThreads(FRunningThreads + 1);
}

void TvrkMainDialog::ThreadLog(const std::string& text) {
    AddLog(ToQ(text));
}

void TvrkMainDialog::ThreadAnswer(const TThreadCreateParams& params, const std::string& answer) {
    // An index outside the template list gives a null template, which is passed on as it is.
    const TKBTemplate* tpl =
        params.TemplateIndex >= 0 && params.TemplateIndex < FSettings->Templates.Count()
            ? &FSettings->Templates.Items(params.TemplateIndex)
            : nullptr;
    const TAnswerRule& outcome = AnswerRule(ClassifyAnswer(tpl, answer));

    // Whatever fails while the answer is shown, the history step must still run, or the last
    // answer of a send would leave the mail unrecorded. The error then goes on to the wrapper from
    // MakeParams, which logs it.
    try {
        const int row = params.ItemIndex;
        const bool rowThere = row >= 0 && row < lvKBList->RowCount();
        // Noted before the status and the log are touched, so a failure there does not lose the
        // board from the history entry.
        if (rowThere && outcome.Accepted)
            FAcceptedBoards.push_back(FRowTitles[static_cast<size_t>(row)]);
        if (rowThere) {
            lvKBList->SetStatus(row, Localised(outcome.Status));
            // Tells RunGroupSend that the row's status belongs to the mail it is waiting for.
            FGroupAnswered = true;
        }
        AddLog(LocalisedFormat(outcome.Log, {params.ServerName}));
        if (outcome.SavePage) {
            // A page that cannot be written costs only a log line; the answer itself still counts.
            try {
                FUnknownAnswerFiles << QString::fromStdString(SaveUnknownAnswer(answer).string());
            } catch (const std::exception& e) {
                AddLog(ToQ(e.what()));
            }
        }
    } catch (...) {
        HistoryStepAfterAnswer();
        throw;
    }
    HistoryStepAfterAnswer();
}

// A worker is still counted while its answer is handled, so "last" means one running and none
// unstarted. With two boards, if the first answers before the second has started, the counts are 1
// and 1 and the record is put off; when the second answers after the first has finished, they are
// 1 and 0 and one step records both.
void TvrkMainDialog::HistoryStepAfterAnswer() {
    // Only the answer of the last thread still counted records the mail; the others leave
    // it for that one, or for the end of the send.
    if (FRunningThreads == 1 && FUnstartedThreads == 0)
        HistoryStep();
    else
        FHistoryPending = true;
}

void TvrkMainDialog::ThreadFinished() {
    SetRunningThreads(FRunningThreads - 1);
    // The rest is for the moment when the whole send has run dry.
    if (Sending())
        return;
    FGroupThreadDone = true;
    if (FGroupWait)
        FGroupWait->quit();
    // The last thread failed without an answer after others had answered: the mail they took
    // still has to reach the history.
    if (FHistoryPending)
        HistoryStep();
    // Between the mails of a batch that has not been stopped the count also drops to zero, but the
    // send goes on; the guard in RunGroupSend calls SendEnded for it.
    if (FGroupSendStopped)
        SendEnded();
}

void TvrkMainDialog::SendEnded() {
    if (FRebuildPending && !FClosing)
        FillKBList();
}

void TvrkMainDialog::HistoryStep() {
    // Cleared first, so a failure below is reported once and not tried again by ThreadFinished or
    // the destructor.
    FHistoryPending = false;
    // Victim and date together identify a mail. Sending the same mail again finds the entry by
    // this name and updates its boards instead of adding a second one. FAcceptedBoards may be
    // empty: a mail that was answered but taken by no board is recorded too.
    const std::string name = Format("%s (%s)", {FCurrentMail.Victim, FCurrentMail.MailDate});
    const int index = FHistory->IndexOf(name);
    if (index >= 0) {
        FHistory->Update(index, FAcceptedBoards);
    } else {
        // The entry stays in the store even when its files cannot be written; the list and
        // the counter follow it, and the failure reaches the log.
        std::string failure;
        try {
            FHistory->Add(KillmailText(), name, FCurrentMail.Kind == mkLoose, FAcceptedBoards);
        } catch (const EHistoryWriteError& e) {
            failure = e.what();
        }
        lbHistory->addItem(ToQ(name));
        if (!failure.empty())
            throw EHistoryWriteError(failure);
        // FormCreate hands this number to the history provider at the next start.
        FSettings->SetMailCount(FHistory->Counter());
    }
    // Asked in single sends only; in a batch a modal question would hold up the mails that follow.
    // While the window closes there is nobody to answer it.
    if (!FGroupSendMode && !FClosing && !FUnknownAnswerFiles.isEmpty() &&
        TDialogs::Question(this, Localised(lsError), Localised(lsUnknownAnswer), true)) {
        for (const QString& file : FUnknownAnswerFiles)
            Shell().OpenDocument(file.toStdString());
    }
}

std::filesystem::path TvrkMainDialog::SaveUnknownAnswer(const std::string& answer) {
    try {
        // The name is made unique, so several unknown answers in one send do not overwrite each
        // other.
        return WriteUniqueFile(FProgramFolders.UnknownFolder(), "vrk", ".htm", answer);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("Cannot save the answer page. ") + e.what());
    }
}

// --- History panel ---------------------------------------------------------------------------

void TvrkMainDialog::mnuShowHistoryClick() {
    // Works from the stored flag and not from the sender's check mark, since the clicked control
    // has already toggled itself and the other one has not.
    SetHistoryVisible(!FHistoryVisible);
}

void TvrkMainDialog::SetHistoryVisible(bool visible) {
    FHistoryVisible = visible;
    // Setting the marks does not raise triggered or clicked, so the two controls follow without
    // running the command again.
    mnuShowHistory->setChecked(visible);
    tbShowHistory->setChecked(visible);
    const int width = visible ? kClientWidthWithHistory : kClientWidthWithoutHistory;
    gbHistory->setVisible(visible);
    // While the panel is hidden RefreshHistoryList does nothing, so the list may be out of date
    // and is filled again on showing.
    if (visible)
        RefreshHistoryList();
    FClient->setFixedSize(width, kClientHeight);
    // The window adds the height of the menu bar, because the client height covers only the
    // central widget.
    setFixedSize(width, kClientHeight + menuBar()->sizeHint().height());
    // Comes last, so if the settings cannot be written the panel has already been switched and
    // only the saving is lost.
    FSettings->SetShowHistory(visible);
}

void TvrkMainDialog::RefreshHistoryList() {
    if (!FHistoryVisible || FCreating)
        return;
    lbHistory->setUpdatesEnabled(false);
    lbHistory->clear();
    QStringList names;
    names.reserve(FHistory->Count());
    // Row i of the list is entry i of the store; the double click and the backup rely on this.
    for (int i = 0; i < FHistory->Count(); ++i)
        names << ToQ(FHistory->Get(i).Name);
    lbHistory->addItems(names);
    lbHistory->setUpdatesEnabled(true);
}

void TvrkMainDialog::SetShowAll(bool showAll) {
    FSettings->SetShowAllMails(showAll);
    if (showAll) {
        rbShowAll->setChecked(true);
    } else {
        // Moving the mark raises no click, so the filter is switched on by calling the handler
        // directly.
        rbShowSended->setChecked(true);
        rbShowAllClick(rbShowSended);
    }
}

void TvrkMainDialog::rbShowAllClick(QRadioButton* sender) {
    FHistory->SetFilter(sender->property("Tag").toInt() == 1);
    RefreshHistoryList();
}

void TvrkMainDialog::lbHistoryDblClick() {
    QListWidgetItem* focused = lbHistory->currentItem();
    if (!focused)
        return;
    const THistoryData entry = FHistory->Get(lbHistory->row(focused));
    std::string error;
    const auto text = ReadWholeFile(entry.MailFile, &error);
    // Thrown before anything is changed: the current mail and the ticks stay as they were, and
    // RunCommand shows the reason.
    if (!text)
        throw std::runtime_error(error);
    SetKillmailText(*text);
    FCurrentMail = MailParser.Parse(KillmailText());
    const std::vector<std::string> boards = SplitLines(entry.Boards);
    for (int row = 0; row < lvKBList->RowCount(); ++row) {
        const std::string& title = FRowTitles[static_cast<size_t>(row)];
        const bool has = std::any_of(boards.begin(), boards.end(),
                                     [&](const std::string& b) { return SameText(b, title); });
        // A board that already has the mail loses its check box and is locked, so a send skips it.
        // The others are unlocked and ticked if the mail is no loss or the board takes looses. For
        // a loss stored with board A, A is locked, B that takes looses is ticked, and C that does
        // not stays clear.
        if (has) {
            lvKBList->SetCheckBoxVisible(row, false);
            lvKBList->SetLocked(row, true);
        } else {
            lvKBList->SetLocked(row, false);
            lvKBList->SetCheckBoxVisible(row, true);
            lvKBList->SetChecked(row, !entry.IsLoss || RowSendsLooses(row));
        }
    }
    UpdateActions();
}

void TvrkMainDialog::pmHistoryBackupClick() {
    if (!TDialogs::Question(this, Localised(lsConfirm), Localised(lsMovToBackup), false))
        return;
    // A short date with "/" would make nested folders.
    QString date = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
    // With both separators replaced, d/m/yy becomes d-m-yy and names a single folder under the
    // backup folder.
    date.replace('/', '-').replace('\\', '-');
    // Collected in ascending order; list rows serve as store positions here.
    std::vector<int> positions;
    for (int i = 0; i < lbHistory->count(); ++i)
        if (lbHistory->item(i)->isSelected())
            positions.push_back(i);
    FHistory->MoveToBackup(positions, FProgramFolders.BackupFolder() / PathFromText(FromQ(date)));
    // The entries behind the moved ones have new positions, so the list is filled again to match
    // the store.
    RefreshHistoryList();
}

// --- Group send ------------------------------------------------------------------------------

void TvrkMainDialog::mnu_gsenableClick() {
    SetGroupSendEnabled(!FSettings->GroupSend());
}

void TvrkMainDialog::SetGroupSendEnabled(bool enabled) {
    FSettings->SetGroupSend(enabled);
    mnu_gsenable->setChecked(enabled);
    tbGSEnable->setChecked(enabled);
    mnuGroupSend->setVisible(enabled);
    mnuGroupSend1->setVisible(enabled);
    FGroupSendHolder->setVisible(enabled);
    // Switching off also leaves group mode. Switching on only shows the commands; the mode itself
    // starts when files have been picked.
    if (!enabled)
        SetGroupSendMode(false);
    acStopUpdate();
}

void TvrkMainDialog::SetGroupSendMode(bool on) {
    // Set before the rows are changed, because lvKBListChanging lets everything through in this
    // mode, locked rows included.
    FGroupSendMode = on;
    gbGroupSend->setVisible(on);
    // The list covers the kill mail view; hidden, the view is not painted again under it for
    // every mail a batch puts into it.
    gbKillmail->setVisible(!on);
    // A batch holds different mails, so locks from one history entry mean nothing here and every
    // board starts ticked. RunGroupSend later leaves out looses for boards that do not take them.
    if (on) {
        for (int row = 0; row < lvKBList->RowCount(); ++row) {
            lvKBList->SetLocked(row, false);
            lvKBList->SetCheckBoxVisible(row, true);
            lvKBList->SetChecked(row, true);
        }
    }
    UpdateActions();
}

namespace {
// A mail file as text: its lines, each followed by CR LF.
std::optional<std::string> ReadMailFile(const QString& file, std::string* error = nullptr) {
    const auto bytes = ReadWholeFile(file.toStdString(), error);
    if (!bytes)
        return std::nullopt;
    return JoinLines(SplitLines(*bytes));
}
} // namespace

void TvrkMainDialog::mnuGroupSendClick() {
    const QStringList files = TDialogs::OpenFiles(this, {});
    if (files.isEmpty())
        return;
    // Cleared only after files were chosen, so cancelling the dialog keeps the earlier batch.
    lvGroupSend->clear();
    for (const QString& file : files) {
        const auto text = ReadMailFile(file);
        if (!text)
            continue;
        const TKillMailKind kind = MailParser.Parse(*text).Kind;
        // Only kills and looses enter the batch; other kinds and files that cannot be read are
        // left out. The parse here serves the choice alone and does not touch FCurrentMail.
        if (kind != mkKill && kind != mkLoose)
            continue;
        auto* row = new QTreeWidgetItem(lvGroupSend);
        row->setText(0, file);
        // RunGroupSend compares this very word to tell looses from kills, so the column is data as
        // well as display.
        row->setText(1, KillKindNames[kind]);
    }
    // If no file qualified, the window goes back to the single mail view instead of showing an
    // empty batch.
    SetGroupSendMode(lvGroupSend->topLevelItemCount() > 0);
    FGroupSendStopped = true;
    acStopUpdate();
}

// Posts one mail to one board at a time and waits for each worker before the next. Boards form the
// outer loop: with boards A and B and three mails, A gets all three before B gets the first.
void TvrkMainDialog::RunGroupSend() {
    FGroupSendStopped = false;
    struct TStopGuard {
        TvrkMainDialog& Window;
        ~TStopGuard() {
            // Runs on each way out, early returns and exceptions included, so Send is usable
            // again. A closing window gets the flag only, and its controls are left alone.
            Window.FGroupSendStopped = true;
            if (!Window.FClosing) {
                Window.SetRunningThreads(Window.FRunningThreads);
                Window.SendEnded();
            }
        }
    } guard{*this};
    SetRunningThreads(FRunningThreads);

    for (int i = 0; i < lvKBList->RowCount(); ++i) {
        if (!lvKBList->Checked(i))
            continue;
        const bool sendsLooses = RowSendsLooses(i);
        for (int j = 0; j < lvGroupSend->topLevelItemCount(); ++j) {
            // Stop and close are looked at between two posts; a mail already on its way is waited
            // for.
            if (FGroupSendStopped || FClosing)
                return;
            QTreeWidgetItem* mail = lvGroupSend->topLevelItem(j);
            if (mail->text(1) == KillKindNames[mkLoose] && !sendsLooses)
                continue;
            // The list must hold the boards for this one mail only, because HistoryStep stores it
            // under the mail now current. The next board's post of the same mail then updates that
            // entry.
            FAcceptedBoards.clear();
            std::string error;
            const auto text = ReadMailFile(mail->text(0), &error);
            if (!text) {
                // A file that went away since it was opened is skipped, not posted empty.
                AddLog(ToQ(error));
                continue;
            }
            // The hidden editor has to hold the mail, since HistoryStep takes the text to store
            // from there.
            SetKillmailText(*text);
            FCurrentMail = MailParser.Parse(KillmailText());
            const TRequestResult request =
                BuildRequest(KillmailText(), FRowTitles[static_cast<size_t>(i)], *FSettings);
            if (!request.Success) {
                AddLog(ToQ(request.Body));
                continue;
            }
            mail->setText(2, Localised(lsReportWaiting));

            // Both flags are reset before the worker starts, so what its callbacks set cannot be
            // wiped out afterwards.
            FGroupThreadDone = false;
            FGroupAnswered = false;
            ++FUnstartedThreads;
            try {
                (new TSendThread(MakeParams(request, i)))->Start();
            } catch (const std::exception& e) {
                --FUnstartedThreads;
                // No worker exists to set the flag or to give the count back, so both are done
                // here and the loop goes on with the next mail.
                FGroupThreadDone = true;
                mail->setText(2, {});
                AddLog(ToQ(FRowTitles[static_cast<size_t>(i)]) + ": " + ToQ(e.what()));
                continue;
            }
            // A nested event loop keeps the window alive and delivers the worker's callbacks,
            // which run on this thread; blocking here would keep them from ever arriving.
            QEventLoop wait;
            FGroupWait = &wait;
            QTimer poll;
            // A quit before exec has started has no effect, so the timer looks at the flags every
            // 10 ms and ends a wait whose signal came too early.
            connect(&poll, &QTimer::timeout, &wait, [this, &wait] {
                if (FGroupThreadDone || FClosing)
                    wait.quit();
            });
            poll.start(10);
            if (!FGroupThreadDone)
                wait.exec();
            // The loop object lives on this stack frame; the pointer must not stay behind for
            // ThreadFinished or closeEvent to use.
            FGroupWait = nullptr;
            if (FClosing)
                return;
            // The row keeps the status of an earlier mail when no answer came for this one, so it
            // is copied only after an answer.
            if (FGroupAnswered)
                mail->setText(2, lvKBList->Status(i));
        }
    }
}

// --- Small commands --------------------------------------------------------------------------

void TvrkMainDialog::acStopExecute() {
    // Only raises the flag: RunGroupSend sees it before the next mail, and the transfer under way
    // is not cut off.
    FGroupSendStopped = true;
    acStopUpdate();
}

void TvrkMainDialog::mnuCopyClick() {
    QApplication::clipboard()->setText(memLog->toPlainText());
}

void TvrkMainDialog::pmOpenKBInBrowserPopup() {
    mnuOpenKBInBrowser->setEnabled(lvKBList->SelectedRow() >= 0);
}

void TvrkMainDialog::mnuOpenKBInBrowserClick() {
    const int row = lvKBList->SelectedRow();
    if (row < 0)
        return;
    // The request is built only to learn the board's host and is not posted, so its Success mark
    // is not looked at.
    const TRequestResult request =
        BuildRequest(KillmailText(), FRowTitles[static_cast<size_t>(row)], *FSettings);
    if (!request.Host.empty())
        Shell().OpenUrl(request.Host);
}

void TvrkMainDialog::mnuOpenHelpClick() {
    Shell().OpenHelp(PathFromText(FSettings->HelpFileName()), "sources/main.htm");
}

void TvrkMainDialog::mnuAboutClick() {
    if (FAboutDialog)
        FAboutDialog->exec();
}

void TvrkMainDialog::mnuSettingClick() {
    // The dialog works on the window's own settings object; ownership stays here.
    FConfigDialog->SetSettings(FSettings.get());
    // The dialog has no parent (its control names would clash with the window's own), so it
    // is centred over the window by hand.
    FConfigDialog->adjustSize();
    QRect place = FConfigDialog->frameGeometry();
    place.moveCenter(frameGeometry().center());
    FConfigDialog->move(place.topLeft());
    // Boards, identity or pictures may have changed, so the list is rebuilt, or marked for it if a
    // send is running.
    if (FConfigDialog->exec() == QDialog::Accepted)
        FillKBList();
}

void TvrkMainDialog::mnuExitClick() {
    close();
}

void TvrkMainDialog::SaveSettings() {
    FSettings->Save();
}

void TvrkMainDialog::LanguageChanged(const void* window) {
    // Rows and headings carry localised text, so a rebuild brings them into the new language.
    // Calls meant for another window are ignored.
    if (window == this)
        FillKBList();
}

bool TvrkMainDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edKillmail &&
        (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Paste)) {
            // Accepting the ShortcutOverride tells Qt that the editor wants the key, so it arrives
            // as a KeyPress instead of firing a window shortcut; the command then runs once, on
            // the KeyPress.
            event->accept();
            if (event->type() == QEvent::KeyPress && mnuPaste->isEnabled())
                mnuPaste->trigger();
            // The key is consumed even while the paste command is disabled, so the editor cannot
            // put text in by its own paste during a send.
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TvrkMainDialog::closeEvent(QCloseEvent* event) {
    // Set before the wait is ended, so that RunGroupSend, once it wakes up, sees it and returns
    // without posting the next mail.
    FClosing = true;
    if (FGroupWait)
        FGroupWait->quit();
    event->accept();
}

} // namespace vrk
