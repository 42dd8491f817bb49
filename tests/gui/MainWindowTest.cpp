// The main window end to end: paste, the row rules, sending to fake killboards over real
// sockets, the history panel, and the faults the window must survive.

#include "GuiSupport.h"

#include "common/Files.h"
#include "common/Text.h"
#include "history/vrkHistory.h"
#include "kbconfig/vrkKBConfig.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "posting/vrkSendThread.h"
#include "settings/vrkSettings.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QRadioButton>
#include <QSplitter>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

using namespace vrk;
using namespace vrk::test;

namespace {

// Own corporation of the tests that use the fixture below; the kill or loss outcome they expect
// for the fixture mails rests on it.
constexpr const char* kCorp = "Blackwater Prospectors";

// GoogleTest builds a new fixture object for each TEST_F, so window, settings and history belong
// to one test alone. TDialogs, the clipboard and the send timeouts are reached without fx, so the
// tests set or clear them on their own.
class MainWindow : public ::testing::Test {
protected:
    // Start() has to come first, because Window() is used right after it. The corporation must be
    // in place before a test pastes a mail.
    void SetUp() override {
        fx.Start();
        fx.Window().Settings().Corporation = kCorp;
    }
    TvrkMainDialog& W() { return fx.Window(); }
    // The lookup goes by object name: this string must match the name the window gives the widget,
    // as must the names of actions and menus used further down.
    TKBListView& List() { return *W().findChild<TKBListView*>("lvKBList"); }
    QAction& Send() { return *W().findChild<QAction*>("acReadyToSend"); }
    bool Contains(const std::string& hay, const std::string& needle) {
        return hay.find(needle) != std::string::npos;
    }
    // The stored entries, whatever the history filter shows.
    const std::vector<THistoryData>& Entries() {
        // Each call reads the entries again, so a test that wants to hold on to one copies it
        // instead of keeping the reference.
        W().History().Reload();
        return W().History().Entries();
    }
    // Drops the blank lines and sorts, so a test does not depend on the order in which boards were
    // recorded: "Bravo", "Alpha" and an empty line give {"Alpha", "Bravo"}.
    std::vector<std::string> BoardsOf(const THistoryData& entry) {
        std::vector<std::string> titles;
        for (const auto& t : SplitLines(entry.Boards))
            if (!t.empty())
                titles.push_back(t);
        std::sort(titles.begin(), titles.end());
        return titles;
    }
    using Titles = std::vector<std::string>;
    // The check marks in row order, as one value to compare: {true, false} means that only the
    // first of two rows is checked.
    std::vector<bool> Checks() {
        std::vector<bool> c;
        for (int i = 0; i < List().RowCount(); ++i)
            c.push_back(List().Checked(i));
        return c;
    }
    MainWindowFixture fx;
};

TEST_F(MainWindow, FirstStartWritesSettingsAndShowsEnglishCaptions) {
    // The test saves nothing itself, so the file read here must come from the start of the window.
    const std::string xml = fx.Folder().Read("settings.xml");
    EXPECT_TRUE(Contains(xml, "generator=\"VRK\"")) << xml;
    EXPECT_TRUE(Contains(xml, "locale=\"1033\"")) << xml;
    EXPECT_TRUE(W().windowTitle().startsWith("Vorkal v"));
    EXPECT_FALSE(Send().isEnabled()); // nothing pasted yet
    // The same width that the history test expects once the panel is hidden again.
    EXPECT_EQ(W().width(), 770);      // history hidden
}

TEST_F(MainWindow, PasteChecksBoardsByKind) {
    // The last argument says whether the board takes losses. Nothing is sent in this test, so the
    // address need not answer.
    fx.AddBoard("Trusted", "http://127.0.0.1:9", true);
    fx.AddBoard("Plain A", "http://127.0.0.1:9", false);
    fx.AddBoard("Plain B", "http://127.0.0.1:9", false);
    W().FillKBList(); // identity applies with the rebuild
    // A null fixture stands for pasting plain text that is no mail; the checks are in the order
    // the boards were added.
    struct Case {
        const char* fixture;
        TKillMailKind kind;
        std::vector<bool> checks;
        bool sendEnabled;
        const char* logPart;
    };
    // A kill checks every board, a loss only the one that takes losses, an NPC loss none. Send
    // follows the mail and not the checks: it stays enabled for the NPC loss with no board
    // checked, and goes off only for text that is no mail.
    const Case cases[] = {
        {"kill.txt", mkKill, {true, true, true}, true, "Killmail of Kessa Marlowe pasted (Kill)"},
        {"loss_alliance.txt", mkLoose, {true, false, false}, true, "(Loss)"},
        {"loss_npc.txt", mkNpcLoose, {false, false, false}, true, "(NPC Loss)"},
        {nullptr, mkInvalid, {false, false, false}, false, ""},
    };
    // All cases run in one window, so each paste must also undo the one before: the loss has to
    // clear the two plain boards that the kill checked.
    for (const Case& c : cases) {
        if (c.fixture)
            fx.PasteFixture(c.fixture);
        else
            fx.Paste("just some chat text\r\nnot a kill mail");
        EXPECT_EQ(W().CurrentMail().Kind, c.kind) << (c.fixture ? c.fixture : "text");
        EXPECT_EQ(Checks(), c.checks) << (c.fixture ? c.fixture : "text");
        EXPECT_EQ(Send().isEnabled(), c.sendEnabled);
        // The empty text of the last case is found in any line, so for that case only the "> "
        // check below says something about the log.
        EXPECT_TRUE(Contains(fx.LogLines().back(), c.logPart)) << fx.LogLines().back();
        EXPECT_TRUE(Contains(fx.LogLines().back(), "> ")) << fx.LogLines().back();
    }
    EXPECT_TRUE(TDialogs::Asked().isEmpty()); // a paste never asks
}

TEST_F(MainWindow, CtrlVInTheKillmailViewRunsThePasteCommand) {
    fx.AddBoard("Alpha", "http://127.0.0.1:9", false);
    QApplication::clipboard()->setText(ToQ(FixtureMail("kill.txt")));
    auto* edit = W().findChild<QTextEdit*>("edKillmail");
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    // A plain text paste by the editor would leave the current mail as it was; the changed kind
    // shows that the command ran.
    EXPECT_EQ(W().CurrentMail().Kind, mkKill);
    EXPECT_TRUE(Send().isEnabled());
    // The mail starts with its time, ten characters of date, a space and five of time, which makes
    // 16.
    EXPECT_EQ(FromQ(edit->toPlainText()).substr(0, 16), "2007.06.10 21:24");
}

TEST_F(MainWindow, ListShowsOnlyUsableBoardsWithTheirLogos) {
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    // save() returns false when Qt has no writer for the ico format; stopping here keeps that
    // apart from a wrong icon in the list.
    ASSERT_TRUE(red.save(QString::fromStdString((fx.Folder() / "red.ico").string()), "ico"));
    TKBList& list = W().Settings().KBList;
    // The fields are title, logo file, template name, environment, takes losses, enabled. Of the
    // five boards added, the three in the middle each lack one thing a row needs, so two rows
    // remain.
    list.Add() = {"Logo", "red.ico", "Test board", "", true, true};
    list.Add() = {"", "", "Test board", "", false, true};          // no title
    list.Add() = {"No template", "", "", "", false, true};         // no template name
    list.Add() = {"Disabled", "", "Test board", "", false, false}; // switched off
    list.Add() = {"Missing logo", "gone.ico", "Test board", "", false, true};
    W().FillKBList();
    ASSERT_EQ(List().RowCount(), 2);
    EXPECT_EQ(List().Title(0), "Logo");
    EXPECT_EQ(List().Title(1), "Missing logo");
    // A pixel from the middle of the icon is enough to tell the red logo from the transparent one
    // of a board whose logo file is not there. Such a board still gets its row.
    const QImage shown = List().RowItem(0)->icon(0).pixmap(16, 16).toImage();
    EXPECT_EQ(QColor(shown.pixel(8, 8)), QColor(Qt::red));
    const QImage blank = List().RowItem(1)->icon(0).pixmap(16, 16).toImage();
    EXPECT_EQ(qAlpha(blank.pixel(8, 8)), 0);
}

TEST_F(MainWindow, SmallCommandsCopyLogAndOpenKillboard) {
    fx.AddBoard("Alpha", "http://kb.example.org", false);
    // Filled beforehand, so that an empty clipboard afterwards proves the copy took place.
    QApplication::clipboard()->setText("something");
    Trigger(W(), "mnuCopy");
    EXPECT_EQ(QApplication::clipboard()->text(), ""); // an empty log copies as empty

    auto* open = W().findChild<QAction*>("mnuOpenKBInBrowser");
    auto* menu = W().findChild<QMenu*>("pmOpenKBInBrowser");
    // Opens the menu by the signal a right click would send, waits until it shows and closes it
    // again. The state of its action is looked at after that, so each change of selection is
    // followed by another popUp().
    auto popUp = [&] {
        emit List().customContextMenuRequested({4, 4});
        EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));
        menu->close();
    };
    popUp();
    EXPECT_FALSE(open->isEnabled()); // no row selected
    List().setCurrentItem(List().RowItem(0));
    popUp();
    ASSERT_TRUE(Trigger(W(), "mnuOpenKBInBrowser")); // no mail pasted: the address still comes out
    ASSERT_EQ(fx.ShellCalls.size(), 1);
    EXPECT_EQ(fx.ShellCalls[0].What, "url");
    // The address is the board's own with /post added to it.
    EXPECT_EQ(fx.ShellCalls[0].Target, "http://kb.example.org/post");

    fx.PasteFixture("kill.txt");
    Trigger(W(), "mnuCopy");
    EXPECT_TRUE(QApplication::clipboard()->text().contains("Kessa Marlowe"));
}

TEST_F(MainWindow, SettingsOkRebuildsTheListAndCancelDoesNot) {
    fx.AddBoard("Trusted", "http://127.0.0.1:9", true);
    fx.AddBoard("Plain", "http://127.0.0.1:9", false);
    fx.PasteFixture("loss_alliance.txt");
    ASSERT_EQ(Checks(), (std::vector<bool>{true, false}));
    // Goes straight into the settings; the list on screen keeps its two rows until it is rebuilt.
    W().Settings().KBList.Add() = {"Later", "", "Test board", "", true, true};
    W().Settings().Save();

    // Trigger() does not come back while the dialog is open, so the closing is queued first and
    // runs in the dialog's own event loop.
    QTimer::singleShot(0, [&] { static_cast<QDialog&>(W().ConfigDialog()).reject(); });
    Trigger(W(), "mnuSetting");
    EXPECT_EQ(Checks(), (std::vector<bool>{true, false}));

    // The new board takes losses: it is checked for this one; the others keep their checks.
    QTimer::singleShot(0, [&] { W().ConfigDialog().accept(); });
    Trigger(W(), "mnuSetting");
    EXPECT_EQ(Checks(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(List().Title(2), "Later");
}

TEST_F(MainWindow, LossQuestionOnlyForAPointerClickOnAPlainBoard) {
    fx.AddBoard("Trusted", "http://127.0.0.1:9", true);
    fx.AddBoard("Plain", "http://127.0.0.1:9", false);
    W().FillKBList();
    fx.PasteFixture("loss_alliance.txt");
    ASSERT_EQ(Checks(), (std::vector<bool>{true, false}));
    // The click below goes to a point in the viewport, so the row has to be scrolled into it.
    List().scrollToItem(List().RowItem(1));

    auto clickCheckBox = [&](int row) {
        QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, List().CheckBoxRect(row).center());
    };
    TDialogs::ClearAsked();
    // The answer is set before the click, because the question is asked and answered while the
    // click is handled.
    TDialogs::SetNextAnswer(false);
    clickCheckBox(1);
    ASSERT_EQ(TDialogs::Asked().size(), 1);
    // The question must offer No as its default, so that a hasty Enter does not check the board.
    EXPECT_FALSE(TDialogs::Asked()[0].DefaultYes);
    EXPECT_TRUE(TDialogs::Asked()[0].Text.contains("Plain"));
    EXPECT_FALSE(List().Checked(1));

    TDialogs::SetNextAnswer(true);
    clickCheckBox(1);
    EXPECT_TRUE(List().Checked(1));
    EXPECT_EQ(TDialogs::Asked().size(), 2);

    // Unchecking, a board that takes losses, and the keyboard never ask.
    clickCheckBox(1);
    // Two clicks take the check of the trusted board off and put it back on, so the second one is
    // a real check for a loss, and still no question comes.
    clickCheckBox(0);
    clickCheckBox(0);
    // The plain board was unchecked above, so Space makes the very change that asked when it was
    // clicked. The count of questions stays at two.
    List().setCurrentItem(List().RowItem(1));
    QTest::keyClick(List().viewport(), Qt::Key_Space);
    EXPECT_TRUE(List().Checked(1));
    EXPECT_EQ(TDialogs::Asked().size(), 2);
}

TEST_F(MainWindow, SendToThreeBoardsRecordsOneHistoryEntry) {
    FakeKillboard accepted, duplicate, unknown;
    accepted.SetMode(FakeKillboard::Mode::Accepted);
    duplicate.SetMode(FakeKillboard::Mode::Duplicate);
    unknown.SetMode(FakeKillboard::Mode::Unknown);
    fx.AddBoard("Alpha", accepted.Url(""), false);
    fx.AddBoard("Bravo", duplicate.Url(""), false);
    fx.AddBoard("Charlie", unknown.Url(""), false);
    fx.PasteFixture("kill.txt");
    TDialogs::ClearAsked();
    TDialogs::SetNextAnswer(true); // open the unknown page

    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(ToQ(W().Settings().GetLocalisedString(lsReportDone)), List().Status(0));
    EXPECT_EQ(ToQ(W().Settings().GetLocalisedString(lsReportDuplicate)), List().Status(1));
    EXPECT_EQ(ToQ(W().Settings().GetLocalisedString(lsReportUnknown)), List().Status(2));

    // The board got the exact mail bytes, with CR LF.
    const auto request = accepted.Requests().at(0);
    // Splitting and joining the fixture gives it CR LF whatever line ends its file has.
    EXPECT_EQ(request.Field("mail"), JoinLines(SplitLines(FixtureMail("kill.txt"))));
    EXPECT_EQ(request.Field("pw"), "secret-Alpha");
    // AddBoard gives each board the password "secret-" and its title; none of them may show up in
    // the log.
    for (const auto& line : fx.LogLines())
        EXPECT_FALSE(Contains(line, "secret-")) << line;

    ASSERT_EQ(Entries().size(), 1);
    const THistoryData entry = Entries()[0];
    EXPECT_EQ(entry.Name, "kessa marlowe (2007.06.10 21:24)");
    // A board that answers with a duplicate has the mail, so it is recorded like one that accepted
    // it. The unknown answer does not count.
    EXPECT_EQ(BoardsOf(entry), (Titles{"Alpha", "Bravo"}));
    EXPECT_EQ(W().Settings().MailCount(), 1);

    ASSERT_EQ(W().UnknownAnswerFiles().size(), 1);
    const std::string saved = W().UnknownAnswerFiles()[0].string();
    EXPECT_EQ(ReadWholeFile(saved).value(), unknown.AnswerText(FakeKillboard::Mode::Unknown));
    const std::string name = std::filesystem::path(saved).filename().string();
    EXPECT_TRUE(name.size() >= 8 && name.size() <= 11 && StartsWith(name, "vrk")) << name;
    int questions = 0;
    // The comparison adds 1 for a question and 0 for other dialogs. Only the unknown answer may
    // ask, so the sum is one.
    for (const auto& a : TDialogs::Asked())
        questions += a.Kind == TDialogs::dkQuestion;
    EXPECT_EQ(questions, 1);
    ASSERT_EQ(fx.ShellCalls.size(), 1);
    EXPECT_EQ(fx.ShellCalls[0].Target, saved);

    // The same mail again: the entry is updated, the counter stays.
    duplicate.SetMode(FakeKillboard::Mode::Accepted);
    // The unknown board answers as before, so the question comes again; this time the page stays
    // closed.
    TDialogs::SetNextAnswer(false);
    ASSERT_TRUE(fx.SendAndWait());
    ASSERT_EQ(Entries().size(), 1);
    EXPECT_EQ(BoardsOf(Entries()[0]), (Titles{"Alpha", "Bravo"}));
    EXPECT_EQ(W().Settings().MailCount(), 1);
}

TEST_F(MainWindow, ReloadFromHistoryLocksBoardsThatHaveTheMail) {
    FakeKillboard a, b, c;
    fx.AddBoard("Alpha", a.Url(""), false);
    fx.AddBoard("Bravo", b.Url(""), false);
    fx.AddBoard("Charlie", c.Url(""), true);
    fx.ShowHistory();
    // The panel widens the window by its own width, and hiding it takes that back.
    EXPECT_GE(W().width(), 770 + 216);
    // The same command that showed the panel hides it.
    Trigger(W(), "mnuShowHistory");
    EXPECT_EQ(W().width(), 770);
    fx.ShowHistory();
    fx.PasteFixture("kill.txt");
    // Charlie is left out of the first send, so that the history entry names only Alpha and Bravo.
    List().SetChecked(2, false);
    ASSERT_TRUE(fx.SendAndWait());
    ASSERT_EQ(HistoryRowCount(W()), 1);

    // Puts the mail away, so that what is seen after the double click comes from the history and
    // not from the earlier paste.
    fx.Paste("nothing");
    DoubleClickHistoryEntry(W(), 0);
    EXPECT_EQ(W().CurrentMail().Kind, mkKill);
    EXPECT_TRUE(List().Locked(0) && List().Locked(1));
    EXPECT_FALSE(List().CheckBoxVisible(0));
    EXPECT_TRUE(List().Checked(2));
    EXPECT_FALSE(List().SetChecked(0, true)); // a locked row refuses every change

    ASSERT_TRUE(fx.SendAndWait());
    // Alpha and Bravo got their one request in the first send, Charlie in the second: a locked row
    // is not sent to.
    EXPECT_EQ(a.RequestCount(), 1);
    EXPECT_EQ(b.RequestCount(), 1);
    EXPECT_EQ(c.RequestCount(), 1);
    EXPECT_EQ(BoardsOf(Entries().at(0)), (Titles{"Alpha", "Bravo", "Charlie"}));

    // A paste clears the locks.
    fx.PasteFixture("kill.txt");
    EXPECT_FALSE(List().Locked(0));
    EXPECT_TRUE(List().Checked(0));
}

TEST_F(MainWindow, MoveToBackupAndAVanishedMailFile) {
    FakeKillboard a;
    fx.AddBoard("Alpha", a.Url(""), true);
    fx.ShowHistory();
    // The three mails are of different kinds, so the filter has to show all of them for the row
    // counts to hold.
    QTest::mouseClick(W().findChild<QRadioButton*>("rbShowAll"), Qt::LeftButton);
    // The sends number the files: the kill becomes 1, the loss 2 and the structure 3.
    for (const char* mail : {"kill.txt", "loss_alliance.txt", "structure_moon.txt"}) {
        fx.PasteFixture(mail);
        ASSERT_TRUE(fx.SendAndWait());
    }
    ASSERT_EQ(HistoryRowCount(W()), 3);

    TDialogs::SetNextAnswer(false);
    SelectHistoryEntries(W(), {0});
    Trigger(W(), "pmHistoryBackup");
    EXPECT_EQ(HistoryRowCount(W()), 3);

    TDialogs::SetNextAnswer(true);
    // The first and last of three rows are entries 1 and 3 whichever way the list is sorted, so
    // entry 2 is the one that stays.
    SelectHistoryEntries(W(), {0, 2});
    Trigger(W(), "pmHistoryBackup");
    ASSERT_EQ(HistoryRowCount(W()), 1);
    // The backup folder is named after today in the short form of the locale. A slash would split
    // the path, so 6/10/07 becomes 6-10-07.
    QString date = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
    date.replace('/', '-');
    const auto backup = fx.Folder() / "Backup" / date.toStdString();
    EXPECT_TRUE(std::filesystem::exists(backup / "1.mail"));
    EXPECT_TRUE(std::filesystem::exists(backup / "1.dat"));
    EXPECT_TRUE(std::filesystem::exists(backup / "3.dat"));

    // The mail file of the last entry goes missing: one clear message, nothing changes.
    std::filesystem::remove(W().History().Get(0).MailFile);
    fx.Paste("nothing");
    TDialogs::ClearAsked();
    DoubleClickHistoryEntry(W(), 0);
    ASSERT_EQ(TDialogs::Asked().size(), 1);
    EXPECT_EQ(TDialogs::Asked()[0].Kind, TDialogs::dkError);
    EXPECT_TRUE(TDialogs::Asked()[0].Text.contains("2.mail"))
        << TDialogs::Asked()[0].Text.toStdString();
    // The text pasted before is still the open one; the failed reload has not replaced it.
    EXPECT_EQ(W().CurrentMail().Kind, mkInvalid);
}

// The last thread of a send fails without an answer after another board took the mail: the
// mail must still reach the history. Send comes back only once the record is on the disk, when
// the send's end writes it as when its last answer does.
TEST_F(MainWindow, HistoryRecordedWhenTheLastThreadFails) {
    std::vector<std::string> recordWhenSendCameBack;
    // QAction::changed fires for other changes too, such as a new text. Keeping the last state
    // lets the handler act only when Send goes from disabled to enabled, and it then reads the
    // record at that very moment.
    bool enabled = Send().isEnabled();
    QObject::connect(&Send(), &QAction::changed, &W(), [&] {
        if (Send().isEnabled() && !std::exchange(enabled, true))
            recordWhenSendCameBack.push_back(
                ReadWholeFile(fx.Folder() / "PostData" / "1.dat").value_or("(none)"));
        enabled = Send().isEnabled();
    });
    // Short timeouts make the stalled board fail soon; they are put back to the defaults once that
    // send is over.
    SetSendTimeouts({std::chrono::milliseconds(3000), std::chrono::seconds(1)});
    FakeKillboard fast, stalled;
    stalled.SetMode(FakeKillboard::Mode::Stall);
    fx.AddBoard("Fast", fast.Url(""), false);
    fx.AddBoard("Stalled", stalled.Url(""), false);
    fx.PasteFixture("kill.txt");
    // Pasting the mail enabled Send as well and left an item here; only the ends of the two sends
    // are to count.
    recordWhenSendCameBack.clear();
    ASSERT_TRUE(fx.SendAndWait());
    SetSendTimeouts({});
    EXPECT_EQ(List().Status(1), ToQ(W().Settings().GetLocalisedString(lsReportFailed)));
    ASSERT_EQ(Entries().size(), 1);
    EXPECT_EQ(BoardsOf(Entries()[0]), (Titles{"Fast"}));
    EXPECT_EQ(W().Settings().MailCount(), 1);

    // The same mail to the other board alone: its one answer writes the record.
    List().SetChecked(0, false);
    stalled.SetMode(FakeKillboard::Mode::Accepted);
    // Holds when the first row is unchecked or locked; either way the fast board is not sent to
    // again.
    ASSERT_FALSE(List().Checked(0) && !List().Locked(0));
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(fast.RequestCount(), 1u);
    EXPECT_EQ(BoardsOf(Entries()[0]), (Titles{"Fast", "Stalled"}));
    // The whole file as expected: "2", the entry's name, the word for its kind, one title per line
    // and an empty line at the end.
    const auto record = [&](const std::string& titles) {
        return "2\r\n" + Entries()[0].Name + "\r\n" +
               std::string(HistoryKindWords[Entries()[0].IsLoss]) + "\r\n" + titles + "\r\n";
    };
    // Exactly two items: Send came back once for each send, and each time the file already named
    // the boards that had the mail by then.
    EXPECT_EQ(recordWhenSendCameBack,
              (std::vector<std::string>{record("Fast\r\n"), record("Fast\r\nStalled\r\n")}));
}

// Settings confirmed while threads run must not move rows under them.
TEST_F(MainWindow, RebuildWaitsForTheSendToEnd) {
    FakeKillboard slow, other;
    slow.SetMode(FakeKillboard::Mode::Slow);
    // The delay keeps a thread running long enough for the list to be changed during the send.
    slow.SetSlowDelay(std::chrono::milliseconds(30));
    fx.AddBoard("Slow", slow.Url(""), false);
    fx.AddBoard("Other", other.Url(""), false);
    fx.PasteFixture("kill.txt");
    Trigger(W(), "acReadyToSend");
    ASSERT_TRUE(QTest::qWaitFor([&] { return W().RunningThreads() > 0; }, kWaitMs));
    // A new board at the front would shift every row by one.
    TKBList& list = W().Settings().KBList;
    // A copy, because the item is overwritten two lines below. The boards go from Slow, Other to
    // New, Slow, Other.
    TKBData first = list.Items(0);
    const TKBData second = list.Items(1); // Add() may move the items
    list.Items(0) = {"New", "", "Test board", "board=http://127.0.0.1:9", false, true};
    list.Add() = second;
    list.Items(1) = first;
    W().FillKBList();
    EXPECT_EQ(List().Title(0), "Slow"); // held back
    ASSERT_TRUE(QTest::qWaitFor([&] { return !W().Sending(); }, kWaitMs));
    EXPECT_EQ(List().Title(0), "New"); // rebuilt after the send
    ASSERT_EQ(Entries().size(), 1);
    // Both answers were booked to the boards they came from, although the settings had a different
    // order by then.
    EXPECT_EQ(BoardsOf(Entries()[0]), (Titles{"Other", "Slow"}));
}

// Not a TEST_F, because the test takes the window down itself and then goes on checking.
TEST(MainWindowClose, ClosingDuringASendEndsPromptly) {
    MainWindowFixture fx;
    fx.Start();
    FakeKillboard stalled;
    stalled.SetMode(FakeKillboard::Mode::Stall);
    fx.AddBoard("Stalled", stalled.Url(""), false);
    fx.PasteFixture("kill.txt");
    Trigger(fx.Window(), "acReadyToSend");
    // Waits until the request has reached the board, so that the thread is truly waiting for an
    // answer when the window closes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stalled.RequestCount() >= 1; }, kWaitMs));
    fx.Window().close();
    fx.Stop(); // the window is gone while its thread still waits for the board
    // Lets events still queued run with the window gone; they must not reach for it.
    QCoreApplication::processEvents();
    // The threads must end here, within five seconds, since the fake board is destroyed when the
    // test returns.
    EXPECT_TRUE(WaitForSendThreads(std::chrono::seconds(5)));
}

} // namespace
