#pragma once

// A real HTTP proxy for tests: /usr/bin/tinyproxy in the foreground on a free loopback port,
// with Basic authentication, stopped by its process id when the object goes.

#include "support/TempFolder.h"

#include <string>
#include <sys/types.h>

namespace vrk::test {

class Tinyproxy {
public:
    static constexpr const char* Program = "/usr/bin/tinyproxy";
    static bool Available();

    // Throws std::runtime_error when the proxy does not come up.
    Tinyproxy(const std::string& user, const std::string& password);
    ~Tinyproxy();
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    int Port() const { return port_; }
    // "127.0.0.1:port"
    std::string Authority() const;
    // What the proxy wrote so far, for failure messages.
    std::string Log() const;

private:
    bool TryStart(int port, const std::string& user, const std::string& password);
    void Stop();

    TempFolder folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A loopback port that nothing listened on a moment ago.
int FreeLoopbackPort();

} // namespace vrk::test
