#pragma once

// What went wrong while the window's stores were read, for one message at start.

#include <QString>

#include <string>

namespace vrk {

class TSettingProvider;
class TLanguageProvider;

// Why nothing of the user's is kept, when the user's folder cannot be written; empty when it
// can.
std::string ReadOnlyFolderProblem(const TSettingProvider& settings);

// Empty when nothing did. saveError: why the settings could not be written back, if so.
QString StartProblems(const TSettingProvider& settings, const TLanguageProvider& language,
                      const QString& saveError);

} // namespace vrk
