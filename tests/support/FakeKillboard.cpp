/*
 * Runs a small HTTP/1.1 server on the loopback address. The constructor opens the listening socket
 * and starts the accept thread, which gives each connection a thread of its own running Serve. One
 * connection carries one request: ReadRequest parses it, Serve records it and wakes waiting tests,
 * and Answer writes the reply the settings call for. The settings and the recorded requests are
 * shared between the test and these threads under mutex_. Socket waits go through Wait and delays
 * through Sleep; both also watch the stop pipe, which is how the destructor ends threads that
 * would otherwise wait forever.
 */
#include "support/FakeKillboard.h"

#include "common/Text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace vrk::test {
namespace {

// Bounds what ReadRequest holds in its buffer, and is also compared with a Content-Length before
// any more of the body is read.
constexpr std::size_t kMaxRequestBytes = 64 * 1024 * 1024;

// status is code and reason together, as in "200 OK". extra goes in as it stands, so each line in
// it must bring its own "\r\n".
std::string StatusHead(std::string_view status, std::size_t length, std::string_view extra = {}) {
    std::string head = "HTTP/1.1 " + std::string(status) + "\r\n";
    head += "Content-Type: text/html\r\n";
    head += extra;
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

} // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
    for (const auto& [n, v] : Headers)
        if (SameText(n, name))
            return v;
    return std::nullopt;
}

// Shows a header that was sent twice, which Header hides by stopping at the first match.
int RecordedRequest::HeaderCount(std::string_view name) const {
    int count = 0;
    for (const auto& h : Headers)
        count += SameText(h.first, name) ? 1 : 0;
    return count;
}

std::optional<std::string> RecordedRequest::Field(std::string_view name) const {
    for (const auto& [n, v] : Fields)
        if (n == name)
            return v;
    return std::nullopt;
}

std::string FakeKillboard::DecodeFormText(std::string_view text) {
    return UrlDecode(text);
}

// Splits on the raw '&' and the first '=' before decoding, so an encoded separator inside a value
// cannot split it. "a=1&&b&c=x=y" gives a with "1", b with an empty value and c with "x=y"; the
// empty pair is skipped.
std::vector<std::pair<std::string, std::string>> FakeKillboard::DecodeForm(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> fields;
    size_t start = 0;
    // start may equal the size: after "a=1&" it is 4, which yields one last empty pair, and then 5
    // ends the loop. An empty body passes through once and gives no fields.
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string_view::npos)
            end = body.size();
        const std::string_view pair = body.substr(start, end - start);
        if (!pair.empty()) {
            const size_t eq = pair.find('=');
            if (eq == std::string_view::npos)
                fields.emplace_back(DecodeFormText(pair), std::string());
            else
                fields.emplace_back(DecodeFormText(pair.substr(0, eq)),
                                    DecodeFormText(pair.substr(eq + 1)));
        }
        start = end + 1;
    }
    return fields;
}

FakeKillboard::FakeKillboard() {
    settings_.Texts = {
        {Mode::Accepted, "<html><body>Killmail accepted</body></html>"},
        {Mode::Duplicate, "<html><body>Killmail already posted</body></html>"},
        {Mode::BadPassword, "<html><body>Wrong board password</body></html>"},
        {Mode::Invalid, "<html><body>Not a valid killmail</body></html>"},
        {Mode::Unknown, "<html><body>Down for maintenance</body></html>"},
        {Mode::ErrorStatus, "<html><body>Internal server error</body></html>"},
    };
    // The pipe carries no data of interest; its read end becoming readable is the stop signal for
    // every poll.
    if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("FakeKillboard: pipe failed");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw std::runtime_error("FakeKillboard: socket failed");
    const int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below writes the chosen one back into
    // addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    // A send to a thousand boards connects all at once; a short queue would refuse some.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 4096) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("FakeKillboard: cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
    // Started last, because the thread uses the pipe, the listening socket and the settings
    // without waiting for the constructor.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

FakeKillboard::FakeKillboard(Script script) : FakeKillboard() {
    // The accept thread runs already, and reads the settings under the lock.
    std::lock_guard lock(mutex_);
    // Mode and script change under one lock, so no answer can see the Scripted mode without its
    // script.
    settings_.DefaultMode = Mode::Scripted;
    settings_.ScriptToPlay = std::move(script);
}

// The order matters. stopping_ is set before the byte is written, so a thread woken by the pipe
// finds it true. Nobody reads the byte, so the pipe stays readable and wakes every later poll too.
// The accept thread is joined first because it alone changes connections_, which can then be
// walked without the lock; holding it here would block serving threads that still need it.
// Descriptors are closed only when no thread can use them.
FakeKillboard::~FakeKillboard() {
    stopping_ = true;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(stopPipe_[1], &byte, 1);
    if (acceptThread_.joinable())
        acceptThread_.join();
    // No new connection can start now.
    for (auto& c : connections_)
        if (c.Thread.joinable())
            c.Thread.join();
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::string FakeKillboard::Head(std::size_t length) {
    return StatusHead("200 OK", length);
}

bool FakeKillboard::Connection::Send(std::string_view bytes) {
    return board_.SendAll(fd_, bytes);
}

bool FakeKillboard::Connection::Pause(std::chrono::milliseconds delay) {
    return board_.Sleep(delay);
}

// Lingering switched on with a time of zero makes close drop unsent data and send a reset. reset_
// makes Answer return false, so Serve skips its orderly shutdown, which would end the stream
// normally first.
void FakeKillboard::Connection::ResetOnClose() {
    const linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    reset_ = true;
}

std::string FakeKillboard::Authority() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string FakeKillboard::Url(std::string_view path) const {
    return "http://" + Authority() + std::string(path);
}

void FakeKillboard::SetMode(Mode mode) {
    std::lock_guard lock(mutex_);
    settings_.DefaultMode = mode;
}

// path is matched without a query, and a mode set here also overrides the built-in answer of
// RedirectPath.
void FakeKillboard::SetMode(std::string_view path, Mode mode) {
    std::lock_guard lock(mutex_);
    settings_.PathModes.insert_or_assign(std::string(path), mode);
}

void FakeKillboard::SetAnswerText(Mode mode, std::string text) {
    std::lock_guard lock(mutex_);
    settings_.Texts[mode] = std::move(text);
}

// A mode without a page, such as Stall, gives an empty string unless SetAnswerText stored one.
std::string FakeKillboard::AnswerText(Mode mode) const {
    std::lock_guard lock(mutex_);
    const auto it = settings_.Texts.find(mode);
    return it == settings_.Texts.end() ? std::string() : it->second;
}

void FakeKillboard::SetLargeSize(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    settings_.LargeSize = bytes;
}

void FakeKillboard::SetExtraHeaders(std::string lines) {
    std::lock_guard lock(mutex_);
    settings_.ExtraHeaders = std::move(lines);
}

// Keyed by the whole target, unlike the path modes: a redirect for "/a?x=1" leaves "/a" alone.
void FakeKillboard::SetRedirect(std::string_view target, int status, std::string location) {
    std::lock_guard lock(mutex_);
    settings_.Redirects.insert_or_assign(std::string(target),
                                         std::pair(status, std::move(location)));
}

void FakeKillboard::SetSlowDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    settings_.SlowDelay = delay;
}

void FakeKillboard::SetAnswerDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    settings_.AnswerDelay = delay;
}

// Returns a copy, in the order in which the requests were completely read, so the caller can
// examine it while more arrive.
std::vector<RecordedRequest> FakeKillboard::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeKillboard::RequestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// Counts from the board's creation, since requests_ is never cleared; it returns at once when
// enough are already there. Requests are recorded before they are answered, so this works even for
// a Stall path.
bool FakeKillboard::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// A timeoutMs of -1 waits without limit. The stop wins even when fd is ready as well.
bool FakeKillboard::Wait(int fd, short events, int timeoutMs) const {
    pollfd fds[2] = {{fd, events, 0}, {stopPipe_[0], POLLIN, 0}};
    for (;;) {
        if (stopping_)
            return false;
        const int rc = ::poll(fds, 2, timeoutMs);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0 || (fds[1].revents & POLLIN))
            return false;
        // Errors and hang-ups count as ready too, so that the caller's next recv or send meets the
        // failure and ends its loop.
        return fds[0].revents != 0;
    }
}

// Polls only the stop pipe, which makes it a delay that the destructor can cut short.
bool FakeKillboard::Sleep(std::chrono::milliseconds delay) const {
    pollfd fd{stopPipe_[0], POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(delay.count()));
    return !stopping_;
}

void FakeKillboard::AcceptLoop() {
    while (Wait(listenFd_, POLLIN, -1)) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(mutex_);
        // Answered connections are waited for as new ones come: a board that takes tens of
        // thousands of posts must not keep a thread's stack for each.
        std::erase_if(connections_, [](ServingThread& c) {
            // Done is set as the thread's last step, after Serve has finished with mutex_. Joining
            // under the lock therefore cannot deadlock, and takes next to no time.
            if (!*c.Done)
                return false;
            c.Thread.join();
            return true;
        });
        // The flag is shared rather than kept inside the entry, because entries move when the
        // vector grows or is pruned while the thread still has to set it.
        auto done = std::make_shared<std::atomic<bool>>(false);
        connections_.push_back({std::thread([this, fd, done] {
                                    // The thread owns fd: whichever way Serve returns, the close
                                    // follows here.
                                    Serve(fd);
                                    ::close(fd);
                                    *done = true;
                                }),
                                done});
    }
}

// MSG_DONTWAIT leaves all waiting to Wait, where the stop can interrupt it. MSG_NOSIGNAL turns a
// client that has gone into an error return instead of a SIGPIPE that would kill the test process.
bool FakeKillboard::SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        if (!Wait(fd, POLLOUT, -1))
            return false;
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// False means the connection is dropped without an answer and without being recorded: the client
// left, the board stops, the request line is malformed or the size limit is passed.
bool FakeKillboard::ReadRequest(int fd, RecordedRequest& request) {
    std::string data;
    char buffer[16384];
    // True means only that the caller may look again, not that bytes arrived, so each use sits in
    // a loop that rechecks its condition.
    auto readMore = [&] {
        if (!Wait(fd, POLLIN, -1))
            return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        if (n <= 0 || data.size() + static_cast<size_t>(n) > kMaxRequestBytes)
            return false;
        data.append(buffer, static_cast<size_t>(n));
        return true;
    };
    size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos)
        if (!readMore())
            return false;

    const std::vector<std::string> lines = SplitLines(std::string_view(data).substr(0, headEnd));
    if (lines.empty())
        return false;
    request.RequestLine = lines[0];
    // "POST /post HTTP/1.1" has its first space at 4 and its last at 10, which leaves "/post". A
    // line with a single space is refused.
    const size_t sp1 = lines[0].find(' ');
    const size_t sp2 = lines[0].rfind(' ');
    if (sp1 == std::string::npos || sp2 <= sp1)
        return false;
    request.Method = lines[0].substr(0, sp1);
    request.Target = lines[0].substr(sp1 + 1, sp2 - sp1 - 1);
    std::string path = request.Target;
    if (StartsWithText(path, "http://")) {
        const size_t slash = path.find('/', 7);
        path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    request.Path = path.substr(0, path.find('?'));
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t colon = lines[i].find(':');
        if (colon == std::string::npos)
            continue;
        request.Headers.emplace_back(lines[i].substr(0, colon), Trim(lines[i].substr(colon + 1)));
    }

    const auto expect = request.Header("Expect");
    // Must go out before the body is read: such a client may hold its body back until it sees
    // this, and both sides would wait.
    if (expect && SameText(Trim(*expect), "100-continue") &&
        !SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
        return false;
    // The reads for the head may already have brought in part of the body.
    std::string rest = data.substr(headEnd + 4);
    const auto encoding = request.Header("Transfer-Encoding");
    if (encoding && SameText(Trim(*encoding), "chunked")) {
        data = std::move(rest);
        size_t pos = 0;
        for (;;) {
            size_t lineEnd;
            while ((lineEnd = data.find("\r\n", pos)) == std::string::npos)
                if (!readMore())
                    return false;
            // For "5\r\nhello\r\n0\r\n\r\n", lineEnd is 1 and size 5, so 10 bytes must be present;
            // "hello" is taken from 3 and pos moves to 10, where the zero chunk ends the loop. The
            // conversion stops at the first character that is not a hex digit, so a chunk
            // extension after ';' is ignored.
            const size_t size = std::strtoul(data.substr(pos, lineEnd - pos).c_str(), nullptr, 16);
            while (data.size() < lineEnd + 2 + size + 2)
                if (!readMore())
                    return false;
            request.Body += data.substr(lineEnd + 2, size);
            pos = lineEnd + 2 + size + 2;
            if (size == 0)
                break;
        }
    } else {
        const auto length = request.Header("Content-Length");
        // Without a length the body is taken as empty.
        const size_t size = length ? std::strtoul(length->c_str(), nullptr, 10) : 0;
        if (size > kMaxRequestBytes)
            return false;
        data = std::move(rest);
        while (data.size() < size)
            if (!readMore())
                return false;
        request.Body = data.substr(0, size);
    }
    const auto type = request.Header("Content-Type");
    // Fields stays empty for other content types; Body has the raw bytes either way.
    if (type && StartsWithText(Trim(*type), "application/x-www-form-urlencoded"))
        request.Fields = DecodeForm(request.Body);
    return true;
}

void FakeKillboard::Serve(int fd) {
    RecordedRequest request;
    if (!ReadRequest(fd, request))
        return;
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the delay and the answer, so a test can see the request while its client
        // is still waiting.
        requests_.push_back(request);
        delay = settings_.AnswerDelay;
    }
    changed_.notify_all();
    if (delay.count() > 0 && !Sleep(delay))
        return;
    if (!Answer(fd, request))
        return;
    // Let the client read the answer to its end before the socket goes away.
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    // Ends on the client's close, an error, the stop or two seconds of silence. Incoming bytes are
    // read and dropped, because closing a socket with unread data can send a reset that costs the
    // client the end of the answer.
    while (Wait(fd, POLLIN, 2000)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            break;
    }
}

bool FakeKillboard::Answer(int fd, const RecordedRequest& request) {
    // Works on a copy, so a slow or endless answer does not hold the lock, and a setting changed
    // meanwhile affects later answers only.
    Settings s;
    {
        std::lock_guard lock(mutex_);
        s = settings_;
    }
    // A redirect for the exact target comes first, then the path's own mode, then Accepted for
    // RedirectPath, then the default. Without the RedirectPath case, a default of Redirect would
    // send the client round in circles.
    Mode mode = s.DefaultMode;
    if (const auto it = s.PathModes.find(request.Path); it != s.PathModes.end())
        mode = it->second;
    else if (request.Path == RedirectPath)
        mode = Mode::Accepted;
    const std::string accepted = s.Texts[Mode::Accepted];
    // The length is passed separately from the page, so a mode can announce more than it sends.
    const auto head = [&](std::string_view status, std::size_t length, std::string extra = {}) {
        return StatusHead(status, length, s.ExtraHeaders + extra);
    };
    if (const auto it = s.Redirects.find(request.Target); it != s.Redirects.end()) {
        SendAll(fd, head(std::to_string(it->second.first) + " Redirect", 0,
                         "Location: " + it->second.second + "\r\n"));
        return true;
    }

    switch (mode) {
    case Mode::Accepted:
    case Mode::Duplicate:
    case Mode::BadPassword:
    case Mode::Invalid:
    case Mode::Unknown: {
        const std::string& page = s.Texts[mode];
        SendAll(fd, head("200 OK", page.size()) + page);
        break;
    }
    case Mode::ErrorStatus: {
        const std::string& page = s.Texts[mode];
        SendAll(fd, head("500 Internal Server Error", page.size()) + page);
        break;
    }
    case Mode::Redirect:
        SendAll(fd, head("302 Found", 0, "Location: " + std::string(RedirectPath) + "\r\n"));
        break;
    case Mode::Endless: {
        // Written by hand because StatusHead always adds a Content-Length. Without one, only the
        // close marks the end of the body.
        if (!SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + s.ExtraHeaders +
                             "Connection: close\r\n\r\n"))
            break;
        const std::string filler(64 * 1024, 'x');
        // Stops only when a send fails, that is when the client leaves or the board stops.
        while (SendAll(fd, filler)) {
        }
        break;
    }
    case Mode::Empty:
        SendAll(fd, head("200 OK", 0));
        break;
    case Mode::Stall:
        // Holds the connection until the client gives up or the server stops.
        while (Wait(fd, POLLIN, -1)) {
            // Late bytes have to be taken out, or Wait would return at once every time round.
            char buffer[256];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                break;
        }
        break;
    case Mode::Reset:
        // With the default page the client is promised 43 bytes and gets 21. The connection then
        // closes in order; a true reset takes a script that calls ResetOnClose.
        SendAll(fd, head("200 OK", accepted.size()) + accepted.substr(0, accepted.size() / 2));
        break;
    case Mode::Slow: {
        if (!SendAll(fd, head("200 OK", accepted.size())))
            break;
        // Each piece is preceded by its pause: the default page of 43 bytes goes out in 11 pieces,
        // taking about 220 ms at the default 20 ms.
        for (size_t i = 0; i < accepted.size(); i += 4)
            if (!Sleep(s.SlowDelay) || !SendAll(fd, accepted.substr(i, 4)))
                break;
        break;
    }
    case Mode::Large: {
        // At least the accepted page's size, or the unsigned subtraction for left would wrap
        // round. By default that is 3145728 - 43 = 3145685 bytes of filler, sent as 47 full blocks
        // and one of 65493.
        const size_t size = std::max(s.LargeSize, accepted.size());
        if (!SendAll(fd, head("200 OK", size)))
            break;
        const std::string filler(64 * 1024, 'x');
        size_t left = size - accepted.size();
        while (left > 0) {
            const size_t n = std::min(left, filler.size());
            if (!SendAll(fd, std::string_view(filler).substr(0, n)))
                return true;
            left -= n;
        }
        SendAll(fd, accepted);
        break;
    }
    case Mode::Scripted: {
        // The script runs on this connection's thread without the lock, so several may run at once
        // and must guard what they share. Each answer plays its own copy of the function, so state
        // captured by value does not carry over to the next. The Connection must not be kept after
        // the script returns.
        Connection connection(*this, fd, request);
        if (s.ScriptToPlay)
            s.ScriptToPlay(connection);
        return !connection.reset_;
    }
    }
    return true;
}

} // namespace vrk::test
