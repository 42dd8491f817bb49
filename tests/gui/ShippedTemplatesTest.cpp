// The shipped templates against a fake killboard that answers as those sites do.

#include "GuiSupport.h"

#include "common/Text.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"

#include <gtest/gtest.h>

using namespace vrk;
using namespace vrk::test;
using Mode = FakeKillboard::Mode;

namespace {

// One answer a killboard can give to one template. Answer and Page set up the fake board,
// Environment the sender's side, and Status is what the list must then show. Template also decides
// which address and form field the test expects.
struct Case {
    const char* Template;
    const char* Environment; // after board=
    Mode Answer;
    const char* Page;
    TMessage Status;
};

// Served in the redirect case only. It shows the kill and has no word about posting, yet the row
// must still end as lsReportDone.
const char* kKillPage = "<html><body><h1>Kill details</h1><table><tr><td>Damage done:</td>"
                        "<td>1234</td></tr></table></body></html>";

// Rows don't depend on each other's order, since each gets a window and a board of its own. A bad
// password or key in a row is only for show: the fake board answers by its mode.
const Case kCases[] = {
    {"Open-source killboard (?a=post)", "password=pw", Mode::Redirect, kKillPage, lsReportDone},
    {"Open-source killboard (?a=post)", "password=pw", Mode::Duplicate,
     "<p>That killmail has already been posted <a href=\"?a=kill_detail&kll_id=7\">here</a></p>",
     lsReportDuplicate},
    {"Open-source killboard (?a=post)", "password=bad", Mode::BadPassword,
     "<p>Invalid password for posting a kill mail.</p>", lsReportInvalidPwd},
    {"Open-source killboard (?a=post)", "password=pw", Mode::Invalid,
     "<p>Killmail is malformed.</p><p>Mail lacks Involved parties header.</p>", lsReportError},
    {"Open-source killboard (?a=post)", "password=pw", Mode::Unknown, "<p>Maintenance</p>",
     lsReportUnknown},
    {"Killboard with posting key (post.php)", "key=k1", Mode::Accepted, "Kill mail accepted",
     lsReportDone},
    {"Killboard with posting key (post.php)", "key=k1", Mode::Duplicate, "Kill mail already posted",
     lsReportDuplicate},
    {"Killboard with posting key (post.php)", "key=bad", Mode::BadPassword, "Invalid posting key",
     lsReportInvalidPwd},
    {"Killboard with posting key (post.php)", "key=k1", Mode::Invalid,
     "Kill mail could not be read", lsReportError},
};

TEST(ShippedTemplates, AnswersAreRecognised) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.Template) + " / " + c.Page);
        MainWindowFixture fx;
        // Cleared first because a plain copy reports an error on a file that already exists, and
        // so that only shipped templates are there when the window starts.
        std::filesystem::remove_all(fx.Folder() / "Templates");
        std::filesystem::copy(std::filesystem::path(VRK_SOURCE_DIR) / "data" / "Templates",
                              fx.Folder() / "Templates");
        fx.Start();
        FakeKillboard board;
        board.SetMode(c.Answer);
        // A redirect's page is stored under Accepted, the other pages under their own mode.
        board.SetAnswerText(c.Answer == Mode::Redirect ? Mode::Accepted : c.Answer, c.Page);
        TKBData& kb = fx.Window().Settings().KBList.Add();
        kb.Title = "Board";
        kb.TemplateName = c.Template;
        // For the first row this gives "board=<address>\r\npassword=pw", one setting to a line.
        kb.Environment = "board=" + board.Url("") + "\r\n" + c.Environment;
        fx.Window().FillKBList();
        fx.PasteFixture("kill.txt");
        ASSERT_TRUE(fx.SendAndWait());

        auto& list = *fx.Window().findChild<TKBListView*>("lvKBList");
        EXPECT_EQ(list.Status(0), ToQ(fx.Window().Settings().GetLocalisedString(c.Status)));
        // At least one, as a redirect may bring a second request; the post itself is the first.
        ASSERT_GE(board.RequestCount(), 1u);
        const RecordedRequest request = board.Requests()[0];
        EXPECT_EQ(request.Method, "POST");
        // The template's name picks both expectations: "/?a=post" with field "killmail", or
        // "/post.php" with field "mail".
        const bool open = std::string(c.Template).find("?a=post") != std::string::npos;
        EXPECT_EQ(request.Target, open ? "/?a=post" : "/post.php");
        const auto mail = JoinLines(SplitLines(FixtureMail("kill.txt")));
        EXPECT_EQ(request.Field(open ? "killmail" : "mail"), mail);
        EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(request.Header("User-Agent"), "VRK");
    }
}

} // namespace
