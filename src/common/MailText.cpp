/*
 * Converts mails between UTF-8, windows-1251 and the program's own form, where the leading mark
 * alone tells which encoding the bytes are in.
 */
#include "common/MailText.h"

#include "common/Codepage.h"
#include "common/Files.h"

namespace vrk {

std::string MailFromUtf8(std::string_view utf8) {
    // Windows-1251 text that happens to start with the mark's bytes would later be taken for
    // UTF-8, so it is stored behind a real mark instead.
    if (auto cp1251 = Utf8ToCp1251Exact(utf8); cp1251 && !IsUtf8Mail(*cp1251))
        return std::move(*cp1251);
    std::string mail(kUtf8Mark);
    mail += utf8;
    return mail;
}

std::string MailToUtf8(std::string_view mail) {
    if (IsUtf8Mail(mail))
        return std::string(mail.substr(kUtf8Mark.size()));
    return Cp1251ToUtf8(mail);
}

std::string MailToCp1251(std::string_view mail) {
    if (IsUtf8Mail(mail))
        return Utf8ToCp1251(mail.substr(kUtf8Mark.size()));
    return std::string(mail);
}

std::string MailFromFile(std::string_view bytes) {
    if (IsUtf8Mail(bytes))
        return MailFromUtf8(bytes.substr(kUtf8Mark.size()));
    return std::string(bytes);
}

std::optional<std::string> ReadKillmailFile(const std::filesystem::path& path, std::string* error) {
    auto bytes = ReadWholeFile(path, error);
    if (!bytes)
        return std::nullopt;
    if (!IsUtf8Mail(*bytes))
        return bytes;
    return MailFromFile(*bytes);
}

} // namespace vrk
