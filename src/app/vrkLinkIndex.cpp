#include "app/vrkLinkIndex.h"

#include "common/Files.h"
#include "history/vrkHistory.h"
#include "links/KillLink.h"

#include <sys/stat.h>

namespace vrk {
namespace {
// A link's file holds one address; a text kill mail is far longer. Larger files are not read.
constexpr off_t kLongestLinkFile = 512;
} // namespace

int TLinkIndex::EntryOf(std::uint64_t killId) {
    Refresh();
    const auto it = entries_.find(killId);
    return it == entries_.end() ? -1 : it->second;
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
        entries_.try_emplace(links.front().Id, static_cast<int>(entry));
}

} // namespace vrk
