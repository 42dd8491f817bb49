#pragma once

// Reads the three facts the program needs from a pasted kill mail: its date line, the victim
// and whether it is a kill or a loss for the user. The rest of the mail is never checked; the
// text posted to killboards is always the text as the user gave it, only a quoted paste loses
// the indent its quoting added. English, German and Russian clients' keywords are understood.
// A mail held as UTF-8 (common/MailText.h) is read through its windows-1251 rendering.

#include "common/UserLocale.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vrk {

// The numbers index the main window's tables.
enum TKillMailKind : int { mkKill = 0, mkLoose = 1, mkNpcLoose = 2, mkInvalid = 3 };

struct TKillMailData {
    // The first line as written, once accepted as a date line.
    std::string MailDate;
    // After "victim:" or "moon:", trimmed, ASCII letters in lower case.
    std::string Victim;
    TKillMailKind Kind = mkInvalid;
    // A quoted paste (every line indented by the same blanks) without that indent, in the
    // form the text was given in: the text to show and post. Empty for any other text.
    std::string UnquotedText{};
    // The victim as the mail writes it, for the player's eyes; Victim names the history entry.
    // Not compared: it says nothing Victim does not.
    std::string VictimAsWritten{};

    bool operator==(const TKillMailData& other) const {
        return MailDate == other.MailDate && Victim == other.Victim && Kind == other.Kind &&
               UnquotedText == other.UnquotedText;
    }
};

class TMailParser {
public:
    // Gives the current year; two-digit years and dates without a year depend on it.
    using TCurrentYear = std::function<int()>;

    TMailParser();

    // The names are kept with ASCII letters folded to lower case and are not trimmed.
    void SetIdentity(std::string_view faction, std::string_view alliance,
                     std::string_view corporation);
    // AM/PM designators and decimal separator of the date line.
    void SetLocale(const TUserLocale& locale);
    // An empty function brings back the local clock.
    void SetCurrentYear(TCurrentYear currentYear);

    // Never fails: text that is no kill mail gives mkInvalid.
    TKillMailData Parse(std::string_view text);

private:
    bool IsDateLine(std::string_view line) const;

    std::vector<std::string> Lines;
    std::string Faction;
    std::string Corporation;
    std::string Alliance;
    TUserLocale Locale;
    TCurrentYear CurrentYear;
};

// The one parser of the program, alive from before main until exit. Used on the
// user-interface thread only.
extern TMailParser MailParser;

} // namespace vrk
