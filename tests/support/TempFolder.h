#pragma once

// A fresh program folder for one test, removed again when the test ends.

#include <filesystem>
#include <string>
#include <string_view>

namespace vrk::test {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

    // Writes bytes to a file below the folder, creating its parents.
    std::filesystem::path Write(const std::filesystem::path& rel, std::string_view bytes) const;
    std::string Read(const std::filesystem::path& rel) const;
    bool Exists(const std::filesystem::path& rel) const;

private:
    std::filesystem::path path_;
};

// The bytes of a file in tests/fixtures.
std::string Fixture(const std::filesystem::path& rel);

} // namespace vrk::test
