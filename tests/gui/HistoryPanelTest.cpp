// The history list and the store's shown entries stay in step.

#include "GuiSupport.h"

#include "common/Text.h"
#include "history/vrkHistory.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"

#include <QListView>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace vrk;
using namespace vrk::test;

namespace {

// Two boards, A and B, with the filter on (settings.xml said show_all False), and two entries:
// a kill that B lacks and a loss that both took.
class HistoryPanel : public ::testing::Test {
protected:
    TvrkMainDialog& StartWithTwoEntries() {
        TvrkMainDialog& w = fx.Start();
        fx.AddBoard("A", a.Url(""), true);
        fx.AddBoard("B", b.Url(""), true);
        fx.ShowHistory();
        fx.PasteFixture("kill.txt");
        w.findChild<TKBListView*>("lvKBList")->SetChecked(1, false);
        EXPECT_TRUE(fx.SendAndWait());
        fx.PasteFixture("loss_alliance.txt");
        EXPECT_TRUE(fx.SendAndWait()); // shown until the filter runs again
        return w;
    }

    MainWindowFixture fx;
    FakeKillboard a, b;
};

TEST_F(HistoryPanel, RebuildWithTheFilterOnRefreshesTheList) {
    TvrkMainDialog& w = StartWithTwoEntries();
    ASSERT_FALSE(HasFailure());
    auto& history = *w.findChild<QListView*>("lbHistory");
    ASSERT_EQ(HistoryRowCount(w), 2);

    w.FillKBList(); // as after Settings... OK
    ASSERT_EQ(HistoryRowCount(w), 1);
    EXPECT_EQ(history.model()->index(0, 0).data().toString(), "Kessa Marlowe (2007.06.10 21:24)");
    fx.Paste("nothing");
    DoubleClickHistoryEntry(w, 0);
    EXPECT_EQ(w.CurrentMail().Victim, "kessa marlowe");
}

// Twelve entries, as earlier runs left them: listed newest first by number (not as their file
// names sort), each victim as its mail writes it, the whole name in the tip, and Enter reopens
// the entry the keyboard is on.
TEST(HistoryList, NewestFirstVictimsAsWrittenAndEnterReopens) {
    MainWindowFixture fx;
    FakeKillboard board;
    const std::string longTail(150, 'x');
    auto victim = [&](int n) {
        return "Pilot " + std::to_string(n) + " McGregor" + (n == 12 ? " " + longTail : "");
    };
    for (int n = 1; n <= 12; ++n) {
        const std::string number = std::to_string(n);
        fx.Folder().Write("PostData/" + number + ".mail",
                          "2007.06.10 21:24\r\n\r\nVictim: " + victim(n) + "\r\nCorp: Other\r\n");
        fx.Folder().Write("PostData/" + number + ".dat",
                          "2\r\n" + AsciiLowerCase(victim(n)) +
                              " (2007.06.10 21:24)\r\nkill\r\nA\r\n\r\n");
    }
    TvrkMainDialog& w = fx.Start();
    fx.AddBoard("A", board.Url(""), true);
    fx.AddBoard("B", board.Url(""), true);
    fx.ShowHistory();
    auto& list = *w.findChild<QListView*>("lbHistory");
    ASSERT_EQ(HistoryRowCount(w), 12);
    for (int row = 0; row < 12; ++row) {
        const QModelIndex index = list.model()->index(row, 0);
        const std::string name = victim(12 - row) + " (2007.06.10 21:24)";
        EXPECT_EQ(FromQ(index.data().toString()), name) << row;
        const QStringList tip = index.data(Qt::ToolTipRole).toString().split('\n');
        ASSERT_EQ(tip.size(), 2);
        EXPECT_EQ(FromQ(tip[0]), name);
        EXPECT_TRUE(tip[1].endsWith(QString("/%1.mail").arg(12 - row))) << tip[1].toStdString();
    }
    EXPECT_EQ(w.History().Get(0).Name, "pilot 1 mcgregor (2007.06.10 21:24)") << "stored as it was";
    // The longest name ends where the narrow list does; no scroll bar runs under it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QCoreApplication::processEvents();
    EXPECT_FALSE(list.horizontalScrollBar()->isVisible());

    // The keyboard goes down to the fourth row, entry 9, and Enter reopens it.
    list.setFocus();
    list.setCurrentIndex(list.model()->index(0, 0));
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(&list, Qt::Key_Down);
    QTest::keyClick(&list, Qt::Key_Return);
    EXPECT_EQ(w.CurrentMail().Victim, "pilot 9 mcgregor");
    auto& boards = *w.findChild<TKBListView*>("lvKBList");
    EXPECT_TRUE(boards.Locked(0)) << "A has it";
    EXPECT_TRUE(boards.Checked(1));

    // What is selected is what moves to the backup.
    TDialogs::SetNextAnswer(true);
    SelectHistoryEntries(w, {0, 2});
    Trigger(w, "pmHistoryBackup");
    ASSERT_EQ(HistoryRowCount(w), 10);
    EXPECT_TRUE(list.model()->index(0, 0).data().toString().startsWith("Pilot 11 "));
    EXPECT_TRUE(list.model()->index(1, 0).data().toString().startsWith("Pilot 9 "));
    EXPECT_FALSE(fx.Folder().Exists("PostData/12.mail"));
    EXPECT_FALSE(fx.Folder().Exists("PostData/10.mail"));
    EXPECT_TRUE(fx.Folder().Exists("PostData/11.mail"));
}

// The program shows its window while the history is read: the list fills after the first
// paint, with what a window that read it first shows, and a command does not go before it.
TEST_F(HistoryPanel, AHistoryReadWhileTheWindowShowsIsTakenWhole) {
    const int counter = StartWithTwoEntries().History().Counter();
    ASSERT_FALSE(HasFailure());

    TvrkMainDialog& shown = fx.StartWhileHistoryIsRead();
    EXPECT_EQ(HistoryRowCount(shown), 0) << "taken before the window was painted";
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    EXPECT_TRUE(QTest::qWaitFor([&] { return HistoryRowCount(shown) == 1; }));
    EXPECT_EQ(shown.History().Entries().size(), 2u);
    EXPECT_EQ(shown.History().Counter(), counter);

    // Not painted yet: a send waits for the reading, and its new entry comes after those read.
    TvrkMainDialog& unpainted = fx.StartWhileHistoryIsRead();
    fx.PasteFixture("loss_npc.txt");
    ASSERT_TRUE(fx.SendAndWait());
    ASSERT_EQ(unpainted.History().Entries().size(), 3u);
    EXPECT_EQ(unpainted.History().Counter(), counter + 1);
}

} // namespace
