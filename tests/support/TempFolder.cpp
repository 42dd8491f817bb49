/*
 * Gives a test its own uniquely named directory and moves file contents in and out as raw bytes.
 * The constructor creates the directory, and the destructor deletes it with all it holds. The free
 * functions do not depend on that lifetime: they read fixtures from a folder fixed at build time,
 * or whole directory trees.
 */
#include "support/TempFolder.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vrk::test {

TempFolder::TempFolder() {
    std::string templ = (std::filesystem::temp_directory_path() / "vrktest-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // A test may have taken the folder's write permission away, which can stop the removal. Errors
    // go to ec because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempFolder::Write(const std::filesystem::path& rel,
                                        std::string_view bytes) const {
    // An absolute rel would replace path_ altogether.
    const auto p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + p.string());
    return p;
}

std::string TempFolder::Read(const std::filesystem::path& rel) const {
    // A missing file gives an empty string, just as an empty one does; Exists tells them apart.
    std::ifstream f(path_ / rel, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool TempFolder::Exists(const std::filesystem::path& rel) const {
    return std::filesystem::exists(path_ / rel);
}

std::string Fixture(const std::filesystem::path& rel) {
    std::ifstream f(std::filesystem::path(VRK_FIXTURES_DIR) / rel, std::ios::binary);
    if (!f)
        throw std::runtime_error("missing fixture " + rel.string());
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A folder that does not exist throws, and overlapping folders list a file twice.
std::vector<std::pair<std::string, std::string>>
FilesBelow(const std::vector<std::filesystem::path>& folders) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::filesystem::path& folder : folders)
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) {
                std::ifstream f(entry.path(), std::ios::binary);
                std::ostringstream s;
                s << f.rdbuf();
                files.emplace_back(entry.path().string(), s.str());
            }
    return files;
}

} // namespace vrk::test
