#pragma once

// Which history entry holds which kill: the entries whose mail file is a kill link, by the
// kill's id. A kill posted before is found by its link whatever its look-up says now.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vrk {

class THistoryProvider;

class TLinkIndex {
public:
    explicit TLinkIndex(const THistoryProvider& history) : history_(history) {}

    // The index (among all entries) of the entry of that kill; -1 when there is none.
    int EntryOf(std::uint64_t killId);

private:
    // Reads the entries added since the last look, and those whose file was missing then.
    void Refresh();
    void Index(size_t entry);

    const THistoryProvider& history_;
    // The history's load the map was made from, and how many of its entries it has seen.
    std::uint64_t loads_ = ~std::uint64_t{0};
    size_t seen_ = 0;
    std::unordered_map<std::uint64_t, int> entries_;
    // Entries whose mail file could not be read yet (a write that failed may come later).
    std::vector<size_t> unread_;
};

} // namespace vrk
