/*
 * Runs helper servers as child processes on loopback ports, above all a proxy with a generated
 * configuration. The Tinyproxy constructor picks a free port, writes the configuration, starts the
 * program and waits until it accepts connections, trying again on another port if that fails.
 * ChildProcess owns one pid, and -1 means there is no child left to signal or wait for. The
 * proxy's folder is declared before its process, so the process is stopped before the folder is
 * removed.
 */
#include "support/Tinyproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vrk::test {
namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

} // namespace

// Binding to port 0 lets the system choose, and getsockname then writes the chosen port into addr.
// The socket is closed before returning, so the port is free but not reserved.
int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof addr;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    ::close(fd);
    if (!ok)
        throw std::runtime_error("no free loopback port");
    return ntohs(addr.sin_port);
}

bool CanConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in addr = Loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

ChildProcess::ChildProcess(const std::vector<std::string>& args,
                           const std::filesystem::path& output) {
    // argv borrows the strings in args, which must stay unchanged until posix_spawn returns.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string out = output.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending keeps the output of earlier attempts when the same file is used again.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The actions run in order, so descriptor 1 is already the output file when stderr is made a
    // copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + args[0]);
    }
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    // The child held so far is stopped first, as overwriting its pid would leave it running with
    // no owner. The source gives up its pid, so its destructor does not end the moved child.
    if (this != &other) {
        Stop();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

// Also collects a child that has ended. Its pid may then be reused by the system, so it is
// forgotten at once, and the exit status is lost: a later Wait returns -1.
bool ChildProcess::Running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

// Blocks with no time limit. A program that exits with 3 gives 3; one ended by a signal gives -1.
int ChildProcess::Wait() {
    if (pid_ <= 0)
        return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Allows five seconds after SIGTERM, looking every 10 ms, then uses SIGKILL. The last Wait
// collects the child so that no zombie remains.
void ChildProcess::Stop() {
    if (!Running())
        return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!Running())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    Wait();
}

bool WaitListening(ChildProcess& child, int port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // A child that died early ends the wait now instead of after ten seconds.
        if (!child.Running())
            return false;
        if (CanConnectLoopback(port))
            return child.Running(); // not another program's port, taken since the probe
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool Tinyproxy::Available() {
    return ::access(Program, X_OK) == 0;
}

Tinyproxy::Tinyproxy(const std::string& user, const std::string& password) {
    // Another program may take the port between the probe and the start: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = FreeLoopbackPort();
        // Write truncates, so each attempt replaces the configuration. user and password are
        // inserted as they are and must not contain spaces or line breaks.
        const auto config = folder_.Write("tinyproxy.conf", "Port " + std::to_string(port) +
                                                                "\n"
                                                                "Listen 127.0.0.1\n"
                                                                "Timeout 30\n"
                                                                "MaxClients 64\n"
                                                                "Allow 127.0.0.1\n"
                                                                "LogLevel Info\n"
                                                                "BasicAuth " +
                                                                user + " " + password + "\n");
        // With -d the proxy stays in the foreground; otherwise it would detach and the pid held
        // here would not be the proxy's.
        process_ = ChildProcess({Program, "-d", "-c", config.string()}, folder_ / "tinyproxy.log");
        if (WaitListening(process_, port)) {
            port_ = port;
            return;
        }
        process_.Stop();
    }
    // The log is read into the message now, because the folder is deleted as the exception leaves
    // the constructor.
    throw std::runtime_error("tinyproxy did not start:\n" + Log());
}

std::string Tinyproxy::Authority() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string Tinyproxy::Log() const {
    return folder_.Read("tinyproxy.log");
}

} // namespace vrk::test
