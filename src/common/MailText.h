#pragma once

// A kill mail's text as the program holds it from the paste to the post and the history.
// A mail that windows-1251 can hold is windows-1251, byte for byte like every other text of the
// program. One that it cannot hold (German umlauts, say) would reach the boards damaged, so it
// is kept as UTF-8 behind a byte-order mark: the very bytes its history file starts with.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vrk {

inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

inline bool IsUtf8Mail(std::string_view mail) {
    return mail.starts_with(kUtf8Mark);
}

// A mail from UTF-8 text (the clipboard, the kill mail view): windows-1251 when that holds
// every character and does not begin with the mark's bytes, else the UTF-8 behind the mark.
std::string MailFromUtf8(std::string_view utf8);

// The mail as UTF-8: for the kill mail view, and for boards that take UTF-8.
std::string MailToUtf8(std::string_view mail);

// The mail in windows-1251: for the parser, and for boards that take it ("?" for what it lacks).
std::string MailToCp1251(std::string_view mail);

// A mail file's bytes: UTF-8 when they start with the mark, windows-1251 otherwise.
std::string MailFromFile(std::string_view bytes);

// A kill mail file (a history entry's, a file of a group send), read as MailFromFile reads it.
// std::nullopt when it cannot be read, with the reason in *error.
std::optional<std::string> ReadKillmailFile(const std::filesystem::path& path,
                                            std::string* error = nullptr);

} // namespace vrk
