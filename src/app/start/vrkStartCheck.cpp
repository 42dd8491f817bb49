/*
 * Lets a test start the program unattended and judge the outcome from text and an exit status.
 * BeginStartCheck has to come before the window, so that no box waits for an answer.
 * ReportStartWhenStarted then finishes the start from the event loop, has ReportStart write the
 * report, and ends the loop with its result.
 */
#include "app/start/vrkStartCheck.h"

#include "app/window/vrkMainDlg.h"
#include "common/Codepage.h"
#include "common/ProgramFolder.h"
#include "lang/vrkLangSettings.h"
#include "platform/qt/vrkDialogs.h"
#include "settings/vrkSettings.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <system_error>

namespace vrk {
namespace {

// Writes one line with the count first, such as "packs: 2 | A | B", or "packs: 0" for an empty
// list. The items come in code page 1251 and are printed as UTF-8.
void PrintList(std::ostream& out, const char* what, const std::vector<std::string>& items) {
    out << what << ": " << items.size();
    for (const std::string& item : items)
        out << " | " << Cp1251ToUtf8(item);
    out << '\n';
}

} // namespace

// A variable that is set but empty does not ask for the check; any other value does, even "0".
bool StartCheckRequested() {
    const char* value = std::getenv("VRK_START_CHECK");
    return value && *value;
}

void BeginStartCheck() {
    TDialogs::SetScripted(true);
}

int ReportStart(TvrkMainDialog& window, const TProgramFolders& folders, std::ostream& out) {
    TSettingProvider& settings = window.Settings();
    out << "mode: " << (folders.Portable() ? "portable" : "installed") << '\n'
        << "user folder: " << folders.UserFolder().string() << '\n'
        << "shipped folder: " << folders.ShippedFolder().string() << '\n';

    // With ec given, a path that cannot be examined counts as missing instead of throwing.
    std::error_code ec;
    const bool written = std::filesystem::is_regular_file(settings.SettingsFileName, ec);
    out << "settings: " << settings.SettingsFileName.string() << (written ? "" : " (missing)")
        << '\n';

    std::vector<std::string> templates;
    for (int i = 0; i < settings.Templates.Count(); ++i)
        templates.push_back(settings.Templates.Items(i).GetValue(tvDescription));
    PrintList(out, "templates", templates);
    std::vector<std::string> packs;
    // A language provider of another type lists no packs, and the report goes on.
    if (const auto* provider =
            dynamic_cast<const TLanguageProvider*>(settings.LanguageProvider.get()))
        for (const TLanguagePack& pack : provider->Packs())
            packs.push_back(pack.Description);
    PrintList(out, "packs", packs);
    out << "locale: " << settings.Locale() << '\n';

    out << "window: " << (window.isVisible() ? "shown" : "hidden") << " \""
        << window.windowTitle().toStdString() << "\"\n";
    for (const TDialogs::TAsked& asked : TDialogs::Asked())
        out << "message: " << asked.Caption.toStdString() << ": " << asked.Text.toStdString()
            << '\n';
    if (const auto* log = window.findChild<QPlainTextEdit*>("memLog"))
        for (const QString& line : log->toPlainText().split('\n', Qt::SkipEmptyParts))
            out << "log: " << line.toStdString() << '\n';
    out.flush();
    // One recorded message is enough for status 1, even with the window shown and the settings
    // written. Log lines do not count.
    return window.isVisible() && written && TDialogs::Asked().isEmpty() ? 0 : 1;
}

void ReportStartWhenStarted(TvrkMainDialog& window, const TProgramFolders& folders) {
    // Both timers belong to the window and are dropped if it goes first. The folders are captured
    // by reference, so the caller must keep them alive until the event loop ends.
    QTimer::singleShot(0, &window, [&window, &folders] {
        window.FinishStart();
        // After the start's own message, which comes once the start is finished.
        QTimer::singleShot(0, &window, [&window, &folders] {
            std::ostringstream report;
            const int result = ReportStart(window, folders, report);
            std::fputs(report.str().c_str(), stdout);
            std::fflush(stdout);
            // Makes the exec() in main return this status, so the window is still torn down in the
            // usual way.
            QApplication::exit(result);
        });
    });
}

} // namespace vrk
