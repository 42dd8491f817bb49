#pragma once

// What went wrong while the window's stores were read, for one message at start.

#include <QString>

namespace vrk {

class TSettingProvider;
class TLanguageProvider;

// Empty when nothing did. saveError: why the settings could not be written back, if so.
QString StartProblems(const TSettingProvider& settings, const TLanguageProvider& language,
                      const QString& saveError);

} // namespace vrk
