// Sends through the real main window against fake killboards on 127.0.0.1: parallel send and
// the user-interface thread's share of it, a thousand boards, group send of mail files, and a
// batch of kill links with their look-ups.

#include "SendBench.h"

#include "BenchData.h"
#include "BenchReport.h"
#include "GuiBenchSupport.h"

#include "app/window/vrkKBListView.h"
#include "app/window/vrkMainDlg.h"
#include "common/Text.h"
#include "gui/GuiSupport.h"
#include "links/EsiClient.h"
#include "platform/HttpTransfer.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "posting/vrkRequestCreator.h"
#include "settings/vrkSettings.h"
#include "support/ConfigHome.h"
#include "support/FakeEsi.h"
#include "support/FakeKillboard.h"
#include "support/FakeLinkBoards.h"

#include <QTreeWidget>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

namespace vrk::bench {
namespace {

using test::FakeKillboard;
using test::MainWindowFixture;

constexpr int kRounds = 5;
// Paired rounds of the batches, the order of the pair turned round every round; the disk's
// flushes vary from one to the next.
constexpr int kBatchRounds = 11;
constexpr const char* kAccepted = "Killmail accepted";

// The test template's header, as its posts carry it.
const std::vector<std::string> kFormHeaders = {"Content-Type: application/x-www-form-urlencoded",
                                               "Expect:"};

// Where a program folder in memory can go; empty when there is none.
std::string MemoryFolder() {
    std::error_code ec;
    return std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
               ? "/dev/shm"
               : "";
}

// The boards of the list, all posting to `url`, saved and listed once.
void SetBoards(MainWindowFixture& fx, int count, const std::string& url) {
    TKBList& list = fx.Window().Settings().KBList;
    while (list.Count() < count) {
        TKBData& kb = list.Add();
        kb.Title = "Board " + std::to_string(list.Count());
        kb.TemplateName = "Test board";
        kb.SendLooses = true;
    }
    for (int i = 0; i < list.Count(); ++i)
        list.Items(i).Environment = "board=" + url + "\r\npassword=secret\r\n";
    fx.Window().Settings().Save();
    fx.Window().FillKBList();
}

TKBListView& BoardList(TvrkMainDialog& window) {
    auto* list = window.findChild<TKBListView*>("lvKBList");
    Require(list != nullptr, "no killboard list");
    return *list;
}

QString Done(TvrkMainDialog& window) {
    return ToQ(window.Settings().GetLocalisedString(lsReportDone));
}

// One round of a pair, the order turned round every round, so that neither side always runs
// on a machine the other has warmed up or worn out.
void Paired(int round, const std::function<void()>& a, const std::function<void()>& b) {
    (round % 2 == 0 ? a : b)();
    (round % 2 == 0 ? b : a)();
}

// The batch list's rows all say their board took them.
void RequireTaken(TvrkMainDialog& window, const QTreeWidget& rows, int count) {
    for (int i = 0; i < count; ++i)
        Require(rows.topLevelItem(i)->text(2) == Done(window), "a row of the batch was not taken");
}

} // namespace

// --- 1 and 2: parallel send ------------------------------------------------------------------

void ParallelSend() {
    constexpr int kBoards = 16;
    MainWindowFixture fx;
    TvrkMainDialog& window = fx.Start();
    std::vector<std::unique_ptr<FakeKillboard>> boards;
    for (int i = 0; i < kBoards; ++i) {
        boards.push_back(std::make_unique<FakeKillboard>());
        boards.back()->SetAnswerDelay(std::chrono::milliseconds(300));
        fx.AddBoard("Board " + std::to_string(i + 1), boards.back()->Url("/kb"), true);
    }
    fx.PasteFixture("kill.txt");
    TKBListView& list = BoardList(window);
    Require(list.RowCount() == kBoards, "the killboards are not listed");

    // Seconds from Send until the send has ended, its last answer handled; *cpu: the CPU time
    // the user-interface thread used meanwhile, for Send, the callbacks, the history step and
    // the painting.
    auto send = [&](int count, double* cpu) {
        for (int row = 0; row < kBoards; ++row)
            list.SetChecked(row, row < count);
        QCoreApplication::processEvents();
        const double cpuBefore = ThreadCpuSeconds();
        QElapsedTimer timer;
        timer.start();
        test::Trigger(window, "acReadyToSend");
        Require(window.Sending(), "Send started nothing");
        Require(RunUntil([&] { return !window.Sending(); }), "the send did not end");
        const double whole = Seconds(timer);
        QCoreApplication::processEvents(); // the last paint belongs to the send too
        if (cpu)
            *cpu = ThreadCpuSeconds() - cpuBefore;
        for (int row = 0; row < count; ++row)
            Require(list.Status(row) == Done(window), "a killboard did not take the mail");
        return whole;
    };

    send(kBoards, nullptr); // connections, threads and libcurl warm up
    std::vector<double> one, many, cpu;
    for (int round = 0; round < kRounds; ++round) {
        one.push_back(send(1, nullptr));
        double c = 0;
        many.push_back(send(kBoards, &c));
        cpu.push_back(c);
    }
    ReportRatio("1. parallel send: 16 killboards / one (300 ms each)", Median(many), Median(one),
                1.3);
    ReportShare("2. UI thread's CPU during a send to 16 killboards", Median(cpu), Median(many),
                0.02);
}

// --- A thousand boards -----------------------------------------------------------------------

void ThousandBoards() {
    constexpr int kBoards = 1000;
    MainWindowFixture fx;
    TvrkMainDialog& window = fx.Start();
    SetBoards(fx, kBoards, "http://127.0.0.1:9");
    fx.PasteFixture("kill.txt");
    const std::string mail = JoinLines(SplitLines(test::FixtureMail("kill.txt")));

    std::vector<double> program, bare, stalls;
    for (int round = 0; round < kRounds; ++round) {
        // A server of its own each round: it keeps every connection's thread until it stops.
        FakeKillboard server;
        server.SetAnswerDelay(std::chrono::milliseconds(300));
        SetBoards(fx, kBoards, server.Url("/kb"));
        TKBListView& list = BoardList(window);
        Require(list.RowCount() == kBoards, "the killboards are not listed");
        std::vector<TRequestResult> requests;
        for (int i = 0; i < kBoards; ++i)
            requests.push_back(
                BuildRequest(mail, "Board " + std::to_string(i + 1), window.Settings()));

        auto measureBare = [&] {
            QElapsedTimer timer;
            timer.start();
            std::atomic<int> failed{0};
            std::vector<std::thread> threads;
            threads.reserve(requests.size());
            for (const TRequestResult& r : requests)
                threads.emplace_back([&r, &failed] {
                    if (!BarePost(r.Host, r.Body, kFormHeaders, kAccepted))
                        ++failed;
                });
            for (std::thread& t : threads)
                t.join();
            bare.push_back(Seconds(timer));
            Require(failed == 0, "a post of the thread loop failed");
        };
        auto measureProgram = [&] {
            QCoreApplication::processEvents();
            TStallProbe probe;
            probe.Start();
            QElapsedTimer timer;
            timer.start();
            test::Trigger(window, "acReadyToSend");
            Require(RunUntil([&] { return !window.Sending(); }), "the send did not end");
            program.push_back(Seconds(timer));
            probe.Stop();
            stalls.push_back(probe.Longest());
            for (int row = 0; row < kBoards; ++row)
                Require(list.Status(row) == Done(window), "a killboard did not take the mail");
        };
        Paired(round, measureBare, measureProgram);
    }
    ReportRatio("   1,000 killboards (300 ms each) / 1,000 libcurl threads", Median(program),
                Median(bare), 1.2);
    ReportTime("   longest stall of the UI thread during that send", Median(stalls), 0.05);
    ReportNote("   the longest of all rounds",
               RatioText(*std::max_element(stalls.begin(), stalls.end()), Median(program)));
}

// --- 3: group send ---------------------------------------------------------------------------

namespace {

struct TBatchFigures {
    double Program = 0;   // the batch through the window, median
    double Reference = 0; // the plain loop, median
    double Writes = 0;    // the plain loop's durable writes alone, median
};

// Group send of 200 mail files to one board, with the program folder below tempRoot (empty:
// the usual temporary folder), against a loop that posts the same bodies with libcurl and,
// when `durable`, writes each mail's two history files as the history does.
TBatchFigures MeasureGroupSend(const std::string& tempRoot, bool durable) {
    constexpr int kMails = 200;
    std::optional<test::ScopedEnv> temp;
    if (!tempRoot.empty())
        temp.emplace("TMPDIR", tempRoot.c_str());
    MainWindowFixture fx;
    TvrkMainDialog& window = fx.Start();
    FakeKillboard board;
    fx.AddBoard("Board", board.Url("/kb"), true);
    fx.EnableGroupSend();
    auto* mails = window.findChild<QTreeWidget*>("lvGroupSend");
    const std::filesystem::path reference = fx.Folder() / "reference";
    std::filesystem::create_directories(reference);

    std::vector<double> program, bare, writes;
    for (int round = 0; round < kBatchRounds; ++round) {
        // Mails of their own each round, so that every round adds new history entries.
        QStringList files;
        std::vector<std::string> texts;
        std::vector<TRequestResult> requests;
        for (int i = 0; i < kMails; ++i) {
            const int number = (round + 1) * 1000 + i;
            const std::string mail = MakeKillMail(number, TMailKind::Kill);
            files << QString::fromStdString(
                fx.Folder().Write("mails/" + std::to_string(number) + ".txt", mail).string());
            texts.push_back(JoinLines(SplitLines(mail)));
            requests.push_back(BuildRequest(texts.back(), "Board", window.Settings()));
            Require(requests.back().Success, "the request could not be built");
        }
        ::sync(); // the mail files are on the disk before anything is timed

        auto measureBare = [&] {
            double written = 0;
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < kMails; ++i) {
                Require(BarePost(requests[i].Host, requests[i].Body, kFormHeaders, kAccepted),
                        "a post of the reference loop failed");
                if (!durable)
                    continue;
                QElapsedTimer write;
                write.start();
                const std::string n = std::to_string(round * kMails + i + 1);
                WriteDurably(reference, {{n + ".mail", texts[i]},
                                         {n + ".dat", "2\r\nPilot " + n +
                                                          " (2009.01.31 12:00)\r\nkill\r\n"
                                                          "Board\r\n\r\n"}});
                written += Seconds(write);
            }
            bare.push_back(Seconds(timer));
            writes.push_back(written);
        };
        auto measureProgram = [&] {
            TDialogs::SetNextFiles(files);
            test::Trigger(window, "mnuGroupSend1");
            Require(window.GroupSendMode() && mails->topLevelItemCount() == kMails,
                    "the mails are not listed");
            QCoreApplication::processEvents();
            const size_t before = board.RequestCount();
            QElapsedTimer timer;
            timer.start();
            test::Trigger(window, "acReadyToSend"); // the whole batch
            program.push_back(Seconds(timer));
            Require(board.RequestCount() == before + kMails, "not every mail was posted");
            RequireTaken(window, *mails, kMails);
        };
        Paired(round, measureBare, measureProgram);
    }
    return {Median(program), Median(bare), Median(writes)};
}

} // namespace

void GroupSend() {
    const TBatchFigures disk = MeasureGroupSend("", true);
    ReportRatio("3. group send of 200 mails / libcurl loop + history writes", disk.Program,
                disk.Reference, 1.0);
    ReportNote("   of which the loop's durable writes", RatioText(disk.Writes, disk.Reference));
    // The same without the disk's flushes, to show what the program itself costs.
    if (const std::string memory = MemoryFolder(); !memory.empty()) {
        const TBatchFigures shm = MeasureGroupSend(memory, false);
        ReportNote("   in memory (tmpfs) / a bare libcurl loop",
                   RatioText(shm.Program, shm.Reference));
    }
}

// --- 13: a batch of kill links ---------------------------------------------------------------

namespace {

using test::FakeEsi;
using test::FakeLinkBoard;

// 200 kill links pasted at once and sent to one zKillboard-like board on 127.0.0.1, look-ups
// included, against a plain loop that looks up the same kills and posts the same requests one
// after the other. With the program folder below tempRoot (empty: the usual temporary folder).
TBatchFigures MeasureLinkBatch(const std::string& tempRoot, bool durable) {
    constexpr int kLinks = 200;
    std::optional<test::ScopedEnv> temp;
    if (!tempRoot.empty())
        temp.emplace("TMPDIR", tempRoot.c_str());
    FakeEsi esi;
    FakeLinkBoard zkb(FakeLinkBoard::Kind::ZKillboard);
    MainWindowFixture fx;
    std::filesystem::copy(std::filesystem::path(VRK_SOURCE_DIR) / "data" / "Templates",
                          fx.Folder() / "Templates");
    TvrkMainDialog& window = fx.Start();
    TSettingProvider& settings = window.Settings();
    settings.Corporation = "Nobody Of The Table"; // every kill of the fake is a kill
    settings.Esi = esi.Url();
    TKBData& kb = settings.KBList.Add();
    kb.Title = "Zkb";
    kb.TemplateName = "zKillboard (kill links)";
    kb.Environment = "board=" + zkb.Url();
    kb.SendLooses = true;
    settings.Save();
    window.FillKBList();
    fx.EnableGroupSend();
    auto* rows = window.findChild<QTreeWidget*>("lvGroupSend");
    const std::filesystem::path reference = fx.Folder() / "reference";
    std::filesystem::create_directories(reference);
    TEsiSettings esiSettings;
    esiSettings.Esi = esi.Url();
    TEsiClient client(esiSettings, std::make_shared<TEsiLimits>());
    const TIdentity player{settings.Corporation, "", ""};

    std::vector<double> program, bare, writes;
    for (int round = 0; round < kBatchRounds; ++round) {
        // Kills of their own for each side of each round: none is in the history yet.
        auto kills = [&] {
            std::vector<TKillLink> links;
            for (int i = 0; i < kLinks; ++i) {
                const std::uint64_t id = esi.AddKillWithAttackers(2);
                links.push_back({id, FakeEsi::HashOf(id)});
            }
            return links;
        };
        const std::vector<TKillLink> ours = kills();
        const std::vector<TKillLink> theirs = kills();

        auto measureBare = [&] {
            double written = 0;
            QElapsedTimer timer;
            timer.start();
            for (const TKillLink& link : theirs) {
                const TKillLinkDetails details = client.LookUp(link, player);
                Require(details.Success, "a look-up of the plain loop failed");
                PostLinkPlainly(link, settings);
                if (!durable)
                    continue;
                written += WriteLinkPairDurably(reference, link, details.HistoryName);
            }
            bare.push_back(Seconds(timer));
            writes.push_back(written);
        };
        auto measureProgram = [&] {
            std::string paste;
            for (const TKillLink& link : ours)
                paste += FakeEsi::Link(link.Id) + "\r\n";
            const size_t before = zkb.Posted().size();
            QElapsedTimer timer;
            timer.start();
            fx.Paste(paste); // the look-ups begin here
            Require(window.GroupSendMode() && rows->topLevelItemCount() == kLinks,
                    "the links are not listed");
            test::Trigger(window, "acReadyToSend"); // the whole batch
            program.push_back(Seconds(timer));
            Require(zkb.Posted().size() == before + kLinks, "not every link was posted");
            RequireTaken(window, *rows, kLinks);
        };
        Paired(round, measureBare, measureProgram);
    }
    return {Median(program), Median(bare), Median(writes)};
}

} // namespace

void LinkBatch() {
    const TBatchFigures disk = MeasureLinkBatch("", true);
    ReportRatio("13. 200 kill links / the loop of look-ups, posts, history writes", disk.Program,
                disk.Reference, 1.0);
    ReportNote("    of which the loop's durable writes", RatioText(disk.Writes, disk.Reference));
    // The same without the disk's flushes, so that the look-ups and posts show on their own.
    if (const std::string memory = MemoryFolder(); !memory.empty()) {
        const TBatchFigures shm = MeasureLinkBatch(memory, false);
        ReportNote("    in memory (tmpfs) / plain look-ups and posts",
                   RatioText(shm.Program, shm.Reference));
    }
}

} // namespace vrk::bench
