/*
 * Turns the failures that the settings and the language provider noted while loading into one
 * text, a paragraph for each kind. It only reads from them, so it belongs after both have loaded
 * and after the attempt to save, whose error the caller passes in. Whether the folder can be
 * written is looked up anew on each call.
 */
#include "app/start/vrkStartProblems.h"

#include "common/Codepage.h"
#include "common/Files.h"
#include "common/Format.h"
#include "lang/vrkLangSettings.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"

#include <QStringList>

namespace vrk {

// An empty result means that no reason against writing was found; callers test for that instead of
// a separate flag.
std::string ReadOnlyFolderProblem(const TSettingProvider& settings) {
    const std::filesystem::path& folder = settings.Folders().UserFolder();
    const auto why = WhyFolderIsReadOnly(folder);
    if (!why)
        return {};
    return FormatMessage(settings.GetLocalisedString(lsFolderReadOnly), lsFolderReadOnly,
                         {TextFromPath(folder), *why});
}

QString StartProblems(const TSettingProvider& settings, const TLanguageProvider& language,
                      const QString& saveError) {
    QStringList problems;
    // Said once: every save and every stored mail would fail for this one reason.
    const std::string readOnly = ReadOnlyFolderProblem(settings);
    if (!readOnly.empty())
        problems << ToQ(readOnly);
    if (settings.BrokenFileCopy())
        problems << QString("settings.xml could not be read and was kept as \"%1\". Vorkal starts "
                            "with fresh settings.")
                        .arg(QString::fromStdString(settings.BrokenFileCopy()->string()));
    if (settings.NewerFileCopy()) {
        problems << ToQ(
            FormatMessage(settings.GetLocalisedString(lsNewerSettings), lsNewerSettings,
                          {settings.NewerFileVersion(), TextFromPath(*settings.NewerFileCopy())}));
    }
    // A copy, because the language packs' files are added to it: templates and packs share one
    // paragraph, templates first.
    std::vector<std::filesystem::path> unreadable = settings.UnreadableTemplates();
    unreadable.insert(unreadable.end(), language.UnreadablePacks().begin(),
                      language.UnreadablePacks().end());
    if (!unreadable.empty()) {
        QStringList names;
        for (const auto& file : unreadable)
            names << QString::fromStdString(file.string());
        problems << "These files could not be read and were left out:\n" + names.join('\n');
    }
    if (settings.ProxyPasswordUnreadable())
        problems << "The saved proxy password cannot be read on this machine; enter it again in "
                    "the settings.";
    // A read-only folder already explains the failed save, so the save error is added only when
    // the folder takes writes.
    if (!saveError.isEmpty() && readOnly.empty())
        problems << saveError;
    // Two problems are parted by a blank line, a single one stands as it is, and an empty list
    // gives an empty string.
    return problems.join("\n\n");
}

} // namespace vrk
