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

// A caption as plain text: without the "&" that marks its mnemonic ("&&" stands for "&").
inline QString WithoutMnemonic(const QString& caption) {
    QString text;
    text.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&' && i + 1 < caption.size())
            ++i;
        else if (caption[i] == u'&')
            continue;
        text += caption[i];
    }
    return text;
}

} // namespace vrk
