// Template value expansion: field text, a few variables and the error format from the input.

#include "FuzzSupport.h"

#include "posting/vrkRequestCreator.h"

using namespace vrk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    TEnvTable variables;
    const int count = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < count; ++i) {
        const std::string name = fuzz::Field(in, 16);
        // Now and then a long value, to reach the length limit.
        std::string value = fuzz::Field(in, 256);
        if (!value.empty() && in.ConsumeBool())
            for (int n = in.ConsumeIntegralInRange(1, 200); n > 0; --n)
                value += value.substr(0, 256);
        variables.Set(name, value);
    }
    const std::string field = fuzz::Field(in, 16);
    const std::string description = fuzz::Field(in, 32);
    const std::string errorFormat = fuzz::Field(in, 64);
    const std::string source = in.ConsumeRemainingBytesAsString();

    const TExpandResult result = ExpandValue(field, source, variables, description, errorFormat);
    VRK_FUZZ_CHECK(!result.Value.empty() || result.Success);
    if (result.Success)
        VRK_FUZZ_CHECK(result.Value.size() <= kMaxExpandedLength);
    return 0;
}
