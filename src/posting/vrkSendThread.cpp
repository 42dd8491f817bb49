#include "posting/vrkSendThread.h"

#include "common/Parallel.h"
#include "common/ScopeExit.h"
#include "common/Text.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace vrk {
namespace {

// Unwinds the body when a callback failed or its receiver is gone.
struct TEndBody {};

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

constexpr std::array<const char*, tmCount> kBuiltInMessages = {
    "The request header line \"%s\" was refused",        "Thread %d: sending to %s",
    "Thread %d: sending failed, error %d: %s",           "Thread %d: the request was sent",
    "Thread %d: the answer was cut short, error %d: %s", "Thread %d: the post was redirected to %s",
    "Thread %d: the redirect to %s was not followed",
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

std::string Masked(std::string text, std::vector<std::string> secrets) {
    // Longest first, so a secret inside another is not left half shown.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const auto& secret : secrets)
        if (!secret.empty())
            text = ReplaceAll(text, secret, "***");
    return text;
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

std::string SplitHost(std::string_view URL) {
    return SplitTarget(URL).ServerName;
}

TSendThread::TSendThread(const TThreadCreateParams& Params) : Params(Params) {}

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
        RunDetached([this] { Run(); });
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
    AbortHttpTransfers();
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
    // Posted log lines still queued reach this object: they run, or are dropped with their
    // receiver, before it goes.
    if (posted_ && !receiverGone_) {
        try {
            Params.Dispatch([] {});
        } catch (...) {
        }
    }
    delete this;
    EndHttpThread();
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
    if (Params.Dispatch) {
        ran = Params.Dispatch(guarded);
        // The calls posted before this one have run as well.
        posted_ = false;
    } else {
        guarded();
    }
    if (!ran)
        receiverGone_ = true;
    if (!ran || failed || logFailed_->exchange(false))
        throw TEndBody{};
}

void TSendThread::PostLog() {
    if (receiverGone_ || logFailed_->exchange(false))
        throw TEndBody{};
    // The line travels as a copy: LogText is the worker's again at once.
    const bool queued = Params.PostDispatch([this, failed = logFailed_, text = LogText] {
        try {
            Params.OnLog(*this, text);
        } catch (...) {
            *failed = true;
        }
    });
    if (!queued) {
        receiverGone_ = true;
        throw TEndBody{};
    }
    posted_ = true;
}

void TSendThread::DoStart() {
    if (Params.OnStart)
        Call([this] { Params.OnStart(*this); });
}

void TSendThread::DoLog() {
    if (!Params.OnLog)
        return;
    if (Params.PostDispatch && Params.Dispatch)
        PostLog();
    else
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
    if (message == tmSendError || message == tmHdrError)
        Failure = LogText;
    DoLog();
}

void TSendThread::Execute() {
    const TScopeExit finish([this] {
        try {
            if (!receiverGone_)
                DoFinish();
        } catch (...) {
        }
    });
    DoStart();
    Post();
}

void TSendThread::Post() {
    const int id = static_cast<int>(threadId_);
    const TTarget target = SplitTarget(Params.Host);
    Params.ServerName = target.ServerName;

    THttpRequest request;
    request.Url = target.Url;
    // The first line is never sent.
    request.HeaderLines = SplitLines(Params.Header);
    if (!request.HeaderLines.empty())
        request.HeaderLines.erase(request.HeaderLines.begin());
    request.Body = Params.Body;
    request.Proxy = Params.Proxy;
    request.ProxyBypass = Params.ProxyBypass;
    request.ProxyUser = Params.UserName;
    request.ProxyPassword = Params.Password;
    request.UserAgent = Params.UserAgent;
    request.ConnectTimeout = Params.ConnectTimeout;
    request.StallTimeout = Params.StallTimeout;
    request.Deadline = Params.Deadline;
    request.MaxAnswerBytes = Params.MaxAnswerBytes;

    THttpHooks hooks;
    hooks.BeforeSend = [&] { Log(tmTryToSend, {id, Params.ServerName}); };
    hooks.OnAnswerBegins = [&](const THttpResult&) { Log(tmSendDone, {id}); };
    hooks.Cancelled = [&] { return Params.Cancel.Cancelled(); };
    THttpResult result = PerformHttp(request, hooks);
    Cancelled = result.Cancelled;
    std::vector<std::string> secrets = Params.Secrets;
    secrets.push_back(Params.Password);
    if (result.RefusedHeader) {
        secrets.push_back(Params.Body);
        Log(tmHdrError, {Masked(*result.RefusedHeader, std::move(secrets))});
        return;
    }
    if (!result.Attempted)
        return;
    // A read that fails after the answer began is no failure of the send: the bytes read
    // so far are the answer.
    if (!result.Sent) {
        if (result.Code != 0) {
            Log(tmSendError, {id, result.Code, result.Error});
            return;
        }
        Log(tmSendDone, {id});
    }
    // The log tells where the mail went when that was not where it was sent. A board's values
    // may stand in an address as they were sent, escaped.
    for (size_t i = 0, n = secrets.size(); i < n; ++i)
        secrets.push_back(EscapeObject(secrets[i]));
    if (result.Redirects > 0)
        Log(tmRedirected, {id, Masked(result.FinalUrl, secrets)});
    if (result.RefusedRedirect)
        Log(tmRedirectRefused, {id, Masked(*result.RefusedRedirect, secrets)});
    if (result.Truncated)
        Log(tmAnswerCut, {id, result.Code, result.Error});
    Answer.Write(result.Body);
    FinalUrl = std::move(result.FinalUrl);
    Status = result.Status;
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
