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

#include <cstdio>
#include <map>
#include <string>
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

// The reference for Reload: every file of the pairs read in a loop, names known beforehand.
void PlainRead(benchmark::State& state, const std::filesystem::path postData) {
    for (auto _ : state) {
        size_t bytes = 0;
        for (int i = 1; i <= kHistoryEntries; ++i) {
            const std::string base = std::to_string(i);
            bytes += ReadWholeFile(postData / (base + ".mail"))->size();
            bytes += ReadWholeFile(postData / (base + ".dat"))->size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}

void Reload(benchmark::State& state, const std::filesystem::path programFolder) {
    THistoryProvider history(programFolder, 0);
    for (auto _ : state) {
        history.Reload();
        benchmark::DoNotOptimize(history.Count());
    }
    if (history.Count() != kHistoryEntries)
        state.SkipWithError("entries missing");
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
    Configure(benchmark::RegisterBenchmark("history/plain read of the files", PlainRead,
                                           folder / "PostData"),
              benchmark::kMillisecond);
    Configure(benchmark::RegisterBenchmark("history/Reload", Reload, folder.Path()),
              benchmark::kMillisecond);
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
    if (median("history/Reload") > 0)
        ReportRatio("4. Reload of 10,000 pairs / plain read of 20,000 files",
                    median("history/Reload"), median("history/plain read of the files"), 2.0);
    if (median("history/SetFilter") > 0)
        ReportTime("4. SetFilter over 10,000 entries and 50 killboards",
                   median("history/SetFilter"), 0.1);
    return MissCount() > 0 ? 1 : 0;
}
