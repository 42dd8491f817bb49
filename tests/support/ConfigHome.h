#pragma once

// Points XDG_CONFIG_HOME at a fresh folder for one test, so that the password key of the
// test never touches the real configuration folder, and puts the old value back after.

#include "support/TempFolder.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace vrk::test {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

class ScopedConfigHome {
public:
    ScopedConfigHome() : env_("XDG_CONFIG_HOME", folder_.Path().c_str()) {}
    const std::filesystem::path& Path() const { return folder_.Path(); }

private:
    TempFolder folder_;
    ScopedEnv env_;
};

} // namespace vrk::test
