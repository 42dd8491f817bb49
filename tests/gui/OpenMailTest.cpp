// The open mail keeps the rows it set up when the list is made again (Settings > OK, a language
// switch), and a locked row says why it is locked.

#include "GuiSupport.h"

#include "kbconfig/vrkKBConfig.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"
#include "support/FakeEsi.h"

#include <QAction>
#include <QTimer>
#include <gtest/gtest.h>

using namespace vrk;
using namespace vrk::test;

namespace {

// A board kind that takes kill links only.
constexpr const char* kLinksTemplate =
    "[main]\r\ndescription=Links board\r\n[link]\r\nhost=%board%^/add/%kill_id%/%kill_hash%/\r\n"
    "header=POST %host%\r\ntemplate=\r\nsuccess_text=Killmail accepted\r\n";

class OpenMail : public ::testing::Test {
protected:
    void SetUp() override {
        fx.Folder().Write("Templates/links.tpl", kLinksTemplate);
        fx.Start();
        TSettingProvider& s = W().Settings();
        s.Corporation = "Blackwater Prospectors"; // the losses of the fixture mails
        s.Esi = esi.Url();
        fx.AddBoard("Both", both.Url(""), true);
        fx.AddBoard("Plain", plain.Url(""), false);
        TKBData& links = s.KBList.Add();
        links = {"Links", "", "Links board", "board=" + linkBoard.Url(""), false, true};
        W().FillKBList();
    }
    TvrkMainDialog& W() { return fx.Window(); }
    TKBListView& List() { return *W().findChild<TKBListView*>("lvKBList"); }
    QString Text(TMessage m) { return ToQ(W().Settings().GetLocalisedString(m)); }
    int Row(const char* title) {
        for (int row = 0; row < List().RowCount(); ++row)
            if (List().Title(row) == title)
                return row;
        ADD_FAILURE() << "no row " << title;
        return 0;
    }
    // Each row as "title: checked|unchecked|locked", in list order.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (int row = 0; row < List().RowCount(); ++row)
            rows.push_back(FromQ(List().Title(row)) + ": " +
                           (List().Locked(row)    ? "locked"
                            : List().Checked(row) ? "checked"
                                                  : "unchecked"));
        return rows;
    }
    void SettingsOk() {
        QTimer::singleShot(0, [&] { W().ConfigDialog().accept(); });
        Trigger(W(), "mnuSetting");
    }
    // The note of a locked row shows in its status and both tool tips.
    void ExpectNote(const char* title, TMessage note) {
        SCOPED_TRACE(title);
        const int row = Row(title);
        EXPECT_EQ(List().Status(row), Text(note));
        EXPECT_EQ(List().RowItem(row)->toolTip(0), Text(note));
        EXPECT_EQ(List().RowItem(row)->toolTip(1), Text(note));
    }

    MainWindowFixture fx;
    FakeEsi esi;
    FakeKillboard both, plain, linkBoard, added;
};

TEST_F(OpenMail, SettingsOkKeepsTheChecksAndLocksAndSetsUpOnlyTheBoardsItChanged) {
    fx.ShowHistory();
    fx.PasteFixture("kill.txt");
    ASSERT_TRUE(List().SetChecked(Row("Plain"), false)); // the player's own choice
    const std::vector<std::string> pasted = {"Both: checked", "Plain: unchecked", "Links: locked"};
    ASSERT_EQ(Rows(), pasted);
    SettingsOk();
    EXPECT_EQ(Rows(), pasted);
    ExpectNote("Links", lsReportLinksOnly);

    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(fx.LogTexts().back(), "Posted to 1 of 1 boards.") << "the link board is not tried";
    EXPECT_EQ(List().Status(Row("Both")), Text(lsReportDone)) << "a rebuild keeps what happened";
    SettingsOk();
    EXPECT_EQ(List().Status(Row("Both")), Text(lsReportDone));

    // Reopened from the history: the board that has it stays locked through Settings > OK.
    fx.Paste("nothing");
    DoubleClickHistoryEntry(W(), 0);
    const std::vector<std::string> reopened = {"Both: locked", "Plain: checked", "Links: locked"};
    ASSERT_EQ(Rows(), reopened);
    ExpectNote("Both", lsReportHasIt);
    SettingsOk();
    EXPECT_EQ(Rows(), reopened);
    ExpectNote("Both", lsReportHasIt);

    // A board added and one removed in Settings change their own rows and no other.
    TKBList& boards = W().Settings().KBList;
    TKBData& fresh = boards.Add();
    fresh = {"Added", "", "Test board", "board=" + added.Url("") + "\r\npassword=x", false, true};
    boards.Delete(boards.IndexOfTitle("Plain"));
    SettingsOk();
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{"Both: locked", "Links: locked", "Added: checked"}));
    // A board's template changed to one that takes this mail: it is set up for it.
    boards.Items(boards.IndexOfTitle("Links")).TemplateName = "Test board";
    boards.Items(boards.IndexOfTitle("Links")).Environment =
        "board=" + linkBoard.Url("") + "\r\npassword=x";
    SettingsOk();
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{"Both: locked", "Links: checked", "Added: checked"}));

    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(both.Requests().size(), 1u) << "the board that had it got it once";
    EXPECT_EQ(added.Requests().size(), 1u);
    EXPECT_EQ(linkBoard.Requests().size(), 1u);
}

TEST_F(OpenMail, ALanguageSwitchKeepsTheRowsAndTellsTheirNotesInTheNewPack) {
    fx.ShowHistory();
    fx.PasteFixture("kill.txt");
    ASSERT_TRUE(List().SetChecked(Row("Plain"), false));
    ASSERT_TRUE(fx.SendAndWait());
    fx.Paste("nothing");
    DoubleClickHistoryEntry(W(), 0);
    const std::vector<std::string> reopened = {"Both: locked", "Plain: checked", "Links: locked"};
    ASSERT_EQ(Rows(), reopened);

    W().findChild<QAction*>("mnuLanguageItem1")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return List().Status(Row("Both")) == Text(lsReportHasIt); }));
    EXPECT_EQ(W().Settings().Locale(), 1049);
    EXPECT_EQ(Rows(), reopened);
    ExpectNote("Both", lsReportHasIt);
    ExpectNote("Links", lsReportLinksOnly);
}

TEST_F(OpenMail, EveryRowThatIsLockedOrLeftOutSaysWhy) {
    // A loss: the board that takes no losses is left unchecked, and its tip says why.
    fx.PasteFixture("loss_alliance.txt");
    ASSERT_EQ(W().CurrentMail().Kind, mkLoose);
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{"Both: checked", "Plain: unchecked", "Links: locked"}));
    EXPECT_EQ(List().RowItem(Row("Plain"))->toolTip(0), Text(lsReportNoLosses));
    EXPECT_EQ(List().Status(Row("Plain")), "") << "not locked: the player may check it";
    EXPECT_EQ(List().RowItem(Row("Both"))->toolTip(0), "");
    ExpectNote("Links", lsReportLinksOnly);
    // Sending clears the statuses; the locked row still says why it was left out.
    ASSERT_TRUE(fx.SendAndWait());
    ExpectNote("Links", lsReportLinksOnly);

    // A kill: nothing to say about losses.
    fx.PasteFixture("kill.txt");
    EXPECT_EQ(List().RowItem(Row("Plain"))->toolTip(0), "");

    // A link: the boards for text mails only are locked, and say so.
    fx.Paste(FakeEsi::Link(FakeEsi::kKill));
    ASSERT_TRUE(QTest::qWaitFor([&] { return W().CurrentMail().Kind == mkKill; }, kWaitMs));
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{"Both: locked", "Plain: locked", "Links: checked"}));
    ExpectNote("Both", lsReportTextOnly);
    ExpectNote("Plain", lsReportTextOnly);
    EXPECT_EQ(List().RowItem(Row("Links"))->toolTip(0), "");
}

} // namespace
