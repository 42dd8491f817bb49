#include "platform/HttpTransfer.h"

#include "common/Text.h"

#include "platform/CurlLibrary.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <sys/socket.h>

namespace vrk {
namespace {

std::atomic<long long> gConnectMs{60000};
std::atomic<long long> gStallSeconds{60};
std::atomic<long long> gDeadlineMs{THttpLimits{}.Deadline.count()};
std::atomic<std::size_t> gMaxAnswerBytes{THttpLimits{}.MaxAnswerBytes};
// Bumped by AbortHttpTransfers: a transfer begun under an older value gives up.
std::atomic<unsigned> gAbortGeneration{0};

// libcurl for the helpers below; PerformHttp has made sure it is there.
const TCurlLibrary& Lib() {
    std::string error;
    const TCurlLibrary* library = Curl(&error);
    if (!library)
        throw std::runtime_error(error);
    return *library;
}

// "Name: value" adds or replaces, "Name:" removes a header of that name.
class THeaderRules {
public:
    // A post goes out whole at once; some boards answer a wait for "100 Continue" badly.
    THeaderRules() { Apply("Expect", ""); }

    // False for a line the request cannot carry.
    bool Add(std::string_view line) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || line.find('\0') != std::string_view::npos)
            return false;
        const std::string name = Trim(line.substr(0, colon));
        if (name.empty())
            return false;
        Apply(name, Trim(line.substr(colon + 1)));
        return true;
    }

    const std::vector<std::string>& Lines() const { return lines_; }

private:
    void Apply(const std::string& name, const std::string& value) {
        std::string line = value.empty() ? name + ":" : name + ": " + value;
        for (size_t i = 0; i < names_.size(); ++i)
            if (SameText(names_[i], name)) {
                lines_[i] = std::move(line);
                return;
            }
        names_.push_back(name);
        lines_.push_back(std::move(line));
    }

    std::vector<std::string> names_;
    std::vector<std::string> lines_;
};

struct TCurlHandle {
    CURL* Handle = Lib().EasyInit();
    ~TCurlHandle() {
        if (Handle)
            Lib().EasyCleanup(Handle);
    }
};

struct TCurlList {
    curl_slist* List = nullptr;
    ~TCurlList() { Lib().SlistFreeAll(List); }

    bool Assign(const std::vector<std::string>& lines) {
        for (const auto& line : lines) {
            curl_slist* next = Lib().SlistAppend(List, line.c_str());
            if (!next)
                return false;
            List = next;
        }
        return true;
    }
};

struct TCurlUrl {
    CURLU* Handle = Lib().Url();
    ~TCurlUrl() { Lib().UrlCleanup(Handle); }

    bool Set(const std::string& url, unsigned flags = 0) {
        return Handle && Lib().UrlSet(Handle, CURLUPART_URL, url.c_str(), flags) == CURLUE_OK;
    }
    std::optional<std::string> Get(CURLUPart part, unsigned flags = 0) const {
        char* text = nullptr;
        if (Lib().UrlGet(Handle, part, &text, flags) != CURLUE_OK)
            return std::nullopt;
        std::string out(text);
        Lib().Free(text);
        return out;
    }
};

struct TOrigin {
    std::string Scheme;
    std::string Host;
    std::string Port;

    static std::optional<TOrigin> Of(const TCurlUrl& url) {
        auto scheme = url.Get(CURLUPART_SCHEME);
        auto host = url.Get(CURLUPART_HOST);
        auto port = url.Get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
        if (!scheme || !host || !port)
            return std::nullopt;
        return TOrigin{std::move(*scheme), std::move(*host), std::move(*port)};
    }
    bool Is(std::string_view scheme) const { return SameText(Scheme, scheme); }
    bool operator==(const TOrigin& other) const {
        return SameText(Scheme, other.Scheme) && SameText(Host, other.Host) && Port == other.Port;
    }
};

// State shared with libcurl's callbacks during the transfer.
struct TTransfer {
    TTransfer(CURL* handle, const THttpHooks& hooks, THttpResult& result)
        : Handle(handle), Hooks(hooks), Result(result) {}

    CURL* Handle;
    const THttpHooks& Hooks;
    THttpResult& Result;
    // The request being made, and the redirect its answer leads to when that is followed.
    THttpHop Hop;
    std::optional<THttpHop> Next;
    long MaxRedirects = 0;
    bool TooManyRedirects = false;
    long Status = 0;
    std::string Location;
    std::exception_ptr Error;
    // libcurl's own low-speed check averages over several seconds; this one ends the transfer
    // when no byte moved for the whole time, and not before.
    std::chrono::steady_clock::duration StallTimeout{};
    std::chrono::steady_clock::time_point LastMove = std::chrono::steady_clock::now();
    curl_off_t Down = 0;
    curl_off_t Up = 0;
    std::chrono::steady_clock::time_point Deadline;
    bool Stalled = false;
    bool TimedOut = false;
    bool TooLarge = false;
    std::size_t MaxAnswerBytes = 0;
    unsigned Generation = gAbortGeneration.load();
    // Why no socket could be opened; libcurl tells only that it could not connect.
    int SocketError = 0;
};

int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto& t = *static_cast<TTransfer*>(user);
    if (t.Generation != gAbortGeneration.load() || (t.Hooks.Cancelled && t.Hooks.Cancelled())) {
        t.Result.Cancelled = true;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= t.Deadline) {
        t.TimedOut = true;
        return 1;
    }
    if (down != t.Down || up != t.Up) {
        t.Down = down;
        t.Up = up;
        t.LastMove = now;
    } else if (now - t.LastMove >= t.StallTimeout) {
        t.Stalled = true;
        return 1;
    }
    return 0;
}

std::string LineWithoutEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return std::string(line);
}

// The end of an answer's head; false ends this request. A redirect being followed is not the
// answer yet, so a failure on the way to the final answer is still a failure of the transfer.
bool OnHeadEnd(TTransfer& t) {
    if (t.Status >= 300 && t.Status < 400 && t.Status != 304 && !t.Location.empty()) {
        THttpRedirect redirect = NextHttpHop(t.Hop, t.Location, t.Status);
        if (redirect.Follow) {
            t.TooManyRedirects = t.Result.Redirects >= t.MaxRedirects;
            if (!t.TooManyRedirects)
                t.Next = std::move(redirect.Next);
            // Its body is of no use: the next request goes out at once.
            return false;
        }
        t.Result.RefusedRedirect = std::move(redirect.Next.Url);
    }
    if (t.Status < 200 || t.Result.Sent)
        return true;
    t.Result.Sent = true;
    t.Result.Status = t.Status;
    try {
        if (t.Hooks.OnAnswerBegins)
            t.Hooks.OnAnswerBegins(t.Result);
    } catch (...) {
        t.Error = std::current_exception();
        return false;
    }
    // However long the receiver took over the head, the server did not stall.
    t.LastMove = std::chrono::steady_clock::now();
    return true;
}

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<TTransfer*>(user);
    const std::string_view line(data, size * count);
    if (StartsWith(line, "HTTP/")) {
        const size_t space = line.find(' ');
        t.Status = space == std::string_view::npos
                       ? 0
                       : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        t.Location.clear();
        t.Result.Headers.clear();
    } else if (line == "\r\n" || line == "\n") {
        if (!OnHeadEnd(t))
            return 0;
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
        std::string name = Trim(line.substr(0, colon));
        std::string value = Trim(LineWithoutEnd(line.substr(colon + 1)));
        if (SameText(name, "location"))
            t.Location = value;
        t.Result.Headers.emplace_back(std::move(name), std::move(value));
    }
    return size * count;
}

size_t OnBodyBytes(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<TTransfer*>(user);
    const size_t n = size * count;
    try {
        // An endless page must not take all memory: what fits is kept, the rest not read.
        const size_t room = t.MaxAnswerBytes - t.Result.Body.size();
        t.Result.Body.append(data, std::min(n, room));
        if (n > room) {
            t.TooLarge = true;
            return 0;
        }
    } catch (...) {
        t.Error = std::current_exception();
        return 0;
    }
    return n;
}

// The socket libcurl would open, remembering why when the system gives none (out of
// descriptors, for a send to very many killboards at once).
curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    const curl_socket_t fd =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    // Only the want of resources: a family the system lacks is one address of several.
    if (fd == CURL_SOCKET_BAD &&
        (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM))
        static_cast<TTransfer*>(user)->SocketError = errno;
    return fd;
}

// Sets options until one is refused; the code of the first refusal stays.
class TOptions {
public:
    explicit TOptions(CURL* handle) : handle_(handle) {}
    template <typename T> TOptions& operator()(CURLoption option, T value) {
        if (code_ == CURLE_OK)
            code_ = Lib().EasySetopt(handle_, option, value);
        return *this;
    }
    CURLcode Code() const { return code_; }

private:
    CURL* handle_;
    CURLcode code_ = CURLE_OK;
};

std::string DurationText(std::chrono::milliseconds time) {
    if (time.count() % 1000 != 0)
        return std::to_string(time.count()) + " milliseconds";
    const auto seconds = time.count() / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// "host port n" of a URL, for the player; the URL itself when libcurl cannot read it.
std::string HostAndPort(const std::string& url) {
    CURLU* parsed = Lib().Url();
    if (!parsed)
        return url;
    std::string text = url;
    char* host = nullptr;
    char* port = nullptr;
    if (Lib().UrlSet(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        Lib().UrlGet(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        Lib().UrlGet(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        text = std::string(host) + " port " + port;
    Lib().Free(host);
    Lib().Free(port);
    Lib().UrlCleanup(parsed);
    return text;
}

THttpResult NotPrepared(THttpResult result, CURLcode code) {
    result.Code = static_cast<int>(code);
    result.Error = Lib().EasyStrerror(code);
    return result;
}

} // namespace

THttpRedirect NextHttpHop(const THttpHop& from, std::string_view location, long status) {
    THttpRedirect redirect;
    redirect.Next.Url = std::string(location);
    TCurlUrl url;
    if (!url.Set(from.Url))
        return redirect;
    const auto here = TOrigin::Of(url);
    // Resolved against the address that answered, as libcurl resolves what it follows.
    if (!url.Set(redirect.Next.Url, CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE))
        return redirect;
    const auto there = TOrigin::Of(url);
    if (auto resolved = url.Get(CURLUPART_URL))
        redirect.Next.Url = std::move(*resolved);
    if (!here || !there || !(there->Is("http") || there->Is("https")) ||
        (here->Is("https") && there->Is("http")))
        return redirect;
    const bool toGet = status == 301 || status == 302 || status == 303;
    const bool post = from.Post && !toGet;
    const bool sameOrigin = *here == *there;
    if (post && !sameOrigin)
        return redirect;
    redirect.Follow = true;
    redirect.Next.Post = post;
    redirect.Next.KeepHeaders = from.KeepHeaders && sameOrigin;
    return redirect;
}

std::optional<std::string> THttpResult::Header(std::string_view name) const {
    for (const auto& [n, v] : Headers)
        if (SameText(n, name))
            return v;
    return std::nullopt;
}

void SetHttpLimits(const THttpLimits& limits) {
    gConnectMs = limits.Connect.count();
    gStallSeconds = limits.Stall.count();
    gDeadlineMs = limits.Deadline.count();
    gMaxAnswerBytes = limits.MaxAnswerBytes;
}

THttpLimits HttpLimits() {
    return {std::chrono::milliseconds(gConnectMs.load()),
            std::chrono::seconds(gStallSeconds.load()),
            std::chrono::milliseconds(gDeadlineMs.load()), gMaxAnswerBytes.load()};
}

void EndHttpThread() {
    // A thread that made no transfer before libcurl was loaded holds nothing of the TLS library.
    if (const TCurlLibrary* curl = LoadedCurl(); curl && curl->TlsThreadStop)
        curl->TlsThreadStop();
}

void AbortHttpTransfers() {
    ++gAbortGeneration;
}

THttpResult PerformHttp(const THttpRequest& request, const THttpHooks& hooks) {
    THttpResult result;
    if (!Curl(&result.Error))
        return result;
    // libcurl writes into these until the handle is gone, so they outlive it.
    char errorText[CURL_ERROR_SIZE] = {};
    TCurlHandle client;
    CURL* h = client.Handle;
    if (!h)
        return NotPrepared(std::move(result), CURLE_OUT_OF_MEMORY);
    TTransfer transfer(h, hooks, result);

    // The client: agent and proxy.
    TOptions set(h);
    set(CURLOPT_NOSIGNAL, 1L)(CURLOPT_ERRORBUFFER, errorText)(CURLOPT_USERAGENT,
                                                              request.UserAgent.c_str());
    if (!request.Proxy.empty())
        set(CURLOPT_PROXY, request.Proxy.c_str())(
            CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP))(CURLOPT_NOPROXY,
                                                                  request.ProxyBypass.c_str());

    // The connection: the login and the time-outs.
    const THttpLimits defaults = HttpLimits();
    const auto connect =
        request.ConnectTimeout.count() > 0 ? request.ConnectTimeout : defaults.Connect;
    const auto stall = request.StallTimeout.count() > 0 ? request.StallTimeout : defaults.Stall;
    const auto deadline = request.Deadline.count() > 0 ? request.Deadline : defaults.Deadline;
    if (!request.ProxyUser.empty())
        set(CURLOPT_PROXYUSERNAME, request.ProxyUser.c_str())(CURLOPT_PROXYPASSWORD,
                                                              request.ProxyPassword.c_str());
    transfer.StallTimeout = stall;
    transfer.MaxAnswerBytes =
        request.MaxAnswerBytes > 0 ? request.MaxAnswerBytes : defaults.MaxAnswerBytes;
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()))(CURLOPT_NOPROGRESS, 0L)(
        CURLOPT_XFERINFOFUNCTION, OnProgress)(CURLOPT_XFERINFODATA, &transfer);

    // The request.
    if (!request.Url.empty())
        set(CURLOPT_URL, request.Url.c_str());
    if (request.Method == "POST")
        set(CURLOPT_POST, 1L)(CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(request.Body.size()))(CURLOPT_POSTFIELDS,
                                                                            request.Body.data());
    else if (request.Method == "GET")
        set(CURLOPT_HTTPGET, 1L);
    else
        return NotPrepared(std::move(result), CURLE_BAD_FUNCTION_ARGUMENT);
    // Redirects are followed here, one request at a time, so that each can be judged.
    set(CURLOPT_PROTOCOLS_STR, "http,https")(CURLOPT_FOLLOWLOCATION, 0L)(
        CURLOPT_SSL_VERIFYPEER, 1L)(CURLOPT_SSL_VERIFYHOST, 2L)(CURLOPT_SUPPRESS_CONNECT_HEADERS,
                                                                1L)(CURLOPT_BUFFERSIZE, 1024L)(
        CURLOPT_HEADERFUNCTION, OnHeaderLine)(CURLOPT_HEADERDATA, &transfer)(
        CURLOPT_WRITEFUNCTION, OnBodyBytes)(CURLOPT_WRITEDATA, &transfer)(
        CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket)(CURLOPT_OPENSOCKETDATA, &transfer);
    if (set.Code() != CURLE_OK)
        return NotPrepared(std::move(result), set.Code());

    THeaderRules rules;
    for (const auto& line : request.HeaderLines) {
        if (!rules.Add(line)) {
            result.RefusedHeader = line;
            return result;
        }
    }
    // Another origin gets none of the request's own lines.
    TCurlList headers, bare;
    if (!headers.Assign(rules.Lines()) || !bare.Assign(THeaderRules().Lines()))
        return NotPrepared(std::move(result), CURLE_OUT_OF_MEMORY);
    if (const CURLcode rc = Lib().EasySetopt(h, CURLOPT_HTTPHEADER, headers.List); rc != CURLE_OK)
        return NotPrepared(std::move(result), rc);

    if (hooks.BeforeSend)
        hooks.BeforeSend();
    result.Attempted = true;
    transfer.Deadline = std::chrono::steady_clock::now() + deadline;
    transfer.MaxRedirects = request.MaxRedirects;
    THttpHop hop{request.Url, request.Method == "POST", true};
    CURLcode rc = CURLE_URL_MALFORMAT;
    while (!hop.Url.empty()) {
        result.FinalUrl = hop.Url;
        transfer.Hop = hop;
        transfer.Next.reset();
        transfer.LastMove = std::chrono::steady_clock::now();
        errorText[0] = '\0';
        rc = Lib().EasyPerform(h);
        if (transfer.Error)
            std::rethrow_exception(transfer.Error);
        if (!transfer.Next)
            break;
        hop = std::move(*transfer.Next);
        ++result.Redirects;
        TOptions next(h);
        next(CURLOPT_URL, hop.Url.c_str())(CURLOPT_HTTPHEADER,
                                           hop.KeepHeaders ? headers.List : bare.List);
        if (!hop.Post)
            next(CURLOPT_HTTPGET, 1L);
        if ((rc = next.Code()) != CURLE_OK)
            break;
    }
    result.Ok = rc == CURLE_OK && result.Sent;
    if (rc == CURLE_OK)
        return result;
    result.Code = static_cast<int>(rc);
    result.Error = errorText[0] ? errorText : Lib().EasyStrerror(rc);
    // Given up by this side: what came of the answer is all there is.
    result.Truncated = result.Sent && (transfer.TooLarge || transfer.Stalled || transfer.TimedOut ||
                                       result.Cancelled);
    result.TooLarge = transfer.TooLarge;
    if (result.Cancelled) {
        result.Error = "The transfer was cancelled";
    } else if (transfer.TooManyRedirects) {
        result.Code = CURLE_TOO_MANY_REDIRECTS;
        result.Error = "Maximum (" + std::to_string(request.MaxRedirects) + ") redirects followed";
    } else if (transfer.TooLarge) {
        result.Error = "The answer is larger than " + std::to_string(transfer.MaxAnswerBytes) +
                       " bytes; the rest was not read";
    } else if (transfer.TimedOut) {
        result.Code = CURLE_OPERATION_TIMEDOUT;
        result.Error =
            "Operation timed out: the transfer took longer than " + DurationText(deadline);
    } else if (transfer.Stalled) {
        result.Code = CURLE_OPERATION_TIMEDOUT;
        result.Error = "Operation timed out: nothing was transferred for " + DurationText(stall);
    } else if (transfer.SocketError != 0) {
        result.Error =
            "No connection could be opened: " + std::string(std::strerror(transfer.SocketError));
    } else if (rc == CURLE_COULDNT_CONNECT) {
        // libcurl's own text hides why: refused, unreachable or timed out.
        long os = 0;
        if (Lib().EasyGetinfo(h, CURLINFO_OS_ERRNO, &os) == CURLE_OK && os != 0)
            result.Error = "Could not connect to " + HostAndPort(result.FinalUrl) + ": " +
                           std::strerror(static_cast<int>(os));
    }
    return result;
}

} // namespace vrk
