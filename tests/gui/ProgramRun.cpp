/*
 * Starts a child process with its standard input taken from a file and both outputs sent to files,
 * all in a temporary folder local to the call. Files rather than pipes mean the child cannot stall
 * on a full pipe while nobody reads. The parent polls for the end without blocking, so the
 * caller's callback gets its turns, and reads the outputs when the polling is over.
 */
#include "ProgramRun.h"

#include "support/TempFolder.h"

#include "common/Files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vrk::test {

TProgramRun RunExecutable(const fs::path& exe, const fs::path& home,
                          const std::vector<std::string>& args, std::vector<std::string> env,
                          const std::string& input, const std::function<void()>& whileRunning) {
    const TempFolder place;
    const fs::path in = place / "in", out = place / "out", err = place / "err";
    std::ofstream(in, std::ios::binary) << input;
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("HOME=" + home.string());
    std::vector<std::string> words = {exe.string()};
    words.insert(words.end(), args.begin(), args.end());
    // These hold pointers into the strings of words and env, so neither vector may change from
    // here until the spawn.
    std::vector<char*> argv, envp;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Spawned, not forked: the test's servers run on threads of their own.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The pid is not to be relied on after a failed spawn; -1 makes the waiting and the killing
    // below skip.
    pid_t child = -1;
    if (::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        child = -1;
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_GT(child, 0) << "the program did not start";
    int raw = 0;
    TProgramRun run;
    pid_t ended = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (child > 0 && (ended = ::waitpid(child, &raw, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < until) {
        if (whileRunning)
            whileRunning();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The second waitpid blocks until the killed child is reaped, so no zombie is left; Status
    // stays -1.
    if (child > 0 && ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ADD_FAILURE() << "the program did not end within a minute";
    } else if (ended == child && WIFEXITED(raw)) {
        // A child that a signal ended has no exit status and also leaves -1.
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

} // namespace vrk::test
