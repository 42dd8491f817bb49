// The main window against fake killboards on 127.0.0.1, under the offscreen platform: the
// sends (SendBench.cpp), the history list, start-up and the peak memory of a send. Each figure
// is a median of several rounds of one run, printed as a ratio (or a time) against its mark.
// "bench_gui group memory" runs only the ones named.
//
// Start-up is measured on the program's executable as a fresh process; "--memory-child URL" is
// the fresh process the memory figure is measured in.

#include "BenchData.h"
#include "BenchReport.h"
#include "FeedBench.h"
#include "GuiBenchSupport.h"
#include "SendBench.h"

#include "app/window/vrkKBListView.h"
#include "app/window/vrkMainDlg.h"
#include "common/Files.h"
#include "common/Text.h"
#include "gui/GuiSupport.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkFusionStyle.h"
#include "platform/qt/vrkQtText.h"
#include "posting/vrkRequestCreator.h"
#include "settings/vrkSettings.h"
#include "support/ChildEnvironment.h"
#include "support/FakeKillboard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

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

using namespace vrk;
using namespace vrk::bench;
using vrk::test::FakeKillboard;
using vrk::test::MainWindowFixture;

namespace {

constexpr int kRounds = 5;
// Process starts vary most with what else the machine does.
constexpr int kStartRounds = 31;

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
    test::TChildEnvironment env(extraEnv);
    TChildRun run;
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.Get());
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
    const std::function<void()> starts[] = {
        [&] { anchor.push_back(StartUp(VRK_START_ANCHOR)); },
        [&] { none.push_back(StartUp(emptyProgram)); },
        [&] { loaded.push_back(StartUp(fullProgram)); },
    };
    for (int round = 0; round < kStartRounds; ++round) {
        // Every other round the other way round, so that neither always starts first.
        for (int i = 0; i < 3; ++i)
            starts[round % 2 == 0 ? i : 2 - i]();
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

// Under the 16 MB that a transfer keeps of an answer: a larger page is cut there.
constexpr std::size_t kLargePage = 12 * 1024 * 1024;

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
    ReportBytes("7. peak memory growth of a send with a 12 MB page", std::stod(run.Output),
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
    TFusionStyle::InstallOverFusion(); // as the program does
    TDialogs::SetScripted(true);
    if (argc == 3 && std::strcmp(argv[1], "--memory-child") == 0)
        return MemoryChild(argv[2]);
    RaiseDescriptorLimit();
    const std::vector<std::pair<const char*, void (*)()>> benchmarks = {
        {"parallel", ParallelSend}, {"thousand", ThousandBoards}, {"group", GroupSend},
        {"links", LinkBatch},       {"history", HistoryList},     {"startup", StartUps},
        {"memory", PeakMemory},     {"feed", FeedBacklog},
    };
    int failures = 0;
    for (const auto& [name, run] : benchmarks) {
        // "bench_gui group memory" runs only those.
        bool wanted = argc == 1;
        for (int i = 1; i < argc; ++i)
            wanted = wanted || std::strcmp(argv[i], name) == 0;
        if (!wanted)
            continue;
        // What ran before (bench_core writes 20,000 files) reaches the disk first: its
        // flushing would otherwise run beside this part's figures.
        ::sync();
        try {
            run();
        } catch (const std::exception& e) {
            std::printf("FAIL  %s: %s\n", name, e.what());
            ++failures;
        }
    }
    return failures > 0 || MissCount() > 0 ? 1 : 0;
}
