#pragma once

// The parts of the user's locale the non-GUI units need, in windows-1251. The program fills
// it from the desktop's locale; the defaults are those of English (United States).

#include <string>

namespace vrk {

struct TUserLocale {
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    std::string DecimalSeparator = ".";
};

} // namespace vrk
