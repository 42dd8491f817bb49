// The first minutes of a new player: an empty list that says what to do, a template that
// names the variables it needs, a Test button that asks the board without posting, and a
// desktop that cannot open what it is given.

#include "GuiSupport.h"

#include "kbconfig/vrkKBConfig.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"
#include "support/Tinyproxy.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace vrk;
using namespace vrk::test;

namespace {

// Runs the main window through MainWindowFixture and checks what a new player sees: widget texts,
// the settings that end up stored, the requests a fake killboard received and the error dialogs
// that were recorded. Each test starts from a freshly started window. Tests that need the settings
// dialog pass their step to InSettings, which opens it from the menu, runs the step inside it and
// closes it again. What the step did is then checked from outside, through the settings or the
// fake board.
class FirstRun : public ::testing::Test {
protected:
    void SetUp() override { fx.Start(); }
    TvrkMainDialog& W() { return fx.Window(); }
    TKBListView& List() { return *W().findChild<TKBListView*>("lvKBList"); }
    // Qt's findChild matches both type and object name and gives null when nothing fits, so a
    // renamed widget shows up as a null pointer in the callers.
    template <typename T> T* InDialog(const char* name) {
        return W().ConfigDialog().findChild<T*>(name);
    }
    // Opens the settings and runs the step while they are shown; closes them with OK when
    // ok, else with Cancel.
    void InSettings(const std::function<void()>& step, bool ok = true) {
        // Queued before the menu is triggered, because the step has to run from the event loop
        // while the dialog is open. Callers read the results as soon as InSettings returns.
        QTimer::singleShot(0, [this, step, ok] {
            ASSERT_TRUE(QTest::qWaitFor([this] { return W().ConfigDialog().isVisible(); }));
            step();
            auto* close = InDialog<QPushButton>(ok ? "btnOk" : "btnCancel");
            // Cancel asks before it throws unsaved edits away; the step's edits go.
            const auto discardAnswered = [this] {
                // An enabled Apply button is taken as the sign of unsaved edits, so an answer is
                // lined up only when the discard question is expected.
                if (InDialog<QPushButton>("btnApply")->isEnabled())
                    TDialogs::SetNextAnswer(true);
            };
            if (!ok)
                discardAnswered();
            // A disabled button would swallow the click; the block below then closes the dialog.
            if (close->isEnabled())
                QTest::mouseClick(close, Qt::LeftButton);
            // The dialog must not outlive the step, or the test could not go on. It is still open
            // here when the button was disabled or the click did not close it.
            if (W().ConfigDialog().isVisible()) {
                discardAnswered();
                // Called through QDialog, where reject() is public; it is virtual, so an override
                // in the settings dialog still runs.
                static_cast<QDialog&>(W().ConfigDialog()).reject();
            }
        });
        Trigger(W(), "mnuSetting");
    }
    // Clicks Test and gives back the text of the result label. The button being enabled again
    // counts as the end of the check; when no request is needed, the wait ends at once.
    QString TestResultAfterClick() {
        auto* result = InDialog<QLabel>("lblTestResult");
        QTest::mouseClick(InDialog<QPushButton>("btnTest"), Qt::LeftButton);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. After a timeout the test is marked failed and the label is still read.
        EXPECT_TRUE(QTest::qWaitFor([&] { return InDialog<QPushButton>("btnTest")->isEnabled(); },
                                    kWaitMs));
        return result->text();
    }
    void ChooseBoard(int row) {
        auto* list = InDialog<QListWidget>("lvKB");
        list->setCurrentRow(row);
    }
    void SetVariables(const QString& text) {
        InDialog<QPlainTextEdit>("memEnvironment")->setPlainText(text);
    }

    MainWindowFixture fx;
};

TEST_F(FirstRun, AnEmptyListSaysWhereToAddABoard) {
    EXPECT_EQ(List().RowCount(), 0);
    EXPECT_EQ(List().EmptyText(), "To add a killboard, open File > Settings...");
    // The line is drawn, and follows the language of the menus.
    const QImage shown = List().viewport()->grab().toImage();
    // The language entry is found by its own name, which is written in its own language.
    for (QAction* item : W().findChild<QMenu*>("mnuLanguage")->actions())
        if (item->text() == QString::fromUtf8("Русский"))
            item->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(List().EmptyText(),
              QString::fromUtf8("Чтобы добавить киллборд, откройте Файл > Настройки..."));
    // The list still has no rows, so taking the text away must change the picture. This shows that
    // the text was painted and not merely stored.
    List().SetEmptyText({});
    EXPECT_NE(List().viewport()->grab().toImage(), shown);

    fx.AddBoard("Open KB", "http://127.0.0.1:9", false);
    EXPECT_EQ(List().RowCount(), 1);
}

TEST_F(FirstRun, ChoosingATemplateFillsInTheVariablesItNeeds) {
    fx.AddBoard("Set KB", "http://kb.example", false);
    InSettings([this] {
        // A board that has its variables keeps them.
        auto* choice = InDialog<QComboBox>("cbTemplate");
        auto* variables = InDialog<QPlainTextEdit>("memEnvironment");
        const QString set = variables->toPlainText();
        // A combo box signals only a change of index, so it goes to -1 first; choosing 0 again
        // while it is already 0 would test nothing.
        choice->setCurrentIndex(-1);
        choice->setCurrentIndex(0);
        EXPECT_EQ(variables->toPlainText(), set);

        // A new one gets the names, and the value goes in after the first.
        QTest::mouseClick(InDialog<QPushButton>("btnAdd"), Qt::LeftButton);
        ASSERT_EQ(variables->toPlainText(), "");
        choice->setCurrentIndex(0);
        EXPECT_EQ(variables->toPlainText(), "board=\npassword=");
        variables->setFocus();
        // The keys go in at the cursor, so the result also proves that the cursor was placed after
        // "board=" and not at the start or end of the text.
        QTest::keyClicks(variables, "http://new.example");
    });
    // Item 0 is "Set KB" and item 1 is the board added in the dialog, which was stored by OK.
    const TKBData& added = W().Settings().KBList.Items(1);
    EXPECT_EQ(added.TemplateName, "Test board");
    // The edit field separates lines with \n, the stored variables with \r\n.
    EXPECT_EQ(added.Environment, "board=http://new.example\r\npassword=");
}

TEST_F(FirstRun, TheTestButtonAsksTheBoardAndPostsNothing) {
    FakeKillboard site;
    site.SetMode("/broken/post", FakeKillboard::Mode::ErrorStatus);
    fx.AddBoard("Open KB", site.Url(""), false);
    // Nothing listens on a free port, so the connection is refused.
    const std::string closed = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    InSettings(
        [&] {
            ChooseBoard(0);
            EXPECT_EQ(TestResultAfterClick(), "The killboard answered (HTTP 200).");
            SetVariables(ToQ("board=" + site.Url("/broken")));
            EXPECT_EQ(TestResultAfterClick(),
                      "The killboard answered with HTTP error 500: check its address.");
            SetVariables(ToQ("board=" + closed));
            const QString down = TestResultAfterClick();
            EXPECT_TRUE(down.startsWith("The killboard did not answer: Could not connect"))
                << down.toStdString();
            // The misspelt name leaves board= unset, so the check ends with the template's message
            // before anything is sent.
            SetVariables("bord=http://typo.example");
            EXPECT_EQ(TestResultAfterClick(),
                      "the template needs board=, which this board does not set");
        },
        false);
    const auto requests = site.Requests();
    // Four clicks make two requests: the closed port never reaches this site, and the misspelt
    // variable stops before sending.
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.Method, "GET");
        EXPECT_EQ(request.Body, "") << "nothing is posted";
    }
    EXPECT_EQ(requests[0].Path, "/post");
    EXPECT_EQ(requests[1].Path, "/broken/post");
}

TEST_F(FirstRun, TheTestButtonGoesThroughTheProxy) {
    if (!Tinyproxy::Available())
        GTEST_SKIP() << Tinyproxy::Program << " is not installed";
    Tinyproxy proxy("player", "proxysecret");
    FakeKillboard site;
    fx.AddBoard("Open KB", site.Url(""), false);
    TSettingProvider& settings = W().Settings();
    settings.ProxyServer = "127.0.0.1";
    settings.ProxyPort = std::to_string(proxy.Port());
    settings.ProxyUser = "player";
    settings.ProxyPassword = "proxysecret";
    // The proxy is set and saved before the dialog opens, so the Test button has to take it from
    // the settings.
    settings.Save();
    InSettings([&] {
        ChooseBoard(0);
        EXPECT_EQ(TestResultAfterClick(), "The killboard answered (HTTP 200).") << proxy.Log();
    });
    ASSERT_EQ(site.RequestCount(), 1u);
    // A proxy adds the Via header; a direct request would get the same HTTP 200 without it.
    EXPECT_TRUE(site.Requests()[0].Header("Via")) << "the request did not pass the proxy";
}

TEST_F(FirstRun, ADesktopThatCannotOpenIsTold) {
    fx.Folder().Write("Help/en/sources/main.htm", "<html></html>");
    // SetUp has already started the window; it is started again now that the help page is on disk.
    fx.Start();
    fx.ShellFails = true;
    FakeKillboard site;
    site.SetMode(FakeKillboard::Mode::Unknown);
    fx.AddBoard("Odd KB", site.Url(""), false);
    // Drops the dialogs recorded so far, so that the errors counted below come from the steps that
    // follow.
    TDialogs::ClearAsked();

    Trigger(W(), "mnuOpenHelp");
    List().setCurrentItem(List().RowItem(0));
    Trigger(W(), "mnuOpenKBInBrowser");
    fx.PasteFixture("kill.txt");
    TDialogs::SetNextAnswer(true); // open the page nobody recognised
    ASSERT_TRUE(fx.SendAndWait());
    // A board without an address: the reason instead of nothing at all.
    W().Settings().KBList.Add() = {"Typo KB", "", "Test board", "bord=x", false, true};
    // The board was added straight to the settings, so the list has to be refilled before row 1
    // exists.
    W().FillKBList();
    List().setCurrentItem(List().RowItem(1));
    Trigger(W(), "mnuOpenKBInBrowser");

    std::vector<std::string> errors;
    // The question about the unknown page is recorded too, so only the errors are picked out.
    for (const auto& asked : TDialogs::Asked())
        if (asked.Kind == TDialogs::dkError)
            errors.push_back(FromQ(asked.Text));
    ASSERT_EQ(errors.size(), 4u);
    const std::string cannot = "The desktop could not open ";
    EXPECT_EQ(errors[0], cannot + (fx.Folder() / "Help" / "en").string() + ".");
    EXPECT_EQ(errors[1], cannot + site.Url("") + "/post.");
    ASSERT_EQ(W().UnknownAnswerFiles().size(), 1u);
    EXPECT_EQ(errors[2], cannot + W().UnknownAnswerFiles()[0].string() + ".");
    EXPECT_EQ(errors[3], "Typo KB: the template needs board=, which this board does not set");
    // Help, board page and saved answer reach the shell; the fourth error comes from the missing
    // variable, before there is an address to open.
    EXPECT_EQ(fx.ShellCalls.size(), 3u);
}

} // namespace
