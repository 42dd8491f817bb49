// `vorkal post` run as the real program with no display, on a portable folder that a window set
// up: text mails and links posted to loopback boards, the history written once, the same again
// posting nothing, the standard input, the exit statuses and the --json lines.

#include "GuiSupport.h"
#include "ProgramRun.h"

#include "app/commands/vrkCommandJob.h"
#include "app/start/vrkProgramInstance.h"
#include "app/window/vrkFeedControl.h"
#include "common/Files.h"
#include "common/FolderLock.h"
#include "common/Text.h"
#include "links/SignIn.h"
#include "platform/TokenStore.h"
#include "settings/vrkSettings.h"
#include "support/FakeEsi.h"
#include "support/FakeKillboard.h"
#include "support/FakeLinkBoards.h"
#include "support/FakeSso.h"

#include <QCoreApplication>
#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace vrk;
using namespace vrk::test;
namespace fs = std::filesystem;

namespace {

// The link's address, as the output and a chat line give it.
std::string Address(std::uint64_t id) {
    return "https://esi.evetech.net/latest/killmails/" + std::to_string(id) + "/" +
           FakeEsi::HashOf(id) + "/";
}

class PostCommand : public ::testing::Test {
protected:
    PostCommand() {
        fs::copy(fs::path(VRK_SOURCE_DIR) / "data" / "Templates", fx.Folder() / "Templates");
        fx.Start();
        TSettingProvider& s = fx.Window().Settings();
        s.Corporation = "Nobody Of The Table"; // every kill of the fake is a kill
        s.Esi = esi.Url();
        fx.AddBoard("Board", board.Url("/kb"), true);
        TKBData& kb = s.KBList.Add();
        kb.Title = "Zkb";
        kb.TemplateName = "zKillboard (kill links)";
        kb.Environment = "board=" + zkb.Url();
        kb.SendLooses = true;
        s.Save();
        fx.Stop();
        const auto copy = fs::copy_options::recursive | fs::copy_options::skip_existing;
        fs::copy(fs::path(VRK_SOURCE_DIR) / "data", fx.Folder().Path(), copy);
        fs::copy_file(VRK_PROGRAM, fx.Folder() / "Vorkal");
    }

    // The program of the folder, with nothing in its environment that names a display.
    TProgramRun Post(std::vector<std::string> args, const std::string& input = {},
                     bool beside = false) {
        args.insert(args.begin(), "post");
        return Run(args, input, beside);
    }
    TProgramRun RunFetch() { return Run({"fetch"}, {}); }
    // beside: a window of this process runs on the folder, and its events are handled meanwhile.
    TProgramRun Run(const std::vector<std::string>& args, const std::string& input,
                    bool beside = false) {
        std::vector<std::string> env;
        // The key of the sealed passwords, and where the instance channel's socket lies.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
            if (const char* value = std::getenv(name))
                env.push_back(std::string(name) + "=" + value);
        const auto events = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); };
        TProgramRun run = RunExecutable(fx.Folder() / "Vorkal", fx.Folder().Path(), args, env,
                                        input, beside ? std::function<void()>(events) : nullptr);
        EXPECT_EQ(run.Out.find("secret-"), std::string::npos) << "a password in\n" << run.Out;
        EXPECT_EQ(run.Err.find("secret-"), std::string::npos) << "a password in\n" << run.Err;
        EXPECT_EQ(sso.WhereSecretsAre({{"the output", run.Out}, {"the errors", run.Err}}),
                  std::vector<std::string>{});
        return run;
    }

    // Each line of --json output as its fields.
    static std::vector<std::map<std::string, std::string>> JsonLines(const std::string& out) {
        std::vector<std::map<std::string, std::string>> lines;
        for (const std::string& line : SplitLines(out)) {
            if (line.empty())
                continue;
            QJsonParseError error{};
            const QJsonDocument doc =
                QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
            std::map<std::string, std::string> fields;
            const QJsonObject object = doc.object();
            for (auto it = object.begin(); it != object.end(); ++it)
                fields[it.key().toStdString()] = it.value().toString().toStdString();
            lines.push_back(fields);
        }
        return lines;
    }

    // The fake SSO's character signed in, its token sealed in settings.xml as the window keeps
    // it.
    void SignIn() {
        TSettingProvider settings(fx.Folder().Path(), nullptr);
        settings.Sso = sso.Url();
        settings.SsoClientId = FakeSso::kClientId;
        TCharacterData c;
        c.Id = FakeSso::kCharacterId;
        c.Name = FakeSso::kCharacterName;
        c.SignedIn = "2024-03-04T00:00:00Z";
        settings.Characters.push_back(c);
        TSealedTokenStore tokens(
            {[&](std::uint64_t id, const std::string& sealed) {
                 settings.FindCharacter(id)->Token = sealed;
             },
             [&](std::uint64_t id) { return settings.FindCharacter(id)->Token; }});
        tokens.Save(c.Id, sso.GrantRefreshToken(c.Id, c.Name, kScopeKillmails));
        settings.Save();
    }

    size_t HistoryEntries() const {
        size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fx.Folder() / "PostData", ec))
            n += e.path().extension() == ".dat";
        return n;
    }

    fs::path MailFile(const std::string& name, const std::string& victim) {
        std::string mail = FixtureMail("kill.txt");
        mail.replace(mail.find("Kessa Marlowe"), 13, victim);
        return fx.Folder().Write(name, mail);
    }

    FakeSso sso;
    FakeEsi esi;
    FakeKillboard board;
    FakeLinkBoard zkb{FakeLinkBoard::Kind::ZKillboard};
    MainWindowFixture fx;
};

TEST_F(PostCommand, LinksAndAMailArePostedOnceAndTheSameAgainPostsNothing) {
    const std::uint64_t first = esi.AddKillWithAttackers(2), second = esi.AddKillWithAttackers(3);
    const fs::path links =
        fx.Folder().Write("links.txt", FakeEsi::Link(first) + "\n" + FakeEsi::Link(second) + "\n");
    const fs::path mail = MailFile("mail.txt", "Quote \"Tab\tPilot");

    const TProgramRun run = Post({"--json", links.string(), mail.string()});
    EXPECT_EQ(run.Status, 0) << run.Err << run.Out;
    const auto lines = JsonLines(run.Out);
    ASSERT_EQ(lines.size(), 3u) << run.Out;
    // Board by board, in the order given: the text board takes the mail, zKillboard the links.
    EXPECT_EQ(lines[0].at("board"), "Board");
    EXPECT_EQ(lines[0].at("outcome"), "posted");
    EXPECT_NE(lines[0].at("kill").find("quote \"tab\tpilot"), std::string::npos)
        << lines[0].at("kill");
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(lines[i].at("board"), "Zkb");
        EXPECT_EQ(lines[i].at("outcome"), "posted") << lines[i].at("reason");
        EXPECT_EQ(lines[i].at("link"), Address(i == 1 ? first : second));
    }
    EXPECT_EQ(zkb.Posted(), (std::vector<std::uint64_t>{first, second}));
    EXPECT_EQ(board.RequestCount(), 1u);
    EXPECT_EQ(HistoryEntries(), 3u);

    // The links again, one as an argument: the history says Zkb has them, nothing is sent.
    const TProgramRun again = Post({links.string(), FakeEsi::Link(first)});
    EXPECT_EQ(again.Status, 0) << again.Err << again.Out;
    const std::vector<std::string> plain = SplitLines(again.Out);
    ASSERT_GE(plain.size(), 3u) << again.Out;
    for (size_t i = 0; i < 3; ++i) {
        std::vector<std::string> fields;
        for (size_t from = 0, tab = 0; tab != std::string::npos; from = tab + 1)
            fields.push_back(plain[i].substr(from, (tab = plain[i].find('\t', from)) - from));
        ASSERT_EQ(fields.size(), 4u) << plain[i];
        EXPECT_EQ(fields[1], "Zkb");
        EXPECT_EQ(fields[2], "had-it");
    }
    EXPECT_EQ(zkb.Posted().size(), 2u);
    EXPECT_EQ(HistoryEntries(), 3u);
}

TEST_F(PostCommand, TheStandardInputTakesAMailOrLinks) {
    std::string mail = FixtureMail("kill.txt");
    mail.replace(mail.find("Kessa Marlowe"), 13, "Stdin Pilot");
    const TProgramRun run = Post({"-"}, mail);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find("stdin pilot"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("\tBoard\tposted\t"), std::string::npos) << run.Out;
    ASSERT_EQ(board.RequestCount(), 1u);
    EXPECT_NE(board.Requests()[0].Field("mail").value_or("").find("Stdin Pilot"),
              std::string::npos);

    const std::uint64_t kill = esi.AddKillWithAttackers(2);
    const TProgramRun links =
        Post({"--board", "zkb", "-"},
             "[ 2026.11.03 19:42:17 ] Someone > look: " + Address(kill) + " and more\n");
    EXPECT_EQ(links.Status, 0) << links.Err;
    EXPECT_EQ(zkb.Posted(), std::vector<std::uint64_t>{kill});
    EXPECT_EQ(HistoryEntries(), 2u);
}

// The statuses that are not 0: a refusal, ESI down, a title that names no board (nothing
// posted at all), the folder held by a running program.
TEST_F(PostCommand, ExitStatusesTellWhatWentWrong) {
    const fs::path mail = MailFile("mail.txt", "Refused Pilot");
    board.SetMode(FakeKillboard::Mode::BadPassword);
    TProgramRun run = Post({"--board", "Board", mail.string()});
    EXPECT_EQ(run.Status, 1) << run.Err << run.Out;
    EXPECT_NE(run.Out.find("\tBoard\trefused\t"), std::string::npos) << run.Out;

    run = Post({"--board", "Board", "--board", "Nowhere", mail.string()});
    EXPECT_EQ(run.Status, 2) << run.Err;
    EXPECT_NE(run.Err.find("no killboard is titled \"Nowhere\""), std::string::npos) << run.Err;
    EXPECT_EQ(board.RequestCount(), 1u) << "an unknown title posts nothing";

    // ESI answers nothing: no link can be looked up, so nothing is done.
    {
        TSettingProvider settings(fx.Folder().Path(), nullptr);
        settings.Esi = "http://127.0.0.1:1";
        settings.Save();
    }
    run = Post({"--json", FakeEsi::Link(esi.AddKillWithAttackers(1))});
    EXPECT_EQ(run.Status, 3) << run.Err << run.Out;
    const auto lines = JsonLines(run.Out);
    ASSERT_EQ(lines.size(), 1u) << run.Out;
    EXPECT_EQ(lines[0].at("outcome"), "failed");
    EXPECT_EQ(lines[0].at("board"), "");

    {
        TFolderLock held(fx.Folder().Path());
        ASSERT_EQ(held.State(), TFolderLock::lsHeld);
        run = Post({mail.string()});
        EXPECT_EQ(run.Status, 4) << run.Err;
        EXPECT_NE(run.Err.find("did not take the job"), std::string::npos) << run.Err;
        EXPECT_EQ(run.Out, "");
        run = RunFetch();
        EXPECT_EQ(run.Status, 4) << run.Err;
        EXPECT_NE(run.Err.find("did not take the job"), std::string::npos) << run.Err;
    }

    // Settings without a signed-in character, and then without a board.
    run = RunFetch();
    EXPECT_EQ(run.Status, 3) << run.Err;
    EXPECT_NE(run.Err.find("no character is signed in"), std::string::npos) << run.Err;
    {
        TSettingProvider settings(fx.Folder().Path(), nullptr);
        settings.KBList.Clear();
        settings.Save();
    }
    run = Post({mail.string()});
    EXPECT_EQ(run.Status, 3) << run.Err;
    EXPECT_NE(run.Err.find("no killboards are set up"), std::string::npos) << run.Err;
    EXPECT_EQ(board.RequestCount(), 1u);
}

// With a window on the folder (its lock held, its channel open), the command hands its job
// over: the window posts it as a batch, once per board, in its log, and the command prints
// what the window tells; the same again posts nothing. A window with a dialog open does not
// take it.
TEST_F(PostCommand, AWindowOnTheFolderTakesTheJobAndTellsTheOutcome) {
    const std::uint64_t first = esi.AddKillWithAttackers(2), second = esi.AddKillWithAttackers(3);
    const fs::path links =
        fx.Folder().Write("links.txt", FakeEsi::Link(first) + "\n" + FakeEsi::Link(second) + "\n");
    const fs::path mail = MailFile("mail.txt", "Handed Pilot");
    fx.Start();
    TProgramInstance instance(fx.Folder().Path());
    ASSERT_TRUE(instance.Claim());
    instance.Serve(fx.Window());

    TProgramRun run = Post({"--json", links.string(), mail.string()}, {}, true);
    EXPECT_EQ(run.Status, 0) << run.Err << run.Out;
    const auto lines = JsonLines(run.Out);
    ASSERT_EQ(lines.size(), 3u) << run.Out;
    EXPECT_EQ(lines[0].at("board"), "Board");
    EXPECT_NE(lines[0].at("kill").find("handed pilot"), std::string::npos) << lines[0].at("kill");
    for (const auto& line : lines)
        EXPECT_EQ(line.at("outcome"), "posted") << line.at("reason");
    EXPECT_EQ(board.RequestCount(), 1u);
    EXPECT_EQ(zkb.Posted(), (std::vector<std::uint64_t>{first, second}));
    EXPECT_EQ(HistoryEntries(), 3u);
    const std::vector<std::string> log = fx.LogTexts();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.find("vorkal post hands over 3 kill mails and links") != std::string::npos;
    })) << "the window's log does not show the job";
    EXPECT_EQ(fx.Window().History().Count(), 3);

    run = Post({"--board", "zkb", links.string()}, {}, true);
    EXPECT_EQ(run.Status, 0) << run.Err << run.Out;
    EXPECT_EQ(std::count(run.Out.begin(), run.Out.end(), '\n'), 2) << run.Out;
    EXPECT_EQ(run.Out.find("posted"), std::string::npos) << run.Out;
    EXPECT_EQ(zkb.Posted().size(), 2u);
    EXPECT_EQ(HistoryEntries(), 3u);

    run = Post({"--board", "Nowhere", links.string()}, {}, true);
    EXPECT_EQ(run.Status, 2) << run.Err;
    EXPECT_NE(run.Err.find("no killboard is titled \"Nowhere\""), std::string::npos) << run.Err;

    QDialog dialog(&fx.Window());
    dialog.setModal(true);
    dialog.show();
    run = Post({mail.string()}, {}, true);
    EXPECT_EQ(run.Status, 4) << run.Err;
    EXPECT_NE(run.Err.find("a dialog of it is open"), std::string::npos) << run.Err;
    EXPECT_EQ(board.RequestCount(), 1u);
}

// A signed-in character's new kills fetched and posted through the real program, its token
// sealed in settings.xml as the window keeps it; the next fetch finds nothing new. No token is
// printed, nor left anywhere but sealed.
TEST_F(PostCommand, FetchPostsTheNewKillsOfTheSignedInCharacters) {
    esi.TrustSso(sso);
    const std::uint64_t one = esi.AddKillWithAttackers(2), two = esi.AddKillWithAttackers(3);
    esi.SetCharacterKills(FakeSso::kCharacterId, {two, one});
    SignIn();
    TProgramRun run = Run({"fetch", "--json", "--character", "victim pilot"}, {});
    EXPECT_EQ(run.Status, 0) << run.Err << run.Out;
    const auto lines = JsonLines(run.Out);
    ASSERT_EQ(lines.size(), 2u) << run.Out;
    for (const auto& line : lines) {
        EXPECT_EQ(line.at("board"), "Zkb");
        EXPECT_EQ(line.at("outcome"), "posted") << line.at("reason");
    }
    EXPECT_EQ(zkb.Posted().size(), 2u);
    EXPECT_EQ(HistoryEntries(), 2u);

    run = Run({"fetch"}, {});
    EXPECT_EQ(run.Status, 0) << run.Err << run.Out;
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(zkb.Posted().size(), 2u);

    run = Run({"fetch", "--character", "Nobody"}, {});
    EXPECT_EQ(run.Status, 2) << run.Err;
    const std::string settings = ReadWholeFile(fx.Folder() / "settings.xml").value_or("");
    EXPECT_EQ(sso.WhereSecretsAre({{"settings.xml", settings}}), std::vector<std::string>{});
}

// With a window on the folder, `vorkal fetch` hands the fetch over: the window fetches as its
// Fetch kills now does, posts the new kills once per board, in its log, and the command prints
// what became of them; a second fetch at once is within ESI's Expires and posts nothing. While
// the window fetches by itself, it takes no fetch.
TEST_F(PostCommand, AWindowOnTheFolderFetchesForTheCommand) {
    esi.TrustSso(sso);
    // The window's own first fetch finds nothing and may be asked again at once.
    esi.SetFeedCacheTime(std::chrono::seconds(0));
    SignIn();
    fx.Start();
    TProgramInstance instance(fx.Folder().Path());
    ASSERT_TRUE(instance.Claim());
    instance.Serve(fx.Window());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !esi.FeedRequests().empty() && !fx.Window().Feed().Fetching(); }, 10000));

    const std::uint64_t one = esi.AddKillWithAttackers(2), two = esi.AddKillWithAttackers(3);
    esi.SetCharacterKills(FakeSso::kCharacterId, {two, one});
    esi.SetFeedCacheTime(std::chrono::seconds(300));
    TProgramRun run = Run({"fetch", "--json", "--character", "victim pilot"}, {}, true);
    EXPECT_EQ(run.Status, 0) << run.Err << run.Out;
    auto lines = JsonLines(run.Out);
    ASSERT_EQ(lines.size(), 2u) << run.Out;
    for (const auto& line : lines) {
        EXPECT_EQ(line.at("board"), "Zkb");
        EXPECT_EQ(line.at("outcome"), "posted") << line.at("reason");
    }
    EXPECT_EQ(zkb.Posted(), (std::vector<std::uint64_t>{one, two}));
    EXPECT_EQ(HistoryEntries(), 2u);
    EXPECT_EQ(fx.Window().History().Count(), 2);
    const std::vector<std::string> log = fx.LogTexts();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.find("vorkal fetch asks for the new kills of Victim Pilot") !=
               std::string::npos;
    })) << "the window's log does not show the job";

    run = Run({"fetch", "--json"}, {}, true);
    EXPECT_EQ(run.Status, 0) << run.Err << run.Out;
    lines = JsonLines(run.Out);
    ASSERT_EQ(lines.size(), 1u) << run.Out;
    EXPECT_EQ(lines[0].at("character"), FakeSso::kCharacterName);
    EXPECT_EQ(lines[0].at("outcome"), "not-due");
    EXPECT_NE(lines[0].at("reason").find("not due until "), std::string::npos);
    EXPECT_EQ(zkb.Posted().size(), 2u);
    EXPECT_EQ(HistoryEntries(), 2u);

    run = Run({"fetch", "--character", "Nobody"}, {}, true);
    EXPECT_EQ(run.Status, 2) << run.Err;
    EXPECT_NE(run.Err.find("no signed-in character is named \"Nobody\""), std::string::npos)
        << run.Err;

    // A fetch of the window's own is under way from the moment it begins.
    fx.Window().Feed().FetchNow();
    ASSERT_TRUE(fx.Window().Feed().Fetching());
    bool answered = false;
    EXPECT_EQ(fx.Window().TakeJob(FetchJobToJson({}), [&](const std::string&) { answered = true; }),
              std::optional<std::string>("fetching"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fx.Window().Feed().Fetching(); }, 10000));
    EXPECT_FALSE(answered);
    EXPECT_EQ(zkb.Posted().size(), 2u);
}

} // namespace
