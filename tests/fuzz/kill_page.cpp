// The kill's page read from a board's answer, on arbitrary bytes: whatever the answer, the
// address handed to the browser is empty or a web address without blanks or quotes.

#include "FuzzSupport.h"

#include "common/Text.h"
#include "posting/vrkKillPage.h"

#include <algorithm>
#include <string_view>

using namespace vrk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The answer, then after a NUL the address it came from, then after another the post's.
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view parts[3];
    for (std::string_view& part : parts) {
        const size_t end = std::min(input.find('\0'), input.size());
        part = input.substr(0, end);
        input.remove_prefix(std::min(end + 1, input.size()));
    }
    const std::string page = KillPageOf(parts[0], parts[1], parts[2]);
    if (page.empty())
        return 0;
    const std::string scheme = AsciiLowerCase(page.substr(0, 8));
    VRK_FUZZ_CHECK(scheme.rfind("http://", 0) == 0 || scheme == "https://");
    VRK_FUZZ_CHECK(std::none_of(page.begin(), page.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b <= 32 || b >= 127 || c == '"' || c == '<' || c == '>' || c == '\\';
    }));
    return 0;
}
