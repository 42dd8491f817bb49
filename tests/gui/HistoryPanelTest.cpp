// The history list and the store's shown entries stay in step.

#include "GuiSupport.h"

#include "platform/qt/vrkQtText.h"

#include <QListView>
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

} // namespace
