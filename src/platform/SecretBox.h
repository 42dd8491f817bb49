#pragma once

// The protected form of a stored password: sealed under a key that belongs to this user
// (kept in the private configuration folder) and this machine (/etc/machine-id), so that a
// copied settings file does not give the password away.

#include <filesystem>
#include <string>
#include <string_view>

namespace vrk {

// The prefix that marks a protected value; any other stored value is a plain password.
inline constexpr std::string_view kProtectedSecretPrefix = "vrk1:";

bool IsProtectedSecret(std::string_view stored);

// Seals `plain`; an empty text stays empty. Creates the key on first use. Throws
// std::runtime_error with a message for the user when the key cannot be made or read,
// so a password is never written in the clear by accident.
std::string ProtectSecret(std::string_view plain);

// The password of a stored value: a plain value as it stands, a protected one opened. A
// protected value that does not open here (another user, machine or key) gives "".
std::string UnprotectSecret(std::string_view stored);

// $XDG_CONFIG_HOME/vorkal, else ~/.config/vorkal: where the key lives.
std::filesystem::path SecretKeyFolder();

} // namespace vrk
