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
    if (generation_ != history_.Generation())
        Refresh();
    const auto it = entries_.find(killId);
    return it == entries_.end() ? -1 : it->second;
}

void TLinkIndex::Refresh() {
    entries_.clear();
    generation_ = history_.Generation();
    const auto& entries = history_.Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        struct stat st {};
        if (::stat(entries[i].MailFile.c_str(), &st) != 0 || st.st_size > kLongestLinkFile)
            continue;
        const auto text = ReadWholeFile(entries[i].MailFile);
        if (!text)
            continue;
        if (const auto links = ParseKillLinks(*text); links.size() == 1)
            entries_.try_emplace(links.front().Id, static_cast<int>(i));
    }
}

} // namespace vrk
