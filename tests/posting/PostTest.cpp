// From the settings to the killboard: a request built from a template and a board's variables,
// posted by a send thread, read back by the fake killboard as a web site reads its form.

#include "PostingFixture.h"

#include "common/Codepage.h"
#include "common/LanguageSource.h"
#include "common/MailText.h"
#include "history/vrkHistory.h"
#include "parser/vrkMailParser.h"
#include "posting/vrkRequestCreator.h"
#include "settings/vrkSettings.h"
#include "support/ConfigHome.h"
#include "support/TempFolder.h"
#include "support/Tinyproxy.h"

#include <map>

namespace vrk::test {
namespace {

using Mode = FakeKillboard::Mode;

// Both passwords are unusual strings, so that finding one in a log line cannot be chance.
constexpr const char* kBoardPassword = "board-pass-K9z";
constexpr const char* kProxyPassword = "proxy-pass-M3w";

// A kill mail in windows-1251, with every byte value the form must carry.
std::string Mail() {
    // The second line is made of characters that mean something on the way: "&", "=", "+" and
    // "%41" in a form, "#7C", "^" and "|" in a template. Were the mail expanded like template
    // text, "#7C" would come out as a line break.
    std::string mail =
        "2009.01.31 12:00\r\n\r\nVictim: \xC8\xE2\xE0\xED \xCF\xE5\xF2\xF0\xEE\xE2\r\n"
        "Corp: A&B=C+D %41 #7C ^^ |\r\n";
    // Starts at 1 because UrlEncode ends at a zero byte. The counter is an int: an unsigned char
    // could not reach 256 and the loop would not end.
    for (int c = 1; c < 256; ++c)
        mail += static_cast<char>(c);
    // Long enough that libcurl would wait for a "100 Continue" of its own accord.
    return mail + std::string(2000, 'x');
}

class PostTest : public PostingTest {
protected:
    void SetUp() override {
        PostingTest::SetUp();
        // Written before the provider is made, which then knows it by its description. In host=
        // the "^" joins a board address ending in "/" to "/post.php" with one slash; each "|" in
        // header= becomes a line break.
        folder_.Write("Templates/board.tpl",
                      "[main]\r\n"
                      "description=Test board\r\n"
                      "host=%board%^/post.php?a=post\r\n"
                      "header=POST %host%|Content-Type: application/x-www-form-urlencoded|"
                      "X-Mail-Length: %mail_len%\r\n"
                      "template=killmail=%killmail%&password=%password%&submit=Process\r\n");
        settings_ = std::make_unique<TSettingProvider>(folder_.Path(), nullptr);
        TKBData& kb = settings_->KBList.Add();
        kb.Title = "Board";
        kb.TemplateName = "Test board";
        kb.Environment = "board=" + board_.Url("/") + "\r\npassword=" + kBoardPassword;
    }

    // Params makes the parameters with the recorder attached, and AssignRequest then puts the
    // built request in place of the fixture's sample one. The order matters, as Params starts from
    // a fresh object.
    TThreadCreateParams Request(int item, const std::string& mail) {
        const TRequestResult request = BuildRequest(mail, "Board", *settings_);
        EXPECT_TRUE(request.Success) << request.Body;
        auto p = Params(item, request.Host);
        p.AssignRequest(request);
        return p;
    }

    ScopedConfigHome home_;
    TempFolder folder_;
    std::unique_ptr<TSettingProvider> settings_;
};

TEST_F(PostTest, KillboardDecodesTheExactBytesOfTheMail) {
    const std::string mail = Mail();
    Send(Request(0, mail));
    ASSERT_TRUE(WaitFinished(1));
    // Five entries are the course of a post that went through: start, the try, done, the answer,
    // finish.
    EXPECT_EQ(recorder_.Sequence(0).size(), 5u);
    ASSERT_EQ(board_.RequestCount(), 1u);
    const RecordedRequest r = board_.Requests()[0];
    EXPECT_EQ(r.RequestLine, "POST /post.php?a=post HTTP/1.1");
    EXPECT_EQ(r.Field("killmail"), mail);
    EXPECT_EQ(r.Field("password"), kBoardPassword);
    EXPECT_EQ(r.Field("submit"), "Process");
    // The first length was worked out through %mail_len% while the request was built, the second
    // belongs to the request as sent. Both have to equal the bytes that arrived.
    EXPECT_EQ(r.Header("X-Mail-Length"), std::to_string(r.Body.size()));
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.Body.size()));
    EXPECT_EQ(r.HeaderCount("Expect"), 0);
}

// A German mail with umlauts from the paste to the boards and back out of the history: a board
// that takes UTF-8 and the reopened entry get the very bytes the player pasted.
TEST_F(PostTest, MailWithUmlautsReachesAUtf8BoardAndTheHistoryUnchanged) {
    folder_.Write("Templates/utf8.tpl",
                  "[main]\r\n"
                  "description=UTF-8 board\r\n"
                  "encoding=utf-8\r\n"
                  "host=%board%^/utf8.php\r\n"
                  "header=POST %host%|Content-Type: application/x-www-form-urlencoded; "
                  "charset=utf-8\r\n"
                  "template=killmail=%killmail%\r\n");
    // A new provider, so that the template just written is among its templates. The boards are
    // added to this one afterwards.
    settings_ = std::make_unique<TSettingProvider>(folder_.Path(), nullptr);
    const std::vector<std::pair<std::string, std::string>> boards = {
        {"Board", "Test board"}, {"UTF-8 board", "UTF-8 board"}};
    // Neither board sets a password. The first template therefore posts the text %password% as it
    // stands, which does not matter here because just the killmail field is read.
    for (const auto& [title, templ] : boards) {
        TKBData& kb = settings_->KBList.Add();
        kb.Title = title;
        kb.TemplateName = templ;
        kb.Environment = "board=" + board_.Url("/");
    }

    const std::string pasted = Fixture("mails/german_loss.txt");
    const std::string mail = MailFromUtf8(pasted);
    // The umlauts have no place in windows-1251, so the mail is held as UTF-8 behind a mark.
    // Without that form the checks below would not exercise it.
    ASSERT_TRUE(IsUtf8Mail(mail));
    TMailParser parser;
    parser.SetIdentity("", "Iron Meridian", "Blackwater Prospectors");
    const TKillMailData parsed = parser.Parse(mail);
    ASSERT_EQ(parsed.Kind, mkLoose);

    for (size_t i = 0; i < boards.size(); ++i) {
        const TRequestResult request = BuildRequest(mail, boards[i].first, *settings_);
        ASSERT_TRUE(request.Success) << request.Body;
        auto p = Params(static_cast<int>(i), request.Host);
        p.AssignRequest(request);
        Send(p);
    }
    ASSERT_TRUE(WaitFinished(2));
    std::map<std::string, std::string> received;
    // Keyed by path because the two sends run side by side and may arrive in either order.
    for (const RecordedRequest& r : board_.Requests())
        received[r.Path] = r.Field("killmail").value_or("(none)");
    EXPECT_EQ(received["/utf8.php"], pasted);
    EXPECT_EQ(received["/post.php"], Utf8ToCp1251(pasted)); // "?" for the umlauts, as ever

    // This provider is a temporary and is gone at the end of the statement. What the next one
    // finds must therefore have come from the folder.
    THistoryProvider(folder_.Path(), 0)
        .Add(mail, parsed.Victim + " (" + parsed.MailDate + ")", true, {"UTF-8 board"});
    const THistoryProvider restarted(folder_.Path(), 0);
    ASSERT_EQ(restarted.Count(), 1);
    const THistoryData entry = restarted.Get(0);
    // The file carries the mark in front of the text; reading it back through ReadKillmailFile has
    // to give the same form as MailFromUtf8 did.
    EXPECT_EQ(folder_.Read("PostData/1.mail"), std::string(kUtf8Mark) + pasted);
    const auto reopened = ReadKillmailFile(entry.MailFile);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(*reopened, mail);
    EXPECT_EQ(MailToUtf8(*reopened), pasted);
    EXPECT_EQ(parser.Parse(*reopened), parsed);
}

TEST_F(PostTest, NoLogLineEverHoldsAPasswordOrTheBody) {
    const bool haveProxy = Tinyproxy::Available();
    std::unique_ptr<Tinyproxy> proxy;
    if (haveProxy)
        proxy = std::make_unique<Tinyproxy>("user", kProxyPassword);
    const std::string mail = "Victim: Ivan\r\nsecret mail text";
    board_.SetMode("/stall", Mode::Stall);

    std::vector<TThreadCreateParams> sends;
    sends.push_back(Request(0, mail)); // plain success
    auto refused = Request(1, mail);   // a header line that shows the board password
    // The added line has no colon, so it is not a valid header line. It brings the password into a
    // message that quotes the line, which is what the check on item 1 at the end looks at.
    refused.Header += "\r\nX-Password " + std::string(kBoardPassword);
    sends.push_back(refused);
    auto closed = Request(2, mail);
    closed.Host = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/p";
    sends.push_back(closed);
    auto stalled = Request(3, mail);
    stalled.Host = board_.Url("/stall");
    // A short limit for this send alone, so that a server that hangs does not hold up the test.
    stalled.StallTimeout = std::chrono::seconds(1);
    sends.push_back(stalled);
    if (proxy) {
        for (const std::string password : {kProxyPassword, "wrong"}) {
            // The item number is the position in sends, so it stays right whether or not the proxy
            // cases are added.
            auto p = Request(static_cast<int>(sends.size()), mail);
            p.Proxy = proxy->Authority();
            p.UserName = "user";
            p.Password = password;
            sends.push_back(p);
        }
        auto absent = Request(static_cast<int>(sends.size()), mail);
        absent.Proxy = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
        absent.UserName = "user";
        absent.Password = kProxyPassword;
        sends.push_back(absent);
    }
    for (const auto& p : sends)
        Send(p);
    ASSERT_TRUE(WaitFinished(static_cast<int>(sends.size())));

    const std::string body = sends[0].Body;
    const std::vector<std::string> lines = recorder_.AllLogLines();
    // Keeps the loop below from passing on an empty log. Two lines a send, less one: at least 7
    // for the four sends without a proxy, 13 for all seven.
    EXPECT_GE(lines.size(), 2 * sends.size() - 1);
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(kBoardPassword), std::string::npos) << line;
        EXPECT_EQ(line.find(kProxyPassword), std::string::npos) << line;
        // The body holds the mail in encoded form, where the blank in "secret mail" is a "+". This
        // catches a part of the body, the next line the body as a whole.
        EXPECT_EQ(line.find("secret+mail"), std::string::npos) << line;
        EXPECT_EQ(line.find(body), std::string::npos) << line;
    }
    EXPECT_EQ(recorder_.Sequence(1)[1], "log:HDR X-Password ***");
    // Skipped at the very end, so that the cases without a proxy have been sent and checked by
    // then.
    if (!haveProxy)
        GTEST_SKIP() << "the proxy cases need " << Tinyproxy::Program;
}

} // namespace
} // namespace vrk::test
