#include "parser/vrkMailParser.h"

#include "common/Codepage.h"
#include "common/MailText.h"
#include "common/Text.h"

#include <ctime>
#include <optional>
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

// Keywords of Russian clients are Cyrillic, so they are matched with windows-1251 letters
// folded too; names keep the ASCII-only rule.
char KeywordLower(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0xC0 && b <= 0xDF)
        return static_cast<char>(b + 0x20);
    if (b == 0xA8) // Ё
        return static_cast<char>(0xB8);
    return AsciiLower(c);
}

// keyword in lower case.
bool StartsWithKeyword(std::string_view line, std::string_view keyword) {
    if (line.size() < keyword.size())
        return false;
    for (size_t i = 0; i < keyword.size(); ++i)
        if (KeywordLower(line[i]) != keyword[i])
            return false;
    return true;
}

enum class TLineKind { Other, Parties, Victim, Moon, Corp, Alliance, Faction };

struct TKeyword {
    std::string_view Text;
    TLineKind Kind;
};

// The English client's keywords, then the German and the Russian (windows-1251) ones. The
// English "involved parties" goes without its colon, as it always has.
constexpr TKeyword kKeywords[] = {
    {"involved parties", TLineKind::Parties},
    {"beteiligte parteien:", TLineKind::Parties},
    {"\xF3\xF7\xE0\xF1\xF2\xED\xE8\xEA\xE8:", TLineKind::Parties}, // участники:
    {"victim:", TLineKind::Victim},
    {"opfer:", TLineKind::Victim},
    {"ziel:", TLineKind::Victim},
    {"\xE6\xE5\xF0\xF2\xE2\xE0:", TLineKind::Victim}, // жертва:
    {"moon:", TLineKind::Moon},
    {"mond:", TLineKind::Moon},
    {"\xEB\xF3\xED\xE0:", TLineKind::Moon}, // луна:
    {"corp:", TLineKind::Corp},
    {"corporation:", TLineKind::Corp},
    {"\xEA\xEE\xF0\xEF\xEE\xF0\xE0\xF6\xE8\xFF:", TLineKind::Corp}, // корпорация:
    {"alliance:", TLineKind::Alliance},
    {"allianz:", TLineKind::Alliance},
    {"\xE0\xEB\xFC\xFF\xED\xF1:", TLineKind::Alliance}, // альянс:
    {"faction:", TLineKind::Faction},
    {"fraktion:", TLineKind::Faction},
    {"\xF4\xF0\xE0\xEA\xF6\xE8\xFF:", TLineKind::Faction}, // фракция:
};

struct TLineKey {
    TLineKind Kind = TLineKind::Other;
    size_t Length = 0;
};

TLineKey Classify(std::string_view line) {
    for (const TKeyword& k : kKeywords)
        if (StartsWithKeyword(line, k.Text))
            return {k.Kind, k.Text.size()};
    return {};
}

// Every attacker line of a loss is read for this one.
bool IsAllianceLine(std::string_view line) {
    for (const TKeyword& k : kKeywords)
        if (k.Kind == TLineKind::Alliance && StartsWithKeyword(line, k.Text))
            return true;
    return false;
}

// What the clients write for "no alliance" and the like: it names no one, so it never makes
// the victim the user's, whatever name the user has set.
bool MeansNone(std::string_view value) {
    static constexpr std::string_view kNone[] = {
        "none",
        "unknown",
        "keine",
        "nichts",
        "unbekannt",
        "\xED\xE5\xF2",                             // нет
        "\xED\xE5\xE8\xE7\xE2\xE5\xF1\xF2\xED\xEE", // неизвестно
    };
    for (const std::string_view word : kNone)
        if (value.size() == word.size() && StartsWithKeyword(value, word))
            return true;
    return false;
}

// Newer clients write a name as <localized hint="English name">Local name*</localized>; the
// hint is the name the user has set.
std::string_view IdentityName(std::string_view value) {
    constexpr std::string_view kOpen = "<localized hint=\"";
    if (!value.starts_with(kOpen))
        return value;
    const std::string_view rest = value.substr(kOpen.size());
    const size_t close = rest.find('"');
    if (close == std::string_view::npos)
        return value;
    std::string_view hint = rest.substr(0, close);
    while (!hint.empty() && IsBlank(hint.front()))
        hint.remove_prefix(1);
    while (!hint.empty() && IsBlank(hint.back()))
        hint.remove_suffix(1);
    return hint;
}

bool IsBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

// The blanks that begin every line holding more than blanks: a mail quoted in a forum or a
// chat. Empty for any other text, and at once for a mail whose first line is not indented.
std::string_view CommonIndent(std::string_view text) {
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);
    std::optional<std::string_view> indent;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        size_t blanks = 0;
        while (blanks < line.size() && IsBlankOrTab(line[blanks]))
            ++blanks;
        if (blanks < line.size()) {
            if (!indent) {
                indent = line.substr(0, blanks);
            } else {
                size_t same = 0;
                while (same < indent->size() && same < blanks && (*indent)[same] == line[same])
                    ++same;
                indent = indent->substr(0, same);
            }
            if (indent->empty())
                return {};
        }
        start = end + 1;
    }
    return indent.value_or(std::string_view());
}

// Every line without the indent, or without as much of it as a line of blanks has.
std::string WithoutIndent(std::string_view text, std::string_view indent) {
    std::string out;
    out.reserve(text.size());
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        if (lineStart) {
            size_t k = 0;
            while (k < indent.size() && i + k < text.size() && text[i + k] == indent[k])
                ++k;
            i += k;
            if (i == text.size())
                break;
        }
        out += text[i];
        lineStart = text[i] == '\r' || text[i] == '\n';
    }
    return out;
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
    const bool utf8 = IsUtf8Mail(text);
    std::string_view content = utf8 ? text.substr(kUtf8Mark.size()) : text;
    std::string unquoted;
    if (const std::string_view indent = CommonIndent(content); !indent.empty()) {
        unquoted = WithoutIndent(content, indent);
        content = unquoted;
        // Windows-1251 that now begins with the mark's bytes must not be taken for UTF-8.
        if (utf8 || IsUtf8Mail(unquoted))
            result.UnquotedText =
                std::string(kUtf8Mark) + (utf8 ? unquoted : Cp1251ToUtf8(unquoted));
        else
            result.UnquotedText = unquoted;
    }
    // The keywords and names are windows-1251; what it cannot hold takes no part in them.
    std::string rendering;
    if (utf8) {
        rendering = Utf8ToCp1251(content);
        content = rendering;
    }

    Lines = SplitLines(Trim(content), true);
    if (Lines.empty() || !IsDateLine(Lines[0]))
        return result;
    result.MailDate = Lines[0];

    // An identity line of the user since the date line or the last victim line: a structure
    // mail names its owner before its moon line.
    bool ownSeen = false;
    for (size_t i = 1; i < Lines.size(); ++i) {
        const std::string line = AsciiLowerCase(Lines[i]);
        const TLineKey key = Classify(line);
        const std::string* name = nullptr;
        switch (key.Kind) {
        case TLineKind::Parties:
            // Only a loss looks at the attackers: player attackers show an alliance line,
            // non-player ones never do.
            if (result.Kind == mkLoose) {
                result.Kind = mkNpcLoose;
                for (size_t j = i; j < Lines.size(); ++j) {
                    if (IsAllianceLine(Lines[j])) {
                        result.Kind = mkLoose;
                        break;
                    }
                }
            }
            return result;
        case TLineKind::Victim:
            result.Victim = ValueAfter(line, key.Length);
            result.VictimAsWritten = ValueAfter(Lines[i], key.Length);
            result.Kind = mkKill;
            ownSeen = false;
            continue;
        case TLineKind::Moon:
            result.Victim = ValueAfter(line, key.Length);
            result.VictimAsWritten = ValueAfter(Lines[i], key.Length);
            result.Kind = ownSeen ? mkLoose : mkKill;
            continue;
        case TLineKind::Corp:
            name = &Corporation;
            break;
        case TLineKind::Alliance:
            name = &Alliance;
            break;
        case TLineKind::Faction:
            name = &Faction;
            break;
        case TLineKind::Other:
            continue;
        }
        const std::string value = ValueAfter(line, key.Length);
        const std::string_view who = IdentityName(value);
        if (who == *name && !MeansNone(who)) {
            ownSeen = true;
            // A ship's victim comes first: identity lines count only after it.
            if (result.Kind != mkInvalid)
                result.Kind = mkLoose;
        }
    }
    return result;
}

} // namespace vrk
