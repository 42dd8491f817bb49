#pragma once

// A second start of the program on a folder that is in use asks the running program to show
// its window, or hands it a job of the command line, over a local socket that only this user
// can reach.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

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

    // Answers a job once it is done, with the whole answer; callable later, from the event
    // loop. A start that has gone meanwhile misses it.
    using TReply = std::function<void(const std::string& answer)>;
    // Takes a job a later start hands over, or refuses it: nullopt when it is taken (reply is
    // then called once), else a short word that says why not (busy, dialog, starting).
    using TJobHandler = std::function<std::optional<std::string>(std::string job, TReply reply)>;
    // Without a handler every job is refused as "none".
    void SetJobHandler(TJobHandler handler) { jobs_ = std::move(handler); }
    // The largest job taken, in bytes.
    static constexpr std::size_t kLongestJob = 16 << 20;

    // A later start: asks the program that listens for this folder to show its window. True
    // once it has; false when nobody answers within the time (a program still starting
    // answers when its window is up).
    bool AskToShow(int timeoutMs = 10000) const;

    // A later start hands a job to the program that listens for this folder and waits for its
    // answer: Done with the answer once the job ran; Refused with the word the program said;
    // NoAnswer when nobody listens, or nobody took it within the time; Lost when the program
    // went (or broke off) before the job was done.
    enum class THandOver { Done, Refused, NoAnswer, Lost };
    struct THandOverResult {
        THandOver How = THandOver::NoAnswer;
        std::string Text;
    };
    THandOverResult HandOver(const std::string& job, int takeTimeoutMs = 10000) const;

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
    // The client's line is whole: what it asks for is done or begun. False when it goes.
    bool Asked(TClient& client, const std::string& line);
    void RunJob(TClient& client);
    void Drop(const TClient& client);

    QString name_;
    std::unique_ptr<TSocket> listening_;
    QPointer<QWidget> window_;
    // Later starts that have connected, until they are answered or go.
    std::list<TClient> clients_;
    TJobHandler jobs_;
    std::uint64_t lastClient_ = 0;
    // Gone with the channel: a reply that comes later finds nobody to answer.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vrk
