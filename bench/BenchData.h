#pragma once

// The inputs the benchmarks share: kill mails of a chosen size and a history folder of many
// entries, written the way the program writes them.

#include <cstddef>
#include <string>
#include <vector>

namespace vrk::test {
class TempFolder;
}

namespace vrk::bench {

enum class TMailKind { Kill, PlayerLoss, NpcLoss };

// The identity the mails are judged against: a loss names this corporation.
inline constexpr const char* kOwnCorporation = "Blackwater Prospectors";

// A kill mail of at least `minBytes` (more involved parties and items make up the size),
// with a victim and date line of its own for each `number`.
std::string MakeKillMail(int number, TMailKind kind, std::size_t minBytes = 0);

// Killboard titles "Board 1" ... "Board count".
std::vector<std::string> BoardTitles(int count);

// PostData/1.mail, 1.dat ... count.mail, count.dat in the program folder. Entry i lists the
// first i % (titles + 1) titles, so the filter meets every number of boards.
void WriteHistory(const test::TempFolder& programFolder, int count,
                  const std::vector<std::string>& titles);

} // namespace vrk::bench
