// The main window against fake killboards on 127.0.0.1, under the offscreen platform: parallel
// send, the user-interface thread during Send, group send, the history list, start-up and the
// peak memory of a send. Each figure is a median of several rounds of one run, printed as a
// ratio (or a time) against its mark. "bench_gui group memory" runs only the ones named.
//
// Start-up is measured on the program's executable as a fresh process; "--memory-child URL" is
// the fresh process the memory figure is measured in.

#include "BenchData.h"
#include "BenchReport.h"

#include "app/vrkKBListView.h"
#include "app/vrkMainDlg.h"
#include "common/Files.h"
#include "common/Text.h"
#include "gui/GuiSupport.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "posting/vrkRequestCreator.h"
#include "settings/vrkSettings.h"
#include "support/FakeKillboard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <curl/curl.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace vrk;
using namespace vrk::bench;
using vrk::test::FakeKillboard;
using vrk::test::MainWindowFixture;

namespace {

constexpr int kRounds = 5;
// Process starts vary most with what else the machine does.
constexpr int kStartRounds = 11;
constexpr int kTimeoutMs = 120000;

double Seconds(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Handles events until the condition holds. It wakes for every event instead of polling, so
// the moment the condition turns true is what gets measured. False after the time-out.
bool RunUntil(const std::function<bool()>& condition, int timeoutMs = kTimeoutMs) {
    QElapsedTimer timer;
    timer.start();
    QTimer wake; // only so that the time-out is looked at while nothing else happens
    wake.start(50);
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void Require(bool condition, const char* what) {
    if (!condition)
        throw std::runtime_error(what);
}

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
    auto* list = window.findChild<TKBListView*>("lvKBList");
    Require(list && list->RowCount() == kBoards, "the killboards are not listed");

    // Seconds from Send until the send has ended, its last answer handled; *held: how long
    // Send itself kept the user-interface thread.
    auto send = [&](int count, double* held) {
        for (int row = 0; row < kBoards; ++row)
            list->SetChecked(row, row < count);
        QElapsedTimer timer;
        timer.start();
        test::Trigger(window, "acReadyToSend");
        if (held)
            *held = Seconds(timer);
        Require(window.Sending(), "Send started nothing");
        Require(RunUntil([&] { return !window.Sending(); }), "the send did not end");
        const double whole = Seconds(timer);
        for (int row = 0; row < count; ++row)
            Require(list->Status(row) == ToQ(window.Settings().GetLocalisedString(lsReportDone)),
                    "a killboard did not take the mail");
        return whole;
    };

    send(kBoards, nullptr); // connections, threads and libcurl warm up
    std::vector<double> one, many, held;
    for (int round = 0; round < kRounds; ++round) {
        one.push_back(send(1, nullptr));
        double h = 0;
        many.push_back(send(kBoards, &h));
        held.push_back(h);
    }
    ReportRatio("1. parallel send: 16 killboards / one (300 ms each)", Median(many), Median(one),
                1.3);
    ReportShare("2. Send holding the UI thread, 16 killboards", Median(held), Median(many), 0.02);
}

// --- 3: group send ---------------------------------------------------------------------------

struct TCurlEasy {
    CURL* Handle = curl_easy_init();
    ~TCurlEasy() { curl_easy_cleanup(Handle); }
};
struct TCurlHeaders {
    curl_slist* List = nullptr;
    ~TCurlHeaders() { curl_slist_free_all(List); }
};

size_t AppendAnswer(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The reference: the same posts from one plain loop, a fresh handle for each.
double CurlLoop(const std::vector<TRequestResult>& requests) {
    QElapsedTimer timer;
    timer.start();
    for (const TRequestResult& request : requests) {
        TCurlEasy curl;
        TCurlHeaders headers;
        headers.List =
            curl_slist_append(headers.List, "Content-Type: application/x-www-form-urlencoded");
        headers.List = curl_slist_append(headers.List, "Expect:");
        std::string answer;
        CURL* h = curl.Handle;
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_USERAGENT, "VRK");
        curl_easy_setopt(h, CURLOPT_URL, request.Host.c_str());
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.Body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.Body.data());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.List);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendAnswer);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
        Require(curl_easy_perform(h) == CURLE_OK &&
                    answer.find("Killmail accepted") != std::string::npos,
                "the reference loop's post failed");
    }
    return Seconds(timer);
}

struct TGroupFigures {
    double Group = 0;     // the batch through the window
    double Reference = 0; // the plain libcurl loop
    double Writes = 0;    // as many durable file writes as the batch makes, alone
};

// Group send with the program folder below tempRoot (null: the usual temporary folder).
TGroupFigures MeasureGroupSend(const char* tempRoot) {
    constexpr int kMails = 200;
    constexpr int kGroupRounds = 3;
    std::optional<test::ScopedEnv> temp;
    if (tempRoot)
        temp.emplace("TMPDIR", tempRoot);
    MainWindowFixture fx;
    TvrkMainDialog& window = fx.Start();
    FakeKillboard board;
    fx.AddBoard("Board", board.Url("/kb"), true);
    fx.EnableGroupSend();
    auto* mails = window.findChild<QTreeWidget*>("lvGroupSend");
    const QString done = ToQ(window.Settings().GetLocalisedString(lsReportDone));

    std::vector<double> reference, group, writes;
    for (int round = 0; round < kGroupRounds; ++round) {
        // Mails of their own each round, so that every round adds new history entries.
        QStringList files;
        std::vector<TRequestResult> requests;
        for (int i = 0; i < kMails; ++i) {
            const int number = (round + 1) * 1000 + i;
            const std::string mail = MakeKillMail(number, TMailKind::Kill);
            files << QString::fromStdString(
                fx.Folder().Write("mails/" + std::to_string(number) + ".txt", mail).string());
            requests.push_back(
                BuildRequest(JoinLines(SplitLines(mail)), "Board", window.Settings()));
            Require(requests.back().Success, "the request could not be built");
        }
        reference.push_back(CurlLoop(requests));

        TDialogs::SetNextFiles(files);
        test::Trigger(window, "mnuGroupSend1");
        Require(window.GroupSendMode() && mails->topLevelItemCount() == kMails,
                "the mails are not listed");
        const size_t before = board.RequestCount();
        QElapsedTimer timer;
        timer.start();
        test::Trigger(window, "acReadyToSend"); // the whole batch
        group.push_back(Seconds(timer));
        Require(board.RequestCount() == before + kMails, "not every mail was posted");
        for (int i = 0; i < kMails; ++i)
            Require(mails->topLevelItem(i)->text(2) == done, "a mail was not taken");

        // Each new entry writes its .mail and .dat, and the counter writes settings.xml.
        const std::string text = JoinLines(SplitLines(MakeKillMail(round, TMailKind::Kill)));
        const auto settings = ReadWholeFile(fx.Folder() / "settings.xml").value_or("");
        std::filesystem::create_directories(fx.Folder() / "writes");
        timer.restart();
        for (int i = 0; i < kMails; ++i) {
            const std::filesystem::path base =
                fx.Folder() / "writes" / std::to_string(round * kMails + i);
            const bool written =
                WriteFileAtomically(std::filesystem::path(base).concat(".mail"), text) &&
                WriteFileAtomically(std::filesystem::path(base).concat(".dat"),
                                    "2\r\npilot (date)\r\nkill\r\nBoard\r\n\r\n") &&
                WriteFileAtomically(fx.Folder() / "writes" / "settings.xml", settings);
            Require(written, "a file could not be written");
        }
        writes.push_back(Seconds(timer));
    }
    return {Median(group), Median(reference), Median(writes)};
}

void GroupSend() {
    const TGroupFigures disk = MeasureGroupSend(nullptr);
    ReportRatio("3. group send of 200 mails / plain libcurl loop", disk.Group, disk.Reference, 1.5);
    ReportNote("   600 durable file writes alone (history, settings)",
               RatioText(disk.Writes, disk.Reference));
    // The same without the disk's flushes, to show what the program itself costs.
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) {
        const TGroupFigures memory = MeasureGroupSend("/dev/shm");
        ReportNote("   the same with the program folder in memory (tmpfs)",
                   RatioText(memory.Group, memory.Reference));
    }
}

// --- 4: the history list ---------------------------------------------------------------------

void HistoryList() {
    MainWindowFixture fx;
    WriteHistory(fx.Folder(), 10000, BoardTitles(50));
    TvrkMainDialog& window = fx.Start();
    fx.ShowHistory();
    auto* all = window.findChild<QRadioButton*>("rbShowAll");
    auto* notSent = window.findChild<QRadioButton*>("rbShowSended");
    QCoreApplication::processEvents();
    auto* list = window.findChild<QListView*>("lbHistory");
    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round) {
        notSent->click();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        all->click();                      // every entry again
        QCoreApplication::processEvents(); // and shown
        times.push_back(Seconds(timer));
        Require(list->model()->rowCount() == 10000, "the history list is not full");
    }
    ReportTime("4. refill of the history list with 10,000 names", Median(times), 0.1);
}

// --- Measurements in a fresh process ---------------------------------------------------------

struct TChildRun {
    double SecondsToFirstLine = 0; // from the spawn
    std::string Output;
};

// Runs `program` with the arguments and `extraEnv` ("NAME=value") added to this process's
// environment, and reads what it writes to its standard output. A process that is not done
// after the time-out is killed.
TChildRun RunProcess(std::string program, std::vector<std::string> args,
                     const std::vector<std::string>& extraEnv = {}) {
    int out[2];
    Require(::pipe2(out, O_CLOEXEC) == 0, "pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv{program.data()};
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    TChildRun run;
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("the measuring process did not start");
    }
    char buffer[256];
    for (;;) {
        pollfd wait{out[0], POLLIN, 0};
        if (::poll(&wait, 1, kTimeoutMs) <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (run.Output.find('\n') == std::string::npos &&
            std::string_view(buffer, static_cast<size_t>(n)).find('\n') != std::string_view::npos)
            run.SecondsToFirstLine = Seconds(timer);
        run.Output.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Require(WIFEXITED(status) && WEXITSTATUS(status) == 0 && !run.Output.empty(),
            "the measuring process failed");
    return run;
}

// Runs this program again with the arguments.
TChildRun RunChild(std::vector<std::string> args) {
    return RunProcess("/proc/self/exe", std::move(args));
}

// --- 5: start-up ---------------------------------------------------------------------------

// Makes the fixture's folder a whole portable program folder: the program itself with the
// shipped files beside it. Its path.
std::string InstallProgram(const MainWindowFixture& fx) {
    const auto copy =
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing;
    std::filesystem::copy(std::filesystem::path(VRK_SOURCE_DIR) / "data", fx.Folder().Path(), copy);
    const std::filesystem::path program = fx.Folder() / "Vorkal";
    std::filesystem::copy_file(VRK_PROGRAM, program);
    return program.string();
}

// Seconds from the start of the process until its first window is shown.
double StartUp(const std::string& program) {
    return RunProcess(program, {}, {"VRK_QUIT_WHEN_SHOWN=1"}).SecondsToFirstLine;
}

// The window alone, created again in this process.
double WindowStart(MainWindowFixture& fx) {
    QElapsedTimer timer;
    timer.start();
    TvrkMainDialog& window = fx.Start();
    Require(QTest::qWaitForWindowExposed(&window), "the window was not shown");
    QCoreApplication::processEvents();
    const double seconds = Seconds(timer);
    fx.Stop();
    return seconds;
}

void StartUps() {
    // Both with the history panel shown, so that the only difference is what is stored.
    MainWindowFixture empty;
    empty.Start();
    empty.ShowHistory();
    empty.Stop();
    MainWindowFixture full;
    const std::vector<std::string> titles = BoardTitles(50);
    full.Start();
    full.ShowHistory();
    for (const std::string& title : titles)
        full.AddBoard(title, "http://127.0.0.1:9/kb", true);
    full.Stop();
    WriteHistory(full.Folder(), 10000, titles);
    const std::string emptyProgram = InstallProgram(empty);
    const std::string fullProgram = InstallProgram(full);
    ::sync(); // the 20,000 new files reach the disk before anything is timed

    // Once each first: the files come into the page cache.
    StartUp(VRK_START_ANCHOR);
    StartUp(emptyProgram);
    StartUp(fullProgram);
    WindowStart(empty);
    WindowStart(full);
    std::vector<double> anchor, none, loaded, windowNone, windowLoaded;
    for (int round = 0; round < kStartRounds; ++round) {
        anchor.push_back(StartUp(VRK_START_ANCHOR));
        none.push_back(StartUp(emptyProgram));
        loaded.push_back(StartUp(fullProgram));
        windowNone.push_back(WindowStart(empty));
        windowLoaded.push_back(WindowStart(full));
    }
    ReportRatio("5. start-up / a minimal Qt Widgets program", Median(none), Median(anchor), 1.5);
    ReportRatio("5. start-up, 10,000 entries and 50 killboards / the same", Median(loaded),
                Median(anchor), 2.5);
    ReportNote("   the window alone in a running program, loaded / empty",
               RatioText(Median(windowLoaded), Median(windowNone)));
}

// --- 7: peak memory --------------------------------------------------------------------------

constexpr std::size_t kLargePage = 50 * 1024 * 1024;

long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

// In a fresh process: one send to the killboard at url; prints the growth of the peak
// resident size over the size before the send, in bytes.
int MemoryChild(const char* url) {
    MainWindowFixture fx;
    TvrkMainDialog& window = fx.Start();
    fx.AddBoard("Board", url, true);
    fx.PasteFixture("kill.txt");
    QCoreApplication::processEvents();

    const long before = StatusKb("VmRSS");
    {
        // "5" starts the peak afresh; without it the peak so far counts, which only
        // makes the figure larger.
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    test::Trigger(window, "acReadyToSend");
    if (!RunUntil([&] { return !window.Sending(); }))
        return 1;
    const long peak = StatusKb("VmHWM");
    if (window.findChild<TKBListView*>("lvKBList")->Status(0) !=
        ToQ(window.Settings().GetLocalisedString(lsReportDone)))
        return 1;
    std::printf("%ld\n", (peak - before) * 1024);
    return 0;
}

void PeakMemory() {
    FakeKillboard board;
    board.SetMode(FakeKillboard::Mode::Large);
    board.SetLargeSize(kLargePage);
    const TChildRun run = RunChild({"--memory-child", board.Url("/kb")});
    ReportBytes("7. peak memory growth of a send with a 50 MB page", std::stod(run.Output),
                static_cast<double>(kLargePage), 3.0);
}

} // namespace

int main(int argc, char** argv) {
    // Loopback only, whatever proxy the shell names.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && std::strncmp(argv[1], "--", 2) == 0)
        ::alarm(300); // a measuring process that hangs ends all the same
    QApplication app(argc, argv);
    TDialogs::SetScripted(true);
    if (argc == 3 && std::strcmp(argv[1], "--memory-child") == 0)
        return MemoryChild(argv[2]);
    const std::vector<std::pair<const char*, void (*)()>> benchmarks = {
        {"parallel", ParallelSend}, {"group", GroupSend},   {"history", HistoryList},
        {"startup", StartUps},      {"memory", PeakMemory},
    };
    int failures = 0;
    for (const auto& [name, run] : benchmarks) {
        // "bench_gui group memory" runs only those.
        bool wanted = argc == 1;
        for (int i = 1; i < argc; ++i)
            wanted = wanted || std::strcmp(argv[i], name) == 0;
        if (!wanted)
            continue;
        try {
            run();
        } catch (const std::exception& e) {
            std::printf("FAIL  %s: %s\n", name, e.what());
            ++failures;
        }
    }
    return failures > 0 || MissCount() > 0 ? 1 : 0;
}
