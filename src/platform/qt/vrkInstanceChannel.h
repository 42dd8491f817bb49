#pragma once

// A second start of the program on a folder that is in use asks the running program to show
// its window, over a local socket that only this user can reach.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>

namespace vrk {

class TInstanceChannel {
public:
    explicit TInstanceChannel(const std::filesystem::path& programFolder);
    ~TInstanceChannel();
    TInstanceChannel(const TInstanceChannel&) = delete;
    TInstanceChannel& operator=(const TInstanceChannel&) = delete;

    // The program that holds the folder: from now on later starts may ask. They are answered
    // from the event loop; one that asks before SetWindow has named the window to show waits
    // for it. False when the socket cannot be made; the program runs on without it.
    bool Listen();
    void SetWindow(QWidget* window);

    // A later start: asks the program that listens for this folder to show its window. True
    // once it has; false when nobody answers within the time (a program still starting
    // answers when its window is up).
    bool AskToShow(int timeoutMs = 10000) const;

    // The socket: one per user and folder, in the user's private runtime folder where there
    // is one, so that no other user can take or reach it.
    static QString ServerName(const std::filesystem::path& programFolder);
    // The user's runtime folder, or else a folder of this user's alone in the temporary
    // folder; none when that cannot be had safely.
    static std::optional<QString> PrivateFolder();

private:
    class TSocket;
    struct TClient;

    // The socket's name in `base`.
    static QString ServerName(const std::filesystem::path& programFolder, const QString& base);
    void Accept();
    void Read(TClient& client);
    void Show(const TClient& client);
    void Drop(const TClient& client);

    QString name_;
    std::unique_ptr<TSocket> listening_;
    QPointer<QWidget> window_;
    // Later starts that have connected, until they are answered or go.
    std::list<TClient> clients_;
};

} // namespace vrk
