#pragma once

// Every file the program reads or writes lies beside its executable under a fixed name.

#include <filesystem>

namespace vrk {

std::filesystem::path ExecutableFolder();

inline constexpr const char* kSettingsFileName = "settings.xml";
inline constexpr const char* kTemplatesFolder = "Templates";
inline constexpr const char* kLanguageFolder = "Language";
inline constexpr const char* kPostDataFolder = "PostData";
inline constexpr const char* kBackupFolder = "Backup";
inline constexpr const char* kUnknownFolder = "Unknown";

} // namespace vrk
