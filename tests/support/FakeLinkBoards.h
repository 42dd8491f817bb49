#pragma once

// The kill-link handlers of the three kinds of board in use, for tests: on 127.0.0.1, on the
// fake killboard's server core. Each checks what it is sent as its site does and answers as
// the site does: the open-source board's second form on its post page (a redirect to the
// kill's page on success), zKillboard's add call (with "new":false for a kill it had, and its
// lock-out of an address after more than 5 refusals in a day), EVE-KILL's JSON call with its
// answer object (it queues any link it can read, without asking ESI). A link is valid when its
// hash is the fake ESI's for its id.

#include "support/FakeKillboard.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace vrk::test {

class FakeLinkBoard {
public:
    enum class Kind { OpenSource, ZKillboard, EveKill };
    // What the board does with the next posts, whatever they hold.
    enum class Force {
        Nothing,
        ServerError,   // 500
        Unprocessable, // 422 with a message no template knows
        EsiDown,       // zKillboard: 422 "ESI is unavilable atm"
        Timeout,       // zKillboard: takes the kill, then 408 after the time-out wait
        QueueFailed,   // EVE-KILL: "rejected" for every link it can read
    };

    explicit FakeLinkBoard(Kind kind, std::string password = "pw");
    FakeLinkBoard(const FakeLinkBoard&) = delete;
    FakeLinkBoard& operator=(const FakeLinkBoard&) = delete;

    // The board= address: "http://127.0.0.1:port".
    std::string Url() const;
    void SetForce(Force force);
    // How long zKillboard waits before its 408 (about 28 s on the site).
    void SetTimeoutWait(std::chrono::milliseconds wait);
    // zKillboard: the refusals this address had in the last 24 hours, as if there were more
    // than 5 of them: every post gets 401 from now on.
    void LockOut();
    // zKillboard: a day has passed, and the refusals are forgotten.
    void Forgive();
    // The board has the kill already, as if someone else had posted it.
    void Have(std::uint64_t id) { Take(id); }
    // The kills the board took, in order.
    std::vector<std::uint64_t> Posted() const;
    std::vector<RecordedRequest> Requests() const { return server_.Requests(); }

private:
    void Serve(FakeKillboard::Connection& c);
    void ServeOpenSource(FakeKillboard::Connection& c);
    void ServeZKillboard(FakeKillboard::Connection& c);
    void ServeEveKill(FakeKillboard::Connection& c);
    // Takes the kill; false when the board had it already.
    bool Take(std::uint64_t id);
    // zKillboard counts the refused posts of an address (every post here comes from one).
    void Refuse();
    // Not more than 5 refusals in the last 24 hours.
    bool Trusted() const;

    const Kind kind_;
    const std::string password_;
    mutable std::mutex mutex_;
    Force force_ = Force::Nothing;
    std::chrono::milliseconds timeoutWait_{28000};
    std::vector<std::chrono::steady_clock::time_point> refusals_;
    std::vector<std::uint64_t> posted_;
    FakeKillboard server_; // last: it stops first
};

} // namespace vrk::test
