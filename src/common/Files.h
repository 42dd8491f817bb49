#pragma once

// Whole-file reading and writing, and folder listings, as every store of the program needs them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrk {

// Reads the whole file; std::nullopt when it cannot be opened or read, with the reason in *error.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path,
                                         std::string* error = nullptr);

// Writes beside the target, flushes to disk, then renames over it, so that a crash or a full
// disk leaves either the old file or the new one whole. False with a message in *error.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::string* error = nullptr);

// Writes data into a new file of `folder` (made with its parents when missing), named prefix,
// up to four upper-case hexadecimal digits and extension, never over a file that is there.
// The path of the file; std::runtime_error with a message for the user when it cannot be written.
std::filesystem::path WriteUniqueFile(const std::filesystem::path& folder, std::string_view prefix,
                                      std::string_view extension, std::string_view data);

// Names (not paths) of the regular files in `folder` whose extension is `extension` (with the
// dot, compared without regard to ASCII case), ordered by name without regard to case.
// An absent folder gives an empty list. Names with that extension that are no regular file
// (a folder, a symbolic link that leads nowhere or in a loop) are added to *unusable.
std::vector<std::filesystem::path>
ListFiles(const std::filesystem::path& folder, std::string_view extension,
          std::vector<std::filesystem::path>* unusable = nullptr);
// The same for several extensions in one pass over the folder: one list per extension, in
// the order of `extensions`.
std::vector<std::vector<std::filesystem::path>>
ListFiles(const std::filesystem::path& folder, const std::vector<std::string_view>& extensions);
// The same over folders laid one over the other, the first on top (TProgramFolders::Layers):
// full paths, one per name, the topmost folder's. An entry that is no regular file hides
// nothing below it and goes to *unusable as a full path.
std::vector<std::filesystem::path> ListFiles(const std::vector<std::filesystem::path>& layers,
                                             std::string_view extension,
                                             std::vector<std::filesystem::path>* unusable);

} // namespace vrk
