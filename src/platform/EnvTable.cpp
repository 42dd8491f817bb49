/*
 * Turns the process environment into a table keyed by lower-case name, with names and values in
 * windows-1251. Each thread keeps its last table and gets a copy of it while the environment is
 * unchanged; Set and Remove therefore alter the caller's copy alone.
 */
#include "platform/EnvTable.h"

#include "common/Codepage.h"
#include "common/Text.h"

#include <unistd.h>
#include <vector>

namespace vrk {

namespace {

// The last table made, with the entries it was made from: a send builds a request per board,
// and converting the whole environment for each cost more than the rest of the build.
struct TEnvSnapshot {
    std::vector<std::string> Entries;
    std::optional<TEnvTable> Table;

    // Compares in order, so reordered entries also count as a change. With three entries kept and
    // two left in the environment, the loop ends at i = 2 and the last test gives false.
    bool Matches() const {
        size_t i = 0;
        for (char** e = environ; e && *e; ++e, ++i)
            if (i == Entries.size() || Entries[i] != *e)
                return false;
        return i == Entries.size();
    }
};

} // namespace

TEnvTable TEnvTable::FromProcessEnvironment() {
    thread_local TEnvSnapshot last;
    // Table is tested first because an empty environment would match the empty Entries of a
    // thread's first call.
    if (last.Table && last.Matches())
        return *last.Table;
    last.Entries.clear();
    for (char** e = environ; e && *e; ++e)
        last.Entries.emplace_back(*e);
    last.Table = Convert();
    return *last.Table;
}

TEnvTable TEnvTable::Convert() {
    TEnvTable table;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        // The first '=' splits, so "A=b=c" gives "a" with the value "b=c"; "=x" has no name and is
        // skipped.
        const size_t eq = entry.find('=');
        if (eq == std::string_view::npos || eq == 0)
            continue;
        const std::string name = Utf8ToCp1251(entry.substr(0, eq));
        table.entries_.try_emplace(AsciiLowerCase(name), Utf8ToCp1251(entry.substr(eq + 1)));
    }
    return table;
}

// The value is stored as given, without Convert's change of encoding.
void TEnvTable::Set(std::string_view name, std::string_view value) {
    entries_.insert_or_assign(AsciiLowerCase(name), std::string(value));
}

void TEnvTable::Remove(std::string_view name) {
    const auto it = entries_.find(AsciiLowerCase(name));
    if (it != entries_.end())
        entries_.erase(it);
}

std::optional<std::string> TEnvTable::Get(std::string_view name) const {
    const auto it = entries_.find(AsciiLowerCase(name));
    if (it == entries_.end())
        return std::nullopt;
    return it->second;
}

bool TEnvTable::Contains(std::string_view name) const {
    return entries_.find(AsciiLowerCase(name)) != entries_.end();
}

} // namespace vrk
