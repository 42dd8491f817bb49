#include "batch/vrkLinkIndex.h"

#include "common/Files.h"
#include "history/vrkHistory.h"
#include "links/KillDetails.h"
#include "links/KillLink.h"

#include <algorithm>
#include <sys/stat.h>

namespace vrk {
namespace {
// A link's file holds one address; a text kill mail is far longer. Larger files are not read.
constexpr off_t kLongestLinkFile = 512;
} // namespace

std::vector<int> TLinkIndex::EntriesOf(const TKillLink& link) {
    Refresh();
    std::vector<int> found;
    if (const auto it = entries_.find(link.Id); it != entries_.end())
        for (const TKnown& known : it->second)
            if (known.Hash == link.Hash)
                found.push_back(known.Entry);
    std::sort(found.begin(), found.end());
    return found;
}

TLinkPlace TLinkIndex::Take(const TKillLink& link, const std::string& historyName) {
    Refresh();
    const bool lookedUp = historyName != FailedLookUp(link, {}).HistoryName;
    const auto it = entries_.find(link.Id);
    if (it == entries_.end())
        return {};
    std::vector<TKnown>& known = it->second;
    const auto first = [&](bool sameHash) {
        const TKnown* best = nullptr;
        for (const TKnown& k : known)
            if ((k.Hash == link.Hash) == sameHash && (!best || k.Entry < best->Entry))
                best = &k;
        return best;
    };
    if (const TKnown* same = first(true)) {
        // A kill stored while ESI could not tell its name takes the name once it can.
        const THistoryData& entry = history_.Entries()[static_cast<size_t>(same->Entry)];
        return {same->Entry, lookedUp && entry.Name != historyName, true};
    }
    // Only a look-up that worked tells which of two hashes is the kill's.
    const TKnown* mistyped = first(false);
    if (!mistyped || !lookedUp)
        return {};
    TKnown* taken = &known[static_cast<size_t>(mistyped - known.data())];
    taken->Hash = link.Hash;
    // A read still to come would find the old link in the file.
    std::erase(unread_, static_cast<size_t>(taken->Entry));
    return {taken->Entry, true, false};
}

void TLinkIndex::Refresh() {
    if (loads_ != history_.Loads()) {
        entries_.clear();
        unread_.clear();
        seen_ = 0;
        loads_ = history_.Loads();
    }
    // A batch adds an entry for every kill it posts: reading only the new ones keeps a batch
    // from reading the whole history again for each link.
    std::vector<size_t> retry;
    retry.swap(unread_);
    for (const size_t entry : retry)
        Index(entry);
    for (; seen_ < history_.Entries().size(); ++seen_)
        Index(seen_);
}

void TLinkIndex::Index(size_t entry) {
    const THistoryData& data = history_.Entries()[entry];
    struct stat st {};
    if (::stat(data.MailFile.c_str(), &st) != 0) {
        unread_.push_back(entry);
        return;
    }
    if (st.st_size > kLongestLinkFile)
        return;
    const auto text = ReadWholeFile(data.MailFile);
    if (!text) {
        unread_.push_back(entry);
        return;
    }
    if (const auto links = ParseKillLinks(*text); links.size() == 1)
        entries_[links.front().Id].push_back({static_cast<int>(entry), links.front().Hash});
}

} // namespace vrk
