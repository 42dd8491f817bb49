#include "common/Files.h"

#include "common/Codepage.h"
#include "common/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace vrk {
namespace {

std::string Describe(const char* what, const std::filesystem::path& path, int err) {
    return std::string(what) + " \"" + TextFromPath(path) + "\": " + std::strerror(err);
}

void SetError(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
}

// Closes the descriptor on every path.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The extension as std::filesystem::path::extension gives it: from the last dot, unless the
// name starts with its only dot.
std::string_view Extension(std::string_view name) {
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
}

} // namespace

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::string* error) {
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) {
        SetError(error, Describe("Cannot open", path, errno));
        return std::nullopt;
    }
    std::string data;
    char buf[65536];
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

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::string* error) {
    // A name of its own per writer, so two saves at once never write into one file.
    std::string templ = path.string() + ".tmp-XXXXXX";
    std::filesystem::path temp;
    {
        Fd f;
        f.fd = ::mkstemp(templ.data());
        if (f.fd < 0) {
            SetError(error, Describe("Cannot create a file beside", path, errno));
            return false;
        }
        temp = templ;
        ::fchmod(f.fd, 0644);
        const char* p = data.data();
        size_t left = data.size();
        int failure = 0;
        while (left > 0) {
            const ssize_t n = ::write(f.fd, p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                failure = errno;
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        if (!failure && ::fsync(f.fd) != 0 && errno != EINVAL && errno != EROFS)
            failure = errno;
        if (!failure && ::close(f.fd) != 0)
            failure = errno;
        f.fd = -1;
        if (failure) {
            ::unlink(temp.c_str());
            SetError(error, Describe("Cannot write", path, failure));
            return false;
        }
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        SetError(error, Describe("Cannot replace", path, err));
        return false;
    }
    return true;
}

namespace {

struct TListing {
    std::vector<std::string> Found;
    std::vector<std::string> Other; // with the extension, but no regular file
};

bool ByName(std::string_view a, std::string_view b) {
    const int c = CompareText(a, b);
    return c != 0 ? c < 0 : a < b;
}

// readdir rather than directory_iterator: a history folder holds thousands of files, and
// building a full path for every one of them was most of the cost of a listing.
std::vector<TListing> List(const std::filesystem::path& folder,
                           const std::vector<std::string_view>& extensions) {
    std::vector<TListing> lists(extensions.size());
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return lists;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        const auto which = std::find_if(extensions.begin(), extensions.end(),
                                        [&](auto e) { return SameText(Extension(name), e); });
        if (name == "." || name == ".." || which == extensions.end())
            continue;
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            regular =
                ::fstatat(::dirfd(dir.get()), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        TListing& list = lists[static_cast<size_t>(which - extensions.begin())];
        (regular ? list.Found : list.Other).emplace_back(name);
    }
    for (TListing& list : lists)
        std::sort(list.Found.begin(), list.Found.end(), ByName);
    return lists;
}

} // namespace

std::vector<std::filesystem::path> ListFiles(const std::filesystem::path& folder,
                                             std::string_view extension,
                                             std::vector<std::filesystem::path>* unusable) {
    TListing list = std::move(List(folder, {extension})[0]);
    if (unusable) {
        unusable->insert(unusable->end(), list.Other.begin(), list.Other.end());
        std::sort(unusable->begin(), unusable->end(),
                  [](const auto& a, const auto& b) { return ByName(a.native(), b.native()); });
    }
    return {list.Found.begin(), list.Found.end()};
}

std::vector<std::vector<std::filesystem::path>>
ListFiles(const std::filesystem::path& folder, const std::vector<std::string_view>& extensions) {
    std::vector<std::vector<std::filesystem::path>> lists;
    for (const TListing& list : List(folder, extensions))
        lists.emplace_back(list.Found.begin(), list.Found.end());
    return lists;
}

} // namespace vrk
