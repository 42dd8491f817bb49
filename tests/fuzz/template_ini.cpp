// The template INI reader on arbitrary text; the section and key looked up come from the input.

#include "FuzzSupport.h"

#include "common/Text.h"
#include "settings/TemplateIni.h"

#include <set>

using namespace vrk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string section = fuzz::Field(in, 32);
    const std::string key = fuzz::Field(in, 32);
    const std::string text = in.ConsumeRemainingBytesAsString();

    const TTemplateIni ini(text);
    (void)ini.ReadString(section, key);
    for (const std::string& name : {section, std::string("main"), std::string("constants")}) {
        std::set<std::string> seen;
        for (const std::string& k : ini.ReadSection(name)) {
            VRK_FUZZ_CHECK(seen.insert(AsciiLowerCase(k)).second);
            (void)ini.ReadString(name, k);
        }
    }
    return 0;
}
