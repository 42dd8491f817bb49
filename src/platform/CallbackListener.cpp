/*
 * Receives the browser's answer to a sign-in through a small HTTP server bound to the loopback
 * interface. ParseCallbackAddress splits the callback into host, port and path, Listen opens the
 * sockets, Wait polls them until a GET for that path arrives, and Answer sends a page back on the
 * same connection. The calls belong in that order. Wait closes the listening sockets however it
 * ends, so waiting again needs another Listen. Between Wait and Answer the browser's connection is
 * held in client_, which the destructor closes if no answer was sent.
 */
#include "platform/CallbackListener.h"

#include "common/Text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vrk {
namespace {

// Browsers open a few connections ahead; more than this waiting at once are not a browser.
constexpr std::size_t kMaxConnections = 16;
// The longest single poll, and so roughly how long a cancellation can go unnoticed while nothing
// arrives.
constexpr std::chrono::milliseconds kTick{100};

// Splits before decoding, so an escaped & or = inside a value does not cut it. "a=1&&b&c=2=3"
// gives a with "1", b with an empty value and c with "2=3"; the empty piece is dropped.
std::vector<std::pair<std::string, std::string>> DecodeQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> fields;
    while (!query.empty()) {
        const std::size_t amp = std::min(query.find('&'), query.size());
        const std::string_view pair = query.substr(0, amp);
        if (!pair.empty()) {
            const std::size_t eq = std::min(pair.find('='), pair.size());
            fields.emplace_back(UrlDecode(pair.substr(0, eq)),
                                UrlDecode(eq < pair.size() ? pair.substr(eq + 1) : ""));
        }
        // The clamp covers the last pair, where amp is already the size and amp + 1 would lie past
        // the end.
        query.remove_prefix(std::min(amp + 1, query.size()));
    }
    return fields;
}

// Both quote characters are escaped too, so the result also fits inside an attribute. Other bytes
// pass unchanged, which keeps UTF-8 text whole.
std::string Html(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Sends what it can within a few seconds; a browser that reads nothing is not waited for.
void SendSome(int fd, std::string_view data) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!data.empty() && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLOUT, 0};
        // A poll that times out still falls through to send, which then reports EAGAIN and brings
        // the loop back to its time check.
        if (::poll(&p, 1, 200) < 0 && errno != EINTR)
            return;
        // Without MSG_NOSIGNAL, a browser that has closed its end could kill the whole program
        // with SIGPIPE.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void SendStatus(int fd, std::string_view status) {
    SendSome(fd, "HTTP/1.1 " + std::string(status) +
                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// Fractions of a second are dropped from one second up: 500 ms stays "500 ms", 1500 ms gives "1
// second", 90 s gives "90 seconds" and 120 s gives "2 minutes".
std::string Duration(std::chrono::milliseconds limit) {
    if (limit < std::chrono::seconds(1))
        return std::to_string(limit.count()) + " ms";
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    if (seconds >= 60 && seconds % 60 == 0)
        return std::to_string(seconds / 60) + (seconds == 60 ? " minute" : " minutes");
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

} // namespace

// The first field of a repeated name wins. A field present without a value gives an empty string,
// unlike an absent one.
std::optional<std::string> TCallbackQuery::Field(std::string_view name) const {
    for (const auto& [n, v] : Fields)
        if (n == name)
            return v;
    return std::nullopt;
}

std::optional<TCallbackAddress> ParseCallbackAddress(std::string_view url, std::string* error) {
    const auto fail = [&](std::string reason) -> std::optional<TCallbackAddress> {
        if (error)
            *error = "the callback \"" + CutForDisplay(url, 200) + "\" " + reason;
        return std::nullopt;
    };
    constexpr std::string_view kScheme = "http://";
    if (!StartsWithText(url, kScheme))
        return fail("is not an http:// address");
    std::string_view rest = url.substr(kScheme.size());
    TCallbackAddress address;
    std::size_t hostEnd;
    // An IPv6 host contains colons, so it ends at its bracket rather than at the first colon. It
    // is stored without brackets, and Listen puts them back for its messages.
    if (StartsWith(rest, "[")) {
        hostEnd = rest.find(']');
        if (hostEnd == std::string_view::npos)
            return fail("has no valid host");
        address.Host = std::string(rest.substr(1, hostEnd - 1));
        ++hostEnd;
    } else {
        hostEnd = std::min(rest.find_first_of(":/"), rest.size());
        address.Host = AsciiLowerCase(rest.substr(0, hostEnd));
    }
    // Compares the whole host, so a longer name that merely begins with "localhost" is refused.
    if (address.Host != "localhost" && address.Host != "127.0.0.1" && address.Host != "::1")
        return fail("is not on this computer (localhost, 127.0.0.1 or [::1])");
    rest.remove_prefix(hostEnd);
    if (!StartsWith(rest, ":"))
        return fail("names no port");
    rest.remove_prefix(1);
    const std::size_t portEnd = std::min(rest.find('/'), rest.size());
    const std::string_view port = rest.substr(0, portEnd);
    int value = 0;
    for (const char c : port) {
        // Testing value before the multiplication keeps it at 655359 or less, so a long run of
        // digits cannot overflow the int.
        if (c < '0' || c > '9' || value > 65535)
            return fail("has no valid port");
        value = value * 10 + (c - '0');
    }
    // The loop tests the value only before adding a digit, so "70000" gets through it and is
    // refused here, as are "0" and an empty port.
    if (port.empty() || value < 1 || value > 65535)
        return fail("has no valid port");
    address.Port = value;
    address.Path = portEnd < rest.size() ? std::string(rest.substr(portEnd)) : "/";
    // Wait compares this path with the request's target up to its question mark, so a path holding
    // a query could never match.
    if (address.Path.find_first_of("?#") != std::string::npos)
        return fail("may hold no query");
    return address;
}

TCallbackListener::~TCallbackListener() {
    StopListening();
    CloseClient();
}

void TCallbackListener::StopListening() {
    for (const int fd : listening_)
        ::close(fd);
    listening_.clear();
}

void TCallbackListener::CloseClient() {
    if (client_ >= 0)
        ::close(client_);
    client_ = -1;
}

// Starts by closing sockets from an earlier call. For "localhost" it opens one socket per address
// family, as the browser may resolve the name to either. When it returns false, no socket is left
// open.
bool TCallbackListener::Listen(const TCallbackAddress& address, std::string& error) {
    StopListening();
    address_ = address;
    const std::string callback = "http://" + (address.Host == "::1" ? "[::1]" : address.Host) +
                                 ":" + std::to_string(address.Port) + address.Path;
    const bool v4 = address.Host != "::1", v6 = address.Host != "127.0.0.1";
    for (const int family : {AF_INET, AF_INET6}) {
        if ((family == AF_INET && !v4) || (family == AF_INET6 && !v6))
            continue;
        // Non-blocking because a connection that poll reported can be gone before accept4 runs,
        // and a blocking accept would then hang past the deadline.
        const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0 && family == AF_INET6)
            continue; // no IPv6 on this system
        if (fd < 0) {
            error =
                std::string("the sign-in cannot listen for the browser: ") + std::strerror(errno);
            StopListening();
            return false;
        }
        // Another sign-in right after this one must find the port free, not in TIME_WAIT.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        int rc;
        if (family == AF_INET) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            // Bound to loopback and not to every interface, so other machines cannot connect to
            // the callback port.
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<std::uint16_t>(address.Port));
            rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            a.sin6_port = htons(static_cast<std::uint16_t>(address.Port));
            rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        if (rc == 0)
            rc = ::listen(fd, 8);
        if (rc != 0) {
            // Saved at once, since close may overwrite errno before the checks below read it.
            const int e = errno;
            ::close(fd);
            // Only "localhost" may do without IPv6. If the callback names ::1 itself, nothing else
            // can serve it and the failure is reported.
            if (family == AF_INET6 && address.Host == "localhost" &&
                (e == EADDRNOTAVAIL || e == EAFNOSUPPORT))
                continue; // ::1 is not configured; 127.0.0.1 serves
            if (e == EADDRINUSE)
                error = "the port " + std::to_string(address.Port) + " of the callback " +
                        callback +
                        " is in use by another program: close that program, or choose another "
                        "callback port and register the same address with the application";
            else
                error = "the sign-in cannot listen on " + callback + ": " + std::strerror(e);
            StopListening();
            return false;
        }
        listening_.push_back(fd);
    }
    // Reached when the host is ::1 and the system could not create an IPv6 socket: the loop
    // skipped that family without setting an error.
    if (listening_.empty()) {
        error = "the sign-in cannot listen on " + callback;
        return false;
    }
    return true;
}

// Runs on the calling thread until a matching request, a cancellation, the time limit or a
// failure. The query is filled only for TEnd::Request; the other ends set error instead.
TCallbackListener::TEnd TCallbackListener::Wait(std::chrono::milliseconds limit,
                                                const std::function<bool()>& cancelled,
                                                TCallbackQuery& query, std::string& error) {
    struct TConnection {
        int Fd;
        std::string Data;
    };
    std::vector<TConnection> connections;
    // Every way out goes through here, so no descriptor leaks. It spares client_, which therefore
    // has to be set before a successful end.
    const auto end = [&](TEnd how) {
        StopListening();
        for (const TConnection& c : connections)
            if (c.Fd != client_)
                ::close(c.Fd);
        return how;
    };
    // A steady clock, so setting the system time during the sign-in neither shortens nor stretches
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (cancelled && cancelled()) {
            error = "the sign-in was cancelled";
            return end(TEnd::Cancelled);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error = "the browser did not come back within " + Duration(limit);
            return end(TEnd::TimedOut);
        }
        // Rebuilt each round with the listening sockets first and the connections after them; the
        // two loops below rely on that order to tell them apart.
        std::vector<pollfd> fds;
        for (const int fd : listening_)
            fds.push_back({fd, POLLIN, 0});
        for (const TConnection& c : connections)
            fds.push_back({c.Fd, POLLIN, 0});
        const int rc =
            ::poll(fds.data(), fds.size(), static_cast<int>(std::min(left, kTick).count()));
        if (rc < 0 && errno != EINTR) {
            error = std::string("the sign-in stopped listening: ") + std::strerror(errno);
            return end(TEnd::Refused);
        }
        // A timeout or an interrupting signal only leads back to the cancellation and deadline
        // checks.
        if (rc <= 0)
            continue;
        for (std::size_t i = 0; i < listening_.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            const int fd = ::accept4(listening_[i], nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                continue;
            // Connections over the limit are accepted and closed at once. Left in the backlog,
            // they would make every poll return immediately and the loop spin.
            if (connections.size() >= kMaxConnections)
                ::close(fd);
            else
                connections.push_back({fd, {}});
        }
        for (std::size_t i = listening_.size(); i < fds.size(); ++i) {
            // Tests for any event, not just POLLIN, so a hang-up or an error also reaches recv,
            // which leads to the connection being closed.
            if (!fds[i].revents)
                continue;
            // Looked up by descriptor because erasing a connection shifts the positions of those
            // behind it. Accepting is finished for this round, so a number closed in this loop
            // cannot already stand for a new connection.
            const auto it = std::find_if(connections.begin(), connections.end(),
                                         [&](const TConnection& c) { return c.Fd == fds[i].fd; });
            TConnection& c = *it;
            char buffer[2048];
            // Leaves room for one byte over the limit, so an oversized request can be told from
            // one that fits exactly. It is at least 1, since Data above the limit ends the wait; a
            // zero-length recv would look like a closed connection.
            const std::size_t room = kMaxRequestBytes + 1 - c.Data.size();
            const ssize_t n = ::recv(c.Fd, buffer, std::min(room, sizeof buffer), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            // Browsers may open connections they never use. Losing one drops that connection alone
            // and the wait goes on.
            if (n <= 0) {
                ::close(c.Fd);
                connections.erase(it);
                continue;
            }
            c.Data.append(buffer, static_cast<std::size_t>(n));
            const std::size_t headEnd = c.Data.find("\r\n\r\n");
            // The search covers all data gathered so far, so a blank line split between two reads
            // is still found. A request within the limit but without its end waits for more.
            if (headEnd == std::string::npos || headEnd + 4 > kMaxRequestBytes) {
                if (c.Data.size() <= kMaxRequestBytes)
                    continue;
                SendStatus(c.Fd, "431 Request Header Fields Too Large");
                error = "the browser's request to the callback is larger than " +
                        std::to_string(kMaxRequestBytes / 1024) + " KB";
                return end(TEnd::Refused);
            }
            const std::string_view line = std::string_view(c.Data).substr(0, c.Data.find("\r\n"));
            // In "GET /cb?code=1 HTTP/1.1" the spaces are at 3 and 14, so the target is the 10
            // characters "/cb?code=1". With fewer than two spaces the target stays empty.
            const std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
            const std::string_view target = sp1 != std::string_view::npos && sp2 > sp1
                                                ? line.substr(sp1 + 1, sp2 - sp1 - 1)
                                                : std::string_view();
            const std::size_t mark = std::min(target.find('?'), target.size());
            if (line.substr(0, sp1) != "GET" || target.substr(0, mark) != address_.Path) {
                // A favicon or some other address on this port: not the sign-in's answer.
                SendStatus(c.Fd, "404 Not Found");
                ::close(c.Fd);
                connections.erase(it);
                continue;
            }
            // The fields are strings of their own, so they outlive the request buffer that line
            // and target point into.
            query.Fields = DecodeQuery(mark < target.size() ? target.substr(mark + 1) : "");
            CloseClient();
            client_ = c.Fd;
            return end(TEnd::Request);
        }
    }
}

// Does nothing unless Wait has left a connection, and closes that connection afterwards, so each
// request gets one answer at most. Title and text are plain UTF-8, escaped here.
void TCallbackListener::Answer(std::string_view title, std::string_view text) {
    if (client_ < 0)
        return;
    const std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + Html(title) +
        "</title></head>\n<body style=\"font-family:sans-serif;margin:3em\"><p>" + Html(text) +
        "</p></body></html>\n";
    // The length is the page's size in bytes after escaping, which is why the page is built first.
    // The no-store header keeps the browser from showing a cached page for a later sign-in.
    SendSome(client_, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                      "Cache-Control: no-store\r\nContent-Length: " +
                          std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
    ::shutdown(client_, SHUT_WR);
    CloseClient();
}

} // namespace vrk
