// Faults the main window must come through with a clear message and without losing what was
// stored before: killboards that break off, fail or crawl, a full disk, unreadable
// configuration files, a vanished mail file, and a thousand killboards.

#include "GuiSupport.h"

#include "common/Files.h"
#include "common/Text.h"
#include "history/vrkHistory.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "posting/vrkSendThread.h"
#include "settings/vrkSettings.h"
#include "support/FileSizeLimit.h"
#include "support/NoNewThreads.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QListView>
#include <QMenu>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <set>

using namespace vrk;
using namespace vrk::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Short time-outs for one test, the program's own afterwards.
struct ShortTimeouts {
    explicit ShortTimeouts(std::chrono::seconds stall) { SetSendTimeouts({3000ms, stall}); }
    ~ShortTimeouts() { SetSendTimeouts({}); }
};

constexpr const char* kCorp = "Blackwater Prospectors";

// A template whose answer texts are short enough to trickle in a few seconds.
constexpr const char* kTerseTemplate =
    "[main]\r\ndescription=Terse board\r\nhost=%board%^/post\r\n"
    "template=mail=%killmail%\r\n[status]\r\nsuccess_text=OK\r\n";

// A history entry and its files as an earlier run left them.
struct StoredEntry {
    std::string Mail = "2007.01.01 00:00\r\n\r\nVictim: earlier pilot\r\n";
    std::string Dat = "2\r\nearlier pilot (2007.01.01 00:00)\r\nkill\r\nGood\r\n\r\n";
    void WriteTo(const TempFolder& folder) const {
        folder.Write("PostData/1.mail", Mail);
        folder.Write("PostData/1.dat", Dat);
    }
    void ExpectWhole(const TempFolder& folder) const {
        EXPECT_EQ(folder.Read("PostData/1.mail"), Mail);
        EXPECT_EQ(folder.Read("PostData/1.dat"), Dat);
    }
};

// The start tells its problems once its first paint is done, on the next turn of the event
// loop: a fixed wait is too short on a busy machine.
void WaitForStartMessages(TvrkMainDialog& window) {
    bool started = false;
    window.WhenStarted([&] { started = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, kWaitMs));
    QTest::qWait(20);
}

class Faults : public ::testing::Test {
protected:
    TvrkMainDialog& Start() {
        fx.Start();
        W().Settings().Corporation = kCorp;
        return W();
    }
    TvrkMainDialog& W() { return fx.Window(); }
    TKBListView& List() { return *W().findChild<TKBListView*>("lvKBList"); }
    QListView& HistoryList() { return *W().findChild<QListView*>("lbHistory"); }
    QString HistoryName(int position) {
        return HistoryList().model()->index(position, 0).data().toString();
    }
    QString Text(TMessage index) { return ToQ(W().Settings().GetLocalisedString(index)); }
    size_t LinesWith(const std::string& part) {
        const auto lines = fx.LogLines();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
            return l.find(part) != std::string::npos;
        }));
    }
    std::vector<TDialogs::TAsked> Asked(TDialogs::TKind kind) {
        std::vector<TDialogs::TAsked> out;
        for (const auto& a : TDialogs::Asked())
            if (a.Kind == kind)
                out.push_back(a);
        return out;
    }
    // The stored entries as a fresh start would find them.
    std::vector<THistoryData> StoredHistory() {
        return THistoryProvider(fx.Folder().Path(), 0).Entries();
    }
    static std::vector<std::string> Titles(const THistoryData& entry) {
        std::vector<std::string> titles;
        for (auto& t : SplitLines(entry.Boards))
            if (!t.empty())
                titles.push_back(std::move(t));
        std::sort(titles.begin(), titles.end());
        return titles;
    }
    // Files left in a folder, temporary ones of a failed atomic write included.
    std::vector<std::string> FilesIn(const fs::path& rel) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fx.Folder() / rel, ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    MainWindowFixture fx;
};

// Status indexes of the language pack.
constexpr TMessage kFailed = lsReportFailed, kPosted = lsReportDone, kUnknown = lsReportUnknown;

TEST_F(Faults, KillboardsThatBreakOffFailOrCrawl) {
    const StoredEntry earlier;
    earlier.WriteTo(fx.Folder());
    fx.Folder().Write("Templates/terse.tpl", kTerseTemplate);
    Start();
    const ShortTimeouts timeouts(2s);
    // Large pages are taken whole up to the limit of an answer; an endless one is cut there.
    constexpr size_t kLimit = 16u * 1024 * 1024;
    constexpr size_t kHuge = kLimit - 1024;

    FakeKillboard site;
    site.SetMode("/closes/post", FakeKillboard::Mode::Reset);
    site.SetMode("/fails/post", FakeKillboard::Mode::ErrorStatus);
    site.SetMode("/huge/post", FakeKillboard::Mode::Large);
    site.SetLargeSize(kHuge);
    FakeKillboard building;
    const std::string construction = "<html><body>Under construction</body></html>";
    building.SetAnswerText(FakeKillboard::Mode::Accepted, construction);
    building.SetMode(FakeKillboard::Mode::Large);
    building.SetLargeSize(kHuge);
    FakeKillboard endless;
    endless.SetMode(FakeKillboard::Mode::Endless);

    const std::string page = "<html><body>Killmail accepted</body></html>";
    FakeKillboard resets([&](FakeKillboard::Connection& c) {
        c.Send(FakeKillboard::Head(page.size()) + page.substr(0, 20));
        c.Pause(100ms); // the bytes reach the client before the reset does
        c.ResetOnClose();
    });
    FakeKillboard refuses([](FakeKillboard::Connection& c) { c.ResetOnClose(); });
    // One byte a second is slow, but never silent for as long as the stall time-out.
    FakeKillboard trickles([](FakeKillboard::Connection& c) {
        const std::string slow = "OK.";
        c.Send(FakeKillboard::Head(slow.size()));
        for (char byte : slow)
            if (!c.Pause(1s) || !c.Send(std::string(1, byte)))
                return;
    });
    FakeKillboard crawls([](FakeKillboard::Connection& c) {
        c.Send(FakeKillboard::Head(100) + "<html>");
        c.Pause(20s); // until the client gives up, or the test ends
    });

    struct Board {
        const char* Title;
        std::string Url;
        TMessage Status;
        bool Accepted;
        std::optional<std::string> SavedPage;
    };
    const std::string closesPage = site.AnswerText(FakeKillboard::Mode::Accepted);
    const std::vector<Board> boards = {
        {"Closes", site.Url("/closes"), kUnknown, false,
         closesPage.substr(0, closesPage.size() / 2)},
        {"Resets", resets.Url(""), kUnknown, false, page.substr(0, 20)},
        // No byte of an answer: the send failed, and the log says why.
        {"Refuses", refuses.Url(""), kFailed, false, std::nullopt},
        // A 500 is the board's own failure, for now: no page of it is kept.
        {"Fails", site.Url("/fails"), kFailed, false, std::nullopt},
        {"Huge", site.Url("/huge"), kPosted, true, std::nullopt},
        {"Huge unknown", building.Url(), kUnknown, false,
         std::string(kHuge - construction.size(), 'x') + construction},
        {"Endless", endless.Url(), kUnknown, false, std::string(kLimit, 'x')},
        {"Trickles", trickles.Url(""), kPosted, true, std::nullopt},
        {"Crawls", crawls.Url(""), kUnknown, false, "<html>"},
    };
    for (const Board& b : boards)
        fx.AddBoard(b.Title, b.Url, false);
    W().Settings().KBList.Items(W().Settings().KBList.IndexOfTitle("Trickles")).TemplateName =
        "Terse board";
    W().FillKBList();
    fx.PasteFixture("kill.txt");
    TDialogs::ClearAsked();
    TDialogs::SetNextAnswer(false);

    ASSERT_TRUE(fx.SendAndWait());

    std::vector<std::string> expectedPages;
    for (size_t i = 0; i < boards.size(); ++i) {
        SCOPED_TRACE(boards[i].Title);
        EXPECT_EQ(List().Status(static_cast<int>(i)), Text(boards[i].Status));
        if (boards[i].SavedPage)
            expectedPages.push_back(*boards[i].SavedPage);
    }
    std::vector<std::string> savedPages;
    for (const fs::path& file : W().UnknownAnswerFiles()) {
        EXPECT_EQ(file.parent_path(), fx.Folder() / "Unknown");
        savedPages.push_back(ReadWholeFile(file).value_or("(unreadable)"));
    }
    std::sort(expectedPages.begin(), expectedPages.end());
    std::sort(savedPages.begin(), savedPages.end());
    EXPECT_TRUE(savedPages == expectedPages) << "the unrecognised pages are kept byte for byte";

    EXPECT_EQ(LinesWith("killmail posted"), 2u);
    EXPECT_EQ(LinesWith("answer was not recognised"), 5u);
    EXPECT_EQ(List().StatusDetail(3), "HTTP 500: try again later.");
    EXPECT_EQ(LinesWith("Fails: the killboard cannot take it now (HTTP 500); try again later."),
              1u);
    EXPECT_EQ(LinesWith("answer was cut short"), 2u) << "the endless page, the crawling one";
    EXPECT_EQ(LinesWith("(error 56)"), 1u);
    EXPECT_NE(List().StatusDetail(2).indexOf("reset by peer"), -1) << "the failed row says why";
    EXPECT_EQ(LinesWith("reset by peer"), 1u);

    const auto questions = Asked(TDialogs::dkQuestion);
    ASSERT_EQ(questions.size(), 1u) << "one offer to open the saved pages, at the end";
    EXPECT_EQ(questions[0].Text, Text(lsUnknownAnswer));

    earlier.ExpectWhole(fx.Folder());
    const auto stored = StoredHistory();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].Name, "kessa marlowe (2007.06.10 21:24)");
    EXPECT_EQ(Titles(stored[1]), (std::vector<std::string>{"Huge", "Trickles"}));
    EXPECT_EQ(W().Settings().MailCount(), 2);
}

// The disk fills up while a send is recorded: the answers still show, the user reads why the
// mail is not stored, nothing on disk is cut, and the next send stores it whole.
TEST_F(Faults, FullDiskDuringASend) {
    const StoredEntry earlier;
    earlier.WriteTo(fx.Folder());
    Start();
    FakeKillboard site;
    site.SetMode("/puzzles/post", FakeKillboard::Mode::Unknown);
    fx.AddBoard("Takes", site.Url("/takes"), false);
    fx.AddBoard("Puzzles", site.Url("/puzzles"), false);
    fx.ShowHistory();
    const std::string settingsBefore = fx.Folder().Read("settings.xml");
    fx.PasteFixture("kill.txt");
    TDialogs::ClearAsked();
    {
        const FileSizeLimit full(0);
        ASSERT_TRUE(fx.SendAndWait());
    }
    EXPECT_EQ(List().Status(0), Text(kPosted));
    EXPECT_EQ(List().Status(1), Text(kUnknown));
    EXPECT_EQ(LinesWith("Cannot save the answer page"), 1u);
    EXPECT_EQ(LinesWith("history"), 1u) << "the log says the mail is not stored";
    EXPECT_TRUE(Asked(TDialogs::dkQuestion).empty()) << "no offer of a page that is not there";
    ASSERT_EQ(HistoryRowCount(W()), 2) << "the entry stays in memory";
    // Listed first, the newest; with no file to show its victim as written, as stored.
    EXPECT_EQ(HistoryName(0), "kessa marlowe (2007.06.10 21:24)");
    earlier.ExpectWhole(fx.Folder());
    EXPECT_EQ(fx.Folder().Read("settings.xml"), settingsBefore);
    EXPECT_EQ(FilesIn("PostData"), (std::vector<std::string>{"1.dat", "1.mail"}));
    EXPECT_TRUE(FilesIn("Unknown").empty());
    EXPECT_EQ(FilesIn(""), (std::vector<std::string>{"Language", "PostData", "Templates", "Unknown",
                                                     "settings.xml"}));

    // Room again: the same mail once more is stored with its text.
    TDialogs::SetNextAnswer(false);
    ASSERT_TRUE(fx.SendAndWait());
    earlier.ExpectWhole(fx.Folder());
    const auto stored = StoredHistory();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(Titles(stored[1]), (std::vector<std::string>{"Takes"}));
    EXPECT_EQ(ReadWholeFile(stored[1].MailFile), JoinLines(SplitLines(FixtureMail("kill.txt"))));
    EXPECT_EQ(Asked(TDialogs::dkQuestion).size(), 1u);
    EXPECT_EQ(FilesIn("Unknown").size(), 1u);
}

// Every command that writes settings.xml, on a full disk: one error box that says the settings
// are not saved, the file as it was, the choice in effect until the program ends.
TEST_F(Faults, FullDiskForSettingsCommands) {
    Start();
    fx.AddBoard("Alpha", "http://127.0.0.1:9", false);
    struct Case {
        const char* Name;
        std::function<void()> Command;
        std::function<bool()> InEffect;
    };
    const std::vector<Case> cases = {
        {"show history",
         [&] { QTest::mouseClick(W().findChild<QToolButton*>("tbShowHistory"), Qt::LeftButton); },
         [&] { return W().HistoryVisible(); }},
        {"group send switch", [&] { W().findChild<QAction*>("mnu_gsenable")->trigger(); },
         [&] { return W().Settings().GroupSend(); }},
        {"language menu", [&] { W().findChild<QAction*>("mnuLanguageItem1")->trigger(); },
         [&] { return W().Settings().Locale() == 1049; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string before = fx.Folder().Read("settings.xml");
        TDialogs::ClearAsked();
        {
            const FileSizeLimit full(0);
            c.Command();
        }
        const auto errors = Asked(TDialogs::dkError);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].Caption, Text(lsError));
        EXPECT_TRUE(errors[0].Text.startsWith("The settings cannot be saved."))
            << errors[0].Text.toStdString();
        EXPECT_TRUE(errors[0].Text.contains("settings.xml"));
        EXPECT_EQ(fx.Folder().Read("settings.xml"), before);
        EXPECT_EQ(FilesIn(""), (std::vector<std::string>{"Language", "Templates", "settings.xml"}))
            << "no temporary file is left beside it";
        EXPECT_TRUE(c.InEffect());
    }
}

// Every start rewrites settings.xml; a full disk at start must neither keep the window from
// opening nor cut the file. The program's own start writes it after the first paint.
TEST_F(Faults, FullDiskAtStart) {
    Start();
    fx.AddBoard("Alpha", "http://127.0.0.1:9", true);
    fx.ShowHistory();
    fx.Stop();
    const std::string before = fx.Folder().Read("settings.xml");
    for (const bool asTheProgram : {false, true}) {
        SCOPED_TRACE(asTheProgram ? "history read while shown" : "history read first");
        TDialogs::ClearAsked();
        {
            const FileSizeLimit full(0);
            if (asTheProgram) {
                fx.StartWhileHistoryIsRead().show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&W()));
            } else {
                Start();
            }
            WaitForStartMessages(W());
        }
        const auto errors = Asked(TDialogs::dkError);
        ASSERT_EQ(errors.size(), 1u) << "the first failure is told once";
        EXPECT_TRUE(errors[0].Text.startsWith("The settings cannot be saved."))
            << errors[0].Text.toStdString();
        EXPECT_EQ(fx.Folder().Read("settings.xml"), before);
        ASSERT_EQ(List().RowCount(), 1);
        EXPECT_EQ(List().Title(0), "Alpha");
        EXPECT_TRUE(W().HistoryVisible());
    }
}

// A file cut in the middle of a line, as an interrupted copy leaves it.
void CutAfter(const fs::path& file, std::string_view marker) {
    std::string bytes = ReadWholeFile(file).value();
    const size_t at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos) << marker;
    bytes.resize(at + marker.size());
    ASSERT_TRUE(WriteFileAtomically(file, bytes));
}

// What stands where a file should be: a folder with a file of the user's in it, or a
// symbolic link that leads to itself.
void MakeFolder(const fs::path& file) {
    fs::remove(file);
    fs::create_directories(file);
    ASSERT_TRUE(WriteFileAtomically(file / "notes.txt", "mine"));
}
void MakeLoop(const fs::path& file) {
    fs::remove(file);
    fs::create_symlink(file.filename(), file);
}

// Each damaged file on its own, at start: the window opens, the user reads what was kept
// aside or left out, and the rest works with what is left.
TEST(FaultsAtStart, DamagedConfigurationFiles) {
    FakeKillboard site;
    struct Case {
        const char* Name;
        std::function<void(const fs::path& folder)> Damage;
        // Parts of the one start-up message; none for a damage that cannot be told.
        std::vector<std::string> Message;
        std::function<void(MainWindowFixture& fx)> Check;
    };
    const auto keptSettings = [](MainWindowFixture& fx) -> fs::path {
        // The damaged file is kept aside as it was; the fresh settings start without boards.
        const auto& kept = fx.Window().Settings().BrokenFileCopy();
        EXPECT_TRUE(kept);
        if (!kept)
            return {};
        EXPECT_EQ(kept->parent_path(), fx.Folder().Path());
        EXPECT_EQ(fx.Window().Settings().KBList.Count(), 0);
        EXPECT_TRUE(TSettingProvider(fx.Folder().Path(), nullptr).Load())
            << "a sound settings.xml is written";
        return *kept;
    };
    const auto sendLogs = [](MainWindowFixture& fx, const std::string& line) {
        fx.PasteFixture("kill.txt");
        ASSERT_TRUE(fx.SendAndWait());
        const auto log = fx.LogLines();
        // The board's line, then the send's count.
        ASSERT_GE(log.size(), 2u);
        EXPECT_NE(log[log.size() - 2].find(line), std::string::npos) << log[log.size() - 2];
        EXPECT_NE(log.back().find("1 not sent"), std::string::npos) << log.back();
    };
    const std::string notInstalled = "uses the template \"Test board\", which is not installed";
    const std::vector<Case> cases = {
        {"settings.xml cut inside an element",
         [](const fs::path& f) { CutAfter(f / "settings.xml", "<kb_setting kbtitle=\"Al"); },
         {"settings.xml could not be read and was kept as", "fresh settings"},
         [&](MainWindowFixture& fx) {
             const fs::path kept = keptSettings(fx);
             const std::string bytes = ReadWholeFile(kept).value();
             EXPECT_NE(bytes.find("corp=\"Blackwater"), std::string::npos) << bytes;
         }},
        {"settings.xml is a folder",
         [](const fs::path& f) { MakeFolder(f / "settings.xml"); },
         {"settings.xml could not be read and was kept as"},
         [&](MainWindowFixture& fx) {
             EXPECT_EQ(ReadWholeFile(keptSettings(fx) / "notes.txt"), "mine");
         }},
        {"settings.xml is a link loop",
         [](const fs::path& f) { MakeLoop(f / "settings.xml"); },
         {"settings.xml could not be read and was kept as"},
         [&](MainWindowFixture& fx) { EXPECT_TRUE(fs::is_symlink(keptSettings(fx))); }},
        // A template has no end mark: what was read is used, and the send says what is amiss.
        {"template cut in the middle of a line",
         [](const fs::path& f) { CutAfter(f / "Templates/test.tpl", "header=POST|Content"); },
         {},
         [&](MainWindowFixture& fx) {
             sendLogs(fx, "Cannot build the request from the template \"Test board\".");
         }},
        {"template is a folder",
         [](const fs::path& f) { MakeFolder(f / "Templates/test.tpl"); },
         {"could not be read and were left out", "Templates/test.tpl"},
         [&](MainWindowFixture& fx) { sendLogs(fx, notInstalled); }},
        {"template is a link loop",
         [](const fs::path& f) { MakeLoop(f / "Templates/test.tpl"); },
         {"could not be read and were left out", "Templates/test.tpl"},
         [&](MainWindowFixture& fx) { sendLogs(fx, notInstalled); }},
        // Cut inside a message's placeholder: the captions before the cut stand, the texts
        // after it are empty, and the one message that cannot be formatted is told as such.
        {"language pack cut in the middle of a line",
         [](const fs::path& f) {
             CutAfter(f / "Language/english.ini", "parser_status_done=Killmail of %s pasted (%");
         },
         {},
         [&](MainWindowFixture& fx) {
             EXPECT_EQ(fx.Window().findChild<QMenu*>("mnuFile")->title(), "&File");
             EXPECT_EQ(fx.Window().Settings().GetLocalisedString(lsReportDone), "");
             TDialogs::ClearAsked();
             QApplication::clipboard()->setText(ToQ(FixtureMail("kill.txt")));
             fx.Window().findChild<QAction*>("mnuPastefromClipboard")->trigger();
             ASSERT_EQ(TDialogs::Asked().size(), 1);
             EXPECT_TRUE(TDialogs::Asked()[0].Text.contains("Killmail of %s pasted (%"))
                 << TDialogs::Asked()[0].Text.toStdString();
         }},
        {"language pack is a folder",
         [](const fs::path& f) { MakeFolder(f / "Language/english.ini"); },
         {"could not be read and were left out", "Language/english.ini"},
         [&](MainWindowFixture& fx) {
             // The window keeps its designed captions; the other pack is still offered.
             EXPECT_EQ(fx.Window().findChild<QGroupBox*>("gbKillmail")->title(),
                       "KillMail detail:");
             EXPECT_EQ(fx.Window().findChild<QAction*>("mnuLanguageItem0")->data(), 1049);
         }},
        // A later version's file: nothing of it is lost, and a copy is kept before it is
        // written over.
        {"settings.xml of a later version",
         [](const fs::path& f) {
             std::string bytes = ReadWholeFile(f / "settings.xml").value();
             bytes.replace(bytes.find("version=\"1\""), 11, "version=\"2\"");
             bytes.insert(bytes.find("<kb_setting"), "<window left=\"10\"/>");
             bytes.insert(bytes.find("</document>"), "<character id=\"9\" name=\"P\"/>");
             ASSERT_TRUE(WriteFileAtomically(f / "settings.xml", bytes));
             ASSERT_TRUE(WriteFileAtomically(f / "later.xml", bytes));
         },
         {"written by a later version of Vorkal (settings version 2)", "settings.xml.version-2-"},
         [&](MainWindowFixture& fx) {
             ASSERT_EQ(fx.Window().findChild<TKBListView*>("lvKBList")->RowCount(), 1);
             const auto& copy = fx.Window().Settings().NewerFileCopy();
             ASSERT_TRUE(copy);
             EXPECT_EQ(ReadWholeFile(*copy), ReadWholeFile(fx.Folder() / "later.xml"));
             const std::string now = fx.Folder().Read("settings.xml");
             // The character is one this version knows: written with its defaults.
             for (const char* part :
                  {"<window left=\"10\"/>", "<character id=\"9\" name=\"P\" ", "kbtitle=\"Alpha\""})
                 EXPECT_NE(now.find(part), std::string::npos) << part << " in\n" << now;
         }},
        {"language pack is a link loop",
         [](const fs::path& f) { MakeLoop(f / "Language/english.ini"); },
         {"could not be read and were left out", "Language/english.ini"},
         [&](MainWindowFixture& fx) {
             EXPECT_EQ(fx.Window().Settings().Locale(), 1033) << "the stored choice stays";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MainWindowFixture fx;
        fx.Start();
        fx.Window().Settings().Corporation = kCorp;
        fx.AddBoard("Alpha", site.Url("/a"), false);
        fx.Stop();
        c.Damage(fx.Folder().Path());
        TDialogs::ClearAsked();
        fx.Start();
        WaitForStartMessages(fx.Window());
        const auto& asked = TDialogs::Asked();
        if (c.Message.empty()) {
            EXPECT_TRUE(asked.isEmpty()) << asked.value(0).Text.toStdString();
        } else {
            ASSERT_EQ(asked.size(), 1);
            EXPECT_EQ(asked[0].Kind, TDialogs::dkError);
            for (const std::string& part : c.Message)
                EXPECT_TRUE(asked[0].Text.contains(ToQ(part))) << asked[0].Text.toStdString();
        }
        c.Check(fx);
    }
}

// A double click on an entry whose mail file is gone or unreadable: one error box that names
// the file, and the window as it was.
TEST_F(Faults, ReloadOfAMailFileThatIsGone) {
    Start();
    FakeKillboard site;
    fx.AddBoard("Alpha", site.Url("/a"), false);
    fx.AddBoard("Bravo", site.Url("/b"), true);
    fx.ShowHistory();
    for (const char* mail : {"kill.txt", "structure_moon.txt"}) {
        fx.PasteFixture(mail);
        ASSERT_TRUE(fx.SendAndWait());
    }
    ASSERT_EQ(HistoryRowCount(W()), 2);
    const fs::path mailFile = W().History().Get(0).MailFile;

    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"vanished", [&] { fs::remove(mailFile); }},
        {"a folder in its place", [&] { MakeFolder(mailFile); }},
        {"a link loop in its place", [&] { MakeLoop(mailFile); }},
    };
    for (const auto& [name, damage] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(mailFile);
        damage();
        fx.PasteFixture("loss_alliance.txt");
        List().SetChecked(1, false);
        const QString text = W().findChild<QTextEdit*>("edKillmail")->toPlainText();
        const TKillMailData mail = W().CurrentMail();
        const auto log = fx.LogLines();
        TDialogs::ClearAsked();

        DoubleClickHistoryEntry(W(), 1); // the older entry, listed below the newer

        ASSERT_EQ(TDialogs::Asked().size(), 1);
        const auto& error = TDialogs::Asked()[0];
        EXPECT_EQ(error.Kind, TDialogs::dkError);
        EXPECT_EQ(error.Caption, Text(lsError));
        EXPECT_TRUE(error.Text.startsWith("Cannot ")) << error.Text.toStdString();
        EXPECT_TRUE(error.Text.contains(QString::fromStdString(mailFile.string())))
            << error.Text.toStdString();
        EXPECT_EQ(W().findChild<QTextEdit*>("edKillmail")->toPlainText(), text);
        EXPECT_EQ(W().CurrentMail().Kind, mail.Kind);
        EXPECT_EQ(W().CurrentMail().Victim, mail.Victim);
        for (int row = 0; row < 2; ++row) {
            EXPECT_FALSE(List().Locked(row));
            EXPECT_TRUE(List().CheckBoxVisible(row));
        }
        EXPECT_FALSE(List().Checked(0) || List().Checked(1));
        EXPECT_EQ(HistoryRowCount(W()), 2);
        EXPECT_EQ(fx.LogLines(), log);
        EXPECT_TRUE(fs::exists(fs::path(mailFile).replace_extension(".dat")));
    }
}

// The user closes the window while one board still crawls: the boards that took the mail
// already must not vanish from the history with the window.
TEST_F(Faults, ClosingWhileABoardCrawlsKeepsWhatOthersTook) {
    Start();
    FakeKillboard fast;
    FakeKillboard crawls([](FakeKillboard::Connection& c) {
        c.Send(FakeKillboard::Head(100) + "<html>");
        c.Pause(20s);
    });
    fx.AddBoard("Fast", fast.Url(""), false);
    fx.AddBoard("Crawls", crawls.Url(""), false);
    fx.PasteFixture("kill.txt");
    Trigger(W(), "acReadyToSend");
    ASSERT_TRUE(QTest::qWaitFor([&] { return List().Status(0) == Text(kPosted); }, kWaitMs));
    ASSERT_TRUE(W().Sending());
    TDialogs::ClearAsked();
    W().close();
    fx.Stop();
    EXPECT_TRUE(TDialogs::Asked().isEmpty()) << "nothing is asked of a closing window";
    const auto stored = StoredHistory();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(Titles(stored[0]), (std::vector<std::string>{"Fast"}));
    EXPECT_TRUE(WaitForSendThreads(5s));
}

// The system gives no more threads (its limits reached, as a send to very many killboards may
// do): every board says why it was not sent, and the window does not wait for threads that
// never ran.
TEST_F(Faults, SendWhenNoThreadCanStart) {
    Start();
    FakeKillboard site;
    for (const char* title : {"Alpha", "Bravo", "Charlie"})
        fx.AddBoard(title, site.Url("/x"), false);
    fx.EnableGroupSend();
    const QString mails[] = {
        QString::fromStdString(fx.Folder().Write("k.txt", FixtureMail("kill.txt")).string()),
        QString::fromStdString(
            fx.Folder().Write("m.txt", FixtureMail("structure_moon.txt")).string())};
    QAction& send = *W().findChild<QAction*>("acReadyToSend");
    auto* groupList = W().findChild<QTreeWidget*>("lvGroupSend");
    const std::vector<std::pair<const char*, std::function<void()>>> sends = {
        {"send", [&] { fx.PasteFixture("kill.txt"); }},
        {"group send",
         [&] {
             TDialogs::SetNextFiles({mails[0], mails[1]});
             Trigger(W(), "mnuGroupSend1");
         }},
    };
    for (const auto& [name, prepare] : sends) {
        SCOPED_TRACE(name);
        prepare();
        const size_t before = fx.LogLines().size();
        TDialogs::ClearAsked();
        {
            NoNewThreads limit;
            if (!NoNewThreads::Effective())
                GTEST_SKIP() << "this machine maps any stack; the fault cannot be played";
            send.trigger();
        }
        EXPECT_TRUE(TDialogs::Asked().isEmpty());
        const auto log = fx.LogLines();
        const bool batch = W().GroupSendMode();
        std::vector<std::string> notStarted;
        for (size_t i = before; i < log.size(); ++i)
            if (log[i].find(": No thread could be started for the send") != std::string::npos)
                notStarted.push_back(log[i]);
        ASSERT_EQ(notStarted.size(), batch ? 2u * 3u : 3u);
        EXPECT_NE(notStarted[0].find("Alpha"), std::string::npos) << notStarted[0];
        // A send ends with its count, a batch with what each board took; a batch tells each
        // mail before it goes.
        ASSERT_EQ(log.size() - before, notStarted.size() * (batch ? 2 : 1) + 1);
        const std::string end = batch ? "Group send finished: 0 of 2 mails posted to Alpha; 0 of "
                                        "2 mails posted to Bravo; 0 of 2 mails posted to Charlie"
                                      : "Posted to 0 of 3 boards: 3 not sent.";
        EXPECT_NE(log.back().find(end), std::string::npos) << log.back();
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(List().Status(row), Text(lsReportNotSent));
        for (int mail = 0; mail < groupList->topLevelItemCount(); ++mail)
            EXPECT_EQ(groupList->topLevelItem(mail)->text(2), "");
        EXPECT_FALSE(W().Sending());
        EXPECT_TRUE(send.isEnabled()) << "the window waits for no thread that never ran";
        EXPECT_TRUE(W().findChild<QAction*>("mnuPastefromClipboard")->isEnabled());
        EXPECT_TRUE(StoredHistory().empty());
    }

    // Threads again: the same send goes out.
    fx.PasteFixture("kill.txt");
    ASSERT_TRUE(fx.SendAndWait());
    EXPECT_EQ(site.RequestCount(), 3u);
    ASSERT_EQ(StoredHistory().size(), 1u);
    EXPECT_EQ(Titles(StoredHistory()[0]), (std::vector<std::string>{"Alpha", "Bravo", "Charlie"}));
}

// Threads and open descriptors of this process, from /proc.
struct Usage {
    int Threads = 0;
    int Descriptors = 0;
    static Usage Now() {
        Usage u;
        const std::string status = ReadWholeFile("/proc/self/status").value_or("");
        if (const size_t at = status.find("Threads:"); at != std::string::npos)
            u.Threads = std::atoi(status.c_str() + at + 8);
        std::error_code ec;
        for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::end(it);
             it.increment(ec))
            ++u.Descriptors;
        return u;
    }
    void Max(const Usage& other) {
        Threads = std::max(Threads, other.Threads);
        Descriptors = std::max(Descriptors, other.Descriptors);
    }
};

// The soft limit of open descriptors for a while, as far as the hard limit allows; 1,024 is a
// common default of desktops.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        rlimit changed = old_;
        changed.rlim_cur = std::min(limit, old_.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &changed);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
    static rlim_t Current() {
        rlimit now{};
        ::getrlimit(RLIMIT_NOFILE, &now);
        return now.rlim_cur;
    }

private:
    rlimit old_{};
};

// A thousand configured killboards against four sites: the list fills, a paste checks them
// all, a send reaches every one and records them in one entry, and no thread or descriptor
// outlives the send. Then the same under a descriptor limit of 1,024, which such a send
// outruns: every board still ends posted or with a line that says why not. The figures are
// printed, not judged.
TEST_F(Faults, AThousandKillboards) {
    constexpr int kBoards = 1000;
    std::vector<std::unique_ptr<FakeKillboard>> sites;
    for (int i = 0; i < 4; ++i)
        sites.push_back(std::make_unique<FakeKillboard>());
    {
        TSettingProvider settings(fx.Folder().Path(), nullptr);
        settings.Corporation = kCorp;
        for (int i = 0; i < kBoards; ++i) {
            TKBData& kb = settings.KBList.Add();
            kb.Title = "Board " + std::to_string(1000 + i).substr(1);
            kb.TemplateName = "Test board";
            kb.Environment =
                "board=" + sites[static_cast<size_t>(i % 4)]->Url("/b" + std::to_string(i));
            kb.SendLooses = i % 3 == 0;
        }
        settings.Save();
    }
    QElapsedTimer clock;
    clock.start();
    Start();
    const qint64 startMs = clock.elapsed();
    ASSERT_EQ(List().RowCount(), kBoards);
    clock.restart();
    fx.PasteFixture("kill.txt");
    const qint64 pasteMs = clock.elapsed();
    for (int row = 0; row < kBoards; ++row)
        ASSERT_TRUE(List().Checked(row)) << row;
    std::cout << "[ figures  ] " << kBoards << " killboards: start " << startMs << " ms, paste "
              << pasteMs << " ms\n";

    const ShortTimeouts timeouts(5s); // a connection no site accepts ends in seconds
    const Usage idle = Usage::Now();
    // The first send of a process may open a few descriptors for good (libraries that set
    // themselves up on first use; more of them under the thread sanitizer); a leak per board
    // would show in hundreds.
    constexpr int kDescriptorSlack = 16;
    // One send; the posted rows and the boards the log says were not sent.
    const auto send = [&](const char* label) {
        const size_t logBefore = fx.LogLines().size();
        Usage peak = Usage::Now();
        clock.restart();
        Trigger(W(), "acReadyToSend");
        const qint64 returnedMs = clock.elapsed();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                peak.Max(Usage::Now());
                return !W().Sending();
            },
            120000));
        const qint64 sendMs = clock.elapsed();
        EXPECT_TRUE(WaitForSendThreads(10s));
        std::set<int> posted;
        for (int row = 0; row < kBoards; ++row)
            if (List().Status(row) == Text(kPosted))
                posted.insert(row);
        const auto log = fx.LogLines();
        std::map<std::string, int> failures;
        for (size_t i = logBefore; i < log.size(); ++i)
            if (const size_t at = log[i].find(" (error "); at != std::string::npos) {
                const size_t why = log[i].find(": ", log[i].find("> ") + 2) + 2;
                ++failures[log[i].substr(why, at - why)];
            }
        int failed = 0;
        std::cout << "[ figures  ] " << label << ": Send returned after " << returnedMs
                  << " ms, send " << sendMs << " ms, " << posted.size() << " posted; threads "
                  << idle.Threads << " -> peak " << peak.Threads << ", descriptors "
                  << idle.Descriptors << " -> peak " << peak.Descriptors << "\n";
        for (const auto& [text, count] : failures) {
            std::cout << "[ figures  ]   " << count << " x " << text << "\n";
            failed += count;
        }
        EXPECT_EQ(static_cast<int>(posted.size()) + failed, kBoards)
            << "every board is posted or told";
        return posted;
    };

    std::set<int> posted;
    {
        // Both ends of every connection live in this process.
        const DescriptorLimit roomy(8192);
        if (DescriptorLimit::Current() < 5000)
            GTEST_SKIP() << "the hard limit of open descriptors is too low for both ends";
        posted = send("send");
    }
    EXPECT_EQ(posted.size(), static_cast<size_t>(kBoards));
    size_t requests = 0;
    for (const auto& site : sites)
        requests += site->RequestCount();
    EXPECT_EQ(requests, static_cast<size_t>(kBoards));
    auto stored = StoredHistory();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(Titles(stored[0]).size(), static_cast<size_t>(kBoards));
    EXPECT_LT(Usage::Now().Descriptors, idle.Descriptors + kDescriptorSlack)
        << "a descriptor outlived the send";

    {
        const DescriptorLimit limit(1024);
        const auto postedUnderLimit = send("send under a limit of 1,024 descriptors");
        EXPECT_FALSE(postedUnderLimit.empty());
    }
    EXPECT_LT(Usage::Now().Descriptors, idle.Descriptors + kDescriptorSlack)
        << "a descriptor outlived the send";
    stored = StoredHistory();
    ASSERT_EQ(stored.size(), 1u) << "the same entry, updated";
    EXPECT_EQ(Titles(stored[0]).size(), static_cast<size_t>(kBoards));
}

} // namespace
