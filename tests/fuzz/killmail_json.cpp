// The ESI answer readers on arbitrary bytes, and the decision on whatever they accept.

#include "FuzzSupport.h"

#include "links/EsiJson.h"
#include "links/KillDetails.h"

#include <algorithm>

using namespace vrk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto killmail = ReadKillmail(json, &error);
    // A killmail and an error text exclude each other: success must leave the text empty, and
    // failure must fill it.
    VRK_FUZZ_CHECK(killmail.has_value() == error.empty());

    // The same bytes are tried as a list of names, so the table is often empty and DescribeKill
    // must cope with ids that have no name.
    TNameTable names;
    if (const auto read = ReadNames(json))
        for (const auto& name : *read)
            names.Add(name.Id, name.Name);
    ReadEsiError(json);
    if (!killmail)
        return 0;

    const std::vector<std::uint64_t> ids = IdsToResolve(*killmail);
    // In a sorted list equal ids stand side by side, so the two checks together prove that no id
    // is asked for twice.
    VRK_FUZZ_CHECK(std::is_sorted(ids.begin(), ids.end()));
    VRK_FUZZ_CHECK(std::adjacent_find(ids.begin(), ids.end()) == ids.end());
    const TKillLink link{killmail->KillmailId, std::string(40, 'a')};
    const TKillLinkDetails details = DescribeKill(link, *killmail, names, {"a", "b", "c"});
    VRK_FUZZ_CHECK(details.Success && details.Kind != mkInvalid && !details.Summary.empty());
    VRK_FUZZ_CHECK(details.HistoryName.size() > 21);
    return 0;
}
