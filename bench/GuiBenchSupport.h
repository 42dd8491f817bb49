#pragma once

// What the window benchmarks share: waiting for the window, the user-interface thread's own
// CPU clock, a probe of its stalls, and the bare references the program is measured against
// (a libcurl post from a fresh handle, a file written to last).

#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vrk {
struct TKillLink;
class TSettingProvider;
} // namespace vrk

namespace vrk::bench {

inline constexpr int kTimeoutMs = 120000;

double Seconds(const QElapsedTimer& timer);
// The CPU time this thread has used, in seconds.
double ThreadCpuSeconds();
// Handles events until the condition holds, waking for every event instead of polling, so that
// the moment it turns true is what gets measured. False after the time-out.
bool RunUntil(const std::function<bool()>& condition, int timeoutMs = kTimeoutMs);
// std::runtime_error with `what` when the condition does not hold.
void Require(bool condition, const char* what);

// The longest time between two ticks of a 2 ms timer on this thread while it is started:
// how long the window could not answer.
class TStallProbe {
public:
    TStallProbe();
    void Start();
    void Stop();
    double Longest() const { return longest_; }

private:
    QTimer timer_;
    QElapsedTimer since_;
    double longest_ = 0;
};

// A POST of `body` to `url` from a fresh libcurl handle, as a plain program would make it;
// false when it failed or the answer lacks `expect`.
bool BarePost(const std::string& url, const std::string& body,
              const std::vector<std::string>& headerLines, std::string_view expect);

// Writes each file beside its name, flushes it and renames it over the name, then flushes
// the folder once: how the history makes a pair last.
void WriteDurably(const std::filesystem::path& folder,
                  const std::vector<std::pair<std::string, std::string>>& files);

// The plain loops' post of a kill link to the board "Zkb", built as the program builds it and
// sent with the program's transfer; std::runtime_error when it fails.
void PostLinkPlainly(const TKillLink& link, const TSettingProvider& settings);
// The history pair of a link posted to "Zkb", written durably as WriteDurably does; the seconds
// it took.
double WriteLinkPairDurably(const std::filesystem::path& folder, const TKillLink& link,
                            const std::string& historyName);

// Raises the soft limit of open descriptors to the hard one: a thousand posts at once hold a
// few thousand.
void RaiseDescriptorLimit();

} // namespace vrk::bench
