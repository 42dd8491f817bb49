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

bool CanConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

} // namespace

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool Tinyproxy::Available() {
    return ::access(Program, X_OK) == 0;
}

Tinyproxy::Tinyproxy(const std::string& user, const std::string& password) {
    // Another program may take the port between the probe and the start: try a few.
    for (int attempt = 0; attempt < 5; ++attempt)
        if (TryStart(FreeLoopbackPort(), user, password))
            return;
    throw std::runtime_error("tinyproxy did not start:\n" + Log());
}

Tinyproxy::~Tinyproxy() {
    Stop();
}

std::string Tinyproxy::Authority() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string Tinyproxy::Log() const {
    return folder_.Read("tinyproxy.log");
}

bool Tinyproxy::TryStart(int port, const std::string& user, const std::string& password) {
    const auto config = folder_.Write("tinyproxy.conf", "Port " + std::to_string(port) +
                                                            "\n"
                                                            "Listen 127.0.0.1\n"
                                                            "Timeout 30\n"
                                                            "MaxClients 64\n"
                                                            "Allow 127.0.0.1\n"
                                                            "LogLevel Info\n"
                                                            "BasicAuth " +
                                                            user + " " + password + "\n");
    const std::string log = (folder_ / "tinyproxy.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string configPath = config.string();
    char* argv[] = {const_cast<char*>(Program), const_cast<char*>("-d"), const_cast<char*>("-c"),
                    configPath.data(), nullptr};
    const int rc = ::posix_spawn(&pid_, Program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (Log().find("Accepting connections") != std::string::npos && CanConnect(port)) {
            port_ = port;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
    return false;
}

void Tinyproxy::Stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

} // namespace vrk::test
