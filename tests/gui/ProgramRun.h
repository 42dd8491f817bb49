#pragma once

// The real program run as a command: its arguments, only the environment given, text on its
// standard input; its exit status and both outputs once it ends (killed after a minute).

#include <filesystem>
#include <string>
#include <vector>

namespace vrk::test {

struct TProgramRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// env: "NAME=value", beside PATH and HOME, which are always set.
TProgramRun RunExecutable(const std::filesystem::path& exe, const std::filesystem::path& home,
                          const std::vector<std::string>& args, std::vector<std::string> env,
                          const std::string& input = {});

std::string Joined(const std::vector<std::string>& args);

} // namespace vrk::test
