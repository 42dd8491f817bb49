#pragma once

// The one crossing between the program's windows-1251 text and Qt's strings.

#include "common/Codepage.h"

#include <QString>
#include <string>
#include <string_view>

namespace vrk {

inline QString ToQ(std::string_view cp1251) {
    return QString::fromStdString(Cp1251ToUtf8(cp1251));
}

inline std::string FromQ(const QString& text) {
    return Utf8ToCp1251(text.toStdString());
}

} // namespace vrk
