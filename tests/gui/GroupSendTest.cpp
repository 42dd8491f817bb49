// Group send: killboard by killboard, mail by mail, one request at a time, with Stop.

#include "GuiSupport.h"

#include "common/Text.h"
#include "history/vrkHistory.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"

#include <QAction>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace vrk;
using namespace vrk::test;

namespace {

// Sends batches of mail files from the main window to two boards and checks the order of the
// posts, the result shown for each mail, the log and the history. SetUp starts the window, adds
// the boards, turns group send on and writes four mails: a kill, a loss, a loss to NPCs and a text
// that is no killmail. A test opens some of them with Open and then triggers acReadyToSend, which
// returns when the batch is over. Opening comes first, since it fills the list that the batch
// works through.
class GroupSend : public ::testing::Test {
protected:
    void SetUp() override {
        fx.Start();
        W().Settings().Corporation = "Blackwater Prospectors";
        // The last argument says whether the board takes losses: A does, B does not. The expected
        // posts in the tests below rest on this difference.
        fx.AddBoard("A", board.Url("/a"), true);
        fx.AddBoard("B", board.Url("/b"), false);
        fx.EnableGroupSend();
        kill = fx.Folder().Write("mails/k.txt", FixtureMail("kill.txt")).string();
        loss = fx.Folder().Write("mails/l.txt", FixtureMail("loss_alliance.txt")).string();
        npc = fx.Folder().Write("mails/n.txt", FixtureMail("loss_npc.txt")).string();
        chat = fx.Folder().Write("mails/c.txt", "hello there").string();
    }
    TvrkMainDialog& W() { return fx.Window(); }
    QTreeWidget& Mails() { return *W().findChild<QTreeWidget*>("lvGroupSend"); }
    // The file names are lined up before the menu is triggered, because the open dialog takes them
    // as its answer.
    void Open(const QStringList& files) {
        TDialogs::SetNextFiles(files);
        Trigger(W(), "mnuGroupSend1");
    }
    std::string Progress() {
        return W().findChild<QLabel*>("lblGroupSendProgress")->text().toStdString();
    }
    // The request paths in order of arrival, which show both the board and the sequence.
    std::vector<std::string> Paths() {
        std::vector<std::string> p;
        for (const auto& r : board.Requests())
            p.push_back(r.Path);
        return p;
    }

    MainWindowFixture fx;
    // One server plays both boards; the prefixes /a and /b in the request path tell them apart.
    FakeKillboard board;
    std::string kill, loss, npc, chat;
};

TEST_F(GroupSend, OpeningListsOnlyKillsAndLosses) {
    // With nothing to post among the chosen files, the window does not enter the mode at all.
    Open({QString::fromStdString(npc), QString::fromStdString(chat)});
    EXPECT_FALSE(W().GroupSendMode());
    // Of four files only the kill stays: the others are a loss to NPCs, a plain text and a file
    // that does not exist.
    Open({QString::fromStdString(npc), QString::fromStdString(kill), QString::fromStdString(chat),
          QString::fromStdString(fx.Folder().Path() / "gone.txt")});
    EXPECT_TRUE(W().GroupSendMode());
    ASSERT_EQ(Mails().topLevelItemCount(), 1);
    EXPECT_EQ(Mails().topLevelItem(0)->text(1), "Kill");
    EXPECT_TRUE(W().findChild<QGroupBox*>("gbGroupSend")->isVisible());
    EXPECT_TRUE(W().findChild<QAction*>("acStop")->isVisible());

    // Switching the feature off leaves the mode and shows the kill mail view again.
    Trigger(W(), "mnu_gsenable");
    EXPECT_FALSE(W().GroupSendMode());
    EXPECT_FALSE(W().findChild<QGroupBox*>("gbGroupSend")->isVisible());
}

TEST_F(GroupSend, PostsBoardByBoardAndLossesOnlyWhereTaken) {
    Open({QString::fromStdString(kill), QString::fromStdString(loss)});
    ASSERT_EQ(Mails().topLevelItemCount(), 2);
    EXPECT_EQ(Mails().topLevelItem(1)->text(1), "Loss");
    Trigger(W(), "acReadyToSend"); // runs the whole batch
    // A gets both mails before B gets its first, and B gets only the kill, so two mails make three
    // posts.
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/a/post", "/a/post", "/b/post"}));
    const auto requests = board.Requests();
    // Splitting and joining gives the fixture the same line ends as the posted text, so only the
    // content is compared.
    EXPECT_EQ(requests[0].Field("mail"), JoinLines(SplitLines(FixtureMail("kill.txt"))));
    EXPECT_EQ(requests[1].Field("mail"), JoinLines(SplitLines(FixtureMail("loss_alliance.txt"))));
    const QString done = ToQ(W().Settings().GetLocalisedString(lsReportDone));
    // The number appears only when more than one board took the mail: the kill went to A and B and
    // shows "2 " before the word, the loss went to A alone and shows the word by itself.
    EXPECT_EQ(Mails().topLevelItem(0)->text(2), "2 " + done) << "both boards took it";
    EXPECT_EQ(Mails().topLevelItem(1)->text(2), done) << "one board took it";
    EXPECT_TRUE(W().GroupSendStopped());
    EXPECT_TRUE(W().findChild<QAction*>("acReadyToSend")->isEnabled());
    // Each mail has its history entry, updated by the second board.
    W().History().Reload();
    const auto& entries = W().History().Entries();
    // Three posts leave two entries, because the second board is added to the kill's entry instead
    // of making a new one.
    ASSERT_EQ(entries.size(), 2);
    // Each board name ends with \r\n, and one more \r\n closes the list.
    EXPECT_EQ(entries[0].Boards, "A\r\nB\r\n\r\n");
    EXPECT_EQ(entries[1].Boards, "A\r\n\r\n");
    EXPECT_TRUE(TDialogs::Asked().size() == 1); // only the open dialog: no question in this mode
}

TEST_F(GroupSend, AMailFileGoneSinceOpeningIsSkippedWithALogLine) {
    Open({QString::fromStdString(kill), QString::fromStdString(loss)});
    // Removed after the list was filled, so the batch meets a listed mail whose file can no longer
    // be read. The kill is then missing for both boards, and B has nothing left to post.
    std::filesystem::remove(kill);
    Trigger(W(), "acReadyToSend");
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/a/post"})); // L to A only
    bool logged = false;
    for (const auto& line : fx.LogLines())
        logged = logged || line.find("k.txt") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(GroupSend, StopEndsTheBatchAfterTheRunningMail) {
    // The slow answer keeps the first post running long enough for Stop to arrive in the middle of
    // it.
    board.SetMode("/a/post", FakeKillboard::Mode::Slow);
    Open({QString::fromStdString(kill), QString::fromStdString(loss)});
    QTimer stopper;
    // Runs while the batch is waiting for the board. It presses Stop once the first request has
    // arrived, then ends itself so that Stop is pressed only once.
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (board.RequestCount() >= 1) {
            Trigger(W(), "acStop");
            stopper.stop();
        }
    });
    // Started before the batch, because the trigger below does not return until the batch has
    // ended.
    stopper.start(5);
    Trigger(W(), "acReadyToSend");
    // The running mail is finished and counted as done; the second mail and the whole of board B
    // are never begun.
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/a/post"}));
    EXPECT_EQ(Mails().topLevelItem(0)->text(2),
              ToQ(W().Settings().GetLocalisedString(lsReportDone)));
    EXPECT_EQ(Mails().topLevelItem(1)->text(2), "");
    EXPECT_TRUE(W().findChild<QAction*>("acReadyToSend")->isEnabled());
    // B is not named, since the batch stopped before reaching it.
    EXPECT_EQ(fx.LogTexts().back(), "Group send stopped: 1 of 2 mails posted to A");
    EXPECT_EQ(Progress(), "Group send stopped: 1 of 2 mails posted to A");
}

// What a player reads of a batch: which files were left out and why, each mail as it goes,
// and what each board took.
TEST_F(GroupSend, TheLogTellsEveryFileAndMailAndWhatEachBoardTook) {
    const QString gone = QString::fromStdString((fx.Folder() / "mails" / "gone.txt").string());
    Open({QString::fromStdString(kill), QString::fromStdString(npc), QString::fromStdString(chat),
          gone, QString::fromStdString(loss)});
    std::vector<std::string> lines = fx.LogTexts();
    // Earlier log lines may come first, so the three left-out files are read from the end, in the
    // order in which they were opened.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "n.txt left out: a loss to NPCs.");
    EXPECT_EQ(lines[lines.size() - 2], "c.txt left out: not a killmail.");
    // Only the start of the line is compared; the rest is the reason the file could not be read.
    EXPECT_EQ(lines.back().rfind("gone.txt left out: ", 0), 0u) << lines.back();
    ASSERT_EQ(Mails().topLevelItemCount(), 2);
    EXPECT_EQ(Mails().topLevelItem(0)->text(0), "k.txt");
    // The column shows the bare file name, the tip the full path.
    EXPECT_EQ(Mails().topLevelItem(0)->toolTip(0).toStdString(), kill);
    EXPECT_EQ(Mails().topLevelItem(1)->text(0), "l.txt");

    // Remembers where the log stood, so that only the lines of the batch are examined.
    const size_t before = fx.LogTexts().size();
    Trigger(W(), "acReadyToSend");
    lines = fx.LogTexts();
    std::vector<std::string> progress;
    for (size_t i = before; i < lines.size(); ++i)
        if (lines[i].rfind("mail ", 0) == 0)
            progress.push_back(lines[i]);
    // The total counts the mails that the board takes, not those in the list: 2 for A, but 1 for
    // B, which takes no losses.
    EXPECT_EQ(progress, (std::vector<std::string>{"mail 1 of 2 -> A", "mail 2 of 2 -> A",
                                                  "mail 1 of 1 -> B"}));
    const std::string end =
        "Group send finished: 2 of 2 mails posted to A; 1 of 1 mails posted to B";
    EXPECT_EQ(lines.back(), end);
    EXPECT_EQ(Progress(), end);

    // The history's entries say where their files are.
    fx.ShowHistory();
    auto* history = W().findChild<QListView*>("lbHistory");
    ASSERT_EQ(history->model()->rowCount(), 2);
    // The tip's last line: the whole name comes first.
    const QString file =
        history->model()->index(0, 0).data(Qt::ToolTipRole).toString().section('\n', -1);
    EXPECT_TRUE(file.endsWith(".mail")) << file.toStdString();
    // An absolute path lets the player find the file whatever the working directory is.
    EXPECT_TRUE(QFileInfo(file).isAbsolute());
}

} // namespace
