// A second start on a program folder that is in use: it opens no window and writes nothing,
// it brings the running window to the front if the player wishes, and the folder is free again
// once the running program has gone, however it went.

#include "GuiSupport.h"

#include "app/start/vrkProgramInstance.h"
#include "common/Files.h"
#include "common/ScopeExit.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkInstanceChannel.h"

#include <QMainWindow>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <grp.h>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace vrk;
using namespace vrk::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSettings =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
    "<document mailcnt=\"2\" corp=\"Blackwater\" history=\"True\">\n"
    "  <kb_setting kbtitle=\"Alpha\" tpl=\"Test board\" env=\"board=http://127.0.0.1:9\"/>\n"
    "</document>\n";

std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().filename() != "Vorkal")
            files[fs::relative(e.path(), folder).string()] = ReadWholeFile(e.path()).value_or("?");
    return files;
}

// The real program, started from a copy in a program folder of its own, and killed at the end.
// With arguments it runs that command, its standard input a pipe left open until the end.
class RunningProgram {
public:
    explicit RunningProgram(const fs::path& folder, std::vector<std::string> args = {}) {
        const fs::path exe = folder / "Vorkal";
        fs::copy_file(VRK_PROGRAM, exe);
        args.insert(args.begin(), exe.string());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        if (args.size() > 1 && ::pipe(input_) == 0) {
            ::posix_spawn_file_actions_adddup2(&actions, input_[0], STDIN_FILENO);
            ::posix_spawn_file_actions_addclose(&actions, input_[1]);
        }
        EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    ~RunningProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (const int fd : input_)
            if (fd >= 0)
                ::close(fd);
    }
    pid_t Pid() const { return pid_; }
    // The soft limit of its core dumps, as the kernel tells it.
    std::string CoreLimit() const {
        std::ifstream limits("/proc/" + std::to_string(pid_) + "/limits");
        for (std::string line; std::getline(limits, line);)
            if (line.starts_with("Max core file size")) {
                std::istringstream fields(line.substr(18));
                std::string soft;
                fields >> soft;
                return soft;
            }
        return {};
    }

private:
    pid_t pid_ = -1;
    int input_[2] = {-1, -1};
};

// Core dumps allowed to the programs a test starts, as a desktop may allow them, so that the
// program's own limit shows; the limit as it was again at the end.
class CoreDumpsAllowed {
public:
    CoreDumpsAllowed() {
        ::getrlimit(RLIMIT_CORE, &before_);
        rlimit allowed = before_;
        allowed.rlim_cur = before_.rlim_max == RLIM_INFINITY ? 1 << 20 : before_.rlim_max;
        allowed_ = allowed.rlim_cur > 0 && ::setrlimit(RLIMIT_CORE, &allowed) == 0;
    }
    ~CoreDumpsAllowed() { ::setrlimit(RLIMIT_CORE, &before_); }
    CoreDumpsAllowed(const CoreDumpsAllowed&) = delete;
    CoreDumpsAllowed& operator=(const CoreDumpsAllowed&) = delete;
    bool Allowed() const { return allowed_; }

private:
    rlimit before_{};
    bool allowed_ = false;
};

sockaddr_un SocketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

bool Connect(int fd, const sockaddr_un& address) {
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Talks to the channel on the socket `name` from this thread, whose event loop answers: sends
// the pieces one by one, letting the channel read each (and then no more, when `hangUp`), and
// returns all the channel sent back before it closed the connection; none when it could not be
// reached or kept the connection open.
std::optional<std::string> Exchange(const QString& name, const std::vector<std::string>& pieces,
                                    bool hangUp = false) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const TScopeExit closing([fd] { ::close(fd); });
    if (!Connect(fd, SocketAddress(name.toStdString())))
        return std::nullopt;
    for (const std::string& piece : pieces) {
        if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(piece.size()))
            return std::nullopt;
        QTest::qWait(20);
    }
    if (hangUp)
        ::shutdown(fd, SHUT_WR);
    std::string reply;
    const bool closed = QTest::qWaitFor(
        [&] {
            char chunk[64];
            ssize_t got;
            while ((got = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
                reply.append(chunk, static_cast<size_t>(got));
            return got == 0;
        },
        10000);
    return closed ? std::optional(reply) : std::nullopt;
}

// Waits until the program has its window up and answers later starts.
bool Answers(const fs::path& folder) {
    const TInstanceChannel channel(folder);
    return QTest::qWaitFor([&] { return channel.AskToShow(200); }, 120000);
}

TEST(SecondStart, OnAFolderInUseWritesNothingAndCanShowTheRunningWindow) {
    ScopedConfigHome home;
    TempFolder folder;
    // Language/ beside the executable makes the folder a portable program folder.
    fs::copy(fs::path(VRK_SOURCE_DIR) / "data" / "Language", folder / "Language");
    folder.Write("Templates/test.tpl", TestTemplate());
    folder.Write("settings.xml", kSettings);
    folder.Write("PostData/1.mail", "first mail\r\n");
    folder.Write("PostData/1.dat", "2\r\nfirst\r\nkill\r\nAlpha\r\n\r\n");
    folder.Write("PostData/2.mail", "second mail\r\n");
    folder.Write("PostData/2.dat", "2\r\nsecond\r\nloose\r\n\r\n");

    const CoreDumpsAllowed allowed;
    RunningProgram first(folder.Path());
    ASSERT_TRUE(Answers(folder.Path()));
    EXPECT_EQ(first.CoreLimit(), "0") << "no core dump holds its passwords";
    const auto before = Contents(folder.Path());

    for (const bool show : {true, false}) {
        SCOPED_TRACE(show);
        TDialogs::ClearAsked();
        TDialogs::SetNextAnswer(show);
        TProgramInstance second(folder.Path());
        EXPECT_FALSE(second.Claim());
        ASSERT_EQ(TDialogs::Asked().size(), 1) << "the running program answered";
        EXPECT_EQ(TDialogs::Asked()[0].Kind, TDialogs::dkQuestion);
        EXPECT_TRUE(TDialogs::Asked()[0].Text.contains("already running"));
    }
    EXPECT_EQ(Contents(folder.Path()), before) << "every pair whole, no edit lost";

    // Killed, the program leaves the folder to the next start.
    ::kill(first.Pid(), SIGKILL);
    ::waitpid(first.Pid(), nullptr, 0);
    TProgramInstance next(folder.Path());
    TDialogs::ClearAsked();
    EXPECT_TRUE(next.Claim());
    EXPECT_TRUE(TDialogs::Asked().isEmpty());
}

// A later start that asks brings the window out of its minimised state, also when it asks
// while the program is still starting.
// A command holds the boards' passwords and the sign-in's tokens as the window does: no core dump
// of it either, also while it waits for its standard input.
TEST(SecondStart, ACommandKeepsItsMemoryOutOfCoreDumps) {
    ScopedConfigHome home;
    TempFolder folder;
    fs::copy(fs::path(VRK_SOURCE_DIR) / "data" / "Language", folder / "Language");
    folder.Write("Templates/test.tpl", TestTemplate());
    folder.Write("settings.xml", kSettings);
    const CoreDumpsAllowed allowed;
    if (!allowed.Allowed())
        GTEST_SKIP() << "core dumps are not allowed here at all";
    RunningProgram post(folder.Path(), {"post", "-"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return post.CoreLimit() == "0"; }, 10000))
        << "the soft limit of its core dumps: " << post.CoreLimit();
}

TEST(SecondStart, BringsTheRunningWindowToTheFront) {
    TempFolder folder;
    TProgramInstance running(folder.Path());
    ASSERT_TRUE(running.Claim());
    QMainWindow window;
    window.showMinimized();

    std::atomic<bool> answered{false};
    std::jthread asking([&] { answered = TInstanceChannel(folder.Path()).AskToShow(60000); });
    QTest::qWait(50); // the request waits until the program has its window
    running.Serve(&window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isMinimized(); }, 60000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered.load(); }, 60000));
}

// Without a runtime folder the socket goes into a folder of the user's own in the temporary
// folder; one that others may enter, or that leads elsewhere, is not taken.
TEST(InstanceChannel, TakesAPrivateTemporaryFolderOnlyWhenItIsTheUsersAlone) {
    const ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    const std::string own = "vorkal-" + std::to_string(::geteuid());
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
        {"none yet", [](const fs::path&) {}},
        {"open to others",
         [](const fs::path& dir) {
             fs::create_directory(dir);
             fs::permissions(dir, fs::perms::all);
         }},
        {"a link to a private folder",
         [](const fs::path& dir) {
             fs::create_directory(dir.string() + "-elsewhere");
             fs::permissions(dir.string() + "-elsewhere", fs::perms::owner_all);
             fs::create_directory_symlink(dir.string() + "-elsewhere", dir);
         }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        TempFolder temp;
        const ScopedEnv tmp("TMPDIR", temp.Path().c_str());
        const fs::path dir = temp / own;
        cases[i].second(dir);
        const std::optional<QString> folder = TInstanceChannel::PrivateFolder();
        if (i == 0) {
            ASSERT_TRUE(folder.has_value());
            EXPECT_EQ(folder->toStdString(), dir.string());
            EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
        } else {
            EXPECT_FALSE(folder.has_value());
        }
        // The channel works either way.
        TInstanceChannel channel(temp.Path());
        EXPECT_TRUE(channel.Listen());
        EXPECT_TRUE(
            TInstanceChannel::ServerName(temp.Path())
                .startsWith(QString::fromStdString(i == 0 ? dir.string() : temp.Path().string())));
    }
}

// Only a whole "show" line shows the window; anything else, or a start that goes before its line
// is whole, is sent away without an answer, and the channel answers the next start as before.
TEST(InstanceChannel, ShowsTheWindowOnlyForAWholeRequest) {
    TempFolder folder;
    TInstanceChannel channel(folder.Path());
    ASSERT_TRUE(channel.Listen());
    QMainWindow window;
    channel.SetWindow(&window);
    const QString name = TInstanceChannel::ServerName(folder.Path());
    const struct {
        const char* what;
        std::vector<std::string> pieces;
        bool hangUp;
        std::string reply;
    } cases[] = {
        {"the request", {"show\n"}, false, "shown\n"},
        {"the request in pieces", {"sh", "ow", "\n"}, false, "shown\n"},
        {"another word", {"hide\n"}, false, ""},
        {"too long for a line, no newline yet", {"show" + std::string(13, ' ')}, false, ""},
        {"gone before the newline", {"show"}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window.showMinimized();
        EXPECT_EQ(Exchange(name, c.pieces, c.hangUp), c.reply);
        EXPECT_EQ(window.isMinimized(), c.reply.empty());
    }
    window.showMinimized();
    std::atomic<bool> answered{false};
    std::jthread asking([&] { answered = TInstanceChannel(folder.Path()).AskToShow(60000); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered.load(); }, 60000));
    EXPECT_FALSE(window.isMinimized());
}

// A job comes whole, as many bytes as its line announces, before the handler sees it; the
// answer follows "taken" once the handler replies. A job too large, or longer than announced,
// is dropped unread; a refusal is told with its word. A later start's HandOver gets the answer.
TEST(InstanceChannel, TakesAJobOnlyWholeAndAnswersItWhenDone) {
    TempFolder folder;
    TInstanceChannel channel(folder.Path());
    ASSERT_TRUE(channel.Listen());
    std::vector<std::string> jobs;
    channel.SetJobHandler([&](std::string job, TInstanceChannel::TReply reply) {
        jobs.push_back(job);
        if (job == "no")
            return std::optional<std::string>("busy");
        QTimer::singleShot(0, [job, reply] { reply("did " + job); });
        return std::optional<std::string>();
    });
    const QString name = TInstanceChannel::ServerName(folder.Path());
    const struct {
        const char* what;
        std::vector<std::string> pieces;
        std::string reply;
        std::vector<std::string> jobs;
    } cases[] = {
        {"a job", {"job 5\nabcde"}, "taken\ndone 9\ndid abcde", {"abcde"}},
        {"a job in pieces", {"jo", "b 3\na", "b", "c"}, "taken\ndone 7\ndid abc", {"abc"}},
        {"a refusal", {"job 2\nno"}, "refused busy\n", {"no"}},
        {"more than announced", {"job 2\nabc"}, "", {}},
        {"too large", {"job 999999999\n"}, "", {}},
        {"no number", {"job x\n"}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        jobs.clear();
        EXPECT_EQ(Exchange(name, c.pieces, false), c.reply);
        EXPECT_EQ(jobs, c.jobs);
    }
    TInstanceChannel::THandOverResult handed;
    std::atomic<bool> answered{false};
    std::jthread asking([&] {
        handed = TInstanceChannel(folder.Path()).HandOver("xyz", 60000);
        answered = true;
    });
    // The answer comes from this thread's event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered.load(); }, 60000));
    asking.join();
    EXPECT_EQ(handed.How, TInstanceChannel::THandOver::Done);
    EXPECT_EQ(handed.Text, "did xyz");
}

// The socket replaces one that a killed program left, is open to this user alone also in the
// shared temporary folder, and goes with the channel; a folder too deep for a socket's name
// leaves the program without the channel, and a later start that asks is told no.
TEST(InstanceChannel, ListensWhereverTheSocketMayLie) {
    TempFolder temp;
    const ScopedEnv tmp("TMPDIR", temp.Path().c_str());
    // A file in the way of the private temporary folder: the socket lies in the shared one.
    temp.Write("vorkal-" + std::to_string(::geteuid()), "");
    const fs::path runtime = temp / "run";
    fs::create_directory(runtime);
    const fs::path deep = temp / std::string(120, 'd');
    fs::create_directory(deep);
    const struct {
        const char* what;
        const char* runtimeFolder;
        fs::path socketFolder;
    } cases[] = {
        {"runtime folder", runtime.c_str(), runtime},
        {"shared temporary folder", nullptr, temp.Path()},
        {"name too long", deep.c_str(), {}},
    };
    TempFolder folder;
    QMainWindow window;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedEnv xdg("XDG_RUNTIME_DIR", c.runtimeFolder);
        const QString name = TInstanceChannel::ServerName(folder.Path());
        const fs::path socket = name.toStdString();
        {
            TInstanceChannel channel(folder.Path());
            if (c.socketFolder.empty()) {
                EXPECT_FALSE(channel.Listen());
                EXPECT_FALSE(channel.AskToShow(1000));
                continue;
            }
            EXPECT_EQ(socket.parent_path(), c.socketFolder);
            // What a killed program leaves: a socket file that nobody listens on.
            const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const sockaddr_un address = SocketAddress(socket);
            ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                      0);
            ::close(stale);

            ASSERT_TRUE(channel.Listen());
            EXPECT_EQ(fs::status(socket).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
            channel.SetWindow(&window);
            EXPECT_EQ(Exchange(name, {"show\n"}), "shown\n");
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    }
}

// Starts `work` in a child process of another user, where only system calls may be made.
template <class F> pid_t StartAsAnotherUser(F work) {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                        work()
                    ? 0
                    : 1);
    return child;
}

// Lets the event loop run until the child has ended; true when it did its part.
bool DidItsPart(pid_t child) {
    int status = -1;
    return child > 0 &&
           QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 60000) &&
           WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Where the socket's mode does not keep another user out, the peer's credentials do: a process
// of another user that asks is sent away without an answer, and a later start does not take the
// word of a program of another user that listens in its place.
TEST(InstanceChannel, TalksToThisUserOnly) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can act as another user";
    TempFolder runtime;
    fs::permissions(runtime.Path(), fs::perms::all | fs::perms::sticky_bit);
    const ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.Path().c_str());
    const timeval limit{10, 0};

    TempFolder folder;
    TInstanceChannel channel(folder.Path());
    ASSERT_TRUE(channel.Listen());
    const std::string socket = TInstanceChannel::ServerName(folder.Path()).toStdString();
    fs::permissions(socket, fs::perms::all);
    const sockaddr_un address = SocketAddress(socket);
    QMainWindow window;
    window.showMinimized();
    channel.SetWindow(&window);
    bool jobTaken = false;
    channel.SetJobHandler([&](std::string, TInstanceChannel::TReply) {
        jobTaken = true;
        return std::optional<std::string>("busy");
    });
    // Sent away: the end of the connection, or a reset, as the request was not read; a job
    // as much as a request to show the window.
    for (const std::string request : {"show\n", "job 2\nab"}) {
        SCOPED_TRACE(request);
        EXPECT_TRUE(DidItsPart(StartAsAnotherUser([&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            char reply[8];
            if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
                !Connect(fd, address) ||
                ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(request.size()))
                return false;
            const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
            return got == 0 || (got < 0 && errno == ECONNRESET);
        })));
    }
    EXPECT_TRUE(window.isMinimized());
    EXPECT_FALSE(jobTaken);

    TempFolder otherFolder;
    const std::string foreign = TInstanceChannel::ServerName(otherFolder.Path()).toStdString();
    // Put in place once it listens, so that the start below finds it ready.
    const std::string bound = foreign + ".new";
    const sockaddr_un boundAddress = SocketAddress(bound);
    const pid_t impostor = StartAsAnotherUser([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&boundAddress), sizeof boundAddress) !=
                0 ||
            ::listen(fd, 1) != 0 || ::rename(bound.c_str(), foreign.c_str()) != 0)
            return false;
        const int client = ::accept(fd, nullptr, nullptr);
        char request[8];
        if (client >= 0 && ::recv(client, request, sizeof request, 0) > 0)
            ::send(client, "shown\n", 6, MSG_NOSIGNAL);
        return client >= 0;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(foreign); }, 60000));
    EXPECT_FALSE(TInstanceChannel(otherFolder.Path()).AskToShow(10000));
    EXPECT_TRUE(DidItsPart(impostor)) << "the start reached it";
}

} // namespace
