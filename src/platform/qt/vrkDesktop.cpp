/*
 * Takes the user's time and number formats and input language from Qt, uses ICU to convert between
 * locale names and Windows language numbers, and passes files, addresses and help to
 * QDesktopServices.
 */
#include "platform/qt/vrkDesktop.h"

#include "platform/qt/vrkQtText.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QInputMethod>
#include <QLocale>
#include <QUrl>
#include <unicode/uloc.h>

namespace vrk {

TUserLocale DesktopUserLocale() {
    const QLocale locale = QLocale::system();
    TUserLocale result;
    // An empty marker leaves the field as TUserLocale set it up.
    if (!locale.amText().isEmpty())
        result.TimeAMString = FromQ(locale.amText());
    if (!locale.pmText().isEmpty())
        result.TimePMString = FromQ(locale.pmText());
    result.DecimalSeparator = FromQ(locale.decimalPoint());
    return result;
}

int KeyboardLanguageId() {
    QLocale locale = QLocale::system();
    if (auto* im = QGuiApplication::inputMethod())
        locale = im->locale();
    const QByteArray name = locale.name().toLatin1();
    const uint32_t lcid = uloc_getLCID(name.constData());
    // ICU answers 0 for a locale it cannot map. The mask keeps the low 16 bits, the language
    // number: de_DE gives 0x0407, so 1031.
    return lcid != 0 ? static_cast<int>(lcid & 0xFFFF) : 1033;
}

QLocale LocaleOfLanguageId(int languageId) {
    char name[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        uloc_getLocaleForLCID(static_cast<uint32_t>(languageId), name, sizeof name, &status);
    // The length goes along below, so a name that fills the buffer without a terminator is still
    // read correctly.
    if (U_FAILURE(status) || length <= 0)
        return QLocale::c();
    return QLocale(QString::fromLatin1(name, length));
}

bool TDesktopShell::OpenDocument(const std::filesystem::path& file) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

bool TDesktopShell::OpenUrl(const std::string& url) {
    // fromUserInput supplies a missing scheme, so a bare host name becomes an http address.
    QUrl target = QUrl::fromUserInput(ToQ(url));
    return target.isValid() && QDesktopServices::openUrl(target);
}

bool TDesktopShell::OpenHelp(const std::filesystem::path& helpFile, const std::string& topic) {
    std::error_code ec;
    // A help folder opens in the browser at the topic; a file goes to its own application.
    if (std::filesystem::is_directory(helpFile, ec))
        return OpenDocument(helpFile / topic);
    return OpenDocument(helpFile);
}

} // namespace vrk
