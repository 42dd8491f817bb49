#pragma once

// The variables one request build works with. The table starts as a copy of the process
// environment and every change stays inside it: the real environment is shared with the
// libcurl workers (they read the *_proxy variables) and must never hold a killboard's
// password, nor lose a user's variable because a killboard named one of its own alike.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vrk {

class TEnvTable {
public:
    // An empty table.
    TEnvTable() = default;
    // A table holding the process environment as it is now, in windows-1251. Where the
    // environment holds names that differ only in letter case, the first one wins.
    static TEnvTable FromProcessEnvironment();

    // Names are compared without regard to ASCII letter case.
    void Set(std::string_view name, std::string_view value);
    void Remove(std::string_view name);
    std::optional<std::string> Get(std::string_view name) const;
    bool Contains(std::string_view name) const;
    size_t Count() const { return entries_.size(); }

private:
    static TEnvTable Convert();

    std::map<std::string, std::string, std::less<>> entries_; // keyed by the lower-case name
};

} // namespace vrk
