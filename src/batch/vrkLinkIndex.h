#pragma once

// Which history entries hold which kill: the entries whose mail file is a kill link, by the
// kill's id and hash. A kill posted before is found by its link whatever its look-up says now;
// an entry of the same id with another hash is a mistyped link and does not stand for the kill.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vrk {

class THistoryProvider;
struct TKillLink;

// Where a send of a kill link is stored in the history.
struct TLinkPlace {
    // The entry it goes into; -1: a new entry.
    int Entry = -1;
    // The entry takes the send's name, kind and link (a look-up that worked at last, or the
    // right link of a mistyped one).
    bool Rewrite = false;
    // The boards the entry lists stay; false for a mistyped link's, which no board has as
    // the kill.
    bool KeepBoards = true;
};

class TLinkIndex {
public:
    explicit TLinkIndex(const THistoryProvider& history) : history_(history) {}

    // The indexes (among all entries) of every entry of that kill, in the history's order
    // (older versions could store a kill twice); none when there is none.
    std::vector<int> EntriesOf(const TKillLink& link);
    // Where a send of the link, to be named historyName, is stored; from here on the index
    // counts a rewritten entry as the link's.
    TLinkPlace Take(const TKillLink& link, const std::string& historyName);

private:
    struct TKnown {
        int Entry;
        std::string Hash;
    };
    // Reads the entries added since the last look, and those whose file was missing then.
    void Refresh();
    void Index(size_t entry);

    const THistoryProvider& history_;
    // The history's load the map was made from, and how many of its entries it has seen.
    std::uint64_t loads_ = ~std::uint64_t{0};
    size_t seen_ = 0;
    // By kill id, in the history's order.
    std::unordered_map<std::uint64_t, std::vector<TKnown>> entries_;
    // Entries whose mail file could not be read yet (a write that failed may come later).
    std::vector<size_t> unread_;
};

} // namespace vrk
