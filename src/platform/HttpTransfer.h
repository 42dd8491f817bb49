#pragma once

// One HTTP request and its answer, made with libcurl on the caller's thread: the posts to the
// killboards and the look-ups of kill links go through here, so both keep the same rules for
// proxies, time-outs, headers and TLS.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrk {

struct THttpRequest {
    std::string Method = "POST"; // "POST" or "GET"
    std::string Url;             // http:// or https://; empty gives libcurl's "malformed" error
    // "Name: value" adds or replaces a header of that name, "Name:" removes it. A line without
    // ":" or with an empty name is refused and nothing is sent.
    std::vector<std::string> HeaderLines;
    std::string Body;  // posted as it is, every byte
    std::string Proxy; // "server:port"; empty: the http_proxy/no_proxy variables decide
    std::string ProxyBypass;
    std::string ProxyUser;
    std::string ProxyPassword;
    std::string UserAgent = "VRK";
    // Zero: the process-wide value (SetHttpLimits).
    std::chrono::milliseconds ConnectTimeout{0};
    // The transfer fails when no byte moved for this long. Whole seconds; zero: process-wide.
    std::chrono::seconds StallTimeout{0};
    // The longest the whole transfer may take, redirects included; zero: process-wide.
    std::chrono::milliseconds Deadline{0};
    // What is kept of the answer's body; reading stops there. Zero: process-wide.
    std::size_t MaxAnswerBytes = 0;
    // Redirects are followed as NextHttpHop says, this many at most; one more is an error.
    long MaxRedirects = 10;
};

struct THttpResult {
    // The whole final answer arrived.
    bool Ok = false;
    // libcurl's code and message when the transfer failed or broke off (0 and empty otherwise).
    int Code = 0;
    std::string Error;
    // The request was made and went to the network (BeforeSend ran).
    bool Attempted = false;
    // The final answer began: the head of an answer that is not a redirect being followed.
    bool Sent = false;
    // The header line that was refused; nothing was sent then.
    std::optional<std::string> RefusedHeader;
    long Status = 0;
    std::string FinalUrl; // where the final answer came from, after redirects
    int Redirects = 0;    // how many were followed
    // A redirect that was not followed (the address it named); its answer is the final one.
    std::optional<std::string> RefusedRedirect;
    std::vector<std::pair<std::string, std::string>> Headers; // the final answer's, in order
    std::string Body;
    // This side stopped reading before the answer's end (Code and Error say why); Body holds
    // what came until then.
    bool Truncated = false;
    // The body reached MaxAnswerBytes and reading stopped there.
    bool TooLarge = false;
    // The Cancelled hook or AbortHttpTransfers ended the transfer.
    bool Cancelled = false;

    // The value of the first header of that name (compared without regard to case).
    std::optional<std::string> Header(std::string_view name) const;
};

struct THttpHooks {
    // Just before the first byte goes out; every check of the request has passed.
    std::function<void()> BeforeSend;
    // The head of the final answer is in: Status, FinalUrl and Headers are set.
    std::function<void(const THttpResult& head)> OnAnswerBegins;
    // Asked at every progress check (about once a second while nothing moves): true ends
    // this transfer alone.
    std::function<bool()> Cancelled;
};

// Runs the request to its end and returns the answer or why there is none. An error thrown
// by a hook ends the transfer and leaves this call.
THttpResult PerformHttp(const THttpRequest& request, const THttpHooks& hooks = {});

// One request of a transfer: where it goes and what it carries.
struct THttpHop {
    std::string Url;
    bool Post = false;        // the body goes along
    bool KeepHeaders = false; // the request's own header lines go along
};

struct THttpRedirect {
    bool Follow = false;
    // The next request; when not followed, Url still names where the redirect pointed.
    THttpHop Next;
};

// Where a redirect answer (status, Location) to the request `from` leads. The body and the
// request's own header lines, which may hold a board's password, go again only to the same
// origin (scheme, host and port). Another origin is followed only where the next request
// carries no body (a 301, 302 or 303, which turn a post into a GET, or a GET already), and
// then without those lines. https is never left for http, nor http and https for anything else.
THttpRedirect NextHttpHop(const THttpHop& from, std::string_view location, long status);

struct THttpLimits {
    std::chrono::milliseconds Connect{60000};
    std::chrono::seconds Stall{60};
    std::chrono::milliseconds Deadline{std::chrono::minutes(5)};
    std::size_t MaxAnswerBytes = 16 * 1024 * 1024;
};
// For transfers that begin afterwards and set no values of their own.
void SetHttpLimits(const THttpLimits& limits);
THttpLimits HttpLimits();

// Makes every transfer running now give up at its next progress check (about once a
// second), so that a closing program need not wait for hung servers. Transfers begun
// afterwards are not touched.
void AbortHttpTransfers();

// Frees what the TLS library keeps for the calling thread. A detached thread that made
// transfers calls it before it tells anyone it has ended: the library would free it only after
// the thread's last line, which may come after the process has gone on to exit.
void EndHttpThread();

} // namespace vrk
