#pragma once

// Which history entry holds which kill: the entries whose mail file is a kill link, by the
// kill's id. A kill posted before is found by its link whatever its look-up says now.

#include <cstdint>
#include <unordered_map>

namespace vrk {

class THistoryProvider;

class TLinkIndex {
public:
    explicit TLinkIndex(const THistoryProvider& history) : history_(history) {}

    // The index (among all entries) of the entry of that kill; -1 when there is none.
    int EntryOf(std::uint64_t killId);

private:
    void Refresh();

    const THistoryProvider& history_;
    // The history's generation the map was made from.
    std::uint64_t generation_ = ~std::uint64_t{0};
    std::unordered_map<std::uint64_t, int> entries_;
};

} // namespace vrk
