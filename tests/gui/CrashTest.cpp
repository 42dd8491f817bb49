// The real program killed amid a batch, 50 times at random moments: after every restart each
// mail a board had answered has its history pair whole, no pair was written over, and nothing
// a cut write left lies about. The batch is a `vorkal post` of the mail files; the restart that
// checks the folder is told by VRK_QUIT_WHEN_SHOWN, a test hook of a build with
// -DVRK_TEST_HOOKS=ON, when its window is up.

#include "GuiSupport.h"

#include "common/Files.h"
#include "common/Text.h"
#include "settings/vrkSettings.h"
#include "support/ChildEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <random>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vrk;
using namespace vrk::test;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 50;
constexpr int kMailsPerRun = 12;

// The program from its copy in `folder` with these arguments and `extraEnv` ("NAME=value")
// added, its output thrown away.
pid_t Spawn(const fs::path& folder, std::vector<std::string> args, const std::string& extraEnv) {
    args.insert(args.begin(), (folder / "Vorkal").string());
    const std::string& exe = args.front();
    TChildEnvironment env(extraEnv.empty() ? std::vector<std::string>{} : std::vector{extraEnv});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), env.Get()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A pair of PostData as the check found it.
struct TPair {
    std::string Record;
    std::string Mail;
};

class CrashAmidBatch : public ::testing::Test {
protected:
    CrashAmidBatch() {
        fx.Start();
        fx.Window().Settings().Corporation = "Blackwater Prospectors";
        fx.AddBoard("Board", board.Url("/kb"), true);
        fx.Stop();
        const auto copy = fs::copy_options::recursive | fs::copy_options::skip_existing;
        fs::copy(fs::path(VRK_SOURCE_DIR) / "data", fx.Folder().Path(), copy);
        fs::copy_file(VRK_PROGRAM, fx.Folder() / "Vorkal");
    }

    // Mails of their own for a run, as files, and the arguments that post them; each victim's
    // mail text as the history keeps it.
    std::vector<std::string> WriteMails(int run) {
        const std::string kill = FixtureMail("kill.txt");
        std::vector<std::string> post = {"post"};
        for (int i = 0; i < kMailsPerRun; ++i) {
            const std::string victim = "Pilot " + std::to_string(run) + "-" + std::to_string(i);
            std::string mail = kill;
            mail.replace(mail.find("Kessa Marlowe"), 13, victim);
            const fs::path file = fx.Folder().Write(
                "mails/" + std::to_string(run) + "/" + std::to_string(i) + ".txt", mail);
            post.push_back(file.string());
            expected[AsciiLowerCase(victim)] = JoinLines(SplitLines(mail));
        }
        return post;
    }

    // Victims the board was sent since `from`, in order, as the history names them (the
    // parser gives names in lower case).
    std::vector<std::string> Sent(size_t from) const {
        std::vector<std::string> victims;
        const auto requests = board.Requests();
        for (size_t i = from; i < requests.size(); ++i) {
            const std::string mail = requests[i].Field("mail").value_or("");
            const size_t at = mail.find("Victim: ");
            victims.push_back(AsciiLowerCase(mail.substr(at + 8, mail.find('\r', at) - at - 8)));
        }
        return victims;
    }

    // Every pair whole and of a mail the batches sent, no name twice, nothing staged; the
    // pairs by their number.
    std::map<std::string, TPair> CheckPostData(std::map<std::string, std::string>& nameOfPair) {
        std::map<std::string, TPair> pairs;
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(fx.Folder() / "PostData")) {
            const std::string file = e.path().filename().string();
            EXPECT_EQ(file.find(".tmp"), std::string::npos) << "left by a cut write: " << file;
            if (e.path().extension() != ".dat")
                continue;
            const std::string base = e.path().stem().string();
            TPair pair{ReadWholeFile(e.path()).value_or(""),
                       ReadWholeFile(fx.Folder() / "PostData" / (base + ".mail")).value_or("")};
            const std::vector<std::string> lines = SplitLines(pair.Record);
            EXPECT_TRUE(lines.size() == 5 && lines[0] == "2" && lines[2] == "kill" &&
                        lines[3] == "Board" && lines[4].empty() &&
                        pair.Record.ends_with("\r\n\r\n"))
                << base << ".dat: " << pair.Record;
            const std::string victim =
                lines.size() > 1 ? lines[1].substr(0, lines[1].find(" (")) : "";
            EXPECT_TRUE(expected.count(victim)) << base << ".dat names " << victim;
            EXPECT_EQ(pair.Mail, expected[victim]) << base << ".mail is not " << victim << "'s";
            EXPECT_TRUE(names.insert(victim).second) << victim << " has two pairs";
            nameOfPair[base] = victim;
            pairs[base] = pair;
        }
        return pairs;
    }

    FakeKillboard board;
    MainWindowFixture fx;
    std::map<std::string, std::string> expected; // victim in lower case -> mail text
};

TEST_F(CrashAmidBatch, EveryAnsweredMailKeepsItsPairWholeAndNoPairIsWrittenOver) {
#ifndef VRK_TEST_HOOKS
    GTEST_SKIP() << "the restart says when its window is up only when built with "
                    "-DVRK_TEST_HOOKS=ON";
#endif
    std::mt19937 random(15);
    std::map<std::string, TPair> before; // every pair seen so far, by number
    for (int run = 0; run < kRuns; ++run) {
        const std::vector<std::string> post = WriteMails(run);
        const size_t from = board.RequestCount();
        const size_t killAt = from + std::uniform_int_distribution<size_t>(1, kMailsPerRun)(random);
        const auto after =
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random));

        const pid_t batch = Spawn(fx.Folder().Path(), post, {});
        board.WaitForRequests(killAt);
        std::this_thread::sleep_for(after);
        ::kill(batch, SIGKILL);
        ::waitpid(batch, nullptr, 0);

        // A start puts right what the kill cut; then the folder is checked.
        const pid_t restart = Spawn(fx.Folder().Path(), {}, "VRK_QUIT_WHEN_SHOWN=1");
        int status = 0;
        ::waitpid(restart, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run;

        std::map<std::string, std::string> nameOfPair;
        const std::map<std::string, TPair> now = CheckPostData(nameOfPair);
        for (const auto& [number, pair] : before) {
            ASSERT_TRUE(now.count(number)) << "run " << run << ": pair " << number << " is gone";
            EXPECT_EQ(now.at(number).Record, pair.Record) << "run " << run << ": " << number;
            EXPECT_EQ(now.at(number).Mail, pair.Mail) << "run " << run << ": " << number;
        }
        // The mail in flight when the kill came may be missing; every one before it is kept.
        std::set<std::string> kept;
        for (const auto& [number, victim] : nameOfPair)
            kept.insert(victim);
        const std::vector<std::string> sent = Sent(from);
        for (size_t i = 0; i + 1 < sent.size(); ++i)
            EXPECT_TRUE(kept.count(sent[i])) << "run " << run << ": " << sent[i] << " was answered";
        before = now;
        if (HasFailure())
            break;
    }
    EXPECT_GE(before.size(), static_cast<size_t>(kRuns));
}

} // namespace
