#include "platform/qt/vrkInstanceChannel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace vrk {

// A socket descriptor, closed when this goes; from Watch on, the event loop calls back when
// it can be read.
class TInstanceChannel::TSocket {
public:
    explicit TSocket(int fd) : fd_(fd) {}
    ~TSocket() {
        // The notifier lets go of the descriptor before it is closed and its number reused.
        notifier_.reset();
        if (fd_ >= 0)
            ::close(fd_);
    }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    int Fd() const { return fd_; }
    template <class F> void Watch(F onReadable) {
        notifier_ =
            std::make_unique<QSocketNotifier>(static_cast<qintptr>(fd_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         std::move(onReadable));
    }

private:
    int fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

struct TInstanceChannel::TClient {
    explicit TClient(int fd) : socket(fd) {}
    TSocket socket;
    // What it has sent so far, while its line is not whole.
    std::string received;
    // It asked before there was a window to show.
    bool waiting = false;
};

namespace {

constexpr std::string_view kShow = "show\n";
constexpr std::string_view kShown = "shown\n";
constexpr size_t kLongestLine = 16;

using TClock = std::chrono::steady_clock;

// Only processes of this user talk to each other: the socket's mode says so, and the peer's
// credentials make sure of it where a file system ignores modes.
bool FromThisUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// None when the name does not fit a socket address.
std::optional<sockaddr_un> AddressOf(const QString& name) {
    const QByteArray path = QFile::encodeName(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    return address;
}

const sockaddr* Generic(const sockaddr_un& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

int NewSocket() {
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

int MillisecondsLeft(TClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until `fd` is ready for `events`; false once the deadline has passed.
bool WaitFor(int fd, short events, TClock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int left = MillisecondsLeft(deadline);
        const int rc = ::poll(&entry, 1, left);
        if (rc > 0)
            return true;
        if (rc == 0 || errno != EINTR || left == 0)
            return false;
    }
}

bool Connect(int fd, const sockaddr_un& address, TClock::time_point deadline) {
    for (;;) {
        if (::connect(fd, Generic(address), sizeof address) == 0 || errno == EISCONN)
            return true;
        if (errno == EINTR)
            continue;
        // The running program has not yet taken the connections before this one.
        if (errno != EAGAIN || MillisecondsLeft(deadline) == 0)
            return false;
        ::poll(nullptr, 0, std::min(10, MillisecondsLeft(deadline)));
    }
}

// Sends all of `bytes`, waiting for room until the deadline.
bool SendAll(int fd, std::string_view bytes, TClock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0)
            bytes.remove_prefix(static_cast<size_t>(sent));
        else if (sent < 0 && errno == EINTR)
            continue;
        else if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ||
                 !WaitFor(fd, POLLOUT, deadline))
            return false;
    }
    return true;
}

enum class TLine { Partial, Whole, TooLong };

// Cuts `received` to its first line once that has come whole. A line has at most kLongestLine
// bytes with its newline.
TLine FirstLine(std::string& received) {
    const size_t end = received.find('\n');
    if (end == std::string::npos)
        return received.size() >= kLongestLine ? TLine::TooLong : TLine::Partial;
    received.resize(end + 1);
    return received.size() <= kLongestLine ? TLine::Whole : TLine::TooLong;
}

// The first line the other side sends; none when it is too long, the other side goes first or
// the deadline passes.
std::optional<std::string> ReceiveLine(int fd, TClock::time_point deadline) {
    std::string received;
    char chunk[kLongestLine];
    for (;;) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got > 0) {
            received.append(chunk, static_cast<size_t>(got));
            if (const TLine line = FirstLine(received); line != TLine::Partial)
                return line == TLine::Whole ? std::optional(received) : std::nullopt;
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ||
                   !WaitFor(fd, POLLIN, deadline)) {
            return std::nullopt;
        }
    }
}

void BringToFront(QWidget* window) {
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

TInstanceChannel::TInstanceChannel(const std::filesystem::path& programFolder)
    : name_(ServerName(programFolder)) {}

TInstanceChannel::~TInstanceChannel() {
    clients_.clear();
    if (listening_) {
        listening_.reset();
        ::unlink(QFile::encodeName(name_).constData());
    }
}

QString TInstanceChannel::ServerName(const std::filesystem::path& programFolder) {
    return ServerName(programFolder, PrivateFolder().value_or(QDir::tempPath()));
}

QString TInstanceChannel::ServerName(const std::filesystem::path& programFolder,
                                     const QString& base) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::weakly_canonical(programFolder, ec);
    if (ec)
        folder = programFolder;
    const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(folder.native()),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(16);
    return base + "/vorkal-" + QString::number(::geteuid()) + "-" + QString::fromLatin1(hash);
}

std::optional<QString> TInstanceChannel::PrivateFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && QFileInfo(runtime).isDir())
        return runtime;
    // Without a runtime folder: one of our own in the temporary folder, taken only when it
    // is a real folder of this user that nobody else may enter.
    const QString own = QDir::tempPath() + "/vorkal-" + QString::number(::geteuid());
    const QByteArray path = QFile::encodeName(own);
    ::mkdir(path.constData(), 0700);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return std::nullopt;
    return own;
}

bool TInstanceChannel::Listen() {
    clients_.clear();
    listening_.reset();
    const std::optional<sockaddr_un> address = AddressOf(name_);
    if (!address)
        return false;
    auto socket = std::make_unique<TSocket>(NewSocket());
    // On Linux the socket file takes the mode of the socket bound to it: it is born out of
    // others' reach, also where it lies in the shared temporary folder, and no process-wide
    // umask is changed under the other threads.
    if (socket->Fd() < 0 || ::fchmod(socket->Fd(), S_IRUSR | S_IWUSR) != 0)
        return false;
    // A socket that a program killed on this folder left behind: the folder is ours now, so
    // nobody else listens on it.
    ::unlink(address->sun_path);
    if (::bind(socket->Fd(), Generic(*address), sizeof *address) != 0)
        return false;
    if (::listen(socket->Fd(), SOMAXCONN) != 0) {
        ::unlink(address->sun_path);
        return false;
    }
    listening_ = std::move(socket);
    listening_->Watch([this] { Accept(); });
    return true;
}

void TInstanceChannel::SetWindow(QWidget* window) {
    window_ = window;
    if (!window_)
        return;
    for (auto client = clients_.begin(); client != clients_.end();)
        if (client->waiting) {
            Show(*client);
            client = clients_.erase(client);
        } else {
            ++client;
        }
}

void TInstanceChannel::Accept() {
    for (;;) {
        const int fd = ::accept4(listening_->Fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // A start that gave up before it was taken leaves only its place in the queue.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        TClient& client = clients_.emplace_back(fd);
        if (!FromThisUser(fd)) {
            clients_.pop_back();
            continue;
        }
        client.socket.Watch([this, &client] { Read(client); });
    }
}

void TInstanceChannel::Read(TClient& client) {
    char chunk[64];
    for (;;) {
        const ssize_t got = ::recv(client.socket.Fd(), chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // Gone, or failed: a start that waits and goes is forgotten too.
        if (got <= 0)
            return Drop(client);
        // It has asked: whatever follows is let pass.
        if (client.waiting)
            continue;
        client.received.append(chunk, static_cast<size_t>(got));
        const TLine line = FirstLine(client.received);
        if (line == TLine::Partial)
            continue;
        if (line == TLine::TooLong || client.received != kShow)
            return Drop(client);
        if (!window_) {
            client.waiting = true;
            continue;
        }
        Show(client);
        return Drop(client);
    }
}

void TInstanceChannel::Show(const TClient& client) {
    BringToFront(window_);
    // A fresh connection has room for the few bytes; a start that has gone misses them.
    SendAll(client.socket.Fd(), kShown, TClock::now());
}

void TInstanceChannel::Drop(const TClient& client) {
    clients_.remove_if([&client](const TClient& c) { return &c == &client; });
}

bool TInstanceChannel::AskToShow(int timeoutMs) const {
    const std::optional<sockaddr_un> address = AddressOf(name_);
    if (!address)
        return false;
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    const TSocket socket(NewSocket());
    return socket.Fd() >= 0 && Connect(socket.Fd(), *address, deadline) &&
           FromThisUser(socket.Fd()) && SendAll(socket.Fd(), kShow, deadline) &&
           ReceiveLine(socket.Fd(), deadline) == kShown;
}

} // namespace vrk
