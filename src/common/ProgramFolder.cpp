/*
 * Decides which folder the program reads its shipped files from and which one it writes to.
 * OfThisProgram gathers the executable's folder and the user's data home and hands them to
 * ForExecutable, which makes the choice by one test on the disk. Equal folders mean a portable
 * program, and Layers relies on that.
 */
#include "common/ProgramFolder.h"

#include "common/Codepage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "vrkInstallDirs.h"

namespace vrk {
namespace {

constexpr const char* kProgramName = "vorkal";

std::filesystem::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    // A session started without HOME (a service, a bare su) still has an account.
    std::vector<char> buffer(16384);
    // The strings of entry lie in buffer, so the path is built from pw_dir before the buffer goes.
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return {};
}

bool IsFolder(const std::filesystem::path& path) {
    // With an error code nothing is thrown: a path that cannot be examined counts as no folder.
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

} // namespace

std::filesystem::path ExecutableFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::filesystem::current_path();
    return exe.parent_path();
}

TProgramFolders::TProgramFolders(std::filesystem::path folder)
    : shipped_(folder), user_(std::move(folder)) {}

TProgramFolders::TProgramFolders(std::filesystem::path shipped, std::filesystem::path user)
    : shipped_(std::move(shipped)), user_(std::move(user)) {}

TProgramFolders TProgramFolders::ForExecutable(const std::filesystem::path& executableFolder,
                                               const std::filesystem::path& shippedFromExecutable,
                                               const std::filesystem::path& userDataHome) {
    if (IsFolder(executableFolder / kLanguageFolder))
        return TProgramFolders(executableFolder);
    // Normalizing works on the text alone: "/usr/bin" with "../share/x" gives "/usr/share/x".
    return TProgramFolders((executableFolder / shippedFromExecutable).lexically_normal(),
                           userDataHome / kProgramName);
}

TProgramFolders TProgramFolders::OfThisProgram() {
    return ForExecutable(ExecutableFolder(), VRK_SHIPPED_FROM_EXECUTABLE, UserDataHome());
}

std::filesystem::path TProgramFolders::UserDataHome() {
    // A relative value is invalid and to be ignored, as the base directory rules say.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return data;
    return HomeFolder() / ".local" / "share";
}

std::vector<std::filesystem::path>
TProgramFolders::Layers(const std::filesystem::path& name) const {
    if (Portable())
        return {user_ / name};
    return {user_ / name, shipped_ / name};
}

bool TProgramFolders::CreateUserFolder(std::string* error) const {
    std::filesystem::path walked;
    // Goes down from the root, since mkdir makes one level at a time; levels made before a failure
    // stay.
    for (const auto& part : user_) {
        walked /= part;
        if (::mkdir(walked.c_str(), 0700) == 0)
            continue;
        // Kept at once, because the folder test below may change errno.
        const int err = errno;
        // An existing folder may also answer "read-only file system" or "permission denied".
        if (IsFolder(walked))
            continue;
        if (error)
            *error = "Cannot create \"" + TextFromPath(walked) +
                     "\": " + (err == EEXIST ? "it is no folder." : std::strerror(err));
        return false;
    }
    return true;
}

} // namespace vrk
