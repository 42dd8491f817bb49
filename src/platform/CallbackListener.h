#pragma once

// The one-shot HTTP listener a sign-in's browser comes back to: a plain socket on the
// loopback only (127.0.0.1, and ::1 where the system has it, since a browser may try either
// for "localhost"), for one GET of the callback's path. It stops listening the moment that
// request is in, so the port is free again at once; the browser's connection stays open for
// the page that tells how the sign-in ended.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrk {

struct TCallbackAddress {
    std::string Host; // "localhost", "127.0.0.1" or "::1"
    int Port = 0;
    std::string Path; // "/callback"
};
// An http address on this computer with a port: "http://localhost:51917/callback".
std::optional<TCallbackAddress> ParseCallbackAddress(std::string_view url,
                                                     std::string* error = nullptr);

struct TCallbackQuery {
    // Decoded as a form is; in order.
    std::vector<std::pair<std::string, std::string>> Fields;
    std::optional<std::string> Field(std::string_view name) const;
};

class TCallbackListener {
public:
    // A request head larger than this ends the sign-in: no browser sends one.
    static constexpr std::size_t kMaxRequestBytes = 8 * 1024;

    TCallbackListener() = default;
    ~TCallbackListener();
    TCallbackListener(const TCallbackListener&) = delete;
    TCallbackListener& operator=(const TCallbackListener&) = delete;

    // Listens on the address's port; false with a message that names the callback to change
    // when another program holds the port.
    bool Listen(const TCallbackAddress& address, std::string& error);

    enum class TEnd { Request, TimedOut, Cancelled, Refused };
    // Waits up to `limit` for the GET of the callback's path; requests for other paths are
    // answered 404 and waiting goes on. Listening ends when this returns, however it ends.
    // cancelled is asked about ten times a second.
    TEnd Wait(std::chrono::milliseconds limit, const std::function<bool()>& cancelled,
              TCallbackQuery& query, std::string& error);

    // The browser's page (text is UTF-8, shown as it is); then its connection closes.
    void Answer(std::string_view title, std::string_view text);

private:
    void StopListening();
    void CloseClient();

    TCallbackAddress address_;
    std::vector<int> listening_;
    int client_ = -1;
};

} // namespace vrk
