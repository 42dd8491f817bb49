#pragma once

// Where the program's files are. A portable program folder (the executable with Language/
// beside it) holds everything. An installed program (<prefix>/bin/vorkal) reads what it ships
// from <prefix>/share/vorkal and keeps what it writes in the user's own data folder, where
// templates and packs the user adds are found too.

#include <filesystem>
#include <string>
#include <vector>

namespace vrk {

std::filesystem::path ExecutableFolder();

inline constexpr const char* kSettingsFileName = "settings.xml";
inline constexpr const char* kTemplatesFolder = "Templates";
inline constexpr const char* kLanguageFolder = "Language";
inline constexpr const char* kHelpFolder = "Help";
inline constexpr const char* kPostDataFolder = "PostData";
inline constexpr const char* kBackupFolder = "Backup";
inline constexpr const char* kUnknownFolder = "Unknown";

class TProgramFolders {
public:
    // A portable program folder. Not explicit: one folder is a whole program folder, and
    // that is what every test hands over.
    TProgramFolders(std::filesystem::path folder);
    // An installed program: `shipped` is read only, `user` takes everything written.
    TProgramFolders(std::filesystem::path shipped, std::filesystem::path user);

    // The one rule. `shippedFromExecutable` is where an install puts the shipped data,
    // relative to the executable's folder; `userDataHome` is the user's data home
    // ($XDG_DATA_HOME, see UserDataHome).
    static TProgramFolders ForExecutable(const std::filesystem::path& executableFolder,
                                         const std::filesystem::path& shippedFromExecutable,
                                         const std::filesystem::path& userDataHome);
    // The rule applied to the running program and the environment it was started in.
    static TProgramFolders OfThisProgram();
    // $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
    static std::filesystem::path UserDataHome();

    bool Portable() const { return shipped_ == user_; }
    const std::filesystem::path& ShippedFolder() const { return shipped_; }
    const std::filesystem::path& UserFolder() const { return user_; }

    std::filesystem::path SettingsFile() const { return user_ / kSettingsFileName; }
    std::filesystem::path PostDataFolder() const { return user_ / kPostDataFolder; }
    std::filesystem::path BackupFolder() const { return user_ / kBackupFolder; }
    std::filesystem::path UnknownFolder() const { return user_ / kUnknownFolder; }

    // The folders a shipped kind of file is looked for in, the user's first: a file of the
    // user's hides the shipped one of the same name. One folder in a portable program folder.
    std::vector<std::filesystem::path> Layers(const std::filesystem::path& name = {}) const;

    // Creates the user's folder, private to the user (0700) as are the parents it needs;
    // an existing folder is left as it is. False with the reason in *error.
    bool CreateUserFolder(std::string* error = nullptr) const;

private:
    std::filesystem::path shipped_;
    std::filesystem::path user_;
};

} // namespace vrk
