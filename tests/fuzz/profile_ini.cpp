// The language pack INI reader on arbitrary text; the section and key looked up come from the
// input.

#include "FuzzSupport.h"

#include "common/ProfileIni.h"

using namespace vrk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string section = fuzz::Field(in, 32);
    const std::string key = fuzz::Field(in, 32);
    const std::string text = in.ConsumeRemainingBytesAsString();

    const TProfileIni ini = TProfileIni::FromText(text);
    VRK_FUZZ_CHECK(ini.Loaded());
    const std::string value = ini.ReadString(section, key, "\x01");
    VRK_FUZZ_CHECK(value.size() <= TProfileIni::kMaxValueLength);
    (void)ini.ReadInteger(section, key, -1);
    (void)ini.ReadString("main", "help_file");
    (void)ParseProfileInteger(key);
    return 0;
}
