// The sign-in's one-shot listener on real loopback sockets: the one GET it takes, what it
// refuses, its time limit, the busy port, and the port free again the moment the request is in.

#include "platform/CallbackListener.h"
#include "support/LoopbackPort.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

namespace vrk {
namespace {

using namespace std::chrono_literals;
using test::FreeLoopbackPort;
using test::ListenOnLoopback;

// A browser's side: sends the bytes, then reads until the listener closes.
std::string Exchange(int port, const std::string& bytes) {
    // This plays a plain blocking client, so a call holds its thread until the other side closes
    // or goes quiet. Where the page is sent later from the same test body, the exchange has to run
    // on a thread of its own.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string answer;
    // A refused connection leaves the answer empty, so the caller's search for a status fails at
    // once.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        char buffer[4096];
        pollfd p{fd, POLLIN, 0};
        // The 10 s limit applies to each wait for more bytes, not to the whole exchange. When it
        // passes, whatever has arrived so far is returned.
        while (::poll(&p, 1, 10000) > 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // Zero is the listener closing its side, which marks the end of the answer. Until then
            // the pieces are joined, so a page split over several reads comes back whole.
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

TCallbackAddress Address(int port) {
    return {"127.0.0.1", port, "/callback"};
}

TEST(CallbackAddress, OnlyAnHttpAddressOnThisComputerWithAPort) {
    struct Case {
        const char* Url;
        const char* Host; // nullptr: refused
        int Port;
        const char* Path;
    };
    // The accepted rows hold both ends of the port range, 1 and 65535, and the refused ones their
    // neighbours 0 and 65536. 99999999999 does not fit in 32 bits, so a parser that let it wrap
    // could take it for a valid port. Scheme and host are matched without case, the host comes
    // back in lower case, a missing path becomes "/", and the brackets of an IPv6 host are taken
    // off.
    const Case cases[] = {
        {"http://localhost:51917/callback", "localhost", 51917, "/callback"},
        {"HTTP://LocalHost:8080", "localhost", 8080, "/"},
        {"http://127.0.0.1:1/cb/x", "127.0.0.1", 1, "/cb/x"},
        {"http://[::1]:65535/callback", "::1", 65535, "/callback"},
        {"https://localhost:51917/callback", nullptr, 0, nullptr},
        {"http://localhost/callback", nullptr, 0, nullptr},
        {"http://localhost:0/callback", nullptr, 0, nullptr},
        {"http://localhost:65536/callback", nullptr, 0, nullptr},
        {"http://localhost:99999999999/callback", nullptr, 0, nullptr},
        {"http://localhost:5x/callback", nullptr, 0, nullptr},
        {"http://example.com:51917/callback", nullptr, 0, nullptr},
        {"http://0.0.0.0:51917/callback", nullptr, 0, nullptr},
        {"http://localhost:51917/callback?x=1", nullptr, 0, nullptr},
        {"http://[::1/callback", nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto address = ParseCallbackAddress(c.Url, &error);
        // For a refused address the message has to quote the whole URL. The row ends here, as
        // there is no address to look into.
        if (!c.Host) {
            EXPECT_FALSE(address) << c.Url;
            EXPECT_NE(error.find(c.Url), std::string::npos) << error;
            continue;
        }
        // A failed parse must stop the test here, because the next lines dereference the address.
        ASSERT_TRUE(address) << c.Url << ": " << error;
        EXPECT_EQ(address->Host, c.Host);
        EXPECT_EQ(address->Port, c.Port);
        EXPECT_EQ(address->Path, c.Path);
    }
}

TEST(CallbackListener, TakesTheOneGetFreesThePortAndAnswersThePage) {
    const int port = FreeLoopbackPort();
    TCallbackListener listener;
    std::string error;
    // The port has to accept connections from here on, before Wait runs: the idle client below
    // connects ahead of it.
    ASSERT_TRUE(listener.Listen(Address(port), error)) << error;
    // A connection a browser opens ahead and never uses, and a request for another address,
    // come first: neither is the sign-in's answer.
    const int idle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Wait fills query and error by reference on another thread, so both are read only after
    // waiting.get() has returned.
    TCallbackQuery query;
    auto waiting =
        std::async(std::launch::async, [&] { return listener.Wait(10s, {}, query, error); });
    // This exchange runs to its end on the test's thread, so the 404 is complete before the real
    // request is sent. The wait must go on after it.
    EXPECT_NE(Exchange(port, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n").find("404"),
              std::string::npos);
    // The page is sent by Answer further down on this thread. Calling Exchange directly would
    // block here before Answer could run.
    auto browser = std::async(std::launch::async, [&] {
        return Exchange(port, "GET /callback?code=a%2Bb+c&state=s%26t&x HTTP/1.1\r\nHost: "
                              "127.0.0.1\r\nUser-Agent: test\r\n\r\n");
    });
    ASSERT_EQ(waiting.get(), TCallbackListener::TEnd::Request) << error;
    // "%2B" stands for a plus sign and a bare "+" for a space, so "a%2Bb+c" reads "a+b c".
    EXPECT_EQ(query.Field("code"), "a+b c");
    // The query is split at "&" before the escapes are decoded. In the other order "s%26t" would
    // be cut into "s" and a stray field "t".
    EXPECT_EQ(query.Field("state"), "s&t");
    // A name without "=" is present with an empty value, unlike "error" below, which was not sent
    // and gives no value at all.
    EXPECT_EQ(query.Field("x"), "");
    EXPECT_FALSE(query.Field("error"));
    // Free at once for the next sign-in, while the browser still waits for its page.
    TCallbackListener next;
    std::string nextError;
    // The first listener is still alive and holds the browser's connection, so it is Wait that
    // must have given up the port, not the destructor.
    EXPECT_TRUE(next.Listen(Address(port), nextError)) << nextError;

    // The text is passed plain and Answer escapes it: "<Pilot & Co>" has to show as text in the
    // page, not act as markup.
    listener.Answer("Signed in", "Signed in as <Pilot & Co>. You can close this tab.");
    const std::string page = browser.get();
    // Searching backwards from position 0 can match only at the very start, so the status line
    // must be the first bytes sent.
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(page.find("Signed in as &lt;Pilot &amp; Co&gt;. You can close this tab."),
              std::string::npos)
        << page;
    ::close(idle);
}

TEST(CallbackListener, ABusyPortIsToldWithTheCallbackToChange) {
    // A second socket holds the port for real, so Listen meets the system's own refusal.
    const int held = ListenOnLoopback();
    const int port = test::PortOf(held);
    TCallbackListener listener;
    std::string error;
    EXPECT_FALSE(listener.Listen(Address(port), error));
    EXPECT_NE(error.find("in use by another program"), std::string::npos) << error;
    EXPECT_NE(error.find("http://127.0.0.1:" + std::to_string(port) + "/callback"),
              std::string::npos)
        << error;
    ::close(held);
    // A failed Listen leaves the listener usable: the same object takes the port once the other
    // program lets go.
    EXPECT_TRUE(listener.Listen(Address(port), error)) << error;
}

TEST(CallbackListener, ALargeRequestNoRequestAndACancelEndTheWaitAndFreeThePort) {
    // The three blocks share one port, so a listener that kept it past its end would make the next
    // block's Listen fail.
    const int port = FreeLoopbackPort();
    {
        TCallbackListener listener;
        std::string error;
        ASSERT_TRUE(listener.Listen(Address(port), error)) << error;
        // The request is 19 + 9000 + 13 = 9032 bytes, over the limit of 8 KB, which is 8192.
        const std::string huge =
            "GET /callback?code=" + std::string(9000, 'x') + " HTTP/1.1\r\n\r\n";
        auto browser = std::async(std::launch::async, [&] { return Exchange(port, huge); });
        TCallbackQuery query;
        // Unlike a request for another path, an oversized one ends the wait. The browser still
        // gets its 431, and no part of the query is kept.
        EXPECT_EQ(listener.Wait(10s, {}, query, error), TCallbackListener::TEnd::Refused);
        EXPECT_NE(error.find("larger than 8 KB"), std::string::npos) << error;
        EXPECT_NE(browser.get().find("431"), std::string::npos);
        EXPECT_TRUE(query.Fields.empty());
    }
    {
        TCallbackListener listener;
        std::string error;
        ASSERT_TRUE(listener.Listen(Address(port), error)) << error;
        TCallbackQuery query;
        EXPECT_EQ(listener.Wait(300ms, {}, query, error), TCallbackListener::TEnd::TimedOut);
        EXPECT_NE(error.find("did not come back within 300 ms"), std::string::npos) << error;
        // The listener is still in scope here, so this succeeds only if the timed-out Wait itself
        // closed the port.
        const int again = ListenOnLoopback(port);
        EXPECT_GE(again, 0);
        ::close(again);
    }
    {
        TCallbackListener listener;
        std::string error;
        ASSERT_TRUE(listener.Listen(Address(port), error)) << error;
        // Atomic because closer sets it while Wait reads it through the predicate.
        std::atomic<bool> cancel{false};
        std::thread closer([&] {
            std::this_thread::sleep_for(200ms);
            cancel = true;
        });
        TCallbackQuery query;
        // The limit of 60 s is far beyond the 200 ms of the closer, so a timeout cannot be
        // mistaken for the cancel.
        EXPECT_EQ(listener.Wait(
                      60s, [&] { return cancel.load(); }, query, error),
                  TCallbackListener::TEnd::Cancelled);
        // Joined before cancel goes out of scope; destroying a thread that is still joinable would
        // end the process.
        closer.join();
        EXPECT_NE(error.find("cancelled"), std::string::npos) << error;
    }
}

} // namespace
} // namespace vrk
