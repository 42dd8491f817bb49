#include "common/Files.h"

#include "common/Codepage.h"
#include "common/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

std::vector<std::filesystem::path> ListFiles(const std::filesystem::path& folder,
                                             std::string_view extension,
                                             std::vector<std::filesystem::path>* unusable) {
    std::vector<std::filesystem::path> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename();
        if (!SameText(name.extension().string(), extension))
            continue;
        std::error_code typeEc;
        if (it->is_regular_file(typeEc))
            names.push_back(name);
        else if (unusable)
            unusable->push_back(name);
    }
    const auto byName = [](const auto& a, const auto& b) {
        const int c = CompareText(a.string(), b.string());
        return c != 0 ? c < 0 : a.string() < b.string();
    };
    std::sort(names.begin(), names.end(), byName);
    if (unusable)
        std::sort(unusable->begin(), unusable->end(), byName);
    return names;
}

} // namespace vrk
