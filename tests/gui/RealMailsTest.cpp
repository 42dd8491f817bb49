// Mails as the game's German and Russian clients and forum quotes give them, through the
// window: the paste, the kind, the checked boards, the post and the history.

#include "GuiSupport.h"

#include "common/Codepage.h"
#include "common/MailText.h"
#include "common/Text.h"
#include "history/vrkHistory.h"
#include "settings/vrkSettings.h"

#include <QApplication>
#include <QClipboard>
#include <QRadioButton>
#include <QTextEdit>
#include <gtest/gtest.h>

using namespace vrk;
using namespace vrk::test;

namespace {

class RealMails : public ::testing::Test {
protected:
    void SetUp() override {
        // A board that takes UTF-8 and losses, one that takes neither.
        fx.Folder().Write("Templates/utf8.tpl", ReplaceAll(TestTemplate("UTF-8 board"), "[status]",
                                                           "encoding=utf-8\r\n[status]"));
        fx.Start();
        TSettingProvider& s = fx.Window().Settings();
        s.Corporation = "Blackwater Prospectors";
        s.Alliance = "Iron Meridian";
        fx.AddBoard("Takes losses", board.Url("/loss"), true);
        fx.AddBoard("Kills only", board.Url("/kill"), false);
        s.KBList.Items(0).TemplateName = "UTF-8 board";
        s.Save();
        fx.Window().FillKBList();
    }
    std::vector<bool> Checks() {
        auto& list = *fx.Window().findChild<TKBListView*>("lvKBList");
        std::vector<bool> c;
        for (int i = 0; i < list.RowCount(); ++i)
            c.push_back(list.Checked(i));
        return c;
    }
    // The paste as the clipboard hands it over: the fixture's UTF-8.
    void PasteUtf8(const std::string& file) {
        QApplication::clipboard()->setText(QString::fromStdString(Fixture("mails/" + file)));
        Trigger(fx.Window(), "mnuPastefromClipboard");
    }

    MainWindowFixture fx;
    FakeKillboard board;
};

TEST_F(RealMails, EachIsReadAsItsClientMeantIt) {
    struct Case {
        const char* File;
        TKillMailKind Kind;
        std::vector<bool> Checks;
        const char* Logged; // the victim, as the log names it
    };
    const Case cases[] = {
        {"german_loss.txt", mkLoose, {true, false}, "Torvin Ashgrove"},
        {"german_kill.txt", mkKill, {true, true}, "Kessa Marlowe"},
        {"german_npc_loss.txt", mkNpcLoose, {false, false}, "Lysa Quorn"},
        {"russian_loss.txt", mkKill, {true, true}, "Volkov"},
        {"structure_own.txt", mkLoose, {true, false}, "Amamake III - Moon 2"},
        {"quoted_paste.txt", mkNpcLoose, {false, false}, "Lysa Quorn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        PasteUtf8(c.File);
        EXPECT_EQ(fx.Window().CurrentMail().Kind, c.Kind);
        EXPECT_EQ(Checks(), c.Checks);
        EXPECT_NE(fx.LogLines().back().find(c.Logged), std::string::npos) << fx.LogLines().back();
    }
    // A quote is shown, and would be posted, without the indent it came with.
    const QString shown = fx.Window().findChild<QTextEdit*>("edKillmail")->toPlainText();
    EXPECT_TRUE(shown.startsWith("2007.07.01 14:52")) << shown.toStdString();
}

TEST_F(RealMails, UmlautsReachAUtf8BoardAsPastedAndComeBackFromTheHistory) {
    const std::string pasted = Fixture("mails/german_loss.txt");
    PasteUtf8("german_loss.txt");
    ASSERT_TRUE(fx.SendAndWait());
    ASSERT_EQ(board.RequestCount(), 1u);
    EXPECT_EQ(board.Requests()[0].Field("mail"), JoinLines(SplitLines(pasted)))
        << "the board gets the very bytes of the paste, umlauts and all";

    // After a restart the entry reopens with its text unchanged.
    fx.Stop();
    fx.Start();
    fx.ShowHistory();
    QTest::mouseClick(fx.Window().findChild<QRadioButton*>("rbShowAll"), Qt::LeftButton);
    ASSERT_EQ(HistoryRowCount(fx.Window()), 1);
    fx.Paste("nothing");
    DoubleClickHistoryEntry(fx.Window(), 0);
    const QString shown = fx.Window().findChild<QTextEdit*>("edKillmail")->toPlainText();
    EXPECT_EQ(shown.toStdString(), ReplaceAll(pasted, "\r\n", "\n"));
    EXPECT_TRUE(shown.contains(QString::fromUtf8("Zerstörte Gegenstände")));
    EXPECT_EQ(fx.Window().CurrentMail().Kind, mkLoose);
}

} // namespace
