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

TEST(HistoryPanel, RebuildWithTheFilterOnRefreshesTheList) {
    MainWindowFixture fx;
    TvrkMainDialog& w = fx.Start();
    FakeKillboard a, b;
    fx.AddBoard("A", a.Url(""), true);
    fx.AddBoard("B", b.Url(""), true);
    fx.ShowHistory(); // the filter is on: settings.xml said show_all False
    auto& list = *w.findChild<TKBListView*>("lvKBList");
    auto& history = *w.findChild<QListView*>("lbHistory");

    fx.PasteFixture("kill.txt");
    list.SetChecked(1, false);
    ASSERT_TRUE(fx.SendAndWait()); // lacks B
    fx.PasteFixture("loss_alliance.txt");
    ASSERT_TRUE(fx.SendAndWait()); // has both, shown until the filter runs again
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
TEST(HistoryPanel, AHistoryReadWhileTheWindowShowsIsTakenWhole) {
    MainWindowFixture fx;
    TvrkMainDialog& w = fx.Start();
    FakeKillboard a, b;
    fx.AddBoard("A", a.Url(""), true);
    fx.AddBoard("B", b.Url(""), true);
    fx.ShowHistory(); // the filter is on
    fx.PasteFixture("kill.txt");
    w.findChild<TKBListView*>("lvKBList")->SetChecked(1, false);
    ASSERT_TRUE(fx.SendAndWait()); // lacks B
    fx.PasteFixture("loss_alliance.txt");
    ASSERT_TRUE(fx.SendAndWait()); // has both
    const int counter = w.History().Counter();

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
