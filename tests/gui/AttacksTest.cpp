// What an attacker or a careless paste can throw at the window: a send that never ends, names
// of megabytes, NUL bytes in a mail.

#include "GuiSupport.h"

#include "common/Text.h"
#include "history/vrkHistory.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "posting/vrkSendThread.h"
#include "settings/vrkSettings.h"

#include <QApplication>
#include <QClipboard>
#include <QListView>
#include <QRadioButton>
#include <QTextEdit>
#include <gtest/gtest.h>

using namespace vrk;
using namespace vrk::test;

namespace {

// Runs the main window against fake killboards and hostile input, and checks that the window stays
// usable and loses no data. Each test begins with a started window whose corporation is set, feeds
// it through the board list, the stored history or the clipboard, and triggers the window's own
// actions. Results are then read from the row statuses, the log, the history store and the
// requests the fake board received.
class Attacks : public ::testing::Test {
protected:
    void SetUp() override {
        fx.Start();
        fx.Window().Settings().Corporation = "Blackwater Prospectors";
    }
    TvrkMainDialog& W() { return fx.Window(); }
    TKBListView& List() { return *W().findChild<TKBListView*>("lvKBList"); }
    MainWindowFixture fx;
};

// Rows follow the order in which boards are added: row 0 is Fast, row 1 is Trickle.
TEST_F(Attacks, StopEndsANormalSendAndKeepsWhatTheBoardsTook) {
    FakeKillboard fast, trickle;
    // One byte a minute keeps a send busy as long as the server likes.
    trickle.SetMode(FakeKillboard::Mode::Slow);
    trickle.SetSlowDelay(std::chrono::minutes(1));
    fx.AddBoard("Fast", fast.Url(""), false);
    fx.AddBoard("Trickle", trickle.Url(""), false);
    fx.PasteFixture("kill.txt");
    auto& stop = *W().findChild<QAction*>("acStop");
    EXPECT_FALSE(stop.isEnabled()) << "nothing to stop yet";
    ASSERT_TRUE(Trigger(W(), "acReadyToSend"));
    // Waiting for the first row to finish puts the stop in the middle of the send: one board has
    // taken the mail and the other is still answering.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return List().Status(0) == ToQ(W().Settings().GetLocalisedString(lsReportDone)); },
        kWaitMs));
    ASSERT_TRUE(W().Sending());
    // Cleared just before the stop, so that the later check counts only dialogs the stop itself
    // brought up.
    TDialogs::ClearAsked();
    ASSERT_TRUE(Trigger(W(), "acStop"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !W().Sending(); }, kWaitMs));
    EXPECT_FALSE(stop.isEnabled());
    // The page had begun: what came of it is no answer, neither kept nor offered.
    EXPECT_EQ(List().Status(1), ToQ(W().Settings().GetLocalisedString(lsReportStopped)));
    EXPECT_TRUE(W().UnknownAnswerFiles().empty());
    EXPECT_TRUE(TDialogs::Asked().isEmpty());
    W().History().Reload();
    ASSERT_EQ(W().History().Entries().size(), 1u);
    // Only the board that finished is recorded; Trickle must not appear as having the mail.
    EXPECT_EQ(W().History().Entries()[0].Boards, "Fast\r\n\r\n");
    EXPECT_TRUE(W().findChild<QAction*>("acReadyToSend")->isEnabled()) << "the next send can go";
}

TEST_F(Attacks, NamesOfMegabytesAreShownCutAndStoredWhole) {
    // 1 << 20 is 1,048,576 characters.
    const std::string name(1 << 20, 'x');
    fx.Folder().Write("PostData/1.mail", FixtureMail("kill.txt"));
    fx.Folder().Write("PostData/1.dat", "2\r\n" + name + "\r\nkill\r\nSomewhere\r\n\r\n");
    // SetUp has already started a window, so it is started again now that the stored mail and its
    // data file exist.
    fx.Start();
    fx.ShowHistory();
    QTest::mouseClick(W().findChild<QRadioButton*>("rbShowAll"), Qt::LeftButton);
    auto* history = W().findChild<QListView*>("lbHistory");
    ASSERT_EQ(history->model()->rowCount(), 1);
    EXPECT_LT(history->model()->index(0, 0).data().toString().size(), 400);
    EXPECT_EQ(W().History().Get(0).Name, name) << "the store keeps it whole";

    // A victim of a megabyte: the log line is cut, the mail is not.
    std::string mail = FixtureMail("kill.txt");
    mail = ReplaceAll(mail, "Victim: Kessa Marlowe", "Victim: " + name);
    fx.Paste(mail);
    ASSERT_EQ(W().CurrentMail().Victim, name);
    // The last log line stays below 3000 bytes although the victim's name alone has over a
    // million.
    EXPECT_LT(fx.LogLines().back().size(), 3000u);
}

TEST_F(Attacks, NulInAPasteIsRemovedAndSaid) {
    FakeKillboard board;
    fx.AddBoard("Board", board.Url(""), false);
    std::string mail = FixtureMail("kill.txt");
    // Taken before the NULs go in, with the line ends brought to the form JoinLines writes; this
    // is what the board must receive.
    const std::string clean = JoinLines(SplitLines(mail));
    // One NUL at the very start and one in the middle: code that took the text for a C string
    // would see an empty mail at the first.
    mail.insert(0, 1, '\0');
    mail.insert(mail.size() / 2, 1, '\0');
    // The length is passed because fromUtf8 would otherwise stop at the leading NUL and leave the
    // clipboard empty.
    QApplication::clipboard()->setText(
        QString::fromUtf8(mail.data(), static_cast<qsizetype>(mail.size())));
    ASSERT_TRUE(Trigger(W(), "mnuPastefromClipboard"));
    const auto lines = fx.LogLines();
    // Guards the index below, which would wrap around with fewer than two lines. The notice is
    // expected just before the last line.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find("NUL"), std::string::npos) << lines[lines.size() - 2];
    EXPECT_EQ(W().CurrentMail().Kind, mkKill);
    ASSERT_TRUE(fx.SendAndWait());
    ASSERT_EQ(board.RequestCount(), 1u);
    EXPECT_EQ(board.Requests()[0].Field("mail"), clean) << "the board gets the whole mail";
}

} // namespace
