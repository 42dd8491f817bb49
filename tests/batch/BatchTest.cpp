// A batch driven by a host with no window, as the command line drives it: real loopback boards,
// real ESI look-ups against the fake, the real history on disk.

#include "batch/vrkBatch.h"
#include "batch/vrkBatchHost.h"
#include "batch/vrkBoardRules.h"
#include "batch/vrkStandaloneBatch.h"
#include "common/Text.h"
#include "history/vrkHistory.h"
#include "lang/vrkLangSettings.h"
#include "posting/vrkSendThread.h"
#include "settings/vrkSettings.h"
#include "support/ConfigHome.h"
#include "support/FakeEsi.h"
#include "support/FakeKillboard.h"
#include "support/FakeLinkBoards.h"
#include "support/TempFolder.h"

#include <QCoreApplication>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>

using namespace vrk;
using namespace vrk::test;

namespace {

// Prints nothing and asks nobody: every question gets its default answer.
class TPlainHost : public TBatchHost {
public:
    // The rows are the boards listed in the settings at this moment, so a board added later has no
    // row here. The status list is sized from the titles, which works because titles_ is declared
    // before statuses_ and members are initialised in that order.
    explicit TPlainHost(const TSettingProvider& settings)
        : settings_(settings), titles_(ListedBoards(settings)), statuses_(titles_.size()) {}

    void AddLog(const std::string& text) override { Log.push_back(text); }
    std::string Localised(TMessage message) const override {
        return settings_.GetLocalisedString(message);
    }
    // Counted as well as answered, so a test can prove that a run got by without asking.
    bool Question(TMessage, const std::string&, bool yesDefault) override {
        ++Questions;
        return yesDefault;
    }
    void ShowError(const std::string& text) override { Errors.push_back(text); }
    int RowCount() const override { return static_cast<int>(titles_.size()); }
    const std::string& RowTitle(int row) const override { return titles_.at(row); }
    bool RowSends(int) const override { return true; }
    TRowStatus RowStatus(int row) const override { return statuses_.at(row); }
    void SetRowStatus(int row, const TRowStatus& status) override { statuses_.at(row) = status; }
    void SendStateChanged() override {}
    void ItemAdded(std::size_t index, const TBatchItem&) override { Added.push_back(index); }

    std::vector<std::string> Log, Errors;
    std::vector<std::size_t> Added;
    int Questions = 0;

private:
    const TSettingProvider& settings_;
    const std::vector<std::string> titles_;
    std::vector<TRowStatus> statuses_;
};

class Batch : public ::testing::Test {
protected:
    // Templates and language files are copied in before the language provider and the settings are
    // built on the folder.
    Batch() {
        std::filesystem::copy(std::filesystem::path(VRK_SOURCE_DIR) / "data" / "Templates",
                              folder.Path() / "Templates");
        // %board% and %password% are filled from the board's environment, which each test passes
        // to Add as name=value lines parted by CRLF.
        folder.Write("Templates/test.tpl",
                     "[main]\r\ndescription=Test board\r\nhost=%board%^/post\r\n"
                     "header=POST|Content-Type: application/x-www-form-urlencoded\r\n"
                     "template=mail=%killmail%&pw=%password%\r\n[status]\r\n"
                     "success_text=Killmail accepted\r\ndouble_post=Killmail already posted\r\n"
                     "invalid_password=Wrong board password\r\n"
                     "invalid_mail=Not a valid killmail\r\n");
        std::filesystem::copy(std::filesystem::path(VRK_SOURCE_DIR) / "data" / "Language",
                              folder.Path() / "Language");
        settings = std::make_unique<TSettingProvider>(
            folder.Path(), std::make_unique<TLanguageProvider>(folder.Path()));
        settings->Load();
        // Set after Load, so nothing it reads can replace these two values.
        settings->Corporation = "Nobody Of The Table"; // every kill of the fake is a kill
        settings->Esi = esi.Url();
        history = std::make_unique<THistoryProvider>(folder.Path(), 0);
    }
    // The batch goes first, then the send threads get ten seconds to end. Both happen in the body
    // because the members, among them the folder, the fakes, the settings and the history, are
    // destroyed only after it.
    ~Batch() override {
        parts.reset();
        EXPECT_TRUE(WaitForSendThreads(std::chrono::seconds(10)));
    }
    void Add(const std::string& title, const std::string& tpl, const std::string& env) {
        TKBData& kb = settings->KBList.Add();
        kb.Title = title;
        kb.TemplateName = tpl;
        kb.Environment = env;
        kb.SendLooses = true;
    }
    // The host and the batch, once the boards are added.
    TBatch& Start() {
        // Every Add must come before this, since the host takes its rows from the boards as they
        // stand now. The host is made before the batch parts, which are given a reference to it.
        host = std::make_unique<TPlainHost>(*settings);
        parts = std::make_unique<TStandaloneBatch>(*host, *settings, *history,
                                                   folder.Path() / "Unknown");
        return parts->Batch();
    }
    // Counts only regular files directly in PostData. The iterator throws if that folder does not
    // exist, so call this after a run that has stored something.
    std::size_t HistoryFiles() {
        std::size_t n = 0;
        for (const auto& f : std::filesystem::directory_iterator(folder.Path() / "PostData"))
            n += f.is_regular_file();
        return n;
    }
    static std::string Mail(const std::string& name) { return Fixture("mails/" + name); }
    // One board's outcomes in the order the batch holds them; an empty list when the batch has no
    // line for that board.
    std::vector<TBatchOutcome> At(const std::string& board) const {
        std::vector<TBatchOutcome> found;
        for (const TBatchOutcome& o : parts->Batch().Outcomes())
            if (o.Board == board)
                found.push_back(o);
        return found;
    }

    // Members are destroyed in reverse order, so the batch, host, history and settings go before
    // the fakes they talk to and the folder they work in, and the configuration home goes last.
    ScopedConfigHome home;
    TempFolder folder;
    FakeEsi esi;
    FakeLinkBoard zkb{FakeLinkBoard::Kind::ZKillboard};
    FakeKillboard text;
    std::unique_ptr<TSettingProvider> settings;
    std::unique_ptr<THistoryProvider> history;
    std::unique_ptr<TPlainHost> host;
    std::unique_ptr<TStandaloneBatch> parts;
};

TEST_F(Batch, LinksAndATextMailArePostedOnceAndTheSameAgainPostsNoLink) {
    // Guards the premise of the test: the batch must run under a plain core application, without
    // Qt's GUI layer.
    ASSERT_FALSE(QCoreApplication::instance()->inherits("QGuiApplication"));
    Add("Zkb", "zKillboard (kill links)", "board=" + zkb.Url());
    Add("Text", "Test board", "board=" + text.Url("/t") + "\r\npassword=pw");
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(esi.AddKillWithAttackers(2));
    std::vector<TKillLink> links;
    for (const auto id : ids)
        links.push_back(ParseKillLinks(FakeEsi::Link(id)).at(0));

    TBatch& batch = Start();
    batch.Clear();
    for (const TKillLink& link : links)
        batch.AddLink(link);
    batch.AddText("standard input", Mail("kill.txt"));
    ASSERT_EQ(batch.ItemCount(), 4u);
    // Items are numbered from 0 as they are added, so the links are 0 to 2 and the mail is 3. The
    // outcomes below refer to these numbers.
    EXPECT_EQ(host->Added, (std::vector<std::size_t>{0, 1, 2, 3}));
    batch.Run();

    EXPECT_EQ(zkb.Posted(), ids);
    EXPECT_EQ(text.Requests().size(), 1u) << "the text mail, and no link, to the text board";
    history->Reload();
    // Three links and one mail, each taken by one board, make four entries.
    ASSERT_EQ(history->Entries().size(), 4u);
    // Kept as the baseline for the second run, which must leave the same number of files.
    const std::size_t files = HistoryFiles();
    // One line per kill and board, in order: the links to the link board, the mail to the other.
    const std::vector<TBatchOutcome> zkbOutcomes = At("Zkb");
    // Three, not four: a board gets no line for an item of a kind it does not take.
    ASSERT_EQ(zkbOutcomes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(zkbOutcomes[i].Item, i);
        EXPECT_EQ(zkbOutcomes[i].Outcome, TSendOutcome::Posted);
        EXPECT_FALSE(zkbOutcomes[i].Text.empty());
    }
    const std::vector<TBatchOutcome> textOutcomes = At("Text");
    ASSERT_EQ(textOutcomes.size(), 1u);
    EXPECT_EQ(textOutcomes[0].Item, 3u);
    EXPECT_EQ(textOutcomes[0].Outcome, TSendOutcome::Posted);
    EXPECT_NE(batch.Summary().find("3 of 3"), std::string::npos) << batch.Summary();
    EXPECT_EQ(host->Questions, 0);
    EXPECT_TRUE(host->Errors.empty());

    // The same batch again: no link is posted, the board that answers a text mail again says
    // it has it, and the history stays as it was.
    text.SetMode(FakeKillboard::Mode::Duplicate);
    // No Clear comes first. The second run's counts of 3 and 1 hold only if the first run's items
    // and outcomes are gone by then.
    batch.OpenLinks(links);
    batch.AddText("standard input", Mail("kill.txt"));
    batch.Run();
    EXPECT_EQ(zkb.Posted(), ids);
    // The fake's list runs on over both runs, so three requests in total means the second run sent
    // it none.
    EXPECT_EQ(zkb.Requests().size(), 3u);
    for (const TBatchOutcome& o : At("Zkb"))
        EXPECT_TRUE(o.HadIt && o.Outcome == TSendOutcome::None) << o.Item;
    // The loop above would also pass on an empty list, so the count is checked too.
    EXPECT_EQ(At("Zkb").size(), 3u);
    ASSERT_EQ(At("Text").size(), 1u);
    EXPECT_EQ(At("Text")[0].Outcome, TSendOutcome::Duplicate);
    history->Reload();
    EXPECT_EQ(history->Entries().size(), 4u);
    EXPECT_EQ(HistoryFiles(), files);
}

// The posts run ahead of the history's flushes, a few mails at a time: when the batch has
// ended every pair is in place, numbered in the order posted, the second board's merges
// included, nothing staged is left, and the counter is stored once, at the end.
TEST_F(Batch, ABatchEndsWithEveryPairInPlaceInTheOrderPosted) {
    Add("One", "Test board", "board=" + text.Url("/one") + "\r\npassword=pw");
    Add("Two", "Test board", "board=" + text.Url("/two") + "\r\npassword=pw");
    constexpr int kMails = 12;
    std::vector<std::string> victims;
    TBatch& batch = Start();
    batch.Clear();
    for (int i = 0; i < kMails; ++i) {
        victims.push_back("Pilot " + std::to_string(i));
        std::string mail = Mail("kill.txt");
        // 13 is the length of "Kessa Marlowe". If the fixture lost that name, find would give npos
        // and replace would throw. Separate victims make twelve separate kills.
        mail.replace(mail.find("Kessa Marlowe"), 13, victims.back());
        batch.AddText("mail " + std::to_string(i), mail);
    }
    batch.Run();
    ASSERT_EQ(text.Requests().size(), 2u * kMails);
    EXPECT_TRUE(host->Errors.empty());

    // A second provider reads the folder afresh, so the checks see what is on disk and not what
    // the running history holds in memory.
    const THistoryProvider stored(folder.Path(), 0);
    ASSERT_EQ(stored.Entries().size(), static_cast<size_t>(kMails));
    // Keyed by the number in the mail file's name. Two entries with the same number would share a
    // key and leave another number missing, which the loop below catches.
    std::map<int, const THistoryData*> byNumber;
    for (const THistoryData& entry : stored.Entries())
        byNumber[std::stoi(entry.MailFile.stem().string())] = &entry;
    for (int i = 0; i < kMails; ++i) {
        // File numbers start at 1, so mail 0 is number 1 and mail 11 is number 12.
        ASSERT_TRUE(byNumber.count(i + 1)) << i + 1;
        const THistoryData& entry = *byNumber[i + 1];
        const std::string& victim = victims[static_cast<size_t>(i)];
        // The " (" after the name keeps "pilot 1" from matching "pilot 10"; the line end after the
        // victim below does the same.
        EXPECT_TRUE(StartsWith(entry.Name, AsciiLowerCase(victim) + " (")) << entry.Name;
        // Both boards stand in one entry, in the order they were added.
        EXPECT_EQ(entry.Boards, "One\r\nTwo\r\n\r\n") << entry.Name;
        EXPECT_NE(folder.Read(entry.MailFile).find("Victim: " + victim + "\r\n"),
                  std::string::npos);
    }
    for (const auto& f : std::filesystem::directory_iterator(folder.Path() / "PostData"))
        EXPECT_EQ(f.path().string().find(".tmp-"), std::string::npos) << f.path();
    TSettingProvider saved(folder.Path(), std::make_unique<TLanguageProvider>(folder.Path()));
    saved.Load();
    // Twelve mails numbered from 1 leave the stored counter at 12.
    EXPECT_EQ(saved.MailCount(), kMails);
}

TEST_F(Batch, ABoardThatRefusesThreeInARowIsLeftOutAndTheReportSaysWhy) {
    Add("Text", "Test board", "board=" + text.Url("/t") + "\r\npassword=pw");
    text.SetMode(FakeKillboard::Mode::BadPassword);
    std::vector<std::filesystem::path> files;
    // Four files with the same mail still make four items.
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        files.push_back(folder.Write(std::string("mails/") + name, Mail("kill.txt")));
    TBatch& batch = Start();
    ASSERT_TRUE(batch.Open(files));
    ASSERT_EQ(batch.ItemCount(), 4u);
    batch.Run();

    // The third refusal ends the posting, so the fourth mail is never sent.
    EXPECT_EQ(text.Requests().size(), 3u);
    const std::vector<TBatchOutcome> outcomes = At("Text");
    ASSERT_EQ(outcomes.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(outcomes[i].Outcome, TSendOutcome::RefusedPassword) << i;
    EXPECT_EQ(outcomes[3].Item, 3u);
    EXPECT_EQ(outcomes[3].Outcome, TSendOutcome::None);
    // None with HadIt false means the board was left out; in the rerun of the first test, None
    // with HadIt true means it already had the kill.
    EXPECT_FALSE(outcomes[3].HadIt);
    EXPECT_NE(outcomes[3].Reason.find("Text"), std::string::npos) << outcomes[3].Reason;
    // The reason is logged word for word, and only once.
    EXPECT_EQ(std::count(host->Log.begin(), host->Log.end(), outcomes[3].Reason), 1);
}

} // namespace
