// A second start on a program folder that is in use: it opens no window and writes nothing,
// it brings the running window to the front if the player wishes, and the folder is free again
// once the running program has gone, however it went.

#include "GuiSupport.h"

#include "app/vrkProgramInstance.h"
#include "common/Files.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkInstanceChannel.h"

#include <QMainWindow>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace vrk;
using namespace vrk::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSettings =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
    "<document mailcnt=\"2\" corp=\"Blackwater\" history=\"True\">\n"
    "  <kb_setting kbtitle=\"Alpha\" tpl=\"Test board\" env=\"board=http://127.0.0.1:9\"/>\n"
    "</document>\n";

std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().filename() != "Vorkal")
            files[fs::relative(e.path(), folder).string()] = ReadWholeFile(e.path()).value_or("?");
    return files;
}

// The real program, started from a copy in a program folder of its own, and killed at the end.
class RunningProgram {
public:
    explicit RunningProgram(const fs::path& folder) {
        const fs::path exe = folder / "Vorkal";
        fs::copy_file(VRK_PROGRAM, exe);
        const std::string path = exe.string();
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ), 0);
    }
    ~RunningProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t Pid() const { return pid_; }
    // The soft limit of its core dumps, as the kernel tells it.
    std::string CoreLimit() const {
        std::ifstream limits("/proc/" + std::to_string(pid_) + "/limits");
        for (std::string line; std::getline(limits, line);)
            if (line.starts_with("Max core file size")) {
                std::istringstream fields(line.substr(18));
                std::string soft;
                fields >> soft;
                return soft;
            }
        return {};
    }

private:
    pid_t pid_ = -1;
};

// Waits until the program has its window up and answers later starts.
bool Answers(const fs::path& folder) {
    const TInstanceChannel channel(folder);
    return QTest::qWaitFor([&] { return channel.AskToShow(200); }, 120000);
}

TEST(SecondStart, OnAFolderInUseWritesNothingAndCanShowTheRunningWindow) {
    ScopedConfigHome home;
    TempFolder folder;
    // Language/ beside the executable makes the folder a portable program folder.
    fs::copy(fs::path(VRK_SOURCE_DIR) / "data" / "Language", folder / "Language");
    folder.Write("Templates/test.tpl", TestTemplate());
    folder.Write("settings.xml", kSettings);
    folder.Write("PostData/1.mail", "first mail\r\n");
    folder.Write("PostData/1.dat", "2\r\nfirst\r\nkill\r\nAlpha\r\n\r\n");
    folder.Write("PostData/2.mail", "second mail\r\n");
    folder.Write("PostData/2.dat", "2\r\nsecond\r\nloose\r\n\r\n");

    RunningProgram first(folder.Path());
    ASSERT_TRUE(Answers(folder.Path()));
    EXPECT_EQ(first.CoreLimit(), "0") << "no core dump holds its passwords";
    const auto before = Contents(folder.Path());

    for (const bool show : {true, false}) {
        SCOPED_TRACE(show);
        TDialogs::ClearAsked();
        TDialogs::SetNextAnswer(show);
        TProgramInstance second(folder.Path());
        EXPECT_FALSE(second.Claim());
        ASSERT_EQ(TDialogs::Asked().size(), 1) << "the running program answered";
        EXPECT_EQ(TDialogs::Asked()[0].Kind, TDialogs::dkQuestion);
        EXPECT_TRUE(TDialogs::Asked()[0].Text.contains("already running"));
    }
    EXPECT_EQ(Contents(folder.Path()), before) << "every pair whole, no edit lost";

    // Killed, the program leaves the folder to the next start.
    ::kill(first.Pid(), SIGKILL);
    ::waitpid(first.Pid(), nullptr, 0);
    TProgramInstance next(folder.Path());
    TDialogs::ClearAsked();
    EXPECT_TRUE(next.Claim());
    EXPECT_TRUE(TDialogs::Asked().isEmpty());
}

// A later start that asks brings the window out of its minimised state, also when it asks
// while the program is still starting.
TEST(SecondStart, BringsTheRunningWindowToTheFront) {
    TempFolder folder;
    TProgramInstance running(folder.Path());
    ASSERT_TRUE(running.Claim());
    QMainWindow window;
    window.showMinimized();

    std::atomic<bool> answered{false};
    std::jthread asking([&] { answered = TInstanceChannel(folder.Path()).AskToShow(60000); });
    QTest::qWait(50); // the request waits until the program has its window
    running.Serve(&window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isMinimized(); }, 60000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered.load(); }, 60000));
}

// Without a runtime folder the socket goes into a folder of the user's own in the temporary
// folder; one that others may enter, or that leads elsewhere, is not taken.
TEST(InstanceChannel, TakesAPrivateTemporaryFolderOnlyWhenItIsTheUsersAlone) {
    const ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    const std::string own = "vorkal-" + std::to_string(::geteuid());
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
        {"none yet", [](const fs::path&) {}},
        {"open to others",
         [](const fs::path& dir) {
             fs::create_directory(dir);
             fs::permissions(dir, fs::perms::all);
         }},
        {"a link to a private folder",
         [](const fs::path& dir) {
             fs::create_directory(dir.string() + "-elsewhere");
             fs::permissions(dir.string() + "-elsewhere", fs::perms::owner_all);
             fs::create_directory_symlink(dir.string() + "-elsewhere", dir);
         }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        TempFolder temp;
        const ScopedEnv tmp("TMPDIR", temp.Path().c_str());
        const fs::path dir = temp / own;
        cases[i].second(dir);
        const std::optional<QString> folder = TInstanceChannel::PrivateFolder();
        if (i == 0) {
            ASSERT_TRUE(folder.has_value());
            EXPECT_EQ(folder->toStdString(), dir.string());
            EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
        } else {
            EXPECT_FALSE(folder.has_value());
        }
        // The channel works either way.
        TInstanceChannel channel(temp.Path());
        EXPECT_TRUE(channel.Listen());
        EXPECT_TRUE(
            TInstanceChannel::ServerName(temp.Path())
                .startsWith(QString::fromStdString(i == 0 ? dir.string() : temp.Path().string())));
    }
}

} // namespace
