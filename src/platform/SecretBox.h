#pragma once

// The protected form of a stored password: sealed under a key that belongs to this user
// (kept in the private configuration folder) and this machine (/etc/machine-id), so that a
// copied settings file does not give the password away.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vrk {

// The prefix that marks a protected value; any other stored value is a plain password.
inline constexpr std::string_view kProtectedSecretPrefix = "vrk1:";

bool IsProtectedSecret(std::string_view stored);

// Seals `plain`; an empty text stays empty. Creates the key on first use; a damaged key file
// (one that can open nothing) is kept beside under a new name and a new key made. Throws
// std::runtime_error with a message for the user when the key cannot be made or read,
// so a password is never written in the clear by accident.
std::string ProtectSecret(std::string_view plain);

// The password of a stored value: a plain value as it stands, a protected one opened.
// std::nullopt for a protected value that does not open here: another user or machine, or a
// key that is lost or damaged.
std::optional<std::string> UnprotectSecret(std::string_view stored);

// Overwrites a password's bytes before the memory is given back, so that it does not linger
// in freed memory.
void WipeSecret(void* data, size_t size);
inline void WipeSecret(std::string& text) {
    WipeSecret(text.data(), text.size());
}

// $XDG_CONFIG_HOME/vorkal, else ~/.config/vorkal: where the key lives.
std::filesystem::path SecretKeyFolder();

} // namespace vrk
