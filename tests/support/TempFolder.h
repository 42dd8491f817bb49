#pragma once

// A fresh program folder for one test, removed again when the test ends.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Every file below the folders, as its path and its bytes: what a run left behind, for a test
// that looks for a secret in it.
std::vector<std::pair<std::string, std::string>>
FilesBelow(const std::vector<std::filesystem::path>& folders);

} // namespace vrk::test
