/*
 * Gives the window benchmarks their clocks, their event wait and the plain work they compare the
 * program with. Checks go through Require, whose exception ends a measurement instead of letting a
 * failed step count as a fast one; BarePost and RunUntil return false instead and leave that to
 * their caller. The durable writes build on one another: WriteLinkPairDurably times WriteDurably,
 * which writes file by file and then flushes the folder.
 */
#include "GuiBenchSupport.h"

#include "common/Text.h"
#include "links/KillLink.h"
#include "platform/HttpTransfer.h"
#include "posting/vrkRequestCreator.h"

#include <QCoreApplication>
#include <algorithm>
#include <curl/curl.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace vrk::bench {

double Seconds(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool RunUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // Only so that the time-out is looked at while nothing else happens; seldom, because its
    // wake-ups would count as the window's work in the figures of the user-interface thread.
    QTimer wake;
    wake.start(1000);
    // The condition is tested before the clock, so one that already holds returns true without
    // handling an event. With nothing else happening, a time-out of 2500 ms is noticed at the
    // third wake-up, near 3000 ms.
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void Require(bool condition, const char* what) {
    if (!condition)
        throw std::runtime_error(what);
}

TStallProbe::TStallProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    // Ticks arrive only while the thread handles events, so work that blocks it for 40 ms shows up
    // as a gap of about 0.04 s at the next tick.
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
        longest_ = std::max(longest_, Seconds(since_));
        since_.restart();
    });
}

void TStallProbe::Start() {
    longest_ = 0;
    since_.start();
    timer_.start(2);
}

void TStallProbe::Stop() {
    // The gap still open counts too: a stall that lasts until Stop has no later tick to record it.
    longest_ = std::max(longest_, Seconds(since_));
    timer_.stop();
}

namespace {

size_t AppendAnswer(char* data, size_t size, size_t count, void* user) {
    // libcurl may deliver the answer in several pieces, and takes any return value other than the
    // piece's size as a failed transfer.
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    // The suffix is added to the whole name, so "7.mail" and "7.dat" get separate temporary files,
    // in the same folder as their targets.
    const std::filesystem::path temp = std::filesystem::path(path).concat(".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Require(fd >= 0, "a reference file could not be made");
    // Flushed before the rename, so that the final name never stands for half-written bytes. A
    // short write counts as failure.
    const bool written =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    Require(written && ::rename(temp.c_str(), path.c_str()) == 0,
            "a reference file could not be written");
}

} // namespace

bool BarePost(const std::string& url, const std::string& body,
              const std::vector<std::string>& headerLines, std::string_view expect) {
    CURL* h = curl_easy_init();
    if (!h)
        return false;
    curl_slist* headers = nullptr;
    for (const std::string& line : headerLines)
        headers = curl_slist_append(headers, line.c_str());
    std::string answer;
    // Keeps libcurl from using signals, which matters when many threads post at once.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "VRK");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // libcurl keeps only the pointer, so the body must live until the transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendAnswer);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    // An HTTP error status still yields CURLE_OK here, so the expected text decides.
    const bool ok = curl_easy_perform(h) == CURLE_OK && answer.find(expect) != std::string::npos;
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return ok;
}

void WriteDurably(const std::filesystem::path& folder,
                  const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, bytes] : files)
        WriteFile(folder / name, bytes);
    // The renames last only once the folder itself is flushed; a pair thus costs three flushes.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool flushed = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    Require(flushed, "the reference folder could not be flushed");
}

void PostLinkPlainly(const TKillLink& link, const TSettingProvider& settings) {
    const TRequestResult r =
        BuildLinkRequest({std::to_string(link.Id), link.Hash, link.Url()}, "Zkb", settings);
    THttpRequest post;
    post.Url = r.Host;
    post.HeaderLines = SplitLines(r.Header);
    post.HeaderLines.erase(post.HeaderLines.begin());
    post.Body = r.Body;
    Require(PerformHttp(post).Ok, "a post of the plain loop failed");
}

double WriteLinkPairDurably(const std::filesystem::path& folder, const TKillLink& link,
                            const std::string& historyName) {
    QElapsedTimer write;
    write.start();
    const std::string n = std::to_string(link.Id);
    WriteDurably(folder, {{n + ".mail", link.Url() + "\r\n"},
                          {n + ".dat", "2\r\n" + historyName + "\r\nkill\r\nZkb\r\n\r\n"}});
    return Seconds(write);
}

void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace vrk::bench
