// The real program's command line: --help and --version are answered with no display at all
// and before any folder is touched; the window still takes the options of Qt programs.

#include "support/TempFolder.h"

#include "common/Files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vrk;
using namespace vrk::test;
namespace fs = std::filesystem;

namespace {

struct TRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// The program copied into a folder of its own, started with `args` and only the environment
// `env`, and killed if it has not ended within a minute. Alone there it is an installed one,
// whose files would go below `home`; `portable`, the shipped files are beside it.
TRun RunProgram(const fs::path& home, const std::vector<std::string>& args,
                std::vector<std::string> env, bool portable = false) {
    const TempFolder place;
    const fs::path exe = place / "vorkal";
    fs::copy_file(VRK_PROGRAM, exe);
    if (portable)
        fs::copy(fs::path(VRK_SOURCE_DIR) / "data", place.Path(), fs::copy_options::recursive);
    const fs::path out = place / "out", err = place / "err";
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("HOME=" + home.string());
    std::vector<std::string> words = {exe.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o >= 0 && e >= 0 && ::dup2(o, 1) >= 0 && ::dup2(e, 2) >= 0)
            ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int raw = 0;
    TRun run;
    pid_t ended = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (child > 0 && (ended = ::waitpid(child, &raw, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (child > 0 && ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ADD_FAILURE() << "the program did not end within a minute";
    } else if (ended == child && WIFEXITED(raw)) {
        run.Status = WEXITSTATUS(raw);
    }
    run.Out = ReadWholeFile(out).value_or("");
    run.Err = ReadWholeFile(err).value_or("");
    return run;
}

std::string Joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args)
        text += (text.empty() ? "" : " ") + a;
    return text;
}

// No DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM: a window could not start, so an answer
// proves none was made. Nothing is written in the home folder, and a Qt option before the
// question (which the window would take) does not stand in its way.
TEST(CommandLine, HelpAndVersionNeedNoDisplayAndWriteNothing) {
    const std::string version = std::string("Vorkal ") + VRK_PROJECT_VERSION + "\n";
    struct {
        std::vector<std::string> Args;
        bool Help;
    } const cases[] = {
        {{"--version"}, false}, {{"-v"}, false}, {{"-platform", "offscreen", "--version"}, false},
        {{"--help"}, true},     {{"-h"}, true},  {{"-style", "fusion", "-h"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.Args));
        const TempFolder home;
        const TRun run = RunProgram(home.Path(), c.Args, {});
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Err, "");
        if (c.Help) {
            EXPECT_TRUE(run.Out.starts_with("Usage: ")) << run.Out;
            for (const char* option : {"-h, --help", "-v, --version"})
                EXPECT_NE(run.Out.find(option), std::string::npos) << option << " in\n" << run.Out;
        } else {
            EXPECT_EQ(run.Out, version);
        }
        EXPECT_TRUE(fs::is_empty(home.Path())) << "the program wrote in its home folder";
    }
}

// The window gets the arguments the command line does not answer: here the platform, which
// nothing in the environment names.
TEST(CommandLine, TheWindowTakesQtOptions) {
#ifndef VRK_TEST_HOOKS
    GTEST_SKIP() << "the program says when it is shown only when built with -DVRK_TEST_HOOKS=ON";
#endif
    const TempFolder home;
    const TRun run =
        RunProgram(home.Path(), {"-platform", "offscreen"}, {"VRK_QUIT_WHEN_SHOWN=1"}, true);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "shown\n") << run.Err;
}

} // namespace
