#pragma once

// A real HTTP proxy for tests: /usr/bin/tinyproxy in the foreground on a free loopback port,
// with Basic authentication, stopped by its process id when the object goes. Beside it the
// small pieces it is made of, for other helper servers of the tests.

#include "support/TempFolder.h"

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vrk::test {

// A loopback port that nothing listened on a moment ago.
int FreeLoopbackPort();
bool CanConnectLoopback(int port);

// A program started by a test, its output in a file; ended by its pid (SIGTERM, then SIGKILL)
// when the object goes.
class ChildProcess {
public:
    ChildProcess() = default;
    // args[0] is the program's path. Throws std::runtime_error when it cannot be started.
    ChildProcess(const std::vector<std::string>& args, const std::filesystem::path& output);
    ~ChildProcess() { Stop(); }
    ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    ChildProcess& operator=(ChildProcess&& other) noexcept;

    bool Running();
    void Stop();
    // Waits for the program's own end; its exit status, -1 when it did not exit normally.
    int Wait();

private:
    pid_t pid_ = -1;
};

// Waits until something accepts connections on the port while the child still runs.
bool WaitListening(ChildProcess& child, int port);

class Tinyproxy {
public:
    static constexpr const char* Program = "/usr/bin/tinyproxy";
    static bool Available();

    // Throws std::runtime_error when the proxy does not come up.
    Tinyproxy(const std::string& user, const std::string& password);
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    int Port() const { return port_; }
    // "127.0.0.1:port"
    std::string Authority() const;
    // What the proxy wrote so far, for failure messages.
    std::string Log() const;

private:
    TempFolder folder_;
    ChildProcess process_;
    int port_ = 0;
};

} // namespace vrk::test
