#include "platform/qt/vrkInstanceChannel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QWidget>

#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace vrk {
namespace {

constexpr QByteArrayView kShow = "show\n";
constexpr QByteArrayView kShown = "shown\n";
constexpr qint64 kLongestLine = 16;

// Only processes of this user talk to each other: the socket's mode says so, and the peer's
// credentials make sure of it where a file system ignores modes.
bool FromThisUser(const QLocalSocket& socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                        &size) == 0 &&
           peer.uid == ::geteuid();
}

void BringToFront(QWidget* window) {
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

TInstanceChannel::TInstanceChannel(const std::filesystem::path& programFolder) {
    const std::optional<QString> own = PrivateFolder();
    inOwnFolder_ = own.has_value();
    name_ = ServerName(programFolder, own.value_or(QDir::tempPath()));
}

TInstanceChannel::~TInstanceChannel() = default;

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
    server_ = std::make_unique<QLocalServer>();
    // In a folder of the user's own, the socket is out of others' reach as it is; elsewhere
    // Qt makes it so (through a temporary folder of its own, which costs the start a few
    // milliseconds).
    if (!inOwnFolder_)
        server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket that a program killed on this folder left behind: the folder is ours now, so
    // nobody else listens on it.
    QLocalServer::removeServer(name_);
    if (!server_->listen(name_)) {
        server_.reset();
        return false;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(),
                     [this] { Accept(); });
    return true;
}

void TInstanceChannel::SetWindow(QWidget* window) {
    window_ = window;
    for (const QPointer<QLocalSocket>& socket : std::exchange(waiting_, {}))
        if (socket)
            Show(socket);
}

void TInstanceChannel::Accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!FromThisUser(*socket)) {
            socket->abort();
            continue;
        }
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kLongestLine)
                    socket->abort();
                return;
            }
            if (socket->readLine(kLongestLine + 1) != kShow)
                socket->disconnectFromServer();
            else if (!window_)
                waiting_.append(socket);
            else
                Show(socket);
        });
    }
}

void TInstanceChannel::Show(QLocalSocket* socket) {
    BringToFront(window_);
    socket->write(kShown.data(), kShown.size());
    socket->flush();
    socket->disconnectFromServer();
}

bool TInstanceChannel::AskToShow(int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(timeoutMs) || !FromThisUser(socket))
        return false;
    socket.write(kShow.data(), kShow.size());
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    return socket.readLine(kLongestLine + 1) == kShown;
}

} // namespace vrk
