// The window as a keyboard user meets it: shortcuts from anywhere, Tab that moves on, Enter and
// Escape in the configuration dialog, mnemonics, the editors' own menus, the Language menu.

#include "GuiSupport.h"

#include "kbconfig/vrkKBConfig.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace vrk;
using namespace vrk::test;

namespace {

// Drives the main window with synthetic keys, clicks and action triggers, then checks the result
// in the settings, the parsed mail, the menus and the requests that reach a fake killboard. SetUp
// gives every test a started, active window with one killboard, and tests look widgets up by
// object name. A modal dialog blocks the code that opens it, so a test queues its dialog step with
// WhenDialogShows first and triggers the opening action afterwards. Restarting through the fixture
// changes which window W() returns, so widget pointers have to be looked up again after it.
class Keyboard : public ::testing::Test {
protected:
    void SetUp() override {
        fx.Start();
        W().Settings().Corporation = "Blackwater Prospectors";
        fx.AddBoard("Open KB", board.Url(""), false);
        W().activateWindow();
        // Key events and focus changes need an active window; without this wait a shortcut could
        // go nowhere and the test would fail by chance.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&W()));
    }
    TvrkMainDialog& W() { return fx.Window(); }
    template <typename T> T* Find(const char* name) { return W().findChild<T*>(name); }
    // Runs while the modal dialog that the next step opens is shown.
    void WhenDialogShows(std::function<void(QDialog&)> step) {
        // The zero timer fires only once an event loop runs, which is the dialog's own loop when
        // the next statement opens it. The step is captured by value because this function has
        // returned by then.
        QTimer::singleShot(0, [this, step] {
            ASSERT_TRUE(QTest::qWaitFor([this] { return W().ConfigDialog().isVisible(); }));
            // An ASSERT that fails inside the step leaves only the step, so the closing code below
            // still runs and the blocked test can go on.
            step(W().ConfigDialog());
            // Whatever the step did, the dialog must not stay open.
            if (W().ConfigDialog().isVisible())
                static_cast<QDialog&>(W().ConfigDialog()).reject();
        });
    }
    QMenu* OpenPopup(QWidget* owner) {
        // Emitting the signal takes the place of a right click, so the widget's handler runs
        // without real mouse input.
        emit owner->customContextMenuRequested({4, 4});
        QMenu* menu = nullptr;
        // Takes whichever popup is active, so a menu left open by an earlier call would be
        // returned in place of the new one. The result is null when no menu appears before the
        // wait runs out.
        const bool shown = QTest::qWaitFor(
            [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); });
        return shown ? menu : nullptr;
    }

    MainWindowFixture fx;
    FakeKillboard board;
};

TEST_F(Keyboard, EnterInTheConfigurationDialogPressesOkAndEscapeCancels) {
    TSettingProvider& settings = W().Settings();
    // Enter in a text field after an edit: OK, which keeps the edit; no killboard is added.
    WhenDialogShows([](QDialog& dialog) {
        auto* corp = dialog.findChild<QLineEdit*>("edCorpDescr");
        corp->setFocus();
        QTest::keyClicks(corp, " Inc");
        QTest::keyClick(corp, Qt::Key_Return);
    });
    // Returns once the dialog has closed, so the checks below see the settings as OK left them.
    Trigger(W(), "mnuSetting");
    EXPECT_EQ(settings.KBList.Count(), 1) << "Enter added a killboard";
    EXPECT_EQ(settings.Corporation, "Blackwater Prospectors Inc");
    // A second provider on the same folder reads the file from disk. Only the success of Load is
    // checked here, not the values.
    EXPECT_EQ(TSettingProvider(fx.Folder().Path(), nullptr).Load(), true);

    // The same after New Killboard had the focus: Enter in a field is still OK.
    WhenDialogShows([](QDialog& dialog) {
        // The click adds one killboard, taking the count from 1 to 2. If Enter then pressed this
        // button again, the count would be 3.
        QTest::mouseClick(dialog.findChild<QPushButton*>("btnAdd"), Qt::LeftButton);
        auto* title = dialog.findChild<QLineEdit*>("edKBDescr");
        title->setFocus();
        // This is the keypad's Enter; the first step used the main Return key, so both are
        // covered.
        QTest::keyClick(title, Qt::Key_Enter);
        // Has to be checked inside the step, because WhenDialogShows rejects a dialog that is
        // still open and would hide the failure.
        EXPECT_FALSE(dialog.isVisible()) << "Enter did not close the dialog";
    });
    Trigger(W(), "mnuSetting");
    EXPECT_EQ(settings.KBList.Count(), 2) << "the one added by the button, no more";

    // Escape after an edit: Cancel, which reads settings.xml back.
    WhenDialogShows([](QDialog& dialog) {
        auto* corp = dialog.findChild<QLineEdit*>("edCorpDescr");
        corp->setFocus();
        QTest::keyClicks(corp, " and Sons");
        // Asked first: the edit is not saved.
        TDialogs::SetNextAnswer(true);
        QTest::keyClick(corp, Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible()) << "Escape did not close the dialog";
    });
    Trigger(W(), "mnuSetting");
    EXPECT_EQ(settings.Corporation, "Blackwater Prospectors Inc");
}

TEST_F(Keyboard, TabLeavesTheKillmailViewAndNoTabIsPosted) {
    auto* mail = Find<QTextEdit>("edKillmail");
    fx.PasteFixture("kill.txt");
    mail->setFocus();
    // With the cursor in the text, a Tab that the editor accepted would be inserted and show up in
    // the check below.
    mail->moveCursor(QTextCursor::End);
    QTest::keyClick(mail, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), mail);
    EXPECT_FALSE(mail->toPlainText().contains('\t'));
    ASSERT_TRUE(fx.SendAndWait());
    // Stops the test here when nothing was posted, since the next line indexes the first request.
    ASSERT_EQ(board.Requests().size(), 1u);
    EXPECT_EQ(board.Requests()[0].Field("mail")->find('\t'), std::string::npos);
}

TEST_F(Keyboard, ShortcutsWorkFromAnywhereInTheWindow) {
    auto* log = Find<QPlainTextEdit>("memLog");
    auto* boards = Find<QTreeWidget>("lvKBList");
    auto* mail = Find<QTextEdit>("edKillmail");
    // Paste parses the mail wherever the focus is: here the log and the killboard list.
    const std::pair<QWidget*, QKeyCombination> pastes[] = {
        {log, Qt::CTRL | Qt::Key_V},
        {boards, Qt::SHIFT | Qt::Key_Insert},
        {mail, Qt::SHIFT | Qt::Key_Insert},
    };
    for (const auto& [where, keys] : pastes) {
        SCOPED_TRACE(where->objectName().toStdString());
        // Resets the current mail to an invalid one before each round. Otherwise the kill parsed
        // in the previous round would satisfy the check even if this shortcut did nothing.
        fx.Paste("no mail");
        ASSERT_EQ(W().CurrentMail().Kind, mkInvalid);
        QApplication::clipboard()->setText(ToQ(FixtureMail("kill.txt")));
        where->setFocus();
        QTest::keyClick(where, keys.key(), keys.keyboardModifiers());
        EXPECT_EQ(W().CurrentMail().Kind, mkKill);
    }

    // Ctrl+Return sends, also from inside the mail.
    const QString text = mail->toPlainText();
    mail->setFocus();
    QTest::keyClick(mail, Qt::Key_Return, Qt::ControlModifier);
    // The request is counted before sending has necessarily finished, so both conditions are
    // awaited.
    ASSERT_TRUE(QTest::qWaitFor([&] { return board.RequestCount() == 1 && !W().Sending(); }));
    EXPECT_EQ(mail->toPlainText(), text) << "the key went into the mail";

    // F1 opens the help, where a pack has one.
    fx.Folder().Write("Help/en/sources/main.htm", "<html></html>");
    // The help page is written before this second start, so the new window finds it. The pointers
    // found earlier belong to the previous window and are replaced below.
    fx.Start();
    W().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&W()));
    log = Find<QPlainTextEdit>("memLog");
    boards = Find<QTreeWidget>("lvKBList");
    QTest::keyClick(boards, Qt::Key_F1);
    ASSERT_EQ(fx.ShellCalls.size(), 1u);
    EXPECT_EQ(fx.ShellCalls[0].What, "help");

    bool settingsShown = false;
    // The step only records that the dialog appeared; WhenDialogShows then closes it.
    WhenDialogShows([&](QDialog&) { settingsShown = true; });
    QTest::keyClick(log, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(settingsShown);

    W().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&W()));
    // Comes last because it closes the window that the other shortcuts need.
    QTest::keyClick(boards, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(W().isVisible());
}

// Every item of a menu has its own mnemonic, in both packs; a hint shows no "&".
TEST_F(Keyboard, MenusHaveMnemonicsOfTheirOwnInEveryPack) {
    fx.EnableGroupSend();
    // Returns the lower-case letter after the first single "&", or a null QChar if there is none.
    // A doubled "&&" stands for a literal ampersand and is skipped: "Save && &Exit" passes over
    // the pair at 5 and 6, then finds "&" at 8 and gives "e".
    const auto mnemonicOf = [](const QString& text) -> QChar {
        for (qsizetype i = 0; i + 1 < text.size(); ++i) {
            if (text[i] == u'&' && text[i + 1] == u'&')
                ++i;
            else if (text[i] == u'&')
                return text[i + 1].toLower();
        }
        return {};
    };
    for (const char* language : {"English", "Русский"}) {
        SCOPED_TRACE(language);
        for (QAction* item : Find<QMenu>("mnuLanguage")->actions())
            if (item->text() == QString::fromUtf8(language))
                item->trigger();
        // Lets work queued by the language switch run before the menu texts are read.
        QCoreApplication::processEvents();
        // The menu bar's own titles form the first list. Each list is judged separately, so two
        // menus may use the same letter.
        std::vector<QList<QAction*>> menus = {W().menuBar()->actions()};
        for (const char* name : {"mnuFile", "mnuKillMail", "mnuHelp"})
            menus.push_back(Find<QMenu>(name)->actions());
        for (const auto& items : menus) {
            std::set<QChar> seen;
            for (QAction* item : items) {
                if (item->isSeparator() || !item->isVisible())
                    continue;
                const QChar key = mnemonicOf(item->text());
                EXPECT_FALSE(key.isNull()) << item->text().toStdString();
                // insert reports false when the letter is already in the set, which is how a
                // duplicate is found.
                EXPECT_TRUE(seen.insert(key).second)
                    << "two items on " << QString(key).toStdString() << ": "
                    << item->text().toStdString();
            }
        }
        for (QToolButton* button : W().findChildren<QToolButton*>())
            EXPECT_FALSE(button->toolTip().contains('&')) << button->toolTip().toStdString();
    }
}

TEST_F(Keyboard, TheMailViewAndTheLogKeepTheEditorsMenu) {
    // The "edit-" and "select-all" names are those Qt gives the actions of its standard editor
    // menu; the "mnu" names are the program's additions. Extra items in a menu do not fail the
    // test.
    const std::pair<const char*, std::vector<const char*>> views[] = {
        {"edKillmail",
         {"edit-undo", "edit-cut", "edit-copy", "edit-paste", "select-all", "mnuPaste"}},
        {"memLog", {"edit-copy", "select-all", "mnuCopy"}},
    };
    for (const auto& [view, items] : views) {
        SCOPED_TRACE(view);
        QMenu* menu = OpenPopup(Find<QWidget>(view));
        ASSERT_TRUE(menu);
        std::set<std::string> names;
        for (QAction* item : menu->actions())
            names.insert(item->objectName().toStdString());
        for (const char* item : items)
            EXPECT_TRUE(names.count(item)) << item;
        // Closed before the next round, since OpenPopup would otherwise find this menu still
        // active.
        menu->close();
    }
}

TEST_F(Keyboard, LanguagesAreRadioItemsAndQtSpeaksTheChosenOne) {
    QMenu* languages = Find<QMenu>("mnuLanguage");
    QAction* russian = nullptr;
    for (QAction* item : languages->actions()) {
        ASSERT_TRUE(item->actionGroup());
        EXPECT_TRUE(item->actionGroup()->isExclusive()) << "drawn as a radio item";
        if (item->text() == QString::fromUtf8("Русский"))
            russian = item;
    }
    ASSERT_TRUE(russian);
    russian->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(russian->isChecked());
    const QList<QAction*> items = languages->actions();
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](QAction* a) { return a->isChecked(); }),
              1);
    // Message boxes and file dialogs take their buttons from Qt's own texts.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), QString::fromUtf8("&Да"));
    // A click on the language in effect changes no check mark.
    russian->trigger();
    EXPECT_TRUE(russian->isChecked());

    for (QAction* item : languages->actions())
        if (item->text() == "English")
            item->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), "&Yes");

    // The program's own start, Russian chosen: Qt speaks it once the window has been painted.
    russian->trigger();
    fx.Stop();
    // Confirms that Qt is back to its source text, so the Russian awaited below can only come from
    // the new start.
    ASSERT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), "&Yes");
    TvrkMainDialog& started = fx.StartWhileHistoryIsRead();
    started.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&started));
    // Waits rather than checks at once, because the translation arrives some time after the window
    // is first exposed.
    EXPECT_TRUE(QTest::qWaitFor([] {
        return QCoreApplication::translate("QPlatformTheme", "&Yes") == QString::fromUtf8("&Да");
    }));
}

TEST_F(Keyboard, TheStopButtonIsEnabledExactlyWhenStopIs) {
    fx.EnableGroupSend();
    // Slow answers keep the batch running long enough for the timer below to sample it.
    board.SetMode(FakeKillboard::Mode::Slow);
    const QString mail =
        QString::fromStdString(fx.Folder().Write("k.txt", FixtureMail("kill.txt")).string());
    TDialogs::SetNextFiles({mail});
    Trigger(W(), "mnuGroupSend1");
    auto* stop = Find<QAction>("acStop");
    auto* button = Find<QToolButton>("tbStop");
    ASSERT_TRUE(stop->isVisible());
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_FALSE(button->isEnabled()) << "no batch runs";
    bool enabledWhileRunning = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Both must be enabled at the same tick; one without the other does not count.
        if (stop->isEnabled() && button->isEnabled())
            enabledWhileRunning = true;
    });
    // Samples every 5 ms while the next Trigger runs the batch, which works because events are
    // still processed during it. The timer has to start first, as the batch is over when Trigger
    // returns.
    watch.start(5);
    Trigger(W(), "acReadyToSend");
    EXPECT_TRUE(enabledWhileRunning);
    EXPECT_FALSE(button->isEnabled()) << "the batch has ended";
}

} // namespace
