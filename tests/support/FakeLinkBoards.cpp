/*
 * Plays three kinds of kill board over HTTP from one request callback. Serve answers the forced
 * general failures first, then hands the connection to the handler for the board's kind. A handler
 * parses the kill link and records its id through Take, whose result tells a new kill from a known
 * one. The mutex guards the force, the wait, the refusals and the posted ids. It is not recursive,
 * so a handler copies what it needs in a short block and lets go before it calls Take, Trusted or
 * Refuse, or writes an answer.
 */
#include "support/FakeLinkBoards.h"

#include "common/Text.h"
#include "support/FakeEsi.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace vrk::test {
namespace {

// The extra text goes in just before Content-Length, so it must be whole header lines, each with
// its own line end.
void Reply(FakeKillboard::Connection& c, std::string_view status, std::string_view type,
           const std::string& body, std::string_view extra = {}) {
    c.Send("HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) + "\r\n" +
           std::string(extra) + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body);
}

// Digits at the start of text; 0, which is no kill's id, when there are none.
std::uint64_t LeadingId(std::string_view text, std::size_t* length = nullptr) {
    std::size_t n = 0;
    // Nineteen digits fit 64 bits whatever they are, so the conversion cannot overflow. A run of
    // 20 digits stops at length 19, and the callers then find a digit where they want a slash and
    // turn the link down.
    while (n < text.size() && n < 19 && text[n] >= '0' && text[n] <= '9')
        ++n;
    if (length)
        *length = n;
    if (n == 0)
        return 0;
    return std::strtoull(std::string(text.substr(0, n)).c_str(), nullptr, 10);
}

// The id of "<id>/<hash>" at the start of text, the hash being the fake ESI's for the id; 0
// for anything else.
std::uint64_t ValidKill(std::string_view text) {
    std::size_t n = 0;
    const std::uint64_t id = LeadingId(text, &n);
    // The size test comes first: it keeps text[n] in bounds, and substr would throw on a start
    // past the end. Only the 40 characters after the slash are compared; what follows them is for
    // the caller to check.
    if (id == 0 || n >= text.size() || text[n] != '/' ||
        text.substr(n + 1, 40) != FakeEsi::HashOf(id))
        return 0;
    return id;
}

} // namespace

// The server is the last member, so the state Serve reads is already built when the first request
// can arrive.
FakeLinkBoard::FakeLinkBoard(Kind kind, std::string password)
    : kind_(kind), password_(std::move(password)),
      server_([this](FakeKillboard::Connection& c) { Serve(c); }) {}

std::string FakeLinkBoard::Url() const {
    return server_.Url("");
}

void FakeLinkBoard::SetForce(Force force) {
    std::lock_guard lock(mutex_);
    force_ = force;
}

std::vector<std::uint64_t> FakeLinkBoard::Posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

void FakeLinkBoard::SetTimeoutWait(std::chrono::milliseconds wait) {
    std::lock_guard lock(mutex_);
    timeoutWait_ = wait;
}

void FakeLinkBoard::LockOut() {
    std::lock_guard lock(mutex_);
    // Six stamps, because Trusted still accepts five. They replace the real refusals and count for
    // 24 hours, or until Forgive.
    refusals_.assign(6, std::chrono::steady_clock::now());
}

void FakeLinkBoard::Forgive() {
    std::lock_guard lock(mutex_);
    refusals_.clear();
}

void FakeLinkBoard::Refuse() {
    std::lock_guard lock(mutex_);
    refusals_.push_back(std::chrono::steady_clock::now());
}

// Old refusals stay in the list and are just not counted. After five bad posts the board still
// listens; the sixth gets its 422 and is counted, and the seventh post gets 401.
bool FakeLinkBoard::Trusted() const {
    std::lock_guard lock(mutex_);
    const auto since = std::chrono::steady_clock::now() - std::chrono::hours(24);
    return std::count_if(refusals_.begin(), refusals_.end(),
                         [&](const auto& at) { return at > since; }) <= 5;
}

// The search and the append share one lock, so of two connections that bring the same kill at once
// just one gets true.
bool FakeLinkBoard::Take(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    for (const std::uint64_t had : posted_)
        if (had == id)
            return false;
    posted_.push_back(id);
    return true;
}

void FakeLinkBoard::Serve(FakeKillboard::Connection& c) {
    Force force;
    {
        std::lock_guard lock(mutex_);
        force = force_;
    }
    // Forced errors come before the board's own handler, so the kill is not taken and no refusal
    // is counted. GET requests are still served.
    if (c.Request().Method == "POST" && force == Force::ServerError)
        return Reply(c, "500 Internal Server Error", "text/html",
                     "<html><body>Internal server error</body></html>");
    if (c.Request().Method == "POST" && force == Force::Unprocessable)
        return Reply(c, "422 Unprocessable Entity", "application/json",
                     R"({"status":"error","message":"Unprocessable"})");
    switch (kind_) {
    case Kind::OpenSource:
        return ServeOpenSource(c);
    case Kind::ZKillboard:
        return ServeZKillboard(c);
    case Kind::EveKill:
        return ServeEveKill(c);
    }
}

void FakeLinkBoard::ServeOpenSource(FakeKillboard::Connection& c) {
    const RecordedRequest& r = c.Request();
    constexpr std::string_view kKillPage = "/?a=kill_detail&kll_id=";
    if (r.Method == "GET" && StartsWith(r.Target, kKillPage))
        return Reply(c, "200 OK", "text/html",
                     "<html><body><h1>Kill " + r.Target.substr(kKillPage.size()) +
                         "</h1><p>Damage done: 1234</p></body></html>");
    if (r.Method != "POST" || r.Target != "/?a=post")
        return Reply(c, "404 Not Found", "text/html", "<html><body>Not found</body></html>");
    const auto url = r.Field("crest_url").value_or("");
    // The board reports its refusals as pages with status 200; a client has to read the text, and
    // only the 302 below means that the kill was new.
    if (!r.Field("submit_crest") || r.Field("password_crest").value_or("") != password_)
        return Reply(c, "200 OK", "text/html",
                     "<html><body><p>Invalid password for posting a CREST link.</p></body></html>");
    const size_t at = url.find("/killmails/");
    // 11 is the length of "/killmails/", so a link with "/killmails/123/" leaves "123/" and the
    // hash for ValidKill.
    const auto id = at == std::string::npos ? 0 : ValidKill(std::string_view(url).substr(at + 11));
    if (id == 0)
        return Reply(c, "200 OK", "text/html", "<html><body><p>Invalid URL</p></body></html>");
    const std::string page = std::string(kKillPage) + std::to_string(id);
    if (!Take(id))
        return Reply(c, "200 OK", "text/html",
                     "<html><body><p>That killmail has already been posted <a href=\"" + page +
                         "\">here</a>.</p></body></html>");
    Reply(c, "302 Found", "text/html", "", "Location: " + page + "\r\n");
}

void FakeLinkBoard::ServeZKillboard(FakeKillboard::Connection& c) {
    const RecordedRequest& r = c.Request();
    Force force;
    std::chrono::milliseconds wait;
    {
        // The wait is copied so that the pause below runs without the lock; otherwise the other
        // connections and the setters would stand still for as long.
        std::lock_guard lock(mutex_);
        force = force_;
        wait = timeoutWait_;
    }
    // The lock-out is tested before the link is read. A post answered here adds no refusal, so
    // waiting posts do not prolong it.
    if (r.Method == "POST" && !Trusted())
        return Reply(c, "401 Unauthorized", "application/json",
                     R"({"error":"you cannot be trusted"})");
    if (r.Method == "POST" && force == Force::EsiDown)
        return Reply(c, "422 Unprocessable Entity", "application/json",
                     R"({"status":"error","error":"ESI is unavilable atm"})");
    constexpr std::string_view kAdd = "/api/killmail/add/";
    // A path without the prefix leaves an empty rest, which ends in the same 422 as a bad link.
    const std::string_view rest =
        std::string_view(r.Path).substr(StartsWith(r.Path, kAdd) ? kAdd.size() : r.Path.size());
    const std::uint64_t id = r.Method == "POST" ? ValidKill(rest) : 0;
    // "<id>/<hash>/<delay>/", the delay from 0 to 5.
    const size_t delayAt = rest.find('/', rest.find('/') + 1);
    // For "123/", the hash and "/3/", this leaves "3/". With no slash at all, the inner find gives
    // npos, adding 1 wraps it to 0, and the outer search finds nothing either.
    const std::string_view delay =
        delayAt == std::string_view::npos ? std::string_view() : rest.substr(delayAt + 1);
    if (id == 0 || delay.size() != 2 || delay[0] < '0' || delay[0] > '5' || delay[1] != '/') {
        // Requests that are not posts also end here and count. A duplicate kill does not.
        Refuse();
        return Reply(c, "422 Unprocessable Entity", "application/json",
                     R"({"status":"error","error":"Invalid killmail_id or hash"})");
    }
    const bool isNew = Take(id);
    // The kill is in the board's queue; the answer waits for it to be processed, and gives up.
    if (force == Force::Timeout) {
        // The kill was taken before the pause, so posting it again after the 408 gives
        // "new":false.
        if (c.Pause(wait))
            Reply(c, "408 Request Timeout", "application/json", R"({"error":"timeout"})");
        return;
    }
    Reply(c, "200 OK", "application/json",
          R"({"status":"success","new":)" + std::string(isNew ? "true" : "false") +
              R"(,"delayed":)" + (delay[0] == '0' ? "false" : "true") + R"(,"delay":)" +
              std::string(1, delay[0]) + R"(,"url":"/kill/)" + std::to_string(id) + R"(/"})");
}

void FakeLinkBoard::ServeEveKill(FakeKillboard::Connection& c) {
    const RecordedRequest& r = c.Request();
    if (r.Method != "POST" || r.Path != "/api/killmail/post")
        return Reply(c, "404 Not Found", "application/json", R"({"error":"Not found"})");
    if (r.Body.empty() || !SameText(r.Header("Content-Type").value_or(""), "application/json"))
        return Reply(c, "400 Bad Request", "application/json",
                     R"({"statusCode":400,"message":"Request body must be JSON"})");
    Force force;
    {
        std::lock_guard lock(mutex_);
        force = force_;
    }
    // {"links":["<link>", ...]}: each string of the array that holds "/killmails/<id>/<hash>/"
    // with a hash of 40 hexadecimal digits is a link it can read; it does not ask ESI.
    int accepted = 0, rejected = 0, existing = 0, total = 0;
    std::string killmails, existingIds;
    // A plain text search, not a JSON parser: links must hold no brackets or escaped quotes. A
    // failed search passes npos on to close, and the loop does not run.
    const size_t links = r.Body.find("\"links\"");
    const size_t open = links == std::string::npos ? links : r.Body.find('[', links);
    const size_t close = open == std::string::npos ? open : r.Body.find(']', open);
    for (size_t at = open; close != std::string::npos && at < close;) {
        const size_t begin = r.Body.find('"', at + 1);
        const size_t end = begin < close ? r.Body.find('"', begin + 1) : std::string::npos;
        if (end == std::string::npos || end > close)
            break;
        // Moved to the closing quote before the tests below, so a string that is skipped cannot be
        // read again.
        at = end;
        const std::string_view link = std::string_view(r.Body).substr(begin + 1, end - begin - 1);
        const size_t kill = link.find("/killmails/");
        if (kill == std::string_view::npos)
            continue;
        std::size_t n = 0;
        const std::string_view rest = link.substr(kill + 11);
        const std::uint64_t id = LeadingId(rest, &n);
        // The min keeps substr in range when the digits run to the end of the link.
        const std::string_view hash = rest.substr(std::min(n + 1, rest.size()));
        if (id == 0 || n >= rest.size() || rest[n] != '/' || hash.size() < 41 || hash[40] != '/' ||
            hash.substr(0, 40).find_first_not_of("0123456789abcdef") != std::string_view::npos)
            continue;
        ++total;
        // Nothing is taken here, so the same link counts as new once the force is lifted.
        if (force == Force::QueueFailed) {
            ++rejected;
            continue;
        }
        // A link sent twice in one body counts once as accepted and once as existing. The total is
        // the sum of accepted, rejected and existing; unreadable strings are in none of them.
        const bool isNew = Take(id);
        (isNew ? accepted : existing) += 1;
        std::string& ids = isNew ? killmails : existingIds;
        ids += (ids.empty() ? "" : ",") + std::to_string(id);
    }
    std::string answer = R"({"accepted":)" + std::to_string(accepted) + R"(,"rejected":)" +
                         std::to_string(rejected) + R"(,"existing":)" + std::to_string(existing) +
                         R"(,"total":)" + std::to_string(total) + R"(,"killmails":[)" + killmails +
                         R"(],"existingIds":[)" + existingIds + "]";
    // The object is still open here, so the message can join it; the last brace is added in the
    // reply.
    if (total == 0)
        answer += R"(,"message":"No valid killmail links found")";
    Reply(c, "200 OK", "application/json", answer + "}");
}

} // namespace vrk::test
