// Kill links through the shipped templates, posted by send threads to fakes of the three
// kinds of board, and their answers read as the window reads them.

#include "PostingFixture.h"

#include "platform/HttpTransfer.h"
#include "posting/vrkAnswer.h"
#include "posting/vrkRequestCreator.h"
#include "settings/vrkSettings.h"
#include "support/ConfigHome.h"
#include "support/FakeEsi.h"
#include "support/FakeLinkBoards.h"
#include "support/TempFolder.h"

#include <filesystem>
#include <map>

namespace vrk::test {
namespace {

using Kind = FakeLinkBoard::Kind;
using Force = FakeLinkBoard::Force;

// These must match the description lines of the shipped templates to the letter: boards are tied
// to their template by this text, and the last test uses it as the key of its map.
constexpr const char* kOpenSource = "Open-source killboard (?a=post)";
constexpr const char* kZKillboard = "zKillboard (kill links)";
constexpr const char* kEveKill = "EVE-KILL (kill links)";

// A bad hash is 40 times "f": it has the length of a real one, so a board has to look the kill up
// to find it wrong. The same hash goes into the link, which keeps the three fields in agreement.
TKillLinkPost Post(std::uint64_t id, bool goodHash = true) {
    const std::string hash = goodHash ? FakeEsi::HashOf(id) : std::string(40, 'f');
    return {std::to_string(id), hash,
            "https://esi.evetech.net/latest/killmails/" + std::to_string(id) + "/" + hash + "/"};
}

// Each test starts a fake board, adds it to the settings under a title and posts to it by that
// title with PostTo, which runs the whole way from template to outcome.
class LinkPostTest : public PostingTest {
protected:
    void SetUp() override {
        // The base sets the short send time-outs, which its TearDown puts back to the defaults.
        PostingTest::SetUp();
        // The copy has to come before the provider is made on this folder, since the tests look up
        // its templates without loading them again.
        std::filesystem::copy(std::filesystem::path(VRK_SOURCE_DIR) / "data" / "Templates",
                              folder_.Path() / "Templates");
        settings_ = std::make_unique<TSettingProvider>(folder_.Path(), nullptr);
    }

    // The environment is the board's variables as "name=value" lines, separated by CR LF.
    void AddBoard(const std::string& title, const std::string& tpl, const std::string& env) {
        TKBData& kb = settings_->KBList.Add();
        kb.Title = title;
        kb.TemplateName = tpl;
        kb.Environment = env;
    }

    // What one post brought back. Page, FinalUrl and Status are filled in by the callback, Outcome
    // afterwards by PostTo; a post without an answer leaves status 0 and empty texts.
    struct Answer {
        std::string Page;
        std::string FinalUrl;
        long Status = 0;
        TAnswerOutcome Outcome = aoUnknown;
    };

    // Posts the link to the board and reads its answer as a link answer.
    Answer PostTo(const std::string& title, const TKillLinkPost& link) {
        // A request that could not be built carries its error text in Body, hence the message of
        // the check below.
        const TRequestResult request = BuildLinkRequest(link, title, *settings_);
        EXPECT_TRUE(request.Success) << request.Body;
        // next_ is the item index of this post and, once raised, the number of finished threads to
        // wait for: the first post is item 0 and waits for 1. That holds as long as the posts of a
        // test run one after another through PostTo.
        auto p = Params(next_, request.Host);
        p.AssignRequest(request);
        // The callback keeps a reference to this entry. A std::map does not move its entries when
        // others are added, so the reference stays good for the life of the fixture.
        Answer& answer = answers_[next_];
        // Replaces just this callback; those the recorder attached in Params stay, and
        // WaitFinished needs them to count the thread.
        p.OnAnswer = [&answer](TSendThread& t, const TThreadCreateParams&, TMemoryStream& page) {
            answer.Page = page.Bytes();
            answer.FinalUrl = t.FinalUrl;
            answer.Status = t.Status;
        };
        Send(p);
        EXPECT_TRUE(WaitFinished(++next_));
        // Read only after the wait, when the callback has filled the answer, and with the very
        // template the request was built from.
        answer.Outcome = ClassifyLinkAnswer(&settings_->Templates.Items(request.TemplateIndex),
                                            answer.Page, answer.FinalUrl, answer.Status);
        return answer;
    }

    // Members are destroyed in reverse order, so the settings go before the folder and the
    // configuration home they were made on.
    ScopedConfigHome home_;
    TempFolder folder_;
    std::unique_ptr<TSettingProvider> settings_;
    std::map<int, Answer> answers_;
    int next_ = 0;
};

// The outcome of a good post is read after its redirect: the final address is the kill's page, not
// the address posted to.
TEST_F(LinkPostTest, OpenSourceBoardTakesTheLinkInItsSecondForm) {
    FakeLinkBoard board(Kind::OpenSource, "pw");
    // Two boards on one server, differing in the password alone; the fake was started with "pw".
    AddBoard("Good", kOpenSource, "board=" + board.Url() + "\r\npassword=pw");
    AddBoard("Bad", kOpenSource, "board=" + board.Url() + "\r\npassword=nope");
    const TKillLinkPost link = Post(FakeEsi::kKill);

    const Answer taken = PostTo("Good", link);
    EXPECT_EQ(taken.Outcome, aoDone) << taken.Page;
    EXPECT_EQ(taken.FinalUrl,
              board.Url() + "/?a=kill_detail&kll_id=" + std::to_string(FakeEsi::kKill));
    // Request 0 is the post itself; following the redirect to the kill page comes after it.
    const RecordedRequest post = board.Requests().at(0);
    EXPECT_EQ(post.RequestLine, "POST /?a=post HTTP/1.1");
    EXPECT_EQ(post.Field("crest_url"), link.Link);
    EXPECT_EQ(post.Field("password_crest"), "pw");
    EXPECT_EQ(post.Field("submit_crest"), "Process");

    EXPECT_EQ(PostTo("Good", link).Outcome, aoDuplicate);
    // A kill not posted before, so that the refusal cannot be mistaken for a duplicate.
    EXPECT_EQ(PostTo("Bad", Post(FakeEsi::kLoss)).Outcome, aoInvalidPassword);
    EXPECT_EQ(PostTo("Good", Post(FakeEsi::kLoss, false)).Outcome, aoInvalidMail);
    board.SetForce(Force::ServerError);
    EXPECT_EQ(PostTo("Good", Post(FakeEsi::kPod)).Outcome, aoTryLater) << "a 500 is for now";
    // One entry for five posts: the duplicate, the wrong password, the bad hash and the 500 added
    // nothing.
    EXPECT_EQ(board.Posted(), std::vector<std::uint64_t>{FakeEsi::kKill});
}

// The kill travels in the path, so the request lines are compared in full. The order of the steps
// matters further down, because the fake remembers what it queued and how often it refused.
TEST_F(LinkPostTest, ZKillboardTakesIdHashAndDelayInItsAddress) {
    FakeLinkBoard board(Kind::ZKillboard);
    // One board address ends in "/" and the other does not; both must give a path with a single
    // slash before "api". The first also sets no delay and gets the template's 0.
    AddBoard("Z", kZKillboard, "board=" + board.Url() + "/");
    AddBoard("Z late", kZKillboard, "board=" + board.Url() + "\r\ndelay=5");
    const Answer taken = PostTo("Z", Post(FakeEsi::kLoss));
    EXPECT_EQ(taken.Outcome, aoDone) << taken.Page;
    EXPECT_EQ(PostTo("Z late", Post(FakeEsi::kKill)).Outcome, aoDone);
    const auto requests = board.Requests();
    // Must hold before the two requests are indexed.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].RequestLine, "POST /api/killmail/add/" + std::to_string(FakeEsi::kLoss) +
                                           "/" + FakeEsi::HashOf(FakeEsi::kLoss) + "/0/ HTTP/1.1");
    EXPECT_EQ(requests[1].Path, "/api/killmail/add/" + std::to_string(FakeEsi::kKill) + "/" +
                                    FakeEsi::HashOf(FakeEsi::kKill) + "/5/");

    // A kill it had is taken again, with "new":false.
    const Answer again = PostTo("Z", Post(FakeEsi::kLoss));
    EXPECT_EQ(again.Outcome, aoDuplicate) << again.Page;

    // Its ESI down and its queue slow are for now: it may take the link later.
    board.SetForce(Force::EsiDown);
    // The status does not settle the outcome: a 422 for ESI being down is to be tried later, while
    // a 422 for a wrong hash is an invalid mail. The text of the answer has to tell them apart.
    const Answer esiDown = PostTo("Z", Post(FakeEsi::kPod));
    EXPECT_EQ(esiDown.Status, 422);
    EXPECT_EQ(esiDown.Outcome, aoTryLater) << esiDown.Page;
    board.SetForce(Force::Timeout);
    // Far below the fixture's 10 seconds, so the 408 arrives before the sender's own time-out.
    board.SetTimeoutWait(std::chrono::milliseconds(200));
    const Answer slow = PostTo("Z", Post(FakeEsi::kPod));
    EXPECT_EQ(slow.Status, 408);
    EXPECT_EQ(slow.Outcome, aoTryLater) << slow.Page;
    board.SetForce(Force::ServerError);
    EXPECT_EQ(PostTo("Z", Post(FakeEsi::kPod)).Outcome, aoTryLater);
    board.SetForce(Force::Unprocessable);
    EXPECT_EQ(PostTo("Z", Post(FakeEsi::kPod)).Outcome, aoInvalidMail);
    board.SetForce(Force::Nothing);
    EXPECT_EQ(PostTo("Z", Post(FakeEsi::kPod)).Outcome, aoDuplicate) << "the 408 had queued it";

    // A wrong hash is HTTP 422 with "status":"error"; the sixth refusal in a day locks the
    // address out, and every post after it gets 401.
    for (int refusal = 1; refusal <= 6; ++refusal)
        EXPECT_EQ(PostTo("Z", Post(FakeEsi::kStructure, false)).Outcome, aoInvalidMail) << refusal;
    // The hash is right this time, so the refusal comes from the lock-out and not from the link.
    const Answer locked = PostTo("Z", Post(FakeEsi::kStructure));
    EXPECT_EQ(locked.Status, 401);
    EXPECT_EQ(locked.Outcome, aoLockedOut) << locked.Page;
    // The pod is here through its 408 alone, and the repeated loss is listed once.
    EXPECT_EQ(board.Posted(),
              (std::vector<std::uint64_t>{FakeEsi::kLoss, FakeEsi::kKill, FakeEsi::kPod}));
}

// zKillboard holds a post for about 28 s, sending nothing, before its 408: a post must wait
// longer than that for the answer, or the kill it queued would show as a failed send.
TEST(LinkPostTimeouts, OutlastZKillboardsWait) {
    // Default values, not the 10 seconds the fixture sets; this test therefore does not use the
    // fixture.
    const TSendTimeouts defaults;
    EXPECT_GT(defaults.Stall, std::chrono::seconds(30));
    EXPECT_GT(defaults.Deadline, std::chrono::seconds(30));
}

TEST_F(LinkPostTest, EveKillTakesAJsonListOfLinks) {
    FakeLinkBoard board(Kind::EveKill);
    AddBoard("E", kEveKill, "board=" + board.Url());
    const Answer taken = PostTo("E", Post(FakeEsi::kNpcLoss));
    EXPECT_EQ(taken.Outcome, aoDone) << taken.Page;
    const RecordedRequest post = board.Requests().at(0);
    EXPECT_EQ(post.RequestLine, "POST /api/killmail/post HTTP/1.1");
    EXPECT_EQ(post.Header("Content-Type"), "application/json");
    // The link stands in the JSON as it is; form encoding would turn its ":" and "/" into "%3A"
    // and "%2F".
    EXPECT_EQ(post.Body, "{\"links\":[\"" + Post(FakeEsi::kNpcLoss).Link + "\"]}");
    EXPECT_EQ(PostTo("E", Post(FakeEsi::kNpcLoss)).Outcome, aoDuplicate);
    // It queues what it can read without asking ESI; a link it cannot read counts for none.
    EXPECT_EQ(PostTo("E", Post(FakeEsi::kKill, false)).Outcome, aoDone);
    const Answer unread = PostTo("E", {"1001", "not-a-hash", "https://example.org/"});
    EXPECT_EQ(unread.Outcome, aoInvalidMail) << unread.Page;
    board.SetForce(Force::QueueFailed);
    const Answer rejected = PostTo("E", Post(FakeEsi::kPod));
    EXPECT_EQ(rejected.Outcome, aoTryLater) << rejected.Page;
    board.SetForce(Force::ServerError);
    EXPECT_EQ(PostTo("E", Post(FakeEsi::kPod)).Outcome, aoTryLater);
    // The kill sent with a wrong hash is listed, as it was queued unchecked; the unreadable link
    // and the two failed posts are not.
    EXPECT_EQ(board.Posted(), (std::vector<std::uint64_t>{FakeEsi::kNpcLoss, FakeEsi::kKill}));

    // An empty body is a fault of the post, not of the kill: no text of the template fits.
    board.SetForce(Force::Nothing);
    // Sent directly, since a request built from the template would have a body.
    THttpRequest empty;
    empty.Url = board.Url() + "/api/killmail/post";
    empty.HeaderLines = {"Content-Type: application/json"};
    const THttpResult refused = PerformHttp(empty);
    EXPECT_EQ(refused.Status, 400);
    EXPECT_EQ(ClassifyLinkAnswer(
                  &settings_->Templates.Items(settings_->Templates.IndexOfDescription(kEveKill)),
                  refused.Body, refused.FinalUrl, refused.Status),
              aoUnknown)
        << refused.Body;
}

TEST_F(LinkPostTest, WhichShippedTemplatesTakeLinksAndTextMails) {
    // Description to a pair: takes kill links, takes text mails. Keyed by description, the
    // comparison does not depend on the order in which the templates were loaded.
    std::map<std::string, std::pair<bool, bool>> kinds;
    for (int i = 0; i < settings_->Templates.Count(); ++i) {
        const TKBTemplate& tpl = settings_->Templates.Items(i);
        kinds[tpl.GetValue(tvDescription)] = {tpl.TakesKillLinks(), tpl.TakesTextMails()};
    }
    // Compares the whole map, so a template added, removed or renamed fails here until this list
    // is brought up to date.
    EXPECT_EQ(kinds, (std::map<std::string, std::pair<bool, bool>>{
                         {kOpenSource, {true, true}},
                         {"Killboard with posting key (post.php)", {false, true}},
                         {kZKillboard, {true, false}},
                         {kEveKill, {true, false}}}));
    // Each names its variables in both languages the program ships.
    for (int i = 0; i < settings_->Templates.Count(); ++i)
        for (const char* locale : {"1033", "1049"})
            EXPECT_FALSE(
                settings_->Templates.Items(i).ReadValue("empty_environments_hint", locale).empty())
                << settings_->Templates.Items(i).GetValue(tvDescription) << " " << locale;
}

} // namespace
} // namespace vrk::test
