#include "parser/vrkMailParser.h"

#include "common/Text.h"

#include <ctime>
#include <utility>

namespace vrk {

TMailParser MailParser;

namespace {

int LocalYear() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool IsValidDate(int year, int month, int day) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    const int length = (month == 2 && IsLeapYear(year)) ? 29 : kDays[month - 1];
    return day <= length;
}

// Reads the date line the way the game's date and time are written; only spaces count as
// blanks, and they may stand before every number, separator and designator.
class TDateLineScanner {
public:
    TDateLineScanner(std::string_view line, const TUserLocale& locale)
        : line_(line), locale_(locale) {}

    bool Date(int currentYear) {
        int first = 0, second = 0, third = 0, yearDigits = 0, digits = 0;
        if (!Number(first, yearDigits) || !Char('.') || !Number(second, digits))
            return false;
        int year = currentYear, month = first, day = second;
        if (Char('.')) {
            if (!Number(third, digits))
                return false;
            year = first;
            if (yearDigits <= 2)
                year += currentYear / 100 * 100;
            month = second;
            day = third;
            Char('.');
        }
        SkipBlanks();
        return IsValidDate(year, month, day);
    }

    // Only acceptance matters here, so the hour is checked but not converted to 24 hours.
    bool Time() {
        int designator = Designator();
        int hour = 0, minute = 0, second = 0, millisecond = 0, digits = 0;
        if (!Number(hour, digits))
            return false;
        if (Char(':')) {
            if (!Number(minute, digits))
                return false;
            if (Char(':')) {
                if (!Number(second, digits))
                    return false;
                if (Exact(locale_.DecimalSeparator) && !Number(millisecond, digits))
                    return false;
            }
        }
        if (designator == 0)
            designator = Designator();
        if (hour >= 24 || minute >= 60 || second >= 60 || millisecond >= 1000)
            return false;
        return designator == 0 || (hour >= 1 && hour <= 12);
    }

    bool AtEnd() {
        SkipBlanks();
        return pos_ == line_.size();
    }

private:
    void SkipBlanks() {
        while (pos_ < line_.size() && line_[pos_] == ' ')
            ++pos_;
    }

    // Digits are read only while the value is below 1000, so "12345" leaves its "5".
    bool Number(int& value, int& digitCount) {
        SkipBlanks();
        value = 0;
        digitCount = 0;
        while (pos_ < line_.size() && line_[pos_] >= '0' && line_[pos_] <= '9' && value < 1000) {
            value = value * 10 + (line_[pos_] - '0');
            ++pos_;
            ++digitCount;
        }
        return digitCount > 0;
    }

    bool Char(char c) {
        SkipBlanks();
        if (pos_ < line_.size() && line_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // An empty symbol never matches: locales without designators must not turn every
    // time into an AM time.
    bool Symbol(std::string_view symbol, bool caseless) {
        if (symbol.empty())
            return false;
        SkipBlanks();
        const std::string_view here = line_.substr(pos_, symbol.size());
        if (caseless ? !SameText(here, symbol) : here != symbol)
            return false;
        pos_ += symbol.size();
        return true;
    }

    bool Exact(std::string_view symbol) { return Symbol(symbol, false); }

    // 1 for AM, 2 for PM, 0 for none.
    int Designator() {
        if (Symbol(locale_.TimeAMString, true) || Symbol("AM", true))
            return 1;
        if (Symbol(locale_.TimePMString, true) || Symbol("PM", true))
            return 2;
        return 0;
    }

    std::string_view line_;
    const TUserLocale& locale_;
    size_t pos_ = 0;
};

// The rest of a line after its prefix, trimmed.
std::string ValueAfter(std::string_view line, size_t prefixLength) {
    return Trim(line.substr(prefixLength));
}

} // namespace

TMailParser::TMailParser() : CurrentYear(LocalYear) {}

void TMailParser::SetIdentity(std::string_view faction, std::string_view alliance,
                              std::string_view corporation) {
    Faction = AsciiLowerCase(faction);
    Alliance = AsciiLowerCase(alliance);
    Corporation = AsciiLowerCase(corporation);
}

void TMailParser::SetLocale(const TUserLocale& locale) {
    Locale = locale;
}

void TMailParser::SetCurrentYear(TCurrentYear currentYear) {
    CurrentYear = currentYear ? std::move(currentYear) : TCurrentYear(LocalYear);
}

bool TMailParser::IsDateLine(std::string_view line) const {
    TDateLineScanner dateTime(line, Locale);
    if (dateTime.Date(CurrentYear()) && (dateTime.AtEnd() || dateTime.Time()))
        return true;
    TDateLineScanner timeAlone(line, Locale);
    return timeAlone.Time() && timeAlone.AtEnd();
}

TKillMailData TMailParser::Parse(std::string_view text) {
    TKillMailData result;
    Lines = SplitLines(Trim(text), true);
    if (Lines.empty() || !IsDateLine(Lines[0]))
        return result;
    result.MailDate = Lines[0];

    for (size_t i = 1; i < Lines.size(); ++i) {
        const std::string line = AsciiLowerCase(Lines[i]);
        if (StartsWith(line, "involved parties")) {
            // Only a loss looks at the attackers: player attackers show an alliance line,
            // non-player ones never do.
            if (result.Kind == mkLoose) {
                result.Kind = mkNpcLoose;
                for (size_t j = i; j < Lines.size(); ++j) {
                    if (StartsWithText(Lines[j], "alliance:")) {
                        result.Kind = mkLoose;
                        break;
                    }
                }
            }
            break;
        }
        if (StartsWith(line, "victim:")) {
            result.Victim = ValueAfter(line, 7);
            result.Kind = mkKill;
        } else if (StartsWith(line, "moon:")) {
            result.Victim = ValueAfter(line, 5);
            result.Kind = mkKill;
        } else {
            // Identity lines count only once a victim has been seen.
            const std::pair<std::string_view, const std::string*> tests[] = {
                {"corp:", &Corporation}, {"alliance:", &Alliance}, {"faction:", &Faction}};
            for (const auto& [prefix, name] : tests) {
                if (StartsWith(line, prefix) && ValueAfter(line, prefix.size()) == *name &&
                    result.Kind != mkInvalid)
                    result.Kind = mkLoose;
            }
        }
    }
    return result;
}

} // namespace vrk
