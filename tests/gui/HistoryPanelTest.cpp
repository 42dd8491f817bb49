// The history list and the store's shown entries stay in step.

#include "GuiSupport.h"

#include "history/vrkHistory.h"
#include "platform/qt/vrkQtText.h"

#include <QListView>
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
    EXPECT_TRUE(history.model()->index(0, 0).data().toString().startsWith("kessa marlowe"));
    fx.Paste("nothing");
    DoubleClickHistoryEntry(w, 0);
    EXPECT_EQ(w.CurrentMail().Victim, "kessa marlowe");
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
