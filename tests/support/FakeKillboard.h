#pragma once

// A killboard web site for tests: a real HTTP/1.1 server on 127.0.0.1 at a free port, on its
// own threads. It reads every request, decodes its form as a site would, records it and
// answers in the mode set for the request's path. It stops by itself when destroyed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vrk::test {

struct RecordedRequest {
    std::string RequestLine;
    std::string Method;
    std::string Target;                                       // as on the request line
    std::string Path;                                         // Target without its query
    std::vector<std::pair<std::string, std::string>> Headers; // in order, names as sent
    std::string Body;                                         // raw, de-chunked
    std::vector<std::pair<std::string, std::string>> Fields;  // decoded form fields, exact bytes

    // The first header of that name, compared without regard to case.
    std::optional<std::string> Header(std::string_view name) const;
    int HeaderCount(std::string_view name) const;
    // The first field of exactly that name.
    std::optional<std::string> Field(std::string_view name) const;
};

class FakeKillboard {
public:
    enum class Mode {
        Accepted,    // 200 with the accepted page
        Duplicate,   // 200 with the duplicate page
        BadPassword, // 200 with the bad password page
        Invalid,     // 200 with the invalid mail page
        Unknown,     // 200 with a page no template knows
        Redirect,    // 302 to RedirectPath, which answers Accepted
        Empty,       // 200 without a body
        Stall,       // reads the request and never answers
        Reset,       // announces the accepted page, sends half of it and closes
        ErrorStatus, // 500 with the error page
        Slow,        // the accepted page a few bytes at a time
        Large,       // a page of LargeSize bytes that ends in the accepted text
        Scripted,    // whatever the board's script does on the socket
        Endless,     // a page without a length that never ends
    };
    static constexpr const char* RedirectPath = "/redirected";

    // The socket of one answer in the Scripted mode, its request read: for the answers no
    // mode gives, such as a hard reset or one byte at a time.
    class Connection {
    public:
        // False when not every byte went out.
        bool Send(std::string_view bytes);
        // Waits for the time; false when the board stops meanwhile.
        bool Pause(std::chrono::milliseconds delay);
        // The close after the script sends a reset instead of an orderly end.
        void ResetOnClose();
        // The request this connection answers.
        const RecordedRequest& Request() const { return request_; }

    private:
        friend class FakeKillboard;
        Connection(FakeKillboard& board, int fd, const RecordedRequest& request)
            : board_(board), fd_(fd), request_(request) {}
        FakeKillboard& board_;
        int fd_;
        const RecordedRequest& request_;
        bool reset_ = false;
    };
    using Script = std::function<void(Connection&)>;
    // The head of a 200 answer whose body has length bytes.
    static std::string Head(std::size_t length);

    FakeKillboard();
    // A board whose every path plays the script (SetMode may still give paths other modes).
    explicit FakeKillboard(Script script);
    ~FakeKillboard();
    FakeKillboard(const FakeKillboard&) = delete;
    FakeKillboard& operator=(const FakeKillboard&) = delete;

    int Port() const { return port_; }
    // "127.0.0.1:port"
    std::string Authority() const;
    // "http://127.0.0.1:port" followed by path.
    std::string Url(std::string_view path = "/") const;

    // The mode of every path that has none of its own.
    void SetMode(Mode mode);
    void SetMode(std::string_view path, Mode mode);
    // The page of a mode (Slow, Reset and Large use the Accepted page).
    void SetAnswerText(Mode mode, std::string text);
    std::string AnswerText(Mode mode) const;
    void SetLargeSize(std::size_t bytes);
    // Lines ("Name: value\r\n") added to the head of every answer.
    void SetExtraHeaders(std::string lines);
    // A request for target (path and query, as on the request line) is answered with that
    // status and Location instead of its path's mode.
    void SetRedirect(std::string_view target, int status, std::string location);
    void SetSlowDelay(std::chrono::milliseconds delay);
    // How long every answer waits after its request has been read, as a busy site would.
    void SetAnswerDelay(std::chrono::milliseconds delay);

    std::vector<RecordedRequest> Requests() const;
    std::size_t RequestCount() const;
    // False when fewer than count requests arrived within the time.
    bool WaitForRequests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    static std::vector<std::pair<std::string, std::string>> DecodeForm(std::string_view body);
    static std::string DecodeFormText(std::string_view text);

private:
    struct Settings {
        Mode DefaultMode = Mode::Accepted;
        std::map<std::string, Mode, std::less<>> PathModes;
        std::map<Mode, std::string> Texts;
        std::map<std::string, std::pair<int, std::string>, std::less<>> Redirects;
        std::string ExtraHeaders;
        std::size_t LargeSize = 3 * 1024 * 1024;
        std::chrono::milliseconds SlowDelay{20};
        std::chrono::milliseconds AnswerDelay{0};
        Script ScriptToPlay;
    };

    void AcceptLoop();
    void Serve(int fd);
    bool ReadRequest(int fd, RecordedRequest& request);
    // False when the connection is to end in a reset rather than in order.
    bool Answer(int fd, const RecordedRequest& request);
    bool SendAll(int fd, std::string_view data);
    // Waits for fd to be ready or for the stop; false on the stop or a time-out.
    bool Wait(int fd, short events, int timeoutMs) const;
    bool Sleep(std::chrono::milliseconds delay) const;

    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Settings settings_;
    std::vector<RecordedRequest> requests_;
    struct ServingThread {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };
    std::vector<ServingThread> connections_;
};

} // namespace vrk::test
