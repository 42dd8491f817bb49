/*
 * Plays three kill-link boards over HTTP, so that tests can post links and then see what was
 * taken. Each request enters Serve, which answers a forced failure at once or passes it to the
 * handler for the board's kind. The handlers check the address and the id with its hash, record
 * the kill through Take and answer with Reply. One mutex guards the forced answer and the list of
 * kills.
 */
#include "support/FakeLinkBoards.h"

#include "common/Text.h"
#include "support/FakeEsi.h"

#include <cstdlib>
#include <string_view>

namespace vrk::test {
namespace {

// extra goes straight in front of Content-Length, so it must be empty or whole header lines, each
// with its CR LF.
void Reply(FakeKillboard::Connection& c, std::string_view status, std::string_view type,
           const std::string& body, std::string_view extra = {}) {
    c.Send("HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) + "\r\n" +
           std::string(extra) + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body);
}

// Digits at the start of text; 0, which is no kill's id, when there are none.
std::uint64_t LeadingId(std::string_view text, std::size_t* length = nullptr) {
    std::size_t n = 0;
    // Nineteen digits always fit in 64 bits, twenty might not. In ValidKill a twentieth digit then
    // stands where the slash should be, so the id is refused.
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
    // The size test comes first, so text[n] exists and substr gets a valid start. With "77/" and a
    // hash, n is 2 and the hash is read from 3; what follows its 40 characters is left to the
    // caller.
    if (id == 0 || n >= text.size() || text[n] != '/' ||
        text.substr(n + 1, 40) != FakeEsi::HashOf(id))
        return 0;
    return id;
}

} // namespace

// server_ is built after the other members, so its callback finds them ready. The callback keeps
// this, so the board must stay at its address.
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

// Search and append share one lock, so of two simultaneous posts of an id just one gets true.
bool FakeLinkBoard::Take(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    for (const std::uint64_t had : posted_)
        if (had == id)
            return false;
    posted_.push_back(id);
    return true;
}

void FakeLinkBoard::Serve(FakeKillboard::Connection& c) {
    // The lock is released after the copy because the handlers reach Take, which locks mutex_
    // again; a std::mutex must not be locked twice by one thread.
    Force force;
    {
        std::lock_guard lock(mutex_);
        force = force_;
    }
    // Forced answers touch POST alone, and a post refused here does not reach Take or Posted().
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
    // These refusals have status 200, so a client must read the page to notice them. The password
    // is checked before the link: with both wrong, the password page is sent.
    if (!r.Field("submit_crest") || r.Field("password_crest").value_or("") != password_)
        return Reply(c, "200 OK", "text/html",
                     "<html><body><p>Invalid password for posting a CREST link.</p></body></html>");
    const size_t at = url.find("/killmails/");
    // Skips the 11 characters of "/killmails/", so the rest starts with the id.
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
    constexpr std::string_view kAdd = "/api/killmail/add/";
    // Another path leaves rest empty, which ValidKill turns into 0, so a wrong path gets the same
    // 422 as a bad hash.
    const std::string_view rest =
        std::string_view(r.Path).substr(StartsWith(r.Path, kAdd) ? kAdd.size() : r.Path.size());
    const std::uint64_t id = r.Method == "POST" ? ValidKill(rest) : 0;
    // "<id>/<hash>/<delay>/", the delay from 0 to 5.
    const size_t delayAt = rest.find('/', rest.find('/') + 1);
    const std::string_view delay =
        delayAt == std::string_view::npos ? std::string_view() : rest.substr(delayAt + 1);
    // For "77/", a hash and "/3/", delay is "3/": one digit and the closing slash. Without a
    // second slash it is empty and refused.
    if (id == 0 || delay.size() != 2 || delay[0] < '0' || delay[0] > '5' || delay[1] != '/')
        return Reply(c, "422 Unprocessable Entity", "application/json",
                     R"({"status":"error","error":"Invalid killmail_id or hash"})");
    // A repeated kill is answered as a success too, so the result is not used; the list still
    // holds it once.
    Take(id);
    Reply(c, "200 OK", "application/json",
          R"({"status":"success","url":"/kill/)" + std::to_string(id) + R"(/"})");
}

void FakeLinkBoard::ServeEveKill(FakeKillboard::Connection& c) {
    const RecordedRequest& r = c.Request();
    if (r.Method != "POST" || r.Path != "/api/killmail/add")
        return Reply(c, "404 Not Found", "application/json", R"({"error":"Not found"})");
    if (!SameText(r.Header("Content-Type").value_or(""), "application/json"))
        return Reply(c, "400 Bad Request", "application/json", R"({"error":"Expected JSON"})");
    // {"killmail_id":<id>,"hash":"<hash>"}
    const std::string& body = r.Body;
    // This is a text search, not JSON parsing: a space after either colon makes the post fail,
    // while the order of the fields does not matter.
    const size_t idAt = body.find("\"killmail_id\":");
    const size_t hashAt = body.find("\"hash\":\"");
    const std::uint64_t id =
        idAt == std::string::npos ? 0 : LeadingId(std::string_view(body).substr(idAt + 14));
    // 41 characters are the hash and its closing quote, so a longer hash fails.
    if (id == 0 || hashAt == std::string::npos ||
        body.substr(hashAt + 8, 41) != FakeEsi::HashOf(id) + "\"")
        return Reply(c, "422 Unprocessable Entity", "application/json",
                     R"({"status":"error","message":"Invalid killmail_id or hash"})");
    if (!Take(id))
        return Reply(c, "200 OK", "application/json",
                     R"({"status":"error","message":"Killmail already exists"})");
    Reply(c, "200 OK", "application/json",
          R"({"status":"success","killmail_id":)" + std::to_string(id) + "}");
}

} // namespace vrk::test
