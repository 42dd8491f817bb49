#include "platform/SecretBox.h"

#include "common/Codepage.h"
#include "common/Text.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vrk {
namespace {

constexpr const char* kKeyFileName = "secret.key";
constexpr std::string_view kKeyContext = "vorkal pwd v1:";

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;
static_assert(crypto_generichash_KEYBYTES_MAX >= crypto_secretbox_KEYBYTES);

// Wipes the key material when it goes out of scope.
struct KeyGuard {
    Key key{};
    ~KeyGuard() { sodium_memzero(key.data(), key.size()); }
};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string Failure(const std::string& what, const std::filesystem::path& path, int err) {
    return "The password cannot be protected: " + what + " \"" + TextFromPath(path) +
           "\": " + std::strerror(err);
}

std::filesystem::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

std::string MachineId() {
    for (const char* name : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        Fd f;
        f.fd = ::open(name, O_RDONLY | O_CLOEXEC);
        if (f.fd < 0)
            continue;
        char buf[128];
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n > 0)
            return Trim(std::string_view(buf, static_cast<size_t>(n)));
    }
    // Without a machine id the key still binds the value to this user.
    return {};
}

enum class TKeyFile { Read, Missing, Damaged, Unreadable };

// The raw key of the file. A file that exists but is not a key (of another kind or size) is
// Damaged: it can open nothing. *seen tells which file that was.
TKeyFile ReadKeyFile(const std::filesystem::path& path, Key& key, std::string* error,
                     struct stat* seen = nullptr) {
    Fd f;
    // O_NONBLOCK: a FIFO under the key's name must not hold the program up.
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (f.fd < 0) {
        const int err = errno;
        if (error)
            *error = Failure("cannot open", path, err);
        return err == ENOENT ? TKeyFile::Missing : TKeyFile::Unreadable;
    }
    struct stat st {};
    size_t got = 0;
    if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == std::ssize(key)) {
        while (got < key.size()) {
            const ssize_t n = ::read(f.fd, key.data() + got, key.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
    }
    if (seen)
        *seen = st;
    if (got == key.size())
        return TKeyFile::Read;
    sodium_memzero(key.data(), key.size());
    if (error)
        *error = "The password cannot be protected: the key file \"" + TextFromPath(path) +
                 "\" is damaged.";
    return TKeyFile::Damaged;
}

// Moves a damaged key out of the way under a name of its own, so that a new key can take its
// place and the old file is still there for whoever wants to look at it.
bool SetDamagedKeyAside(const std::filesystem::path& keyPath, const struct stat& damaged,
                        std::string* error) {
    // Another process may have put a new key in its place meanwhile; that one stays.
    struct stat now {};
    if (::lstat(keyPath.c_str(), &now) != 0 || now.st_ino != damaged.st_ino ||
        now.st_dev != damaged.st_dev)
        return true;
    for (int n = 1; n < 1000; ++n) {
        const std::filesystem::path aside = keyPath.string() + ".damaged-" + std::to_string(n);
        if (::renameat2(AT_FDCWD, keyPath.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == ENOENT)
            return true; // another process has set it aside already
        if (errno != EEXIST)
            break;
    }
    *error = Failure("cannot set the damaged key aside,", keyPath, errno);
    return false;
}

// The key folder is made ours alone. Through a symbolic link that would change the mode of
// whatever folder the link names, so a linked key folder is refused.
bool MakeKeyFolderPrivate(const std::filesystem::path& folder, std::string* error) {
    Fd dir;
    dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir.fd < 0) {
        const int err = errno;
        *error = err == ELOOP || err == ENOTDIR
                     ? "The password cannot be protected: the key folder \"" +
                           TextFromPath(folder) + "\" is a symbolic link or no folder."
                     : Failure("cannot open the folder", folder, err);
        return false;
    }
    if (::fchmod(dir.fd, S_IRWXU) != 0) {
        *error = Failure("cannot make private the folder", folder, errno);
        return false;
    }
    return true;
}

bool WriteAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A new key is written to a private temporary file and published with link(), which fails
// when another process was first; then both use that process's key. Nobody ever reads a
// half-written key file.
bool PublishNewKey(const std::filesystem::path& folder, const std::filesystem::path& keyPath,
                   std::string* error) {
    KeyGuard fresh;
    randombytes_buf(fresh.key.data(), fresh.key.size());
    std::string temp = (folder / (std::string(kKeyFileName) + ".XXXXXX")).string();
    Fd f;
    f.fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (f.fd < 0) {
        *error = Failure("cannot create a file in", folder, errno);
        return false;
    }
    if (!WriteAll(f.fd, fresh.key.data(), fresh.key.size()) || ::fsync(f.fd) != 0) {
        *error = Failure("cannot write", temp, errno);
        ::unlink(temp.c_str());
        return false;
    }
    int err = 0;
    if (::link(temp.c_str(), keyPath.c_str()) != 0 && errno != EEXIST)
        err = errno;
    ::unlink(temp.c_str());
    if (err == 0)
        return true;

    // A file system without hard links: claim the name itself.
    Fd direct;
    direct.fd = ::open(keyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                       S_IRUSR | S_IWUSR);
    if (direct.fd < 0)
        return errno == EEXIST;
    if (!WriteAll(direct.fd, fresh.key.data(), fresh.key.size()) || ::fsync(direct.fd) != 0) {
        *error = Failure("cannot write", keyPath, errno);
        ::unlink(keyPath.c_str());
        return false;
    }
    return true;
}

std::optional<Key> RawKey(bool create, std::string* error) {
    const std::filesystem::path folder = SecretKeyFolder();
    if (folder.empty()) {
        *error = "The password cannot be protected: there is no home folder to keep its key in.";
        return std::nullopt;
    }
    const std::filesystem::path keyPath = folder / kKeyFileName;
    KeyGuard raw;
    struct stat seen {};
    const TKeyFile found = ReadKeyFile(keyPath, raw.key, error, &seen);
    if (found == TKeyFile::Read)
        return raw.key;
    if (!create || found == TKeyFile::Unreadable)
        return std::nullopt;

    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        *error = Failure("cannot create the folder", folder, errno);
        return std::nullopt;
    }
    // Also when the folder was made by hand.
    if (!MakeKeyFolderPrivate(folder, error))
        return std::nullopt;
    if (found == TKeyFile::Damaged && !SetDamagedKeyAside(keyPath, seen, error))
        return std::nullopt;
    if (!PublishNewKey(folder, keyPath, error))
        return std::nullopt;
    if (ReadKeyFile(keyPath, raw.key, error) != TKeyFile::Read)
        return std::nullopt;
    return raw.key;
}

// The key of this user on this machine: the stored key mixed with the machine id.
std::optional<Key> BoxKey(bool create, std::string* error) {
    if (sodium_init() < 0) {
        *error = "The password cannot be protected: the cryptography library cannot start.";
        return std::nullopt;
    }
    KeyGuard raw;
    auto stored = RawKey(create, error);
    if (!stored)
        return std::nullopt;
    raw.key = *stored;
    sodium_memzero(stored->data(), stored->size());

    std::string message(kKeyContext);
    message += MachineId();
    Key key{};
    crypto_generichash(key.data(), key.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       raw.key.data(), raw.key.size());
    return key;
}

} // namespace

std::filesystem::path SecretKeyFolder() {
    // Relative values are to be ignored, as the base directory rules say.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && xdg[0] == '/')
        return std::filesystem::path(xdg) / "vorkal";
    const auto home = HomeFolder();
    if (home.empty())
        return {};
    return home / ".config" / "vorkal";
}

bool IsProtectedSecret(std::string_view stored) {
    return StartsWith(stored, kProtectedSecretPrefix);
}

std::string ProtectSecret(std::string_view plain) {
    if (plain.empty())
        return {};
    std::string error;
    KeyGuard box;
    auto key = BoxKey(true, &error);
    if (!key)
        throw std::runtime_error(error);
    box.key = *key;
    sodium_memzero(key->data(), key->size());

    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                      plain.size());
    randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                          sealed.data(), box.key.data());

    const int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string text(sodium_base64_encoded_len(sealed.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), variant);
    text.resize(std::strlen(text.c_str()));
    return std::string(kProtectedSecretPrefix) + text;
}

std::optional<std::string> UnprotectSecret(std::string_view stored) {
    if (!IsProtectedSecret(stored))
        return std::string(stored);
    const std::string_view text = stored.substr(kProtectedSecretPrefix.size());
    if (text.empty())
        return std::nullopt;
    std::vector<unsigned char> sealed(text.size());
    size_t length = 0;
    if (sodium_init() < 0 ||
        sodium_base642bin(sealed.data(), sealed.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;

    std::string error;
    KeyGuard box;
    auto key = BoxKey(false, &error);
    if (!key)
        return std::nullopt;
    box.key = *key;
    sodium_memzero(key->data(), key->size());

    const size_t cipherLength = length - crypto_secretbox_NONCEBYTES;
    std::string plain(cipherLength - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   sealed.data() + crypto_secretbox_NONCEBYTES, cipherLength,
                                   sealed.data(), box.key.data()) != 0)
        return std::nullopt;
    return plain;
}

void WipeSecret(void* data, size_t size) {
    if (size > 0)
        sodium_memzero(data, size);
}

} // namespace vrk
