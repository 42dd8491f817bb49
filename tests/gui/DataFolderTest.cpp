// The data folder as the real program meets it at start: a folder whose lock cannot be taken
// is refused, with what to remove; a read-only one runs, and says once why nothing is kept.

#include "GuiSupport.h"

#include "app/start/vrkProgramInstance.h"
#include "common/Files.h"
#include "platform/qt/vrkDialogs.h"
#include "support/ChildEnvironment.h"
#include "support/ReadOnlyFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vrk;
using namespace vrk::test;
namespace fs = std::filesystem;

namespace {

// A program folder with the program's own copy and what it ships.
void MakeProgramFolder(const fs::path& folder) {
    const auto copy = fs::copy_options::recursive | fs::copy_options::skip_existing;
    fs::copy(fs::path(VRK_SOURCE_DIR) / "data", folder, copy);
    fs::copy_file(VRK_PROGRAM, folder / "Vorkal");
}

struct StartCheck {
    int Status = -1;
    std::string Out; // the start check's report
    std::string Err;
};

// Starts the program of `folder` once with the start check, the folder read-only if asked.
// nullopt when a read-only folder cannot be made here.
std::optional<StartCheck> RunStartCheck(const fs::path& folder, bool readOnly) {
    const TempFolder output;
    const fs::path out = output / "out", err = output / "err";
    const std::string exe = (folder / "Vorkal").string();
    TChildEnvironment env({"VRK_START_CHECK=1", "QT_QPA_PLATFORM=offscreen"});
    const auto start = [&]() -> int {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
            return 126;
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        ::execve(exe.c_str(), argv, env.Get());
        return 127;
    };
    std::optional<int> status;
    if (readOnly) {
        status = RunWithReadOnlyFolder(folder, start);
    } else {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(start());
        int raw = 0;
        if (child > 0 && ::waitpid(child, &raw, 0) == child && WIFEXITED(raw))
            status = WEXITSTATUS(raw);
        else
            status = -1;
    }
    if (!status)
        return std::nullopt;
    return StartCheck{*status, ReadWholeFile(out).value_or(""), ReadWholeFile(err).value_or("")};
}

// Whatever keeps the lock file from being taken in a folder that takes writes, no window
// opens on it: the player reads why and what to remove, and nothing in the folder is written.
TEST(DataFolder, ALockThatCannotBeTakenRefusesTheStart) {
    TempFolder folder;
    MakeProgramFolder(folder.Path());
    fs::create_directories(folder / kLockFileName);
    const std::string lockFile = (folder / kLockFileName).string();

    TDialogs::ClearAsked();
    TProgramInstance instance(folder.Path());
    EXPECT_FALSE(instance.Claim());
    EXPECT_TRUE(instance.Blocked());
    ASSERT_EQ(TDialogs::Asked().size(), 1);
    EXPECT_EQ(TDialogs::Asked()[0].Kind, TDialogs::dkError);
    const std::string text = TDialogs::Asked()[0].Text.toStdString();
    const std::vector<std::string> parts = {
        "cannot lock its folder \"" + folder.Path().string() + "\"", "does not start",
        "A folder stands where Vorkal keeps its lock file, \"" + lockFile + "\"", "Remove it"};
    for (const std::string& part : parts)
        EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;

        // The program itself: no window, a failed start, the reason on its error output.
#ifndef VRK_TEST_HOOKS
    GTEST_SKIP() << "the program's start check is in a build with -DVRK_TEST_HOOKS=ON only";
#endif
    const auto run = RunStartCheck(folder.Path(), false);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->Status, 1) << run->Out << run->Err;
    EXPECT_EQ(run->Out.find("window: shown"), std::string::npos) << run->Out;
    EXPECT_NE(run->Err.find("A folder stands where Vorkal keeps its lock file"), std::string::npos)
        << run->Err;
    EXPECT_FALSE(fs::exists(folder / "settings.xml"));
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A read-only program folder (a copy on a CD, a read-only mount): the program runs, and says
// once, at start and in the log, that it keeps nothing and why; no message blames a missing
// file.
TEST(DataFolder, AReadOnlyFolderIsNamedOnceAtStartAndInTheLog) {
#ifndef VRK_TEST_HOOKS
    GTEST_SKIP() << "the program's start check is in a build with -DVRK_TEST_HOOKS=ON only";
#endif
    TempFolder folder;
    MakeProgramFolder(folder.Path());
    const auto run = RunStartCheck(folder.Path(), true);
    if (!run)
        GTEST_SKIP() << "no read-only folder can be made here (root without mount namespaces)";
    const std::string& report = run->Out;
    EXPECT_NE(report.find("window: shown"), std::string::npos) << report << run->Err;
    const std::string told = "The folder \"" + folder.Path().string() + "\" cannot be written: ";
    EXPECT_EQ(Count(report, "message: Vorkal: " + told), 1u) << report;
    EXPECT_EQ(Count(report, "message: "), 1u) << "one message at start\n" << report;
    EXPECT_TRUE(report.find(told + "Read-only file system") != std::string::npos ||
                report.find(told + "Permission denied") != std::string::npos)
        << report;
    EXPECT_EQ(report.find("No such file"), std::string::npos) << report;
    // The log line holds the same text after its time stamp.
    size_t logged = 0;
    for (size_t at = report.find("log: "); at != std::string::npos;
         at = report.find("log: ", at + 1))
        logged += report.compare(report.find("> ", at) + 2, told.size(), told) == 0;
    EXPECT_EQ(logged, 1u) << report;
    EXPECT_FALSE(fs::exists(folder / "settings.xml"));
}

} // namespace
