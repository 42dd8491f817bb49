#include "posting/vrkSendThread.h"

#include "common/Text.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vrk {
namespace {

// Unwinds the body when a callback failed or its receiver is gone.
struct TEndBody {};

std::atomic<long long> gConnectMs{60000};
std::atomic<long long> gStallSeconds{60};
// Bumped by AbortSendThreads: a transfer begun under an older value gives up.
std::atomic<unsigned> gAbortGeneration{0};

// Counts the threads between Start and the end of their body. Never destroyed: detached
// workers may still end while the process runs its exit handlers.
struct TRunningThreads {
    std::mutex Mutex;
    std::condition_variable Ended;
    int Count = 0;
};
TRunningThreads& Running() {
    static auto* running = new TRunningThreads;
    return *running;
}

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr std::array<const char*, 4> kBuiltInMessages = {
    "The request header line \"%s\" was refused",
    "Thread %d: sending to %s",
    "Thread %d: sending failed, error %d: %s",
    "Thread %d: the request was sent",
};

struct TTarget {
    std::string ServerName;
    std::string Url;
};

bool AllDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// libcurl takes a URL, not an object name: the bytes a URL cannot carry are escaped.
std::string EscapeObject(std::string_view object) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : object) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 32 || c >= 127 || c == '#') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

TTarget SplitTarget(std::string_view url) {
    std::string s(url);
    std::string scheme = "http";
    if (const size_t p = s.find("http://"); p != std::string::npos) {
        s.erase(p, 7);
    } else if (StartsWith(s, "https://")) {
        s.erase(0, 8);
        scheme = "https";
    }
    std::string authority = s.substr(0, s.find('/'));
    if (authority.empty())
        authority = s;

    // The object is what follows the host name and the one character after it.
    const size_t found = authority.empty() ? std::string_view::npos : url.find(authority);
    const size_t skip = (found == std::string_view::npos ? 0 : found + 1) + authority.size();
    const std::string_view object = skip < url.size() ? url.substr(skip) : std::string_view();

    std::string host = authority;
    if (const size_t at = host.rfind('@'); at != std::string::npos)
        host.erase(0, at + 1);
    if (const size_t colon = host.rfind(':'); colon != std::string::npos &&
                                              host.find(']', colon) == std::string::npos &&
                                              AllDigits(std::string_view(host).substr(colon + 1)))
        host.erase(colon);
    // Without a host libcurl would take the path for one.
    if (authority.empty())
        return {host, {}};
    return {host, scheme + "://" + authority + "/" + EscapeObject(object)};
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

std::string Masked(std::string text, std::vector<std::string> secrets) {
    // Longest first, so a secret inside another is not left half shown.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const auto& secret : secrets)
        if (!secret.empty())
            text = ReplaceAll(text, secret, "***");
    return text;
}

struct TCurlHandle {
    CURL* Handle = curl_easy_init();
    ~TCurlHandle() {
        if (Handle)
            curl_easy_cleanup(Handle);
    }
};

struct TCurlList {
    curl_slist* List = nullptr;
    ~TCurlList() { curl_slist_free_all(List); }
};

// State shared with libcurl's callbacks during the transfer.
struct TTransfer {
    TSendThread* Thread = nullptr;
    std::function<void()> OnSent;
    long Status = 0;
    bool HasLocation = false;
    bool Sent = false;
    std::exception_ptr Error;
    // libcurl's own low-speed check averages over several seconds; this one ends the send
    // when no byte moved for the whole time, and not before.
    std::chrono::steady_clock::duration StallTimeout{};
    std::chrono::steady_clock::time_point LastMove = std::chrono::steady_clock::now();
    curl_off_t Down = 0;
    curl_off_t Up = 0;
    bool Stalled = false;
    unsigned Generation = gAbortGeneration.load();
    // Why no socket could be opened; libcurl tells only that it could not connect.
    int SocketError = 0;
};

int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto& t = *static_cast<TTransfer*>(user);
    if (t.Generation != gAbortGeneration.load())
        return 1;
    const auto now = std::chrono::steady_clock::now();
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

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<TTransfer*>(user);
    const std::string_view line(data, size * count);
    if (StartsWith(line, "HTTP/")) {
        const size_t space = line.find(' ');
        t.Status = space == std::string_view::npos
                       ? 0
                       : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        t.HasLocation = false;
    } else if (StartsWithText(line, "location:")) {
        t.HasLocation = true;
    } else if (line == "\r\n" || line == "\n") {
        // The end of an answer's head. A redirect that libcurl follows is not the answer yet,
        // so a failure on the way to the final answer is still a failure of the send.
        const bool redirect = t.Status >= 300 && t.Status < 400 && t.Status != 304 && t.HasLocation;
        if (t.Status >= 200 && !redirect && !t.Sent) {
            t.Sent = true;
            try {
                t.OnSent();
            } catch (...) {
                t.Error = std::current_exception();
                return 0;
            }
            // However long the receiver took over the log line, the server did not stall.
            t.LastMove = std::chrono::steady_clock::now();
        }
    }
    return size * count;
}

size_t OnBodyBytes(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<TTransfer*>(user);
    try {
        t.Thread->Answer.Write(std::string_view(data, size * count));
    } catch (...) {
        t.Error = std::current_exception();
        return 0;
    }
    return size * count;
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

template <typename T> bool Set(CURL* h, CURLoption option, T value) {
    return curl_easy_setopt(h, option, value) == CURLE_OK;
}

} // namespace

void TMemoryStream::Write(std::string_view bytes) {
    if (position_ == data_.size())
        data_.append(bytes);
    else
        data_.replace(position_, std::min(bytes.size(), data_.size() - position_), bytes);
    position_ += bytes.size();
}

std::size_t TMemoryStream::Read(char* buffer, std::size_t count) {
    const std::size_t n = std::min(count, data_.size() - position_);
    std::copy_n(data_.data() + position_, n, buffer);
    position_ += n;
    return n;
}

void TThreadCreateParams::AssignRequest(const TRequestResult& Request) {
    Host = Request.Host;
    Header = Request.Header;
    Body = Request.Body;
    TemplateIndex = Request.TemplateIndex;
    Secrets = Request.Secrets;
}

void SetSendTimeouts(const TSendTimeouts& timeouts) {
    gConnectMs = timeouts.Connect.count();
    gStallSeconds = timeouts.Stall.count();
}

TSendTimeouts SendTimeouts() {
    return {std::chrono::milliseconds(gConnectMs.load()),
            std::chrono::seconds(gStallSeconds.load())};
}

std::string SplitHost(std::string_view URL) {
    return SplitTarget(URL).ServerName;
}

TSendThread::TSendThread(const TThreadCreateParams& Params) : Params(Params) {
    InitCurlOnce();
}

void TSendThread::Start() {
    if (started_)
        return;
    if (const std::string error = Launch(); !error.empty()) {
        delete this;
        throw std::runtime_error(error);
    }
}

std::string TSendThread::Launch() {
    started_ = true;
    {
        std::lock_guard lock(Running().Mutex);
        ++Running().Count;
    }
    try {
        std::thread([this] { Run(); }).detach();
        return {};
    } catch (const std::exception& e) {
        Ended();
        return std::string("No thread could be started for the send: ") + e.what();
    }
}

void TSendThread::Ended() {
    auto& running = Running();
    {
        std::lock_guard lock(running.Mutex);
        --running.Count;
    }
    running.Ended.notify_all();
}

void AbortSendThreads() {
    ++gAbortGeneration;
}

bool WaitForSendThreads(std::chrono::milliseconds timeout) {
    auto& running = Running();
    std::unique_lock lock(running.Mutex);
    return running.Ended.wait_for(lock, timeout, [&] { return running.Count == 0; });
}

void TSendThread::Run() {
    threadId_ = static_cast<long>(::gettid());
    try {
        Execute();
    } catch (...) {
        // An error inside the body ends it; OnFinish has run through the guard.
    }
    delete this;
    Ended();
}

void TSendThread::Call(const std::function<void()>& callback) {
    if (receiverGone_)
        throw TEndBody{};
    bool failed = false;
    const std::function<void()> guarded = [&] {
        try {
            callback();
        } catch (...) {
            failed = true;
        }
    };
    bool ran = true;
    if (Params.Dispatch)
        ran = Params.Dispatch(guarded);
    else
        guarded();
    if (!ran)
        receiverGone_ = true;
    if (!ran || failed)
        throw TEndBody{};
}

void TSendThread::DoStart() {
    if (Params.OnStart)
        Call([this] { Params.OnStart(*this); });
}

void TSendThread::DoLog() {
    if (Params.OnLog)
        Call([this] { Params.OnLog(*this, LogText); });
}

void TSendThread::DoAnswer() {
    if (Params.OnAnswer)
        Call([this] { Params.OnAnswer(*this, Params, Answer); });
}

void TSendThread::DoFinish() {
    if (Params.OnFinish)
        Call([this] { Params.OnFinish(*this); });
}

void TSendThread::Log(TThreadMessage message, const std::vector<TFormatArg>& args) {
    // A pack whose text is empty or does not fit its arguments still gets a readable line.
    LogText.clear();
    const std::string& format = Params.Messages[message];
    if (!format.empty()) {
        try {
            LogText = Format(format, args);
        } catch (const EFormatError&) {
        }
    }
    if (LogText.empty())
        LogText = Format(kBuiltInMessages[message], args);
    DoLog();
}

void TSendThread::Execute() {
    struct TFinishGuard {
        TSendThread& Thread;
        ~TFinishGuard() {
            try {
                if (!Thread.receiverGone_)
                    Thread.DoFinish();
            } catch (...) {
            }
        }
    } guard{*this};
    DoStart();
    Post();
}

void TSendThread::Post() {
    const int id = static_cast<int>(threadId_);
    const TTarget target = SplitTarget(Params.Host);
    Params.ServerName = target.ServerName;

    // libcurl writes into these until the handle is gone, so they outlive it.
    char errorText[CURL_ERROR_SIZE] = {};
    TTransfer transfer;
    transfer.Thread = this;
    transfer.OnSent = [this, id] { Log(tmSendDone, {id}); };

    // The client: agent and proxy.
    TCurlHandle client;
    CURL* h = client.Handle;
    if (!h)
        return;
    if (!Set(h, CURLOPT_NOSIGNAL, 1L) || !Set(h, CURLOPT_ERRORBUFFER, errorText) ||
        !Set(h, CURLOPT_USERAGENT, "VRK"))
        return;
    if (!Params.Proxy.empty() && (!Set(h, CURLOPT_PROXY, Params.Proxy.c_str()) ||
                                  !Set(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP)) ||
                                  !Set(h, CURLOPT_NOPROXY, Params.ProxyBypass.c_str())))
        return;

    // The connection: the login and the time-outs.
    const TSendTimeouts defaults = SendTimeouts();
    const auto connect =
        Params.ConnectTimeout.count() > 0 ? Params.ConnectTimeout : defaults.Connect;
    const auto stall = Params.StallTimeout.count() > 0 ? Params.StallTimeout : defaults.Stall;
    if (!Params.UserName.empty() && (!Set(h, CURLOPT_PROXYUSERNAME, Params.UserName.c_str()) ||
                                     !Set(h, CURLOPT_PROXYPASSWORD, Params.Password.c_str())))
        return;
    transfer.StallTimeout = stall;
    if (!Set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count())) ||
        !Set(h, CURLOPT_NOPROGRESS, 0L) || !Set(h, CURLOPT_XFERINFOFUNCTION, OnProgress) ||
        !Set(h, CURLOPT_XFERINFODATA, &transfer))
        return;

    // The request.
    if ((!target.Url.empty() && !Set(h, CURLOPT_URL, target.Url.c_str())) ||
        !Set(h, CURLOPT_POST, 1L) ||
        !Set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Params.Body.size())) ||
        !Set(h, CURLOPT_POSTFIELDS, Params.Body.data()) ||
        !Set(h, CURLOPT_PROTOCOLS_STR, "http,https") ||
        !Set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") || !Set(h, CURLOPT_FOLLOWLOCATION, 1L) ||
        !Set(h, CURLOPT_MAXREDIRS, 10L) || !Set(h, CURLOPT_SSL_VERIFYPEER, 1L) ||
        !Set(h, CURLOPT_SSL_VERIFYHOST, 2L) || !Set(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) ||
        !Set(h, CURLOPT_BUFFERSIZE, 1024L) || !Set(h, CURLOPT_HEADERFUNCTION, OnHeaderLine) ||
        !Set(h, CURLOPT_HEADERDATA, &transfer) || !Set(h, CURLOPT_WRITEFUNCTION, OnBodyBytes) ||
        !Set(h, CURLOPT_WRITEDATA, &transfer) ||
        !Set(h, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket) ||
        !Set(h, CURLOPT_OPENSOCKETDATA, &transfer))
        return;

    // The header lines; the first is never sent.
    THeaderRules rules;
    const std::vector<std::string> lines = SplitLines(Params.Header);
    for (size_t i = 1; i < lines.size(); ++i) {
        if (!rules.Add(lines[i])) {
            std::vector<std::string> secrets = Params.Secrets;
            secrets.push_back(Params.Password);
            secrets.push_back(Params.Body);
            Log(tmHdrError, {Masked(lines[i], std::move(secrets))});
            return;
        }
    }
    TCurlList request;
    for (const auto& line : rules.Lines()) {
        curl_slist* next = curl_slist_append(request.List, line.c_str());
        if (!next)
            return;
        request.List = next;
    }
    if (!Set(h, CURLOPT_HTTPHEADER, request.List))
        return;

    Log(tmTryToSend, {id, Params.ServerName});
    CURLcode rc = CURLE_URL_MALFORMAT;
    if (!target.Url.empty())
        rc = curl_easy_perform(h);
    if (transfer.Error)
        std::rethrow_exception(transfer.Error);
    if (rc != CURLE_OK && !transfer.Sent) {
        std::string text = errorText[0] ? errorText : curl_easy_strerror(rc);
        if (transfer.Stalled) {
            rc = CURLE_OPERATION_TIMEDOUT;
            text = "Operation timed out: nothing was transferred for " +
                   std::to_string(stall.count()) + " seconds";
        } else if (transfer.SocketError != 0) {
            text = "No connection could be opened: " +
                   std::string(std::strerror(transfer.SocketError));
        }
        Log(tmSendError, {id, static_cast<int>(rc), text});
        return;
    }
    // A read that fails after the answer began is no failure of the send: the bytes read
    // so far are the answer.
    if (!transfer.Sent)
        Log(tmSendDone, {id});
    Answer.SetPosition(Answer.Size());
    DoAnswer();
}

TSelfResumedSendThread::TSelfResumedSendThread(const TThreadCreateParams& Params)
    : TSendThread(Params) {
    // Thrown from the constructor, the error frees the object on its way out; deleting it
    // here as well would free it twice.
    if (const std::string error = Launch(); !error.empty())
        throw std::runtime_error(error);
}

} // namespace vrk
