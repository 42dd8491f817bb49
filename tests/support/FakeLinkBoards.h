#pragma once

// The kill-link handlers of the three kinds of board in use, for tests: on 127.0.0.1, on the
// fake killboard's server core. Each checks what it is sent as its site does and answers as
// the site does: the open-source board's second form on its post page (a redirect to the
// kill's page on success), zKillboard's add call, EVE-KILL's JSON call. A link is valid when
// its hash is the fake ESI's for its id.

#include "support/FakeKillboard.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace vrk::test {

class FakeLinkBoard {
public:
    enum class Kind { OpenSource, ZKillboard, EveKill };
    // What the board does with the next posts, whatever they hold.
    enum class Force { Nothing, ServerError, Unprocessable };

    explicit FakeLinkBoard(Kind kind, std::string password = "pw");
    FakeLinkBoard(const FakeLinkBoard&) = delete;
    FakeLinkBoard& operator=(const FakeLinkBoard&) = delete;

    // The board= address: "http://127.0.0.1:port".
    std::string Url() const;
    void SetForce(Force force);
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

    const Kind kind_;
    const std::string password_;
    mutable std::mutex mutex_;
    Force force_ = Force::Nothing;
    std::vector<std::uint64_t> posted_;
    FakeKillboard server_; // last: it stops first
};

} // namespace vrk::test
