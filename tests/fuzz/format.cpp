// The formatting routine: up to five arguments of every kind, then the format text.

#include "FuzzSupport.h"

#include "common/Format.h"

#include <vector>

using namespace vrk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<TFormatArg> args;
    const int count = in.ConsumeIntegralInRange(0, 5);
    for (int i = 0; i < count; ++i) {
        switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0:
            args.emplace_back(in.ConsumeIntegral<long long>());
            break;
        case 1:
            // A number drawn from the whole long long range is hardly ever this small, so small
            // ones get a kind of their own.
            args.emplace_back(in.ConsumeIntegralInRange(-12000, 12000));
            break;
        case 2:
            args.emplace_back(in.ConsumeFloatingPoint<double>());
            break;
        case 3:
            args.emplace_back(fuzz::Field(in, 32));
            break;
        default:
            args.emplace_back(static_cast<const void*>(data + i));
            break;
        }
    }
    // This takes all that is left of the input, so it must come after the arguments.
    const std::string format = in.ConsumeRemainingBytesAsString();
    // EFormatError is an accepted answer to a bad format; any other exception leaves the function
    // and ends the run as a finding.
    try {
        (void)Format(format, args);
    } catch (const EFormatError&) {
    }
    return 0;
}
