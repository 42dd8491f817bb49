#pragma once

// This process's environment with some variables ("NAME=value") put before it, in the form
// posix_spawn takes: a program started with it sees those values first.

#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace vrk::test {

class TChildEnvironment {
public:
    explicit TChildEnvironment(std::vector<std::string> extra) : strings_(std::move(extra)) {
        for (char** e = environ; *e; ++e)
            strings_.emplace_back(*e);
        for (std::string& s : strings_)
            pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    TChildEnvironment(const TChildEnvironment&) = delete;
    TChildEnvironment& operator=(const TChildEnvironment&) = delete;

    char** Get() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

} // namespace vrk::test
