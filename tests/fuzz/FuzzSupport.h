#pragma once

// Shared pieces of the fuzz targets. An input is read with FuzzedDataProvider: short texts
// first, each ended by a backslash and one more byte ("\\\n" in the seeds), whole numbers from
// the end, the main text last.

#include "support/TempFolder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vrk::fuzz {

// Aborts with a message, so that libFuzzer keeps the input that broke a property.
#define VRK_FUZZ_CHECK(cond)                                                                       \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

inline std::string Field(FuzzedDataProvider& in, size_t maxLength = 64) {
    return in.ConsumeRandomLengthString(maxLength);
}

// One program folder for the whole run, emptied before every input; and a private
// configuration folder, so that the secret key is made there and not in the user's own.
class ProgramFolder {
public:
    static const ProgramFolder& Get() {
        static const ProgramFolder folder;
        return folder;
    }

    const std::filesystem::path& Fresh() const {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(program_.Path(), ec))
            std::filesystem::remove_all(entry.path(), ec);
        return program_.Path();
    }

private:
    ProgramFolder() { ::setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1); }

    test::TempFolder config_;
    test::TempFolder program_;
};

} // namespace vrk::fuzz
