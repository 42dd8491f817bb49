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
#include <limits>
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
    TClient(int fd, std::uint64_t number) : socket(fd), id(number) {}
    TSocket socket;
    std::uint64_t id;
    // What it has sent so far, while its line is not whole.
    std::string received;
    // It asked before there was a window to show.
    bool waiting = false;
    // It hands over a job of this many bytes; `received` gathers them.
    std::optional<std::size_t> jobSize;
    // Its job runs: whatever else it sends is let pass.
    bool running = false;
};

namespace {

constexpr std::string_view kShow = "show\n";
constexpr std::string_view kShown = "shown\n";
constexpr std::string_view kJob = "job ";
constexpr std::string_view kTaken = "taken\n";
constexpr std::string_view kRefused = "refused ";
constexpr std::string_view kDone = "done ";
constexpr size_t kLongestLine = 16;
// The lines the running program answers a job with: a refusal's word, or the answer's size.
constexpr size_t kLongestAnswerLine = 64;
// An answer is sent whole to a start that waits for it; one that stops reading is given up.
constexpr auto kAnswerTime = std::chrono::seconds(10);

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
    // A wait for a job's end may be long: poll takes an int.
    return left > 0 ? static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max()))
                    : 0;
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

// The size in a "job <n>" or "done <n>" line, without its newline; none when it is no number
// up to `most`.
std::optional<std::size_t> SizeIn(std::string_view digits, std::size_t most) {
    if (digits.empty() || digits.size() > 9)
        return std::nullopt;
    std::size_t size = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        size = size * 10 + static_cast<std::size_t>(c - '0');
    }
    return size <= most ? std::optional(size) : std::nullopt;
}

// What the running program answers, read as it comes: lines, then the bytes of an answer.
class TAnswerReader {
public:
    explicit TAnswerReader(int fd) : fd_(fd) {}
    // The next line without its newline; none when it is too long, the connection ends or the
    // deadline passes.
    std::optional<std::string> Line(TClock::time_point deadline) {
        for (;;) {
            if (const size_t end = buffer_.find('\n'); end != std::string::npos) {
                if (end >= kLongestAnswerLine)
                    return std::nullopt;
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            if (buffer_.size() >= kLongestAnswerLine || !More(deadline))
                return std::nullopt;
        }
    }
    std::optional<std::string> Bytes(std::size_t size, TClock::time_point deadline) {
        while (buffer_.size() < size)
            if (!More(deadline))
                return std::nullopt;
        std::string bytes = buffer_.substr(0, size);
        buffer_.erase(0, size);
        return bytes;
    }

private:
    bool More(TClock::time_point deadline) {
        char chunk[65536];
        for (;;) {
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got > 0) {
                buffer_.append(chunk, static_cast<size_t>(got));
                return true;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ||
                !WaitFor(fd_, POLLIN, deadline))
                return false;
        }
    }

    int fd_;
    std::string buffer_;
};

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
        TClient& client = clients_.emplace_back(fd, ++lastClient_);
        if (!FromThisUser(fd)) {
            clients_.pop_back();
            continue;
        }
        client.socket.Watch([this, &client] { Read(client); });
    }
}

void TInstanceChannel::Read(TClient& client) {
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::recv(client.socket.Fd(), chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // Gone, or failed: a start that waits and goes is forgotten too, and the answer to a
        // job that runs finds nobody.
        if (got <= 0)
            return Drop(client);
        // It has asked: whatever follows is let pass.
        if (client.waiting || client.running)
            continue;
        client.received.append(chunk, static_cast<size_t>(got));
        if (client.jobSize) {
            if (client.received.size() > *client.jobSize)
                return Drop(client);
            if (client.received.size() == *client.jobSize)
                return RunJob(client);
            continue;
        }
        const size_t end = client.received.find('\n');
        if (end == std::string::npos) {
            if (client.received.size() >= kLongestLine)
                return Drop(client);
            continue;
        }
        if (end + 1 > kLongestLine)
            return Drop(client);
        const std::string line = client.received.substr(0, end + 1);
        client.received.erase(0, end + 1);
        if (!Asked(client, line))
            return;
    }
}

bool TInstanceChannel::Asked(TClient& client, const std::string& line) {
    if (line == kShow) {
        if (!window_) {
            client.waiting = true;
            return true;
        }
        Show(client);
        Drop(client);
        return false;
    }
    const std::optional<std::size_t> size =
        line.starts_with(kJob)
            ? SizeIn(std::string_view(line).substr(kJob.size(), line.size() - kJob.size() - 1),
                     kLongestJob)
            : std::nullopt;
    if (!size) {
        Drop(client);
        return false;
    }
    client.jobSize = size;
    if (client.received.size() > *size) {
        Drop(client);
        return false;
    }
    if (client.received.size() == *size) {
        RunJob(client);
        return false;
    }
    return true;
}

void TInstanceChannel::RunJob(TClient& client) {
    client.running = true;
    const int fd = client.socket.Fd();
    const std::uint64_t id = client.id;
    TReply reply = [this, id, alive = std::weak_ptr<bool>(alive_)](const std::string& answer) {
        if (alive.expired())
            return;
        const auto it = std::find_if(clients_.begin(), clients_.end(),
                                     [id](const TClient& c) { return c.id == id; });
        if (it == clients_.end())
            return;
        const std::string header = std::string(kDone) + std::to_string(answer.size()) + "\n";
        const TClock::time_point deadline = TClock::now() + kAnswerTime;
        if (SendAll(it->socket.Fd(), header, deadline))
            SendAll(it->socket.Fd(), answer, deadline);
        Drop(*it);
    };
    const std::optional<std::string> refused =
        jobs_ ? jobs_(std::exchange(client.received, {}), std::move(reply))
              : std::optional<std::string>("none");
    // The handler may have answered at once, and the client be gone with it.
    const auto it = std::find_if(clients_.begin(), clients_.end(),
                                 [id](const TClient& c) { return c.id == id; });
    if (it == clients_.end())
        return;
    const TClock::time_point deadline = TClock::now() + kAnswerTime;
    if (refused) {
        SendAll(fd, std::string(kRefused) + *refused + "\n", deadline);
        Drop(*it);
        return;
    }
    if (!SendAll(fd, kTaken, deadline))
        Drop(*it);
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

TInstanceChannel::THandOverResult TInstanceChannel::HandOver(const std::string& job,
                                                             int takeTimeoutMs) const {
    THandOverResult result;
    const std::optional<sockaddr_un> address = AddressOf(name_);
    if (!address || job.size() > kLongestJob)
        return result;
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(takeTimeoutMs);
    const TSocket socket(NewSocket());
    if (socket.Fd() < 0 || !Connect(socket.Fd(), *address, deadline) ||
        !FromThisUser(socket.Fd()) ||
        !SendAll(socket.Fd(), std::string(kJob) + std::to_string(job.size()) + "\n", deadline) ||
        !SendAll(socket.Fd(), job, deadline))
        return result;
    TAnswerReader reader(socket.Fd());
    const std::optional<std::string> taken = reader.Line(deadline);
    if (!taken)
        return result;
    if (taken->starts_with(kRefused)) {
        result.How = THandOver::Refused;
        result.Text = taken->substr(kRefused.size());
        return result;
    }
    if (*taken + "\n" != kTaken)
        return result;
    // The job runs as long as its boards take; the program's end ends the wait.
    result.How = THandOver::Lost;
    const TClock::time_point whenever = TClock::now() + std::chrono::hours(24 * 365);
    const std::optional<std::string> done = reader.Line(whenever);
    const std::optional<std::size_t> size =
        done && done->starts_with(kDone)
            ? SizeIn(std::string_view(*done).substr(kDone.size()), std::string::npos)
            : std::nullopt;
    if (const std::optional<std::string> answer =
            size ? reader.Bytes(*size, TClock::now() + kAnswerTime) : std::nullopt) {
        result.How = THandOver::Done;
        result.Text = *answer;
    }
    return result;
}

} // namespace vrk
