// Sends that are too many to show one by one: a batch of mails writes the counter once and
// shows its last mail at its end, nothing takes its list from under it, and a send to
// thousands of rows, started a slice at a time, still records its mail once.

#include "GuiSupport.h"

#include "history/vrkHistory.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"
#include "support/FakeEsi.h"
#include "support/FakeLinkBoards.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <sys/stat.h>

using namespace vrk;
using namespace vrk::test;

namespace {

const std::string kPage = "<html><body>Killmail accepted</body></html>";

// What settings.xml is when a request arrives: its inode (every save puts a new file in
// place) and its mail counter.
struct TSettingsSeen {
    ino_t Inode = 0;
    int MailCount = -1;
};

TSettingsSeen SeeSettings(const std::filesystem::path& file) {
    TSettingsSeen seen;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0)
        seen.Inode = st.st_ino;
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch m;
    if (std::regex_search(text, m, std::regex("mailcnt=\"([0-9]+)\"")))
        seen.MailCount = std::stoi(m[1]);
    return seen;
}

class PacedSend : public ::testing::Test {
protected:
    PacedSend()
        : board([this](FakeKillboard::Connection& c) {
              // The request the test asked for is held while it looks at the window.
              const size_t number = ++served;
              while (number == holdAt && c.Pause(std::chrono::milliseconds(2))) {
              }
              {
                  std::lock_guard lock(mutex);
                  seen.push_back(SeeSettings(fx.Folder() / "settings.xml"));
              }
              c.Send(FakeKillboard::Head(kPage.size()) + kPage);
          }) {
        fx.Start();
        W().Settings().Corporation = "Blackwater Prospectors";
        fx.AddBoard("A", board.Url("/a"), true);
        fx.EnableGroupSend();
    }
    TvrkMainDialog& W() { return fx.Window(); }
    QTreeWidget& Mails() { return *W().findChild<QTreeWidget*>("lvGroupSend"); }
    // n kill mails of their own, as files.
    QStringList MailFiles(int n) {
        const std::string kill = FixtureMail("kill.txt");
        QStringList files;
        for (int i = 0; i < n; ++i) {
            std::string mail = kill;
            mail.replace(mail.find("Victim: "), 8, "Victim: Pilot" + std::to_string(i) + " ");
            files << QString::fromStdString(
                fx.Folder().Write("mails/" + std::to_string(i) + ".txt", mail).string());
        }
        return files;
    }
    void Open(const QStringList& files) {
        TDialogs::SetNextFiles(files);
        Trigger(W(), "mnuGroupSend1");
    }
    // Runs `step` once, from inside the batch, while the board holds request `count`.
    void Amid(size_t count, std::function<void()> step) {
        holdAt = count;
        auto* timer = new QTimer(&W());
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, count, step] {
            if (served < count)
                return;
            timer->deleteLater();
            timer->stop();
            step();
            holdAt = 0;
        });
        timer->start(2);
    }

    MainWindowFixture fx;
    std::atomic<size_t> served{0};
    std::atomic<size_t> holdAt{0};
    std::mutex mutex;
    std::vector<TSettingsSeen> seen;
    FakeKillboard board;
};

TEST_F(PacedSend, ABatchWritesTheCounterOnceAtItsEndAndShowsItsLastMail) {
    const QStringList files = MailFiles(5);
    Open(files);
    const TSettingsSeen before = SeeSettings(fx.Folder() / "settings.xml");
    Trigger(W(), "acReadyToSend");
    ASSERT_EQ(seen.size(), 5u);
    for (const TSettingsSeen& s : seen)
        EXPECT_EQ(s.Inode, before.Inode) << "settings.xml was written amid the batch";
    const TSettingsSeen after = SeeSettings(fx.Folder() / "settings.xml");
    EXPECT_NE(after.Inode, before.Inode);
    EXPECT_EQ(after.MailCount, 5);
    EXPECT_EQ(W().History().Counter(), 5);
    // The kill mail view gets the batch's last mail once the batch is over.
    const QString shown = W().findChild<QTextEdit*>("edKillmail")->toPlainText();
    EXPECT_TRUE(shown.contains("Pilot4")) << shown.toStdString();
}

TEST_F(PacedSend, ABackupAmidABatchStoresTheCounterAtOnce) {
    fx.ShowHistory();
    Open(MailFiles(4));
    TSettingsSeen afterBackup;
    Amid(3, [&] {
        // Two entries are in the history; their files leave PostData with the backup.
        ASSERT_EQ(HistoryRowCount(W()), 2);
        TDialogs::SetNextAnswer(true);
        SelectHistoryEntries(W(), {0, 1});
        Trigger(W(), "pmHistoryBackup");
        afterBackup = SeeSettings(fx.Folder() / "settings.xml");
    });
    Trigger(W(), "acReadyToSend");
    EXPECT_EQ(afterBackup.MailCount, 2);
    EXPECT_EQ(SeeSettings(fx.Folder() / "settings.xml").MailCount, 4);
    // The numbers of the moved pairs are not given out again.
    EXPECT_FALSE(fx.Folder().Exists("PostData/1.mail"));
    EXPECT_TRUE(fx.Folder().Exists("PostData/3.mail"));
    EXPECT_TRUE(fx.Folder().Exists("PostData/4.mail"));
}

TEST_F(PacedSend, OpeningFilesAmidABatchWaitsForItsEnd) {
    Open(MailFiles(3));
    size_t asked = 0;
    Amid(2, [&] {
        asked = TDialogs::Asked().size();
        W().findChild<QAction*>("mnuGroupSend1")->trigger();
        asked = TDialogs::Asked().size() - asked;
    });
    Trigger(W(), "acReadyToSend");
    EXPECT_EQ(asked, 0u) << "no file dialog amid a batch";
    EXPECT_EQ(board.RequestCount(), 3u);
    EXPECT_EQ(Mails().topLevelItemCount(), 3);
}

TEST(PacedSendLinks, APasteWaitsWhileTheBatchWaitsForALookUp) {
    FakeEsi esi;
    esi.SetDelay(std::chrono::milliseconds(100));
    FakeLinkBoard zkb(FakeLinkBoard::Kind::ZKillboard);
    MainWindowFixture fx;
    std::filesystem::copy(std::filesystem::path(VRK_SOURCE_DIR) / "data" / "Templates",
                          fx.Folder() / "Templates");
    TvrkMainDialog& w = fx.Start();
    w.Settings().Esi = esi.Url();
    TKBData& kb = w.Settings().KBList.Add();
    kb.Title = "Zkb";
    kb.TemplateName = "zKillboard (kill links)";
    kb.Environment = "board=" + zkb.Url();
    w.Settings().Save();
    w.FillKBList();
    const std::string links =
        FakeEsi::Link(FakeEsi::kKill) + "\r\n" + FakeEsi::Link(FakeEsi::kPod) + "\r\n";
    fx.Paste(links);
    ASSERT_TRUE(w.GroupSendMode());
    // Amid the batch, no thread running: it waits for a look-up.
    bool checked = false;
    bool pasteEnabled = true;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
        if (checked || w.GroupSendStopped() || w.Sending())
            return;
        checked = true;
        auto* paste = w.findChild<QAction*>("mnuPastefromClipboard");
        pasteEnabled = paste->isEnabled();
        QApplication::clipboard()->setText(ToQ(links));
        paste->trigger(); // would take the list from under the batch
    });
    probe.start(1);
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_TRUE(checked);
    EXPECT_FALSE(pasteEnabled);
    EXPECT_EQ(zkb.Posted(), (std::vector<std::uint64_t>{FakeEsi::kKill, FakeEsi::kPod}));
}

TEST(PacedSendBoards, ASendStartedInSlicesRecordsItsMailOnceEveryBoardHasAnswered) {
    // The first board answers while the later rows are still being started: many of them
    // cannot be built at all, which takes long enough for several slices.
    constexpr int kUnbuildable = 4000;
    constexpr int kPosting = 100;
    FakeKillboard board;
    MainWindowFixture fx;
    fx.Start();
    TSettingProvider& settings = fx.Window().Settings();
    auto add = [&](const std::string& title, const std::string& tpl) {
        TKBData& kb = settings.KBList.Add();
        kb.Title = title;
        kb.TemplateName = tpl;
        kb.Environment = "board=" + board.Url("/kb") + "\r\npassword=pw\r\n";
        kb.SendLooses = true;
    };
    add("First", "Test board");
    for (int i = 0; i < kUnbuildable; ++i)
        add("Gone " + std::to_string(i), "No such template");
    for (int i = 0; i < kPosting; ++i)
        add("Board " + std::to_string(i), "Test board");
    settings.Save();
    fx.Window().FillKBList();
    fx.PasteFixture("kill.txt");
    Trigger(fx.Window(), "acReadyToSend");
    // Held back until every thread has started and ended.
    EXPECT_FALSE(fx.Window().findChild<QAction*>("mnuPastefromClipboard")->isEnabled());
    EXPECT_FALSE(fx.Window().findChild<QAction*>("acReadyToSend")->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fx.Window().Sending(); }, kWaitMs));
    EXPECT_EQ(board.RequestCount(), static_cast<size_t>(kPosting + 1));
    fx.Window().History().Reload();
    const auto& entries = fx.Window().History().Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(std::count(entries[0].Boards.begin(), entries[0].Boards.end(), '\n'), kPosting + 2);
    // Counted once, over every row of the send.
    const auto lines = fx.LogLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Posted to") != l.npos; }),
              1);
    EXPECT_NE(lines.back().find("Posted to 101 of 4101 boards"), std::string::npos) << lines.back();
}

} // namespace
