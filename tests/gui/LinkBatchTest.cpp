// Kill links in batches through the window: many links pasted or opened at once, the same
// kills again, a board that locks out, ESI's error limit.

#include "GuiSupport.h"

#include "app/window/vrkKBListView.h"
#include "common/Files.h"
#include "common/ScopeExit.h"
#include "history/vrkHistory.h"
#include "links/EsiClient.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"
#include "support/FakeEsi.h"
#include "support/FakeLinkBoards.h"
#include "support/FileSizeLimit.h"

#include <QLabel>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace vrk;
using namespace vrk::test;

namespace {

using Kind = FakeLinkBoard::Kind;

class LinkBatch : public ::testing::Test {
protected:
    LinkBatch() {
        std::filesystem::copy(std::filesystem::path(VRK_SOURCE_DIR) / "data" / "Templates",
                              fx.Folder() / "Templates");
        fx.Start();
        TSettingProvider& s = W().Settings();
        s.Corporation = "Nobody Of The Table"; // every kill of the fake is a kill
        s.Esi = esi.Url();
        Add("Zkb", "zKillboard (kill links)", zkb.Url());
        Add("Evekill", "EVE-KILL (kill links)", evekill.Url());
    }
    ~LinkBatch() override { EXPECT_EQ(esi.Unidentified(), 0u) << esi.UnidentifiedWhy(); }
    void Add(const std::string& title, const std::string& tpl, const std::string& env,
             bool losses = true) {
        TKBData& kb = W().Settings().KBList.Add();
        kb.Title = title;
        kb.TemplateName = tpl;
        kb.Environment = "board=" + env;
        kb.SendLooses = losses;
        W().Settings().Save();
        W().FillKBList();
    }
    TvrkMainDialog& W() { return fx.Window(); }
    QTreeWidget& Mails() { return *W().findChild<QTreeWidget*>("lvGroupSend"); }
    // n kills of the fake, as one paste of their links.
    std::vector<std::uint64_t> Kills(int n) {
        std::vector<std::uint64_t> ids;
        for (int i = 0; i < n; ++i)
            ids.push_back(esi.AddKillWithAttackers(2));
        return ids;
    }
    static std::string Paste(const std::vector<std::uint64_t>& ids) {
        std::string text;
        for (const auto id : ids)
            text += FakeEsi::Link(id) + "\r\n\r\n";
        return text;
    }
    // What the line under the list says from now on, each text once in a row.
    const QStringList& WatchProgress() {
        QObject::connect(&watch_, &QTimer::timeout, [this] {
            const QString now = W().findChild<QLabel*>("lblGroupSendProgress")->text();
            if (shown_.isEmpty() || shown_.back() != now)
                shown_ << now;
        });
        watch_.start(5);
        return shown_;
    }
    // The killmail requests that arrived after `from`, and before `to` when given.
    std::vector<FakeEsi::Arrival> KillmailsBetween(std::chrono::steady_clock::time_point from,
                                                   std::chrono::steady_clock::time_point to) {
        std::vector<FakeEsi::Arrival> found;
        for (const auto& a : esi.Arrivals())
            if (a.Method == "GET" && a.At > from && a.At < to)
                found.push_back(a);
        return found;
    }
    size_t LinesWith(const std::string& part) {
        size_t n = 0;
        for (const auto& line : fx.LogLines())
            n += line.find(part) != std::string::npos;
        return n;
    }

    std::vector<std::string> PostDataFiles() {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& f : std::filesystem::directory_iterator(fx.Folder() / "PostData", ec))
            names.push_back(f.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    QList<TDialogs::TAsked> Errors() {
        QList<TDialogs::TAsked> errors;
        for (const TDialogs::TAsked& a : TDialogs::Asked())
            if (a.Kind == TDialogs::dkError)
                errors << a;
        return errors;
    }

    QStringList shown_;
    QTimer watch_;
    // The fakes are declared before the window fixture, so they are destroyed after it and a
    // window still shutting down has its servers.
    FakeEsi esi;
    FakeLinkBoard zkb{Kind::ZKillboard}, evekill{Kind::EveKill};
    MainWindowFixture fx;
};

TEST_F(LinkBatch, FiftyLinksArePostedInOrderAndASecondPastePostsNothing) {
    ASSERT_FALSE(W().Settings().GroupSend());
    const std::vector<std::uint64_t> ids = Kills(50);
    fx.Paste(Paste(ids));
    EXPECT_TRUE(W().Settings().GroupSend()) << "group send is switched on for them";
    ASSERT_TRUE(W().GroupSendMode());
    ASSERT_EQ(Mails().topLevelItemCount(), 50);
    EXPECT_EQ(Mails().topLevelItem(0)->toolTip(0).toStdString(),
              "https://esi.evetech.net/latest/killmails/" + std::to_string(ids[0]) + "/" +
                  FakeEsi::HashOf(ids[0]) + "/");
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(zkb.Posted(), ids);
    EXPECT_EQ(evekill.Posted(), ids);
    const QString done = ToQ(W().Settings().GetLocalisedString(lsReportDone));
    for (int j = 0; j < 50; ++j) {
        EXPECT_EQ(Mails().topLevelItem(j)->text(1), "Kill") << j;
        EXPECT_EQ(Mails().topLevelItem(j)->text(2), "2 " + done) << j;
    }
    W().History().Reload();
    EXPECT_EQ(W().History().Entries().size(), 50u);

    // The same kills again: nothing is posted, and the log says why.
    fx.Paste(Paste(ids));
    ASSERT_EQ(Mails().topLevelItemCount(), 50);
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(zkb.Posted().size(), 50u);
    EXPECT_EQ(evekill.Posted().size(), 50u);
    EXPECT_EQ(LinesWith("has 50 of these kills already"), 2u);
}

// Chat lines as the game copies them, several links on one line among the talk: each link is
// a row of the batch.
TEST_F(LinkBatch, SeveralChatLinksOnALineAreABatch) {
    const std::vector<std::uint64_t> ids = Kills(3);
    auto chat = [](std::uint64_t id) {
        return "<url=killReport:" + FakeEsi::Link(id) + ">Kill: Somebody (Rifter)</url>";
    };
    fx.Paste("[ 2026.11.03 19:42:17 ] Kessa Marlowe > " + chat(ids[0]) + " " + chat(ids[1]) +
             "\r\n[ 2026.11.03 19:42:20 ] Other Pilot > gf, and " + chat(ids[2]) + "\r\n");
    ASSERT_TRUE(W().GroupSendMode());
    ASSERT_EQ(Mails().topLevelItemCount(), 3);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(Mails().topLevelItem(row)->toolTip(0).toStdString(),
                  "https://esi.evetech.net/latest/killmails/" + std::to_string(ids[row]) + "/" +
                      FakeEsi::HashOf(ids[row]) + "/");
}

TEST_F(LinkBatch, AFileOfLinksIsABatchAndNpcLossesAndFailuresWaitForThePlayer) {
    W().Settings().Corporation = FakeEsi::kPlayerCorporation; // the NPC loss is the player's
    const std::string file =
        fx.Folder()
            .Write("links.txt", Paste({FakeEsi::kKill, FakeEsi::kNpcLoss}) +
                                    "\r\n  1234:" + std::string(40, 'b') + "\r\n")
            .string();
    fx.EnableGroupSend();
    TDialogs::SetNextFiles({QString::fromStdString(file)});
    ASSERT_TRUE(Trigger(W(), "mnuGroupSend1"));
    ASSERT_EQ(Mails().topLevelItemCount(), 3);
    // The look-ups run side by side and may end in any order.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !Mails().topLevelItem(1)->toolTip(1).isEmpty() &&
                   !Mails().topLevelItem(2)->toolTip(1).isEmpty();
        },
        kWaitMs));
    EXPECT_EQ(Mails().topLevelItem(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(Mails().topLevelItem(1)->text(1), "NPC Loss");
    EXPECT_EQ(Mails().topLevelItem(1)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(Mails().topLevelItem(2)->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(Mails().topLevelItem(2)->toolTip(0).contains("ESI")) << "the reason";
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(zkb.Posted(), std::vector<std::uint64_t>{FakeEsi::kKill});

    // The player may still send the others.
    Mails().topLevelItem(1)->setCheckState(0, Qt::Checked);
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(zkb.Posted(), (std::vector<std::uint64_t>{FakeEsi::kKill, FakeEsi::kNpcLoss}));
}

TEST_F(LinkBatch, ABoardThatRefusesThreeInARowIsLeftOut) {
    FakeLinkBoard locked{Kind::OpenSource, "right"};
    Add("Locked", "Open-source killboard (?a=post)", locked.Url() + "\r\npassword=wrong");
    // Six kills leave three after the lock-out, so a board that was still being tried would show
    // up to six requests instead of three.
    const std::vector<std::uint64_t> ids = Kills(6);
    fx.Paste(Paste(ids));
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_TRUE(locked.Posted().empty());
    EXPECT_EQ(locked.Requests().size(), 3u) << "no fourth try";
    EXPECT_EQ(LinesWith("refused 3 posts in a row"), 1u);
    EXPECT_EQ(zkb.Posted(), ids) << "the other boards go on";
}

// zKillboard locks an address out for a day: a batch finds it out once and posts to it no
// more, nor do the batches after it, until the player sends to it by hand.
TEST_F(LinkBatch, ALockedOutBoardGetsNoMorePostsUntilThePlayerSendsToIt) {
    zkb.LockOut();
    const std::vector<std::uint64_t> ids = Kills(5);
    fx.Paste(Paste(ids));
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(zkb.Requests().size(), 1u) << "one post finds the lock-out";
    EXPECT_EQ(evekill.Posted(), ids) << "the other board gets all five";
    EXPECT_EQ(LinesWith("Zkb has locked this address out and is left out"), 1u);
    EXPECT_EQ(LinesWith("Zkb: the killboard refuses posts from this address"), 1u);
    const auto& list = *W().findChild<TKBListView*>("lvKBList");
    EXPECT_EQ(list.Status(0), ToQ(W().Settings().GetLocalisedString(lsReportLockedOut)));

    // The next batch leaves it out from the start, and says so once.
    const std::vector<std::uint64_t> more = Kills(2);
    fx.Paste(Paste(more));
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(zkb.Requests().size(), 1u);
    EXPECT_EQ(evekill.Posted().size(), 7u);
    EXPECT_EQ(LinesWith("Zkb has locked this address out and is left out"), 2u);

    // The day has passed and the player sends one kill to it by hand: batches try it again.
    zkb.Forgive();
    Trigger(W(), "mnu_gsenable");
    ASSERT_FALSE(W().GroupSendMode());
    fx.Paste(FakeEsi::Link(ids[0]));
    ASSERT_TRUE(QTest::qWaitFor([&] { return LinesWith("Kill link of ") > 0; }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.Checked(0); }, kWaitMs));
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(zkb.Posted(), std::vector<std::uint64_t>{ids[0]});
    fx.Paste(Paste(more));
    ASSERT_TRUE(W().GroupSendMode());
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(zkb.Posted(), (std::vector<std::uint64_t>{ids[0], more[0], more[1]}));
    EXPECT_EQ(LinesWith("Zkb has locked this address out and is left out"), 2u);
}

TEST_F(LinkBatch, EsisErrorLimitPausesTheLookUpsAndTheBatchGoesOn) {
    const std::vector<std::uint64_t> ids = Kills(4);
    esi.Throttle(1, std::chrono::seconds(1));
    const QStringList& shown = WatchProgress();
    fx.Paste(Paste(ids));
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_TRUE(shown.filter("error limit").size() >= 1) << shown.join(" | ").toStdString();
    EXPECT_GE(LinesWith("ESI's error limit"), 1u);
    EXPECT_EQ(zkb.Posted(), ids);
    EXPECT_EQ(evekill.Posted(), ids);
}

// The window is closed while the batch waits for a look-up that ESI takes minutes to answer:
// the batch ends, the look-ups are cancelled, and nothing of the batch is on disk.
TEST_F(LinkBatch, ClosingTheWindowWhileTheBatchWaitsForALookUpEndsIt) {
    esi.SetDelay(std::chrono::minutes(10));
    fx.Paste(Paste(Kills(3)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !esi.Requests().empty(); }, kWaitMs));
    bool closed = false;
    QTimer::singleShot(100, &W(), [&] {
        closed = true;
        W().close();
    });
    ASSERT_TRUE(Trigger(W(), "acReadyToSend")); // returns when the batch has ended
    EXPECT_TRUE(closed);
    EXPECT_TRUE(W().GroupSendStopped());
    fx.Stop();
    QCoreApplication::processEvents(); // no look-up's end reaches the window that is gone
    EXPECT_TRUE(zkb.Requests().empty());
    EXPECT_TRUE(PostDataFiles().empty());
}

// Send pressed while the look-ups still run, the batch waiting for the first row's: a link ESI
// knows nothing of and a loss to NPCs are left unchecked once looked up and not posted; checked
// by the player, the NPC loss goes to the boards that take losses, as a loss.
TEST_F(LinkBatch, RowsTheLookUpsLeaveToThePlayerAreNotPostedBySendingEarly) {
    W().Settings().Corporation = FakeEsi::kPlayerCorporation;
    W().Settings().KBList.Items(0).SendLooses = false; // Zkb takes no losses
    W().FillKBList();
    esi.SetDelay(std::chrono::milliseconds(150));
    const std::string kill = Paste({FakeEsi::kKill});
    for (const std::string& first :
         {Paste({FakeEsi::kNpcLoss}), "1234:" + std::string(40, 'b') + "\r\n"}) {
        SCOPED_TRACE(first);
        fx.Paste(first + kill);
        ASSERT_EQ(Mails().topLevelItemCount(), 2);
        ASSERT_TRUE(Mails().topLevelItem(0)->text(1).isEmpty()) << "sent before the look-ups end";
        ASSERT_TRUE(fx.SendAndWait());
        EXPECT_EQ(Mails().topLevelItem(0)->checkState(0), Qt::Unchecked);
        EXPECT_EQ(zkb.Posted(), std::vector<std::uint64_t>{FakeEsi::kKill});
        EXPECT_EQ(evekill.Posted(), std::vector<std::uint64_t>{FakeEsi::kKill});
        EXPECT_EQ(evekill.Requests().size(), 1u);
    }
    W().History().Reload();
    ASSERT_EQ(W().History().Entries().size(), 1u);

    fx.Paste(Paste({FakeEsi::kNpcLoss}) + kill);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !Mails().topLevelItem(0)->text(1).isEmpty(); }, kWaitMs));
    Mails().topLevelItem(0)->setCheckState(0, Qt::Checked);
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(zkb.Posted(), std::vector<std::uint64_t>{FakeEsi::kKill}) << "takes no losses";
    EXPECT_EQ(evekill.Posted(), (std::vector<std::uint64_t>{FakeEsi::kKill, FakeEsi::kNpcLoss}));
    W().History().Reload();
    ASSERT_EQ(W().History().Entries().size(), 2u);
    EXPECT_TRUE(W().History().Entries()[1].IsLoss);
    EXPECT_EQ(W().History().Entries()[1].Boards, "Evekill\r\n\r\n");
}

// The history cannot store anything: the first kill posted and not stored stops the batch, and
// the player reads which one it was in a message, not only in the log.
TEST_F(LinkBatch, AHistoryThatCannotStoreStopsTheBatch) {
    const std::vector<std::uint64_t> ids = Kills(5);
    fx.Paste(Paste(ids));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !Mails().topLevelItem(4)->text(1).isEmpty(); }, kWaitMs));
    TDialogs::ClearAsked();
    {
        const FileSizeLimit full(0);
        ASSERT_TRUE(fx.SendAndWait());
    }
    EXPECT_EQ(zkb.Posted(), std::vector<std::uint64_t>{ids[0]}) << "no second post";
    EXPECT_TRUE(evekill.Posted().empty());
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 1);
    const QString victim = Mails().topLevelItem(0)->toolTip(1);
    EXPECT_TRUE(errors[0].Text.contains("history")) << errors[0].Text.toStdString();
    EXPECT_TRUE(errors[0].Text.contains(victim)) << errors[0].Text.toStdString();
    EXPECT_TRUE(W().GroupSendStopped());
    EXPECT_EQ(PostDataFiles(), std::vector<std::string>{});
}

// A row names its kill (the id until the look-up tells the victim and the ship), keeps the
// link in its tool tip, and sums up what every board made of it; a batch of kills that every
// board has says so.
TEST_F(LinkBatch, RowsNameTheirKillsAndSumUpEveryBoard) {
    const std::vector<std::uint64_t> ids = Kills(2);
    esi.SetDelay(std::chrono::milliseconds(100));
    fx.Paste(Paste(ids));
    ASSERT_EQ(Mails().topLevelItemCount(), 2);
    for (int j = 0; j < 2; ++j) {
        const std::string id = std::to_string(ids[static_cast<size_t>(j)]);
        EXPECT_EQ(Mails().topLevelItem(j)->text(0).toStdString(), "Kill " + id);
        EXPECT_EQ(Mails().topLevelItem(j)->toolTip(0).toStdString(),
                  "https://esi.evetech.net/latest/killmails/" + id + "/" +
                      FakeEsi::HashOf(ids[static_cast<size_t>(j)]) + "/");
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Mails().topLevelItem(0)->text(0) == "Victim Pilot (Ship 0)" &&
                   Mails().topLevelItem(1)->text(0) == "Victim Pilot (Ship 0)";
        },
        kWaitMs))
        << Mails().topLevelItem(0)->text(0).toStdString();

    evekill.SetForce(FakeLinkBoard::Force::ServerError);
    ASSERT_TRUE(fx.SendAndWait());
    const std::string posted = W().Settings().GetLocalisedString(lsReportDone);
    // What the board's own row says of its 500.
    const std::string failed = FromQ(W().findChild<TKBListView*>("lvKBList")->Status(1));
    ASSERT_NE(failed, posted);
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(Mails().topLevelItem(j)->text(2).toStdString(), "1 " + posted + ", 1 " + failed);
        const std::string tip = Mails().topLevelItem(j)->toolTip(2).toStdString();
        EXPECT_NE(tip.find("Zkb: " + posted), std::string::npos) << tip;
        EXPECT_NE(tip.find("Evekill: " + failed), std::string::npos) << tip;
    }

    evekill.SetForce(FakeLinkBoard::Force::Nothing);
    fx.Paste(Paste(ids));
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(evekill.Posted(), ids);
    fx.Paste(Paste(ids));
    ASSERT_TRUE(fx.SendAndWait());
    const std::string all = "Group send finished: all 2 are on every board already.";
    EXPECT_EQ(W().findChild<QLabel*>("lblGroupSendProgress")->text().toStdString(), all);
    EXPECT_EQ(LinesWith(all), 1u);
    EXPECT_EQ(LinesWith("0 of 0"), 0u);
}

TEST_F(LinkBatch, A429FromTheThirdLookUpHoldsTheLookUpsForItsRetryAfterAndAllAreLookedUp) {
    using namespace std::chrono_literals;
    const std::vector<std::uint64_t> ids = Kills(6);
    esi.RateLimitAt(3, 3s);
    const QStringList& shown = WatchProgress();
    fx.Paste(Paste(ids));
    ASSERT_TRUE(fx.SendAndWait());

    const auto arrivals = esi.Arrivals();
    const auto limited = std::find_if(arrivals.begin(), arrivals.end(),
                                      [](const FakeEsi::Arrival& a) { return a.Status == 429; });
    ASSERT_NE(limited, arrivals.end());
    // Look-ups already on their way when the 429 came may arrive a moment after it; none
    // starts later until Retry-After has passed.
    EXPECT_TRUE(KillmailsBetween(limited->At + 500ms, limited->At + 3s).empty());
    const auto after = KillmailsBetween(limited->At, std::chrono::steady_clock::time_point::max());
    EXPECT_GE(after.size(), 1u) << "the third is asked again";
    EXPECT_LE(KillmailsBetween(limited->At, limited->At + 3s).size(), 3u);
    EXPECT_EQ(KillmailsBetween({}, std::chrono::steady_clock::time_point::max()).size(), 7u)
        << "each of the six once, and the third again";
    for (int j = 0; j < 6; ++j)
        EXPECT_EQ(Mails().topLevelItem(j)->text(1), "Kill") << j;
    EXPECT_EQ(zkb.Posted(), ids);
    EXPECT_TRUE(shown.filter("too many requests").size() >= 1) << shown.join(" | ").toStdString();
    EXPECT_EQ(LinesWith("too many requests"), 1u) << "told once";
}

TEST_F(LinkBatch, AfterA420InOnePasteTheNextPasteWaitsForTheReset) {
    using namespace std::chrono_literals;
    const std::vector<std::uint64_t> ids = Kills(3);
    esi.Throttle(1, 3s);
    fx.Paste(FakeEsi::Link(ids[0]));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !esi.Arrivals().empty(); }, kWaitMs));
    const auto limited = esi.Arrivals().front();
    ASSERT_EQ(limited.Status, 420);
    // The next paste, a batch of its own: ESI's budget is the program's, not the paste's.
    fx.Paste(Paste({ids[1], ids[2]}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return esi.KillmailRequests() >= 3; }, kWaitMs));
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_TRUE(KillmailsBetween(limited.At, limited.At + 3s).empty());
    EXPECT_EQ(zkb.Posted(), (std::vector<std::uint64_t>{ids[1], ids[2]}));
    EXPECT_GE(LinesWith("ESI's error limit"), 1u);
}

// The regions mapped into this process: every thread's stack is one, kept until the thread
// is waited for.
size_t MappedRegions() {
    std::ifstream maps("/proc/self/maps");
    size_t n = 0;
    for (std::string line; std::getline(maps, line);)
        ++n;
    return n;
}

// More look-ups than the system has room for thread stacks (some 32,000 with the usual map
// limit): a few workers do them all, the batch ends with every link looked up, what the
// threads took is given back, and a post afterwards works.
TEST_F(LinkBatch, FortyThousandLinksAreLookedUpByAFewWorkersAndPostingWorksAfterwards) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A minute in the plain build, far longer under the sanitizers: there the look-up queue's
    // own test of thousands of links stands for it.
    GTEST_SKIP() << "too slow with the sanitizers";
#endif
    constexpr std::size_t kLinks = 40000;
    // Losses to NPCs: each row is left to the player once looked up, so the batch posts
    // nothing and the test waits on the look-ups alone.
    W().Settings().Corporation = FakeEsi::kPlayerCorporation;
    const std::uint64_t first = esi.AddNpcLosses(kLinks);
    std::string links;
    for (std::uint64_t id = first; id < first + kLinks; ++id)
        links += FakeEsi::Link(id) + "\n";
    const size_t before = MappedRegions();
    fx.Paste(links);
    ASSERT_EQ(Mails().topLevelItemCount(), static_cast<int>(kLinks));
    const QString npcLoss = KillKindNames[mkNpcLoose];
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Mails().topLevelItem(static_cast<int>(kLinks) - 1)->text(1) == npcLoss; },
        240000));
    ASSERT_TRUE(fx.SendAndWait());
    int looked = 0;
    for (int j = 0; j < static_cast<int>(kLinks); ++j)
        looked += Mails().topLevelItem(j)->text(1) == npcLoss;
    EXPECT_EQ(looked, static_cast<int>(kLinks));
    // The allocator's heaps for new threads stay (a few regions for each of up to eight per
    // processor); a stack kept for every look-up would be 40,000.
    EXPECT_LT(MappedRegions(),
              before + 8 * 3 * std::max(1u, std::thread::hardware_concurrency()) + 100)
        << "before: " << before;
    EXPECT_TRUE(zkb.Posted().empty());

    W().Settings().Corporation = "Nobody Of The Table";
    fx.Paste(Paste({FakeEsi::kKill, FakeEsi::kPod}));
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(zkb.Posted(), (std::vector<std::uint64_t>{FakeEsi::kKill, FakeEsi::kPod}));
}

// ESI drips its answers: each look-up ends at the limit of one ESI call, not at the posts'
// five minutes, and its row and the log say why.
TEST_F(LinkBatch, ADrippingEsiEndsEachLookUpAtTheLimitOfOneCall) {
    SetEsiCallLimit(std::chrono::seconds(1));
    const TScopeExit back([] { SetEsiCallLimit({}); });
    esi.SetDrip(std::chrono::milliseconds(50));
    fx.Paste(Paste({FakeEsi::kKill, FakeEsi::kPod}));
    ASSERT_EQ(Mails().topLevelItemCount(), 2);
    const QString why = "ESI did not answer within 1 second";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Mails().topLevelItem(0)->toolTip(0).contains(why) &&
                   Mails().topLevelItem(1)->toolTip(0).contains(why);
        },
        kWaitMs))
        << Mails().topLevelItem(0)->toolTip(0).toStdString();
    EXPECT_EQ(LinesWith(why.toStdString()), 2u);
    EXPECT_EQ(Mails().topLevelItem(0)->checkState(0), Qt::Unchecked);
}

} // namespace
