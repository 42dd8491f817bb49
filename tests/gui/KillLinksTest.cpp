// Kill links through the window: a pasted link is looked up on the fake ESI, the boards its
// kind asks for are checked, and Send posts it to the fakes of the three kinds of link board.

#include "GuiSupport.h"

#include "common/Files.h"
#include "common/Text.h"
#include "history/vrkHistory.h"
#include "links/EsiClient.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"
#include "support/FakeEsi.h"
#include "support/FakeLinkBoards.h"

#include <QApplication>
#include <QClipboard>
#include <QRadioButton>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <algorithm>

using namespace vrk;
using namespace vrk::test;

namespace {

using Kind = FakeLinkBoard::Kind;

// Sends kill links through the main window while local fakes stand in for ESI and the killboards.
// PasteLink puts a link on the clipboard path and waits for the look-up's line in the log; after
// that a test reads the check marks, statuses and locks of the list, and SendAndWait posts to the
// checked boards. Rows are addressed by number, in the order the fixture adds the boards: Open,
// Zkb, Evekill, Text only. What was sent is judged from the requests the fakes recorded, and what
// was remembered from the history after a reload.
std::string EsiLink(std::uint64_t id) {
    return "https://esi.evetech.net/latest/killmails/" + std::to_string(id) + "/" +
           FakeEsi::HashOf(id) + "/";
}

class KillLinks : public ::testing::Test {
protected:
    KillLinks() {
        std::filesystem::copy(std::filesystem::path(VRK_SOURCE_DIR) / "data" / "Templates",
                              fx.Folder() / "Templates");
        fx.Start();
        TSettingProvider& s = W().Settings();
        s.Corporation = FakeEsi::kPlayerCorporation;
        s.Esi = esi.Url();
        Add("Open", "Open-source killboard (?a=post)", open.Url(), true, "\r\npassword=pw");
        Add("Zkb", "zKillboard (kill links)", zkb.Url(), false);
        Add("Evekill", "EVE-KILL (kill links)", evekill.Url(), false);
        fx.AddBoard("Text only", text.Url(""), true);
    }
    void Add(const std::string& title, const std::string& tpl, const std::string& url, bool losses,
             const std::string& more = {}) {
        TKBData& kb = W().Settings().KBList.Add();
        kb.Title = title;
        kb.TemplateName = tpl;
        kb.Environment = "board=" + url + more;
        kb.SendLooses = losses;
    }
    TvrkMainDialog& W() { return fx.Window(); }
    TKBListView& List() { return *W().findChild<TKBListView*>("lvKBList"); }
    QString Text(TMessage m) { return ToQ(W().Settings().GetLocalisedString(m)); }
    std::vector<bool> Checks() {
        std::vector<bool> c;
        for (int i = 0; i < List().RowCount(); ++i)
            c.push_back(List().Checked(i));
        return c;
    }
    bool Logged(const std::string& part) {
        for (const auto& line : fx.LogLines())
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
    // The boards of the one history entry, as stored, in the order of their titles.
    std::vector<std::string> BoardsOfTheEntry() {
        W().History().Reload();
        if (W().History().Entries().size() != 1)
            return {"(" + std::to_string(W().History().Entries().size()) + " entries)"};
        std::vector<std::string> boards = SplitLines(W().History().Entries()[0].Boards);
        std::erase(boards, "");
        std::sort(boards.begin(), boards.end());
        return boards;
    }
    // Pastes and waits for the look-up's log line.
    void PasteLink(const std::string& link, const char* logged = "Kill link ") {
        const size_t before = fx.LogLines().size();
        fx.Paste(link);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto lines = fx.LogLines();
                for (size_t i = before; i < lines.size(); ++i)
                    if (lines[i].find(logged) != std::string::npos)
                        return true;
                return false;
            },
            kWaitMs))
            << link;
    }

    ~KillLinks() override { EXPECT_EQ(esi.Unidentified(), 0u) << esi.UnidentifiedWhy(); }

    // Members are destroyed in reverse order, so the window, declared last, goes first while the
    // servers it talks to still exist.
    FakeEsi esi;
    FakeLinkBoard open{Kind::OpenSource}, zkb{Kind::ZKillboard}, evekill{Kind::EveKill};
    FakeKillboard text;
    MainWindowFixture fx;
};

TEST_F(KillLinks, EachFormOfTheGameChecksTheBoardsItsKindAsksFor) {
    struct Case {
        std::string Pasted;
        TKillMailKind Kind;
        std::vector<bool> Checks; // Open (takes losses), Zkb, Evekill, Text only
        const char* Victim;
    };
    const Case cases[] = {
        {EsiLink(FakeEsi::kKill), mkKill, {true, true, true, false}, "Other Pilot"},
        {"<url=killReport:" + FakeEsi::Link(FakeEsi::kLoss) + ">Kill: Victim Pilot (Rifter)</url>",
         mkLoose,
         {true, false, false, false},
         "Victim Pilot"},
        {"  " + FakeEsi::Link(FakeEsi::kNpcLoss) + "  \r\n",
         mkNpcLoose,
         {false, false, false, false},
         "Victim Pilot"},
        // Each kind in the other form too.
        {"<url=killReport:" + FakeEsi::Link(FakeEsi::kKill) + ">Kill: Other Pilot</url>",
         mkKill,
         {true, true, true, false},
         "Other Pilot"},
        {EsiLink(FakeEsi::kLoss), mkLoose, {true, false, false, false}, "Victim Pilot"},
        // As the game's chat gives it: a line with its time and speaker, and talk around.
        {"[ 2026.11.03 19:42:17 ] Kessa Marlowe > gf <url=killReport:" +
             FakeEsi::Link(FakeEsi::kLoss) + ">Kill: Victim Pilot (Rifter)</url> o7",
         mkLoose,
         {true, false, false, false},
         "Victim Pilot"},
        {EsiLink(FakeEsi::kNpcLoss), mkNpcLoose, {false, false, false, false}, "Victim Pilot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Pasted);
        PasteLink(c.Pasted, "Kill link of ");
        EXPECT_EQ(W().CurrentMail().Kind, c.Kind);
        EXPECT_EQ(Checks(), c.Checks);
        EXPECT_TRUE(Logged(std::string("Kill link of ") + c.Victim)) << fx.LogLines().back();
        // The board that takes text mails only says so and cannot be checked.
        EXPECT_TRUE(List().Locked(3));
        EXPECT_EQ(List().Status(3), Text(lsReportTextOnly));
        EXPECT_FALSE(List().SetChecked(3, true));
        // The view shows the link as ESI names it, then what the look-up found.
        const QString shown = W().findChild<QTextEdit*>("edKillmail")->toPlainText();
        EXPECT_TRUE(shown.startsWith(QString::fromStdString(
            EsiLink(c.Kind == mkKill ? FakeEsi::kKill
                                     : (c.Kind == mkLoose ? FakeEsi::kLoss : FakeEsi::kNpcLoss)))))
            << shown.toStdString();
        EXPECT_TRUE(shown.contains("Victim", Qt::CaseInsensitive)) << shown.toStdString();
    }
    // A text mail again: the boards that take links only are locked in their turn.
    fx.PasteFixture("kill.txt");
    EXPECT_EQ(Checks(), (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(List().Status(1), Text(lsReportLinksOnly));
    EXPECT_FALSE(List().Locked(0));
}

TEST_F(KillLinks, SendPostsTheLinkToEveryKindOfBoardAndTheHistoryKeepsIt) {
    PasteLink(EsiLink(FakeEsi::kKill), "Kill link of ");
    ASSERT_TRUE(fx.SendAndWait());
    for (const auto* board : {&open, &zkb, &evekill})
        EXPECT_EQ(board->Posted(), std::vector<std::uint64_t>{FakeEsi::kKill});
    const auto form = open.Requests().at(0);
    EXPECT_EQ(form.Field("crest_url"), EsiLink(FakeEsi::kKill));
    EXPECT_EQ(form.Field("password_crest"), "pw");
    EXPECT_EQ(zkb.Requests().at(0).Path, "/api/killmail/add/" + std::to_string(FakeEsi::kKill) +
                                             "/" + FakeEsi::HashOf(FakeEsi::kKill) + "/0/");
    EXPECT_EQ(evekill.Requests().at(0).Body, "{\"links\":[\"" + EsiLink(FakeEsi::kKill) + "\"]}");
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(List().Status(row), Text(lsReportDone)) << row;
    EXPECT_EQ(text.RequestCount(), 0u);

    // The entry is the kill's, and its file holds the link.
    W().History().Reload();
    ASSERT_EQ(W().History().Entries().size(), 1u);
    const THistoryData entry = W().History().Entries()[0];
    EXPECT_EQ(entry.Name.substr(0, 12), "other pilot ");
    EXPECT_EQ(ReadWholeFile(entry.MailFile).value(), EsiLink(FakeEsi::kKill) + "\r\n");

    // Reopened, it is looked up again and the boards that have it are locked.
    fx.ShowHistory();
    QTest::mouseClick(W().findChild<QRadioButton*>("rbShowAll"), Qt::LeftButton);
    fx.Paste("nothing");
    const size_t killmailCalls = esi.KillmailRequests();
    DoubleClickHistoryEntry(W(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return esi.KillmailRequests() > killmailCalls; }, kWaitMs));
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(List().Locked(row)) << row;
    EXPECT_TRUE(W().findChild<QAction*>("acReadyToSend")->isEnabled());

    // With its history gone, a board that has it already says so.
    std::filesystem::remove_all(fx.Folder() / "PostData");
    W().History().Reload();
    PasteLink(FakeEsi::Link(FakeEsi::kKill), "Kill link of ");
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(List().Status(0), Text(lsReportDuplicate));
    EXPECT_EQ(List().Status(2), Text(lsReportDuplicate));
}

TEST_F(KillLinks, LinkPostsAndEsiCallsNameTheProgramAndTheContactTextMailsKeepTheirAgent) {
    W().Settings().Contact = "Some Pilot";
    const std::string agent = EsiUserAgent("Some Pilot");
    PasteLink(EsiLink(FakeEsi::kKill), "Kill link of ");
    ASSERT_TRUE(fx.SendAndWait());
    for (const auto& r : esi.Requests()) {
        EXPECT_EQ(r.Header("User-Agent"), agent) << r.RequestLine;
        EXPECT_EQ(r.Header("X-Compatibility-Date"), "2026-07-21") << r.RequestLine;
    }
    const size_t linkPosts = open.Requests().size();
    for (const auto* board : {&open, &zkb, &evekill}) {
        ASSERT_FALSE(board->Requests().empty());
        for (const auto& r : board->Requests())
            EXPECT_EQ(r.Header("User-Agent"), agent) << r.RequestLine;
    }

    fx.PasteFixture("kill.txt");
    ASSERT_TRUE(fx.SendAndWait());
    ASSERT_EQ(text.RequestCount(), 1u);
    EXPECT_EQ(text.Requests()[0].Header("User-Agent"), "VRK");
    ASSERT_GT(open.Requests().size(), linkPosts);
    EXPECT_EQ(open.Requests()[linkPosts].Header("User-Agent"), "VRK") << "a text mail";
}

TEST_F(KillLinks, AKillPastedAgainIsItsHistoryEntry) {
    PasteLink(EsiLink(FakeEsi::kKill), "Kill link of ");
    // Leaves Zkb out of the first send, so that the history entry names two of the three boards.
    List().SetChecked(1, false);
    ASSERT_TRUE(fx.SendAndWait());
    // Another form of the same kill.
    PasteLink(FakeEsi::Link(FakeEsi::kKill), "Kill link of ");
    EXPECT_TRUE(Logged("is in the history already")) << fx.LogLines().back();
    EXPECT_TRUE(List().Locked(0) && List().Locked(2)) << "the boards that have it";
    EXPECT_FALSE(List().Locked(1));
    EXPECT_TRUE(List().Checked(1)) << "the board that lacks it is checked for the kind";
    ASSERT_TRUE(fx.SendAndWait());
    // The second send may reach only Zkb: Open still has the single post from the first one.
    EXPECT_EQ(open.Posted(), std::vector<std::uint64_t>{FakeEsi::kKill}) << "not posted again";
    EXPECT_EQ(zkb.Posted(), std::vector<std::uint64_t>{FakeEsi::kKill});
    W().History().Reload();
    ASSERT_EQ(W().History().Entries().size(), 1u);
    // The second send was added to the existing entry. The names are in alphabetical order, not in
    // row order, each ends with a line break, and an empty line closes the list.
    EXPECT_EQ(W().History().Entries()[0].Boards, "Evekill\r\nOpen\r\nZkb\r\n\r\n");
}

TEST_F(KillLinks, BoardsThatRefuseOrFailAreToldApart) {
    zkb.SetForce(FakeLinkBoard::Force::Unprocessable);
    evekill.SetForce(FakeLinkBoard::Force::ServerError);
    PasteLink(EsiLink(FakeEsi::kKill), "Kill link of ");
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(List().Status(0), Text(lsReportDone));
    EXPECT_EQ(List().Status(1), Text(lsReportError)) << "zKillboard's 422 refuses the link";
    EXPECT_EQ(List().Status(2), Text(lsReportFailed)) << "a 500 is the board's failure, for now";
    EXPECT_EQ(List().StatusDetail(2), "HTTP 500: try again later.");
    W().History().Reload();
    ASSERT_EQ(W().History().Entries().size(), 1u);
    EXPECT_EQ(W().History().Entries()[0].Boards, "Open\r\n\r\n");
}

// Every answer the link boards give today, to one link: each has its status, the tool tip says
// why where the status alone does not, and none is an unknown answer, kept or asked about.
TEST_F(KillLinks, EachAnswerOfTheBoardsHasItsStatus) {
    using Force = FakeLinkBoard::Force;
    FakeLinkBoard zkbHad{Kind::ZKillboard}, zkbLocked{Kind::ZKillboard}, zkbBusy{Kind::ZKillboard},
        zkbEsiDown{Kind::ZKillboard}, evekillHad{Kind::EveKill}, evekillQueue{Kind::EveKill},
        openHad{Kind::OpenSource};
    for (FakeLinkBoard* had : {&zkbHad, &evekillHad, &openHad})
        had->Have(FakeEsi::kKill);
    zkbLocked.LockOut();
    zkbBusy.SetForce(Force::Timeout);
    zkbBusy.SetTimeoutWait(std::chrono::milliseconds(300));
    zkbEsiDown.SetForce(Force::EsiDown);
    evekillQueue.SetForce(Force::QueueFailed);
    Add("Zkb had it", "zKillboard (kill links)", zkbHad.Url(), false);
    Add("Zkb locked", "zKillboard (kill links)", zkbLocked.Url(), false);
    Add("Zkb busy", "zKillboard (kill links)", zkbBusy.Url(), false);
    Add("Zkb ESI down", "zKillboard (kill links)", zkbEsiDown.Url(), false);
    Add("Evekill had it", "EVE-KILL (kill links)", evekillHad.Url(), false);
    Add("Evekill queue", "EVE-KILL (kill links)", evekillQueue.Url(), false);
    Add("Open had it", "Open-source killboard (?a=post)", openHad.Url(), false, "\r\npassword=pw");
    W().FillKBList();
    PasteLink(EsiLink(FakeEsi::kKill), "Kill link of ");
    TDialogs::ClearAsked();
    ASSERT_TRUE(fx.SendAndWait());

    struct Row {
        int Index;
        TMessage Status;
        std::string Detail; // a part of the tool tip
    };
    const std::string later = ": try again later.";
    const Row rows[] = {
        {0, lsReportDone, ""},
        {1, lsReportDone, ""},
        {2, lsReportDone, ""},
        {4, lsReportDuplicate, ""},
        {5, lsReportLockedOut, W().Settings().GetLocalisedString(lsLockedOutDetail)},
        {6, lsReportFailed, R"(HTTP 408 {"error":"timeout"})" + later},
        {7, lsReportFailed,
         R"(HTTP 422 {"status":"error","error":"ESI is unavilable atm"})" + later},
        {8, lsReportDuplicate, ""},
        {9, lsReportFailed, R"("rejected":1,)"},
        {10, lsReportDuplicate, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(List().Title(r.Index).toStdString());
        EXPECT_EQ(List().Status(r.Index), Text(r.Status));
        EXPECT_TRUE(List().StatusDetail(r.Index).contains(ToQ(r.Detail)))
            << List().StatusDetail(r.Index).toStdString();
    }
    EXPECT_TRUE(List().StatusDetail(9).endsWith(ToQ(later)));
    EXPECT_TRUE(Logged("Zkb locked: the killboard refuses posts from this address for a day."));
    EXPECT_TRUE(Logged(
        R"(Zkb busy: the killboard cannot take it now (HTTP 408 {"error":"timeout"}); try again later.)"));
    EXPECT_TRUE(Logged("Posted to 3 of 10 boards: 3 already had it, 3 failed, "
                       "1 locked this address out."))
        << fx.LogLines().back();
    EXPECT_FALSE(Logged("not recognised"));
    EXPECT_TRUE(W().UnknownAnswerFiles().empty());
    EXPECT_FALSE(std::filesystem::exists(fx.Folder() / "Unknown") &&
                 !std::filesystem::is_empty(fx.Folder() / "Unknown"));
    EXPECT_TRUE(TDialogs::Asked().isEmpty()) << "no question";
    EXPECT_EQ(BoardsOfTheEntry(), (std::vector<std::string>{"Evekill", "Evekill had it", "Open",
                                                            "Open had it", "Zkb", "Zkb had it"}))
        << "the boards that have it, and only those";
}

// Stop while zKillboard holds the post: the board may have it or not, and the player is not
// asked about a page that is no answer.
TEST_F(KillLinks, AStoppedPostIsStoppedAndNothingIsKeptOrAsked) {
    zkb.SetForce(FakeLinkBoard::Force::Timeout);
    zkb.SetTimeoutWait(std::chrono::minutes(10));
    PasteLink(EsiLink(FakeEsi::kKill), "Kill link of ");
    TDialogs::ClearAsked();
    ASSERT_TRUE(Trigger(W(), "acReadyToSend"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return zkb.Requests().size() == 1 && List().Status(0) == Text(lsReportDone) &&
                   List().Status(2) == Text(lsReportDone);
        },
        kWaitMs));
    ASSERT_TRUE(Trigger(W(), "acStop"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !W().Sending(); }, kWaitMs));
    EXPECT_EQ(List().Status(1), Text(lsReportStopped));
    EXPECT_EQ(List().StatusDetail(1), Text(lsStoppedDetail));
    EXPECT_TRUE(Logged("Zkb: stopped before the answer came"));
    EXPECT_TRUE(Logged("Posted to 2 of 3 boards: 1 stopped.")) << fx.LogLines().back();
    EXPECT_TRUE(W().UnknownAnswerFiles().empty());
    EXPECT_TRUE(TDialogs::Asked().isEmpty()) << "no question";
    EXPECT_EQ(BoardsOfTheEntry(), (std::vector<std::string>{"Evekill", "Open"}));
}

TEST_F(KillLinks, AFailedLookUpLeavesAPostableLinkAndSaysWhy) {
    struct Case {
        const char* Name;
        std::function<void()> Break;
        const char* Why;
    };
    // The order matters: the first case points the program at an address where nothing answers,
    // and the second restores the fake ESI before it tries a hash that does not belong to the
    // kill.
    const Case cases[] = {
        {"ESI unreachable", [&] { W().Settings().Esi = "http://127.0.0.1:9"; },
         "cannot be reached"},
        {"wrong hash", [&] { W().Settings().Esi = esi.Url(); }, "knows no kill"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Break();
        // The wrong hash is 40 letters long, so the text still reads as a link of the form id,
        // colon, hash and gets as far as being asked about.
        const std::string link = std::string(c.Name) == std::string("wrong hash")
                                     ? std::to_string(FakeEsi::kKill) + ":" + std::string(40, 'a')
                                     : FakeEsi::Link(FakeEsi::kKill);
        PasteLink(link, "could not be looked up");
        EXPECT_TRUE(Logged(c.Why)) << fx.LogLines().back();
        // Without an answer the kind of the kill is unknown, and the check marks depend on the
        // kind.
        EXPECT_EQ(Checks(), (std::vector<bool>(4, false))) << "no board is checked, none asked";
        EXPECT_TRUE(W().findChild<QAction*>("acReadyToSend")->isEnabled());
    }
    // The player may still post it; its history entry is named by the kill's id.
    List().SetChecked(2, true);
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(evekill.Requests().size(), 1u);
    W().History().Reload();
    ASSERT_EQ(W().History().Entries().size(), 1u);
    // A failed look-up gives no victim to name the entry after, so the id from the link is used.
    EXPECT_EQ(W().History().Entries()[0].Name, "kill " + std::to_string(FakeEsi::kKill));
}

TEST_F(KillLinks, ClosingTheWindowDuringALookUpEndsPromptly) {
    // ESI answers long after the test would have timed out: the close must not wait for it.
    esi.SetDelay(std::chrono::minutes(10));
    fx.Paste(FakeEsi::Link(FakeEsi::kKill));
    // Once the fake has the request, the look-up is certainly under way when the window closes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return esi.Requests().size() == 1; }, kWaitMs));
    W().close();
    fx.Stop();
    QCoreApplication::processEvents(); // no callback reaches the window that is gone
}

// A kill posted while ESI was down is stored under its id; pasted again once ESI answers, it is
// the same entry, which takes the victim's name: one entry per kill, and no board gets it twice.
TEST_F(KillLinks, AKillFirstPostedWithoutItsLookUpStaysOneEntry) {
    W().Settings().Esi = "http://127.0.0.1:9";
    PasteLink(FakeEsi::Link(FakeEsi::kKill), "could not be looked up");
    List().SetChecked(1, true);
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(zkb.Posted(), std::vector<std::uint64_t>{FakeEsi::kKill});

    W().Settings().Esi = esi.Url();
    PasteLink(EsiLink(FakeEsi::kKill), "Kill link of ");
    EXPECT_TRUE(Logged("is in the history already"));
    EXPECT_TRUE(List().Locked(1));
    ASSERT_TRUE(fx.SendAndWait());
    W().History().Reload();
    ASSERT_EQ(W().History().Entries().size(), 1u);
    const THistoryData entry = W().History().Entries()[0];
    EXPECT_EQ(entry.Name.substr(0, 12), "other pilot ");
    EXPECT_EQ(entry.Boards, "Evekill\r\nOpen\r\nZkb\r\n\r\n");

    // In a batch, too, every board has it.
    const std::vector<std::uint64_t> before = zkb.Posted();
    fx.Paste(EsiLink(FakeEsi::kKill) + "\r\n" + FakeEsi::Link(FakeEsi::kPod));
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(zkb.Posted(), (std::vector<std::uint64_t>{FakeEsi::kKill, FakeEsi::kPod}));
    EXPECT_EQ(open.Posted(), (std::vector<std::uint64_t>{FakeEsi::kKill, FakeEsi::kPod}));
}

// A kill stored twice by an older version, once under its id and once under its victim: a
// batch judges by both entries, so neither board gets it again.
TEST_F(KillLinks, EveryEntryOfAKillCountsForWhoHasIt) {
    const std::string link = EsiLink(FakeEsi::kKill) + "\r\n";
    fx.Folder().Write("PostData/1.mail", link);
    fx.Folder().Write("PostData/1.dat",
                      "2\r\nkill " + std::to_string(FakeEsi::kKill) + "\r\nkill\r\nZkb\r\n\r\n");
    fx.Folder().Write("PostData/2.mail", link);
    fx.Folder().Write("PostData/2.dat", "2\r\nother pilot\r\nkill\r\nOpen\r\nEvekill\r\n\r\n");
    W().History().Reload();
    fx.Paste(link + FakeEsi::Link(FakeEsi::kPod));
    ASSERT_TRUE(fx.SendAndWait());
    for (const auto* board : {&open, &zkb, &evekill})
        EXPECT_EQ(board->Posted(), std::vector<std::uint64_t>{FakeEsi::kPod});

    // Pasted alone, the kill locks the boards of both entries.
    PasteLink(link, "Kill link of ");
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(List().Locked(row)) << row;
}

// A link with a mistyped hash was posted; the right link of the kill is looked up with its own
// hash, and once it has worked it replaces the wrong one in the same entry, whose boards took
// no kill.
TEST_F(KillLinks, TheRightLinkOfAKillReplacesAMistypedOne) {
    const std::string wrong = std::to_string(FakeEsi::kKill) + ":" + std::string(40, 'a');
    PasteLink(wrong, "could not be looked up");
    List().SetChecked(2, true);
    ASSERT_TRUE(fx.SendAndWait());
    ASSERT_EQ(evekill.Requests().size(), 1u);

    PasteLink(EsiLink(FakeEsi::kKill), "Kill link of ");
    EXPECT_FALSE(Logged("is in the history already"));
    EXPECT_FALSE(List().Locked(2)) << "a board that took the wrong link lacks the kill";
    EXPECT_EQ(Checks(), (std::vector<bool>{true, true, true, false}));
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(evekill.Requests().size(), 2u);
    EXPECT_TRUE(evekill.Requests().back().Body.find(FakeEsi::HashOf(FakeEsi::kKill)) !=
                std::string::npos);
    W().History().Reload();
    ASSERT_EQ(W().History().Entries().size(), 1u);
    const THistoryData entry = W().History().Entries()[0];
    EXPECT_EQ(entry.Name.substr(0, 12), "other pilot ");
    EXPECT_EQ(ReadWholeFile(entry.MailFile).value(), EsiLink(FakeEsi::kKill) + "\r\n");
    EXPECT_EQ(entry.Boards, "Evekill\r\nOpen\r\nZkb\r\n\r\n");

    // The mistyped link pasted again is no longer the kill's entry either.
    PasteLink(wrong, "could not be looked up");
    EXPECT_FALSE(Logged("is in the history already"));
}

} // namespace
