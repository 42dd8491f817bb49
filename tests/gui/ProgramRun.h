#pragma once

// The real program run as a command: its arguments, only the environment given, text on its
// standard input; its exit status and both outputs once it ends (killed after a minute).

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vrk::test {

struct TProgramRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// env: "NAME=value", beside PATH and HOME, which are always set. whileRunning: called again
// and again while the program runs (this thread's event loop, for a window it talks to).
TProgramRun RunExecutable(const std::filesystem::path& exe, const std::filesystem::path& home,
                          const std::vector<std::string>& args, std::vector<std::string> env,
                          const std::string& input = {},
                          const std::function<void()>& whileRunning = {});

std::string Joined(const std::vector<std::string>& args);

} // namespace vrk::test
