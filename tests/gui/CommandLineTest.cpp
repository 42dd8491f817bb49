// The real program's command line: --help and --version are answered with no display at all
// and before any folder is touched; the window still takes the options of Qt programs.

#include "ProgramRun.h"
#include "support/TempFolder.h"

#include "common/Files.h"

#include <gtest/gtest.h>

using namespace vrk;
using namespace vrk::test;
namespace fs = std::filesystem;

namespace {

using TRun = TProgramRun;

// The program copied into a folder of its own, started with `args` and only the environment
// `env`. Alone there it is an installed one, whose files would go below `home`; `portable`,
// the shipped files are beside it.
TRun RunProgram(const fs::path& home, const std::vector<std::string>& args,
                std::vector<std::string> env, bool portable = false,
                const std::string& input = {}) {
    const TempFolder place;
    const fs::path exe = place / "vorkal";
    fs::copy_file(VRK_PROGRAM, exe);
    if (portable)
        fs::copy(fs::path(VRK_SOURCE_DIR) / "data", place.Path(), fs::copy_options::recursive);
    return RunExecutable(exe, home, args, std::move(env), input);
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

// The commands' own help, and what an empty home folder makes of them: a wrong command line
// is 2, a folder with no boards or characters is 3; either way nothing is made in the home
// folder and nothing appears on the standard output but the help.
TEST(CommandLine, CommandsAnswerWithTheirStatusBeforeAnyFolderIsMade) {
    const std::string link = "https://esi.evetech.net/latest/killmails/1/"
                             "0123456789abcdef0123456789abcdef01234567/";
    struct {
        std::vector<std::string> Args;
        int Status;
        const char* Said; // on the standard error, or the output for a help
    } const cases[] = {
        {{"post", "--help"}, 0, "Exit status:"},
        {{"fetch", "--help"}, 0, "--character <NAME>"},
        {{"send", link}, 2, "\"send\" is no command"},
        {{"post"}, 2, "nothing to post"},
        {{"post", "--boards", "A", link}, 2, "Unknown option 'boards'"},
        {{"post", "--board"}, 2, "Missing value after '--board'"},
        {{"post", "no-such-file.txt"}, 2, "is neither a kill link nor a file"},
        {{"post", "-", "-"}, 2, "only once"},
        {{"post", "-"}, 2, "no kill mail and no kill link"},
        {{"fetch", "now"}, 2, "fetch takes no inputs"},
        {{"fetch", "--json", "--nope"}, 2, "Unknown option 'nope'"},
        {{"post", link}, 3, "no killboards are set up"},
        {{"post", "--json", "--board", "Zkb", link}, 3, "no killboards are set up"},
        {{"fetch"}, 3, "no character is signed in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.Args));
        const TempFolder home;
        const TRun run = RunProgram(home.Path(), c.Args, {});
        EXPECT_EQ(run.Status, c.Status) << run.Err;
        if (c.Status == 0) {
            EXPECT_NE(run.Out.find(c.Said), std::string::npos) << run.Out;
            EXPECT_EQ(run.Err, "");
        } else {
            EXPECT_EQ(run.Out, "");
            EXPECT_NE(run.Err.find(c.Said), std::string::npos) << run.Err;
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
