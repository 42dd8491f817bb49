#pragma once

// Whole-file reading and writing, and folder listings, as every store of the program needs them.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrk {

// Reads the whole file; std::nullopt when it cannot be opened or read, with the reason in *error.
// Only a regular file is read: a FIFO or a device named where a file belongs would block or
// never end.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path,
                                         std::string* error = nullptr);

// Who may read a file the program writes.
enum class TFileAccess {
    Shared,    // as the user's umask allows, like the folders the program makes
    OwnerOnly, // a file that holds passwords
};

// A file put in place whose data is still to be flushed: its descriptor, open until then.
class TUnflushedFile {
public:
    TUnflushedFile(int fd, std::filesystem::path target) : fd_(fd), target_(std::move(target)) {}
    TUnflushedFile(TUnflushedFile&& other) noexcept;
    TUnflushedFile& operator=(TUnflushedFile&& other) noexcept;
    ~TUnflushedFile();
    // False with a message in *error.
    bool Flush(std::string* error = nullptr);

private:
    int fd_ = -1;
    std::filesystem::path target_;
};

// When a staged file's data goes to the disk.
enum class TFlush {
    BeforeCommit, // a crash or a power cut leaves the old file or the new one whole
    Later,        // by TakeUnflushed's Flush; the write-back is started at once
};

// A new file written beside its target ("<target>.tmp-XXXXXX") and flushed to disk, which
// Commit renames over the target. One that is never committed is removed again, so that
// several files can be prepared first and put in place one after the other.
class TStagedFile {
public:
    TStagedFile() = default;
    ~TStagedFile();
    TStagedFile(const TStagedFile&) = delete;
    TStagedFile& operator=(const TStagedFile&) = delete;

    // False with a message in *error; nothing is left beside the target then.
    bool Write(const std::filesystem::path& target, std::string_view data, TFileAccess access,
               std::string* error = nullptr, TFlush flush = TFlush::BeforeCommit);
    bool Commit(std::string* error = nullptr);
    bool Written() const { return !temp_.empty(); }
    // For a file written with TFlush::Later and committed: what is left to flush.
    std::optional<TUnflushedFile> TakeUnflushed();

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1; // a file written with TFlush::Later
};

// Stages and commits at once, so that a crash or a full disk leaves either the old file or
// the new one whole, then flushes the folder so that the new name lasts. False with a message
// in *error when the file could not be put in place.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::string* error = nullptr, TFileAccess access = TFileAccess::Shared);

// Makes the names in `folder` last: a rename is only durable once its folder is flushed.
bool SyncFolder(const std::filesystem::path& folder, std::string* error = nullptr);

// Why nothing can be written in an existing folder, as the system says it ("Read-only file
// system", "Permission denied"); nullopt when it takes writes or is not there.
std::optional<std::string> WhyFolderIsReadOnly(const std::filesystem::path& folder);

// For the name of a file TStagedFile left behind, the name of its target; empty for any
// other name.
std::string_view StagedTarget(std::string_view name);
// Removes what a process that ended during a write left in `folder`: the staged files of
// `target`, or of any target when it is empty.
void RemoveStagedFiles(const std::filesystem::path& folder, std::string_view target = {});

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
// Every regular file of `folder` in one pass, unsorted: found(name, i), i the index of its
// extension in `extensions` (compared as ListFiles compares) or extensions.size() for a name
// with none of them. Called while the folder is still being read, so that a caller can start
// on the first names before the last are known.
void ForEachFile(const std::filesystem::path& folder,
                 const std::vector<std::string_view>& extensions,
                 const std::function<void(std::string_view name, size_t extension)>& found);
// The same over folders laid one over the other, the first on top (TProgramFolders::Layers):
// full paths, one per name, the topmost folder's. An entry that is no regular file hides
// nothing below it and goes to *unusable as a full path.
std::vector<std::filesystem::path> ListFiles(const std::vector<std::filesystem::path>& layers,
                                             std::string_view extension,
                                             std::vector<std::filesystem::path>* unusable);

} // namespace vrk
