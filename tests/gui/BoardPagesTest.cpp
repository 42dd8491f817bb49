// What a row keeps of its board's answer after a send: the kill's page when the board named it,
// and the answer page Vorkal did not recognise, both opened later from the row's menu.

#include "GuiSupport.h"

#include "common/Files.h"
#include "kbconfig/vrkKBConfig.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"
#include "support/FakeEsi.h"
#include "support/FakeLinkBoards.h"

#include <QAction>
#include <QMenu>
#include <QTimer>
#include <gtest/gtest.h>

using namespace vrk;
using namespace vrk::test;

namespace {

using Kind = FakeLinkBoard::Kind;

// EVE-KILL's JSON call as the service answers it: the ids of the kills it queued.
constexpr const char* kEveKillTemplate =
    "[main]\r\ndescription=EVE-KILL queue\r\n[link]\r\nhost=%board%^/api/killmail/post\r\n"
    "header=POST %host%|Content-Type: "
    "application/json\r\ntemplate={\"links\":[\"%kill_link%\"]}\r\n"
    "success_text=\"accepted\":1\r\n";

// Sends kills to fake boards and checks what each row offers afterwards in its menu. The
// constructor lays out the templates, starts the window and points it at a fake ESI; Add() then
// sets up a board by template, and MenuOf() opens a row's menu and reports its two items. A send
// leaves a row with the kill's page, with an unrecognised answer or with neither, and the menu's
// actions end in the recorded shell calls, where the tests read the page or file that was opened.
class BoardPages : public ::testing::Test {
protected:
    // This board answers each request alike, with the fake kill's id under "killmails".
    // Content-Length is taken from the finished body, so it stays right if the id changes its
    // number of digits.
    BoardPages()
        : evekill([](FakeKillboard::Connection& c) {
              const std::string body =
                  R"({"accepted":1,"rejected":0,"existing":0,"total":1,"killmails":[)" +
                  std::to_string(FakeEsi::kKill) + R"(],"existingIds":[]})";
              c.Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
          }) {
        // The shipped templates are used as they are, so these tests also cover them. Without the
        // recursive option only the files directly in the folder are copied.
        std::filesystem::copy(std::filesystem::path(VRK_SOURCE_DIR) / "data" / "Templates",
                              fx.Folder() / "Templates");
        fx.Folder().Write("Templates/evekill_queue.tpl", kEveKillTemplate);
        fx.Start();
        W().Settings().Corporation = FakeEsi::kPlayerCorporation;
        W().Settings().Esi = esi.Url();
    }
    // `tpl` is the description inside a template file, not its file name, and `env` gives the
    // values for its markers: "board=..." fills %board% in the host line. FillKBList() brings the
    // new entry into the visible list, whose rows the tests then use.
    void Add(const std::string& title, const std::string& tpl, const std::string& env) {
        TKBData& kb = W().Settings().KBList.Add();
        kb = {title, "", tpl, env, true, true};
        W().FillKBList();
    }
    TvrkMainDialog& W() { return fx.Window(); }
    TKBListView& List() { return *W().findChild<TKBListView*>("lvKBList"); }
    QString Text(TMessage m) { return ToQ(W().Settings().GetLocalisedString(m)); }
    // Opens the row's menu as a right click does, and says which of the two items it offers.
    std::pair<bool, bool> MenuOf(int row) {
        List().setCurrentItem(List().RowItem(row));
        auto* menu = W().findChild<QMenu*>("pmOpenKBInBrowser");
        // The signal is emitted by hand, with the middle of the row as its position, in place of a
        // real right click.
        emit List().customContextMenuRequested(List().visualItemRect(List().RowItem(row)).center());
        EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));
        menu->close();
        // The first is the kill's page, the second the kept answer: {true, false} is a row that
        // has only a page to open.
        return {W().findChild<QAction*>("mnuOpenKill")->isEnabled(),
                W().findChild<QAction*>("mnuOpenAnswer")->isEnabled()};
    }
    // The whole line must match, not a part of it, so a wrong address at its end is caught.
    bool Logged(const std::string& line) {
        const auto lines = fx.LogTexts();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // The servers are declared before the window, so they are destroyed after it and are still
    // there while it closes.
    FakeEsi esi;
    FakeKillboard evekill;
    MainWindowFixture fx;
};

TEST_F(BoardPages, TheKillsPageAsEachKindOfBoardNamesIt) {
    FakeLinkBoard zkb{Kind::ZKillboard}, open{Kind::OpenSource};
    Add("Zkb", "zKillboard (kill links)", "board=" + zkb.Url());
    Add("Open", "Open-source killboard (?a=post)", "board=" + open.Url() + "\r\npassword=pw");
    Add("Evekill", "EVE-KILL queue", "board=" + evekill.Url(""));
    fx.Paste(FakeEsi::Link(FakeEsi::kKill));
    // A pasted link holds no mail text; the mail is fetched from the fake ESI, so the test waits
    // until the window has it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return W().CurrentMail().Kind == mkKill; }, kWaitMs));
    ASSERT_TRUE(fx.SendAndWait());

    const std::string id = std::to_string(FakeEsi::kKill);
    // In the order the boards were added, since the row number is the index. The same kill has
    // three forms of address: a path with a closing slash, a query, and a path without the slash.
    const std::string pages[] = {zkb.Url() + "/kill/" + id + "/",
                                 open.Url() + "/?a=kill_detail&kll_id=" + id,
                                 evekill.Url("") + "/kill/" + id};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(List().Title(row).toStdString());
        EXPECT_EQ(List().Status(row), Text(lsReportDone));
        EXPECT_TRUE(Logged(FromQ(List().Title(row)) + ": killmail posted. Its page: " + pages[row]))
            << fx.LogTexts().back();
        // An answer that was recognised leaves nothing to look at, so the second item stays off.
        EXPECT_EQ(MenuOf(row), std::make_pair(true, false));
        // Emptied for each row, so that entry 0 is the call this row made.
        fx.ShellCalls.clear();
        ASSERT_TRUE(Trigger(W(), "mnuOpenKill"));
        ASSERT_EQ(fx.ShellCalls.size(), 1u);
        EXPECT_EQ(fx.ShellCalls[0].What, "url");
        EXPECT_EQ(fx.ShellCalls[0].Target, pages[row]);
    }

    // A new mail: the rows no longer offer the pages of the last one.
    fx.PasteFixture("kill.txt");
    EXPECT_EQ(MenuOf(0), std::make_pair(false, false));
}

TEST_F(BoardPages, AnUnrecognisedAnswerOpensFromItsRowLongAfterTheQuestion) {
    FakeKillboard site;
    // One server plays both boards: only /odd/post gives the unknown page, while /fine keeps the
    // default answer.
    site.SetMode("/odd/post", FakeKillboard::Mode::Unknown);
    fx.AddBoard("Odd", site.Url("/odd"), true);
    fx.AddBoard("Fine", site.Url("/fine"), true);
    fx.PasteFixture("kill.txt");
    TDialogs::ClearAsked();
    TDialogs::SetNextAnswer(false); // not now
    ASSERT_TRUE(fx.SendAndWait());

    // Exactly one question, though two boards were sent to: the recognised answer asks nothing.
    // Since the reply was no, the shell must not have been called.
    ASSERT_EQ(TDialogs::Asked().size(), 1);
    const TDialogs::TAsked& question = TDialogs::Asked()[0];
    EXPECT_EQ(question.Kind, TDialogs::dkQuestion);
    EXPECT_EQ(question.Caption, Text(lsUnknownCaption))
        << "nothing went wrong on the player's side";
    EXPECT_NE(question.Caption, Text(lsError));
    EXPECT_TRUE(fx.ShellCalls.empty());

    // Settings > OK in between: the row still has its answer.
    QTimer::singleShot(0, [&] { W().ConfigDialog().accept(); });
    Trigger(W(), "mnuSetting");
    EXPECT_EQ(MenuOf(1), std::make_pair(false, false)) << "a page it recognised is not kept";
    EXPECT_EQ(MenuOf(0), std::make_pair(false, true));
    ASSERT_TRUE(Trigger(W(), "mnuOpenAnswer"));
    ASSERT_EQ(fx.ShellCalls.size(), 1u);
    EXPECT_EQ(fx.ShellCalls[0].What, "document");
    ASSERT_EQ(W().UnknownAnswerFiles().size(), 1u);
    // The row opens the very file the window kept, not another copy of it.
    EXPECT_EQ(fx.ShellCalls[0].Target, W().UnknownAnswerFiles()[0].string());
    // A file that cannot be read counts as empty text and so fails the check too.
    EXPECT_NE(ReadWholeFile(fx.ShellCalls[0].Target).value_or("").find("<html"), std::string::npos);

    // A desktop that cannot open it says so.
    fx.ShellFails = true;
    TDialogs::ClearAsked();
    ASSERT_TRUE(Trigger(W(), "mnuOpenAnswer"));
    ASSERT_EQ(TDialogs::Asked().size(), 1);
    EXPECT_EQ(TDialogs::Asked()[0].Kind, TDialogs::dkError);
}

} // namespace
