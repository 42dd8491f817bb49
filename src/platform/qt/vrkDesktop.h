#pragma once

// What the non-GUI units need to know of the desktop: the user's locale and input language,
// and the desktop's way of opening files, addresses and help.

#include "common/UserLocale.h"
#include "platform/Shell.h"

#include <QLocale>

namespace vrk {

TUserLocale DesktopUserLocale();

// The Windows language number of the input language; 1033 when it cannot be told.
int KeyboardLanguageId();
// The locale of a Windows language number; the C locale when the number is unknown.
QLocale LocaleOfLanguageId(int languageId);

class TDesktopShell : public TShell {
public:
    bool OpenDocument(const std::filesystem::path& file) override;
    bool OpenUrl(const std::string& url) override;
    bool OpenHelp(const std::filesystem::path& helpFile, const std::string& topic) override;
};

} // namespace vrk
