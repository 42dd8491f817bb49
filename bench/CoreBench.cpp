// The parser and the history store, measured with Google Benchmark. Each figure is the median
// of several repetitions; the ratios of cases measured side by side in this run are printed
// against their marks at the end.

#include "BenchData.h"
#include "BenchReport.h"

#include "common/Codepage.h"
#include "common/Files.h"
#include "common/MailText.h"
#include "common/Text.h"
#include "history/vrkHistory.h"
#include "parser/vrkMailParser.h"
#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vrk;
using namespace vrk::bench;

namespace {

constexpr int kHistoryEntries = 10000;
constexpr int kBoards = 50;
constexpr int kLosslessBoards = 10;
constexpr std::size_t kMailBytes = 20 * 1024;

// Keeps the median of every case, in seconds per iteration, besides printing the runs.
class TCollector : public benchmark::ConsoleReporter {
public:
    // Plain text: the figures end up in files and logs as often as on a terminal.
    TCollector() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                Medians[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> Medians;
};

benchmark::internal::Benchmark* Configure(benchmark::internal::Benchmark* b,
                                          benchmark::TimeUnit unit) {
    return b->Repetitions(5)->ReportAggregatesOnly(true)->Unit(unit)->UseRealTime();
}

struct TMailCase {
    const char* Name;
    TMailKind Kind;
};
constexpr TMailCase kMailCases[] = {
    {"kill", TMailKind::Kill},
    {"player loss", TMailKind::PlayerLoss},
    // A loss to non-player attackers reads every attacker line in search of an alliance.
    {"npc loss", TMailKind::NpcLoss},
};
// The npc loss held as UTF-8, as a mail with umlauts is: parsed through its windows-1251 form.
constexpr const char* kUtf8Mail = "npc loss held as UTF-8";

void Split(benchmark::State& state, const std::string* mail) {
    for (auto _ : state) {
        auto lines = SplitLines(*mail);
        benchmark::DoNotOptimize(lines.data());
    }
}

void Parse(benchmark::State& state, const std::string* mail) {
    TMailParser parser;
    parser.SetIdentity("", "", kOwnCorporation);
    for (auto _ : state) {
        auto data = parser.Parse(*mail);
        benchmark::DoNotOptimize(data.Kind);
    }
}

// --- Reload against a plain read, in paired rounds ----------------------------------------

constexpr int kReloadRounds = 25;

// Reload reads the record files on this many threads.
unsigned ReadThreads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The reference: the same 10,000 record files read on as many threads, each a share of the
// numbers, names known beforehand.
double PlainRead(const std::filesystem::path& postData) {
    const unsigned threads = ReadThreads();
    std::vector<size_t> bytes(threads);
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> workers;
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (int i = 1 + static_cast<int>(t); i <= kHistoryEntries;
                     i += static_cast<int>(threads))
                    bytes[t] += ReadWholeFile(postData / (std::to_string(i) + ".dat"))->size();
            });
    }
    const double seconds = Seconds(start);
    benchmark::DoNotOptimize(bytes.data());
    return seconds;
}

void RequireWhole(const THistoryProvider& history) {
    if (history.Count() != kHistoryEntries)
        throw std::runtime_error("entries missing");
}

// The store's creation reads the folder into an empty store, as the program's start does.
double TimedLoad(const test::TempFolder& folder) {
    const auto start = std::chrono::steady_clock::now();
    auto history = std::make_unique<THistoryProvider>(folder.Path(), 0);
    const double seconds = Seconds(start);
    RequireWhole(*history);
    return seconds;
}

// Reload over entries already there, which it frees first.
double TimedReload(THistoryProvider& history) {
    const auto start = std::chrono::steady_clock::now();
    history.Reload();
    const double seconds = Seconds(start);
    RequireWhole(history);
    return seconds;
}

struct TReloadFigures {
    double Load = 0;   // a new store reading the folder
    double Reload = 0; // Reload of a store holding the entries
    double Read = 0;   // the plain read
};

// Rounds of one of each, the order turning round every round; the medians.
TReloadFigures ReloadAgainstRead(const test::TempFolder& folder) {
    THistoryProvider history(folder.Path(), 0);
    const auto read = [&folder] { return PlainRead(folder / "PostData"); };
    const auto load = [&folder] { return TimedLoad(folder); };
    const auto reload = [&history] { return TimedReload(history); };
    read();
    std::vector<std::pair<std::function<double()>, std::vector<double>>> cases = {
        {read, {}}, {load, {}}, {reload, {}}};
    for (int round = 0; round < kReloadRounds; ++round)
        for (size_t i = 0; i < cases.size(); ++i) {
            auto& [measure, times] = cases[round % 2 ? cases.size() - 1 - i : i];
            times.push_back(measure());
        }
    return {Median(cases[1].second), Median(cases[2].second), Median(cases[0].second)};
}

void SetFilter(benchmark::State& state, const std::filesystem::path programFolder) {
    THistoryProvider history(programFolder, 0);
    const std::vector<std::string> titles = BoardTitles(kBoards);
    history.SetBoardLists(
        titles, std::vector<std::string>(titles.begin(), titles.begin() + kLosslessBoards));
    for (auto _ : state) {
        history.SetFilter(true);
        benchmark::DoNotOptimize(history.Count());
        state.PauseTiming();
        history.SetFilter(false);
        state.ResumeTiming();
    }
}

// False when a made-up mail is not of the kind it is meant to be.
bool RegisterParser(std::map<std::string, std::string>& mails) {
    constexpr TKillMailKind kKinds[] = {mkKill, mkLoose, mkNpcLoose};
    for (const TMailCase& c : kMailCases) {
        const std::string& mail = mails[c.Name] = MakeKillMail(1, c.Kind, kMailBytes);
        TMailParser check;
        check.SetIdentity("", "", kOwnCorporation);
        if (mail.size() < kMailBytes || check.Parse(mail).Kind != kKinds[static_cast<int>(c.Kind)])
            return false;
        const std::string name = c.Name;
        Configure(benchmark::RegisterBenchmark(("split/" + name).c_str(), Split, &mail),
                  benchmark::kMicrosecond);
        Configure(benchmark::RegisterBenchmark(("parse/" + name).c_str(), Parse, &mail),
                  benchmark::kMicrosecond);
    }
    const std::string& utf8 = mails[kUtf8Mail] =
        std::string(kUtf8Mark) + Cp1251ToUtf8(mails["npc loss"]);
    TMailParser check;
    check.SetIdentity("", "", kOwnCorporation);
    if (check.Parse(utf8).Kind != mkNpcLoose)
        return false;
    const std::string name = kUtf8Mail;
    Configure(benchmark::RegisterBenchmark(("split/" + name).c_str(), Split, &utf8),
              benchmark::kMicrosecond);
    Configure(benchmark::RegisterBenchmark(("parse/" + name).c_str(), Parse, &utf8),
              benchmark::kMicrosecond);
    return true;
}

void RegisterHistory(const test::TempFolder& folder) {
    Configure(benchmark::RegisterBenchmark("history/SetFilter", SetFilter, folder.Path()),
              benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;

    std::map<std::string, std::string> mails;
    if (!RegisterParser(mails)) {
        std::printf("FAIL  the made-up kill mails do not parse as meant\n");
        return 1;
    }
    test::TempFolder folder;
    WriteHistory(folder, kHistoryEntries, BoardTitles(kBoards));
    ::sync(); // the new files reach the disk before anything is timed
    RegisterHistory(folder);

    TCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    auto median = [&collector](const std::string& name) {
        const auto it = collector.Medians.find(name);
        return it == collector.Medians.end() ? 0.0 : it->second;
    };
    std::printf("\n");
    std::vector<std::string> parsed;
    for (const TMailCase& c : kMailCases)
        parsed.push_back(c.Name);
    parsed.push_back(kUtf8Mail);
    for (const std::string& name : parsed) {
        if (median("parse/" + name) > 0)
            ReportRatio("6. parse a 20 KB " + name + " / split its lines", median("parse/" + name),
                        median("split/" + name), 5.0);
    }
    try {
        const TReloadFigures f = ReloadAgainstRead(folder);
        ReportRatio("4. history of 10,000 pairs loaded / their records read", f.Load, f.Read, 1.5);
        ReportNote("   Reload over those 10,000 entries, freed first", RatioText(f.Reload, f.Read));
    } catch (const std::exception& e) {
        std::printf("FAIL  Reload: %s\n", e.what());
        return 1;
    }
    if (median("history/SetFilter") > 0)
        ReportTime("4. SetFilter over 10,000 entries and 50 killboards",
                   median("history/SetFilter"), 0.1);
    return MissCount() > 0 ? 1 : 0;
}
