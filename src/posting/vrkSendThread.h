#pragma once

// Posts one built request in a worker thread of its own and reports through four callbacks
// that run where their receiver lives. The thread owns copies of everything it needs and
// deletes itself when its body ends; nobody holds or frees it.

#include "common/Format.h"
#include "platform/HttpTransfer.h"
#include "posting/vrkRequestCreator.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vrk {

class TSendThread;

// Ends the send threads that carry it, as a Stop does: each transfer gives up at its next
// progress check (about once a second while nothing moves). Copies share one state; a new
// token is not cancelled.
class TCancelToken {
public:
    TCancelToken() : cancelled_(std::make_shared<std::atomic<bool>>(false)) {}
    void Cancel() const { *cancelled_ = true; }
    bool Cancelled() const { return *cancelled_; }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

// The answer page as it arrived, byte for byte.
class TMemoryStream {
public:
    // Writes at the position and moves it past the bytes.
    void Write(std::string_view bytes);
    std::size_t Read(char* buffer, std::size_t count);
    std::size_t Size() const { return data_.size(); }
    std::size_t Position() const { return position_; }
    void SetPosition(std::size_t position) { position_ = position < Size() ? position : Size(); }
    const std::string& Bytes() const { return data_; }

private:
    std::string data_;
    std::size_t position_ = 0;
};

// Runs Call where the callbacks' receiver lives and returns once it has run: true then.
// False when the receiver is gone and the call was dropped without running; the thread then
// calls nothing more and ends at once. A dropped call must never run later. The program hands
// calls to its window with a blocking queued call on a context object that the window owns.
using TCallbackDispatcher = std::function<bool(std::function<void()> Call)>;

// Positions in TThreadCreateParams::Messages.
enum TThreadMessage {
    tmHdrError,
    tmTryToSend,
    tmSendError,
    tmSendDone,
    tmAnswerCut,
    tmRedirected,
    tmRedirectRefused,
    tmCount
};

struct TThreadCreateParams {
    std::string Host;
    std::string Header;
    std::string Body;
    std::string Proxy; // "server:port"; empty: the http_proxy/no_proxy variables decide
    std::string ProxyBypass;
    std::string UserName; // the proxy's login
    std::string Password;
    // Text-mail posts name themselves as they always have; link posts as the ESI calls do.
    std::string UserAgent = "VRK";
    // hdr_error, trytosend, send_error, send_done, answer_cut, redirected, redirect_refused;
    // an empty one gives a built-in English line.
    std::array<std::string, tmCount> Messages;
    std::int32_t ItemIndex = -1;
    std::int32_t TemplateIndex = -1;
    std::function<void(TSendThread& Sender, const std::string& Text)> OnLog;
    std::function<void(TSendThread& Sender, const TThreadCreateParams& Params,
                       TMemoryStream& Answer)>
        OnAnswer;
    std::function<void(TSendThread& Sender)> OnStart;
    std::function<void(TSendThread& Sender)> OnFinish;
    std::string ServerName; // filled by the thread

    // Texts a refused header line, which is logged, never shows (nor Password and Body): the
    // killboard's own variable values. Nothing else the thread logs comes from the request.
    std::vector<std::string> Secrets;
    // Empty: the callbacks run on the worker itself.
    TCallbackDispatcher Dispatch;
    // Hands a log line over without waiting for it, so that no worker waits for the window
    // before it connects; true when the line was taken (it runs unless the receiver goes
    // first). It must run the calls of one thread, posted or dispatched, in the order they
    // were given. Used only with Dispatch; empty: log lines wait like the other calls. A
    // posted OnLog may read its Sender's Params and ThreadId, nothing else of the thread; an
    // error inside it ends the thread's body at its next call.
    TCallbackDispatcher PostDispatch;
    // Zero: the process-wide setting (SetSendTimeouts).
    std::chrono::milliseconds ConnectTimeout{0};
    // The send fails when no byte moved for this long. Whole seconds; zero: process-wide.
    std::chrono::seconds StallTimeout{0};
    // The longest a post may take, answer included; zero: process-wide.
    std::chrono::milliseconds Deadline{0};
    // What is kept of the answer page; zero: process-wide.
    std::size_t MaxAnswerBytes = 0;
    // Stop for one send: give every thread of the send the same token, and Cancel ends the
    // transfers still running (a send error, or the page read so far). Threads that have
    // their answer are not touched, nor threads of other tokens.
    TCancelToken Cancel;

    // Host, Header, Body, TemplateIndex and Secrets from a built request.
    void AssignRequest(const TRequestResult& Request);
};

// The send threads' time-outs are those of every HTTP transfer.
using TSendTimeouts = THttpLimits;
// For sends that begin afterwards and set no time-outs of their own.
inline void SetSendTimeouts(const TSendTimeouts& timeouts) {
    SetHttpLimits(timeouts);
}
inline TSendTimeouts SendTimeouts() {
    return HttpLimits();
}

// Waits until every started send thread has ended and freed itself, or the time is up.
// True when none is left.
bool WaitForSendThreads(std::chrono::milliseconds timeout);
// Makes every transfer running now give up at its next progress check (about once a
// second), so that a closing program need not wait for hung killboards. Threads started
// afterwards are not touched.
void AbortSendThreads();

// The host name of a URL: the first "http://" removed, then the part before the first "/"
// (the whole rest when that part is empty). Beyond that, a leading "https://", a login before
// "@" and a ":port" at the end are taken off.
std::string SplitHost(std::string_view URL);

class TSendThread {
public:
    // Copies Params and prepares the thread without starting it.
    explicit TSendThread(const TThreadCreateParams& Params);
    TSendThread(const TSendThread&) = delete;
    TSendThread& operator=(const TSendThread&) = delete;

    // Runs the body on a detached worker, once; the object deletes itself when the body ends,
    // so it must not be touched afterwards outside the callbacks. A thread that is never
    // started is never freed. When the system cannot start a thread, the object is freed and
    // std::runtime_error tells the user why; no callback runs.
    void Start();

    // The worker's kernel thread id; 0 until the body runs.
    long ThreadId() const { return threadId_; }

    TThreadCreateParams Params;
    TMemoryStream Answer;
    // Where the answer came from after redirects; a link post's answer is read with it.
    std::string FinalUrl;
    // The answer's HTTP status; 0 until an answer came.
    long Status = 0;
    // Stop (the token) or AbortSendThreads ended the transfer: the answer, if any, is cut off.
    bool Cancelled = false;
    std::string LogText;
    // Why the post came to no answer, as its log line told it (send_error or hdr_error); empty
    // when it had one, or ended before anything could be told.
    std::string Failure;

protected:
    virtual ~TSendThread() = default;
    virtual void Execute();
    // Starts the worker; the reason for the user when the system cannot, else empty.
    std::string Launch();

    void DoStart();
    void DoLog();
    void DoAnswer();
    void DoFinish();

private:
    void Run();
    static void Ended();
    void Post();
    void Call(const std::function<void()>& callback);
    void PostLog();
    void Log(TThreadMessage message, const std::vector<TFormatArg>& args);

    long threadId_ = 0;
    bool started_ = false;
    bool receiverGone_ = false;
    // Posted calls may still wait for the receiver: none of Dispatch's has run since.
    bool posted_ = false;
    // Set on the receiver's side when a posted OnLog failed.
    std::shared_ptr<std::atomic<bool>> logFailed_ = std::make_shared<std::atomic<bool>>(false);
};

// Starts itself as the last step of its construction; when the system cannot start a thread,
// the construction throws std::runtime_error as Start does.
class TSelfResumedSendThread : public TSendThread {
public:
    explicit TSelfResumedSendThread(const TThreadCreateParams& Params);

protected:
    ~TSelfResumedSendThread() override = default;
};

} // namespace vrk
