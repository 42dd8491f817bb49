// The window against files and servers that mean harm or were left in a bad state: nothing
// blocks its start, the log shows no line that nobody wrote, a password that cannot be read is
// told, and the pages it keeps follow the user's umask.

#include "GuiSupport.h"

#include "app/window/vrkKBListView.h"
#include "common/Text.h"
#include "platform/SecretBox.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vrk;
using namespace vrk::test;
namespace fs = std::filesystem;

namespace {

// Opening a FIFO for reading waits for a writer: an icon named by one must not hold up the
// window, and its row shows no logo.
TEST(HostileInput, IconThatIsAFifoDoesNotBlockTheStart) {
    MainWindowFixture fx;
    fx.Start();
    ASSERT_EQ(::mkfifo((fx.Folder() / "logo.ico").c_str(), 0600), 0);
    fx.AddBoard("Alpha", "http://127.0.0.1:9", false);
    fx.Window().Settings().KBList.Items(0).ImagePath = "logo.ico";
    fx.Window().Settings().Save();
    fx.Stop();

    fx.Start();
    auto& list = *fx.Window().findChild<TKBListView*>("lvKBList");
    ASSERT_EQ(list.RowCount(), 1);
    EXPECT_EQ(list.Title(0), "Alpha");
    EXPECT_EQ(qAlpha(list.RowItem(0)->icon(0).pixmap(16, 16).toImage().pixel(8, 8)), 0);
}

// A template host with a line break in it cannot write a line of its own into the send log.
TEST(HostileInput, LogShowsLineBreaksOfAServerNameAsText) {
    MainWindowFixture fx;
    fx.Folder().Write("Templates/forger.tpl",
                      ReplaceAll(TestTemplate("Forger"), "host=%board%",
                                 "host=http://kb.example#0D#0A01.01.2000 00:00:00> posted"));
    fx.Start();
    fx.AddBoard("Forger", "", false);
    fx.Window().Settings().KBList.Items(0).TemplateName = "Forger";
    fx.Window().FillKBList();
    fx.PasteFixture("kill.txt");
    ASSERT_TRUE(fx.SendAndWait());
    const auto lines = fx.LogLines();
    bool shown = false;
    for (const std::string& line : lines) {
        EXPECT_FALSE(line.starts_with("01.01.2000")) << line;
        shown |= line.find("kb.example\\r\\n01.01.2000") != std::string::npos;
    }
    EXPECT_TRUE(shown) << ::testing::PrintToString(lines);
}

// The saved proxy password was sealed under a key that is gone: the start says so once, and
// the value stays in the file for the day the key comes back.
TEST(HostileInput, StartTellsOfAProxyPasswordThatCannotBeRead) {
    MainWindowFixture fx;
    fx.Start();
    fx.Window().Settings().ProxyPassword = "secret";
    fx.Window().Settings().Save();
    fx.Stop();
    fs::remove_all(SecretKeyFolder());

    TDialogs::ClearAsked();
    fx.Start();
    ASSERT_TRUE(QTest::qWaitFor([] { return !TDialogs::Asked().isEmpty(); }, kWaitMs));
    ASSERT_EQ(TDialogs::Asked().size(), 1);
    EXPECT_EQ(TDialogs::Asked()[0].Kind, TDialogs::dkError);
    EXPECT_TRUE(TDialogs::Asked()[0].Text.contains("proxy password cannot be read"))
        << TDialogs::Asked()[0].Text.toStdString();
    EXPECT_NE(fx.Folder().Read("settings.xml").find("pwd=\"vrk1:"), std::string::npos);
}

// Unrecognised answer pages are the user's files like any other: the umask decides who reads
// them.
TEST(HostileInput, KeptAnswerPagesFollowTheUmask) {
    FakeKillboard unknown;
    unknown.SetMode(FakeKillboard::Mode::Unknown);
    for (const mode_t mask : {mode_t{002}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        MainWindowFixture fx;
        fx.Start();
        fx.AddBoard("Charlie", unknown.Url(""), false);
        fx.PasteFixture("kill.txt");
        TDialogs::SetNextAnswer(false); // do not open the page
        const mode_t old = ::umask(mask);
        const bool sent = fx.SendAndWait();
        ::umask(old);
        ASSERT_TRUE(sent);
        ASSERT_EQ(fx.Window().UnknownAnswerFiles().size(), 1);
        struct stat st {};
        ASSERT_EQ(::stat(fx.Window().UnknownAnswerFiles()[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
}

} // namespace
