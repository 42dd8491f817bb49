/*
 * Reads and writes whole files through POSIX descriptors, replaces files by way of a staged copy,
 * and lists folders by extension. A replacement runs in a fixed order: Write makes a temporary
 * file beside the target, Commit renames it over the target, and with TFlush::Later TakeUnflushed
 * then hands over the descriptor whose Flush finishes the job. The temporary names share one mark,
 * by which StagedTarget and RemoveStagedFiles recognise leftovers. The listings pass through Scan,
 * which decides what counts as a regular file.
 */
#include "common/Files.h"

#include "common/Codepage.h"
#include "common/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace vrk {
namespace {

// The caller passes errno by value, so nothing called while the text is built can change which
// error is reported.
std::string Describe(const char* what, const std::filesystem::path& path, int err) {
    return std::string(what) + " \"" + TextFromPath(path) + "\": " + std::strerror(err);
}

void SetError(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
}

// Closes the descriptor on every path.
struct Fd {
    // -1 stands for no descriptor; it is stored after a close or a hand-over, so that the
    // destructor does not close a number that may already belong to another file.
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The errno of a failed write, or 0 when all of data went out.
int WriteAll(int fd, std::string_view data) {
    // A write may take only part of the data: of 10 bytes with 4 accepted, the other 6 go out in
    // the next round. Empty data returns 0 without a call.
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// The extension as std::filesystem::path::extension gives it: from the last dot, unless the
// name starts with its only dot.
std::string_view Extension(std::string_view name) {
    // "notes.tar.gz" gives ".gz", ".profile" gives nothing, and "name." gives just the dot.
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
}

} // namespace

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::string* error) {
    Fd f;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (f.fd < 0) {
        SetError(error, Describe("Cannot open", path, errno));
        return std::nullopt;
    }
    struct stat st {};
    // The type is asked of the open descriptor, not of the path, so the answer is about the very
    // file that is read below.
    if (::fstat(f.fd, &st) != 0) {
        SetError(error, Describe("Cannot read", path, errno));
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        // No call has failed here, so errno holds no reason: a folder is given EISDIR, other kinds
        // a text of their own.
        SetError(error, S_ISDIR(st.st_mode)
                            ? Describe("Cannot read", path, EISDIR)
                            : "Cannot read \"" + TextFromPath(path) + "\": not a regular file");
        return std::nullopt;
    }
    std::string data;
    char buf[65536];
    // Reads up to the end of the file instead of relying on st_size, which may change meanwhile.
    // An empty file gives an empty string, not nullopt.
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            SetError(error, Describe("Cannot read", path, errno));
            return std::nullopt;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    return data;
}

namespace {

// Write builds names from these two values and StagedTarget takes them apart, so after a change
// here files staged under the old form are no longer recognised.
constexpr std::string_view kStagedMark = ".tmp-";
constexpr size_t kStagedSuffix = 6;

std::string StagedSuffix() {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    // The bounds are inclusive and sizeof counts the closing zero: 62 characters make 63 bytes, so
    // the last index is 61.
    std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
    std::string suffix(kStagedSuffix, ' ');
    for (char& c : suffix)
        c = kChars[pick(random)];
    return suffix;
}

} // namespace

TUnflushedFile::TUnflushedFile(TUnflushedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), target_(std::move(other.target_)) {}

TUnflushedFile& TUnflushedFile::operator=(TUnflushedFile&& other) noexcept {
    // Moving an object onto itself must not close the descriptor it is to keep.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        target_ = std::move(other.target_);
    }
    return *this;
}

TUnflushedFile::~TUnflushedFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Works once: the descriptor is given up before the fsync, so a later call finds -1 and returns
// true without doing anything.
bool TUnflushedFile::Flush(std::string* error) {
    if (fd_ < 0)
        return true;
    const int fd = std::exchange(fd_, -1);
    int failure = 0;
    // EINVAL and EROFS say that this file cannot be synced at all, which is not counted as a
    // failed write.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        failure = errno;
    // The close runs even after a failed fsync, but the first error is the one reported. Linux has
    // released the descriptor even when close gives EINTR, so that is no failure.
    if (::close(fd) != 0 && !failure && errno != EINTR)
        failure = errno;
    if (failure)
        SetError(error, Describe("Cannot write", target_, failure));
    return failure == 0;
}

// temp_ is set only between a successful Write and a successful Commit, so a file already put in
// place is not touched here. A descriptor that nobody took is closed without an fsync.
TStagedFile::~TStagedFile() {
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    if (fd_ >= 0)
        ::close(fd_);
}

bool TStagedFile::Write(const std::filesystem::path& target, std::string_view data,
                        TFileAccess access, std::string* error, TFlush flush) {
    // A second Write on the same object first discards what an earlier one staged and did not
    // commit.
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    target_ = target;
    // Created by open() rather than mkstemp(), so that the umask decides a shared file's mode
    // as it does for every other file the user makes.
    const mode_t mode = access == TFileAccess::OwnerOnly ? 0600 : 0666;
    std::filesystem::path temp;
    Fd f;
    // Only a name already in use is worth another try. After 100 such names errno is still EEXIST
    // and goes into the message.
    for (int attempt = 0; attempt < 100 && f.fd < 0; ++attempt) {
        // The staged file stands in the target's own folder because rename works only within one
        // file system.
        temp = target.string() + std::string(kStagedMark) + StagedSuffix();
        f.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (f.fd < 0 && errno != EEXIST)
            break;
    }
    if (f.fd < 0) {
        SetError(error, Describe("Cannot create a file beside", target, errno));
        return false;
    }
    int failure = WriteAll(f.fd, data);
    // The descriptor moves into fd_ and stays open across Commit for TakeUnflushed. A failed write
    // skips this branch, and its temporary file is removed below.
    if (flush == TFlush::Later && !failure) {
        // Started now, so that where the file system allocates at write-back (ext4) the
        // blocks come before the rename: a name that outlasts a power cut has its data.
        ::sync_file_range(f.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        fd_ = std::exchange(f.fd, -1);
        temp_ = std::move(temp);
        return true;
    }
    // Without TFlush::Later the data must reach the disk before Commit can rename, or a power cut
    // could leave the new name on incomplete contents.
    if (!failure && ::fsync(f.fd) != 0 && errno != EINVAL && errno != EROFS)
        failure = errno;
    if (!failure && ::close(f.fd) != 0)
        failure = errno;
    f.fd = -1;
    if (failure) {
        ::unlink(temp.c_str());
        SetError(error, Describe("Cannot write", target, failure));
        return false;
    }
    temp_ = std::move(temp);
    return true;
}

// Gives a value only once temp_ has been emptied by Commit, and only once for each Write, as the
// descriptor leaves this object.
std::optional<TUnflushedFile> TStagedFile::TakeUnflushed() {
    if (fd_ < 0 || !temp_.empty())
        return std::nullopt;
    return TUnflushedFile(std::exchange(fd_, -1), target_);
}

// Needs a successful Write first. When the rename fails temp_ is kept, so Commit can be tried
// again; otherwise the destructor or the next Write removes the file.
bool TStagedFile::Commit(std::string* error) {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        SetError(error, Describe("Cannot replace", target_, errno));
        return false;
    }
    temp_.clear();
    return true;
}

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::string* error, TFileAccess access) {
    TStagedFile staged;
    if (!staged.Write(path, data, access, error) || !staged.Commit(error))
        return false;
    // The file is in place whole; a folder that cannot be flushed is no reason to say it is not.
    SyncFolder(path.parent_path());
    return true;
}

bool SyncFolder(const std::filesystem::path& folder, std::string* error) {
    Fd f;
    // The parent_path() of a bare file name is empty and means the current folder.
    f.fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A file system that cannot flush a folder gives the names what durability it has.
    if (f.fd < 0 || (::fsync(f.fd) != 0 && errno != EINVAL && errno != EROFS)) {
        SetError(error, Describe("Cannot flush the folder", folder, errno));
        return false;
    }
    return true;
}

std::filesystem::path WriteUniqueFile(const std::filesystem::path& folder, std::string_view prefix,
                                      std::string_view extension, std::string_view data) {
    // With an error code this does not throw; if the folder is still missing, the open below fails
    // and gives the reason.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A random start, so that names are not tried from the first one up every time.
    static std::mt19937 random{std::random_device{}()};
    static std::mutex randomMutex;
    unsigned start = 0;
    {
        // One generator serves all threads, so each draw is made under the lock.
        std::lock_guard lock(randomMutex);
        start = random() & 0xFFFF;
    }
    // Tries each of the 65536 numbers at most once, the mask wrapping past the top: after FFFE
    // come FFFF, 0 and 1.
    for (unsigned step = 0; step <= 0xFFFF; ++step) {
        char number[8];
        std::snprintf(number, sizeof number, "%X", (start + step) & 0xFFFF);
        const std::filesystem::path file =
            folder / (std::string(prefix) + number + std::string(extension));
        Fd f;
        // O_EXCL: never over a file that is already there.
        f.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (f.fd < 0) {
            if (errno == EEXIST)
                continue;
            throw std::runtime_error(Describe("Cannot create a file in", folder, errno));
        }
        int failure = WriteAll(f.fd, data);
        // Closed here rather than by the destructor, because close can report a write error of its
        // own. An earlier failure takes precedence.
        if (::close(f.fd) != 0 && !failure)
            failure = errno;
        f.fd = -1;
        if (failure) {
            ::unlink(file.c_str());
            throw std::runtime_error(Describe("Cannot write", file, failure));
        }
        return file;
    }
    throw std::runtime_error("Cannot create a file in \"" + TextFromPath(folder) +
                             "\": it holds no free name");
}

std::string_view StagedTarget(std::string_view name) {
    // "settings.xml.tmp-Ab3dE9" has 23 characters and the mark at 12; 23 - 12 - 5 leaves 6, so the
    // target is "settings.xml". The last mark counts, since a target's own name may contain one.
    // The result is a view into `name`.
    const size_t mark = name.rfind(kStagedMark);
    if (mark == std::string_view::npos || mark == 0 ||
        name.size() - mark - kStagedMark.size() != kStagedSuffix)
        return {};
    return name.substr(0, mark);
}

void RemoveStagedFiles(const std::filesystem::path& folder, std::string_view target) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view of = StagedTarget(entry->d_name);
        if (!of.empty() && (target.empty() || of == target))
            ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
    }
}

namespace {

struct TListing {
    std::vector<std::string> Found;
    std::vector<std::string> Other; // with the extension, but no regular file
};

bool ByName(std::string_view a, std::string_view b) {
    // Names that CompareText finds equal fall back to byte order, so the result does not depend on
    // the order in which the folder was read.
    const int c = CompareText(a, b);
    return c != 0 ? c < 0 : a < b;
}

// readdir rather than directory_iterator: a history folder holds thousands of files, and
// building a full path for every one of them was most of the cost of a listing.
// each(name, extension index, regular) for every entry with one of the extensions, and with
// `others` for every other entry too, its index extensions.size().
template <typename F>
void Scan(const std::filesystem::path& folder, const std::vector<std::string_view>& extensions,
          bool others, F each) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir.get())) {
        // The view points into the entry, which the next readdir may overwrite, so `each` must
        // copy a name it wants to keep.
        const std::string_view name = entry->d_name;
        const auto which = std::find_if(extensions.begin(), extensions.end(),
                                        [&](auto e) { return SameText(Extension(name), e); });
        if (name == "." || name == ".." || (which == extensions.end() && !others))
            continue;
        bool regular = entry->d_type == DT_REG;
        // Some file systems report no type, and a link must be followed to learn where it leads.
        // fstatat with flags 0 follows it: a link to a regular file counts as regular, while a
        // dangling one fails the call and does not.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            regular =
                ::fstatat(::dirfd(dir.get()), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        each(name, static_cast<size_t>(which - extensions.begin()), regular);
    }
}

TListing List(const std::filesystem::path& folder, std::string_view extension) {
    TListing list;
    Scan(folder, {extension}, false, [&list](std::string_view name, size_t, bool regular) {
        (regular ? list.Found : list.Other).emplace_back(name);
    });
    std::sort(list.Found.begin(), list.Found.end(), ByName);
    return list;
}

} // namespace

std::vector<std::filesystem::path> ListFiles(const std::filesystem::path& folder,
                                             std::string_view extension,
                                             std::vector<std::filesystem::path>* unusable) {
    TListing list = List(folder, extension);
    if (unusable) {
        // The names join whatever the caller already had in the vector, and the whole of it is
        // then sorted.
        unusable->insert(unusable->end(), list.Other.begin(), list.Other.end());
        std::sort(unusable->begin(), unusable->end(),
                  [](const auto& a, const auto& b) { return ByName(a.native(), b.native()); });
    }
    return {list.Found.begin(), list.Found.end()};
}

void ForEachFile(const std::filesystem::path& folder,
                 const std::vector<std::string_view>& extensions,
                 const std::function<void(std::string_view name, size_t extension)>& found) {
    Scan(folder, extensions, true, [&found](std::string_view name, size_t which, bool regular) {
        if (regular)
            found(name, which);
    });
}

std::vector<std::filesystem::path> ListFiles(const std::vector<std::filesystem::path>& layers,
                                             std::string_view extension,
                                             std::vector<std::filesystem::path>* unusable) {
    struct TFound {
        std::string Name;
        std::filesystem::path Path;
    };
    std::vector<TFound> found;
    std::vector<TFound> other;
    for (const std::filesystem::path& folder : layers) {
        TListing list = List(folder, extension);
        for (std::string& name : list.Found) {
            // The upper layers come first, so a name already in `found` wins. Names are compared
            // byte for byte: "A.txt" above does not hide "a.txt" below.
            const bool hidden = std::any_of(found.begin(), found.end(),
                                            [&](const TFound& f) { return f.Name == name; });
            if (!hidden)
                found.push_back({name, folder / name});
        }
        for (std::string& name : list.Other)
            other.push_back({name, folder / name});
    }
    // Only `other` can hold one name from several layers; the path then settles the order.
    auto byName = [](const TFound& a, const TFound& b) {
        return a.Name != b.Name ? ByName(a.Name, b.Name) : a.Path < b.Path;
    };
    std::sort(found.begin(), found.end(), byName);
    std::vector<std::filesystem::path> paths;
    for (TFound& f : found)
        paths.push_back(std::move(f.Path));
    // Unlike the single-folder overload, this sorts only the new entries and appends them after
    // the caller's own.
    if (unusable) {
        std::sort(other.begin(), other.end(), byName);
        for (TFound& f : other)
            unusable->push_back(std::move(f.Path));
    }
    return paths;
}

std::optional<std::string> WhyFolderIsReadOnly(const std::filesystem::path& folder) {
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0)
        return std::nullopt;
    // The mount flag comes without an errno, so the text for EROFS is asked for by hand.
    if (disk.f_flag & ST_RDONLY)
        return std::string(std::strerror(EROFS));
    // Root passes this whatever the permission bits say, as it passes the writes.
    if (::access(folder.c_str(), W_OK) != 0 &&
        (errno == EACCES || errno == EPERM || errno == EROFS))
        return std::string(std::strerror(errno));
    // Other failures of access, such as a folder that has just gone, are not taken as a sign of
    // being read-only.
    return std::nullopt;
}

} // namespace vrk
