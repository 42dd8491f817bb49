/*
 * Runs mail texts through TMailParser and compares what comes back: the date line as written, the
 * folded victim, the kind and, for a quoted paste, the text without its indent. MakeParser fixes
 * year, locale and identity, and Parse then judges a text by the identity set at that moment, so
 * one mail can be a kill for one player and a loss for another. Date lines are tested through
 * Accepts, whole mails as literals or as fixture files with several line ends. One test sets the
 * identity of the program-wide MailParser and empties it again.
 */
#include "common/Codepage.h"
#include "common/MailText.h"
#include "common/Text.h"
#include "parser/vrkMailParser.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using namespace vrk;

namespace vrk {
// Readable failures: the bytes are windows-1251.
void PrintTo(const TKillMailData& d, std::ostream* os) {
    *os << "{\"" << Cp1251ToUtf8(d.MailDate) << "\", \"" << Cp1251ToUtf8(d.Victim) << "\", "
        << static_cast<int>(d.Kind) << ", \"" << MailToUtf8(d.UnquotedText) << "\"}";
}
} // namespace vrk

namespace {

// The cases fill this by position: faction, alliance, corporation. A name left out is empty, and
// an empty name is not switched off: it matches a line whose value is empty.
struct Identity {
    std::string faction, alliance, corporation;
};

// A parser with a fixed year, so that dates without a full year read the same every run.
TMailParser MakeParser(int year = 2024, const Identity& who = {}, const TUserLocale& locale = {}) {
    TMailParser parser;
    parser.SetCurrentYear([year] { return year; });
    parser.SetLocale(locale);
    parser.SetIdentity(who.faction, who.alliance, who.corporation);
    return parser;
}

// A second line is added so that the trailing blanks of "2007.06.10   " lie inside the text, where
// the date line keeps them; at the end of a text they could count as surrounding blanks. An empty
// MailDate means the line was refused.
bool Accepts(TMailParser& parser, const std::string& line) {
    const TKillMailData data = parser.Parse(line + "\r\nVictim: X");
    EXPECT_TRUE(data.MailDate.empty() || data.MailDate == line) << line;
    return !data.MailDate.empty();
}

std::string Cp(const char* utf8) {
    return Utf8ToCp1251(utf8);
}

} // namespace

// A date followed by a valid time lets words follow; a date without a time, or a time without a
// date, lets only blanks follow. So "and some words" passes after "2007.06.10 21:24", while
// "2007.06.10 words" and "21:24 pilot" fail.
TEST(MailParserDateLine, Grammar) {
    struct Case {
        // A year of one or two digit characters gets the century of the fixed 2024: 07.02.29 is 29
        // February 2007, which does not exist, and 08.02.29 falls in the leap year 2008. Three
        // characters are taken as they stand, so 007 is year 7 and 000 is year 0, which is
        // refused.
        std::string line;
        bool accepted;
    };
    // The two long numbers are 2^32 + 21 and 2^32 + 10. Read into 32 bits without a limit they
    // would wrap to hour 21 and day 10 and pass; stopping once the value reaches 1000 leaves
    // digits behind, and the line fails. With a designator the hour must be 1 to 12, so 13:00 PM
    // and 0:30 AM are refused.
    const std::vector<Case> cases = {
        {"2007.06.10 21:24", true},
        {"2007.06.10", true},
        {"2007.06.10 21:24 and some words", true},
        {"2007.06.10 21:24:59.999", true},
        {"2007.06.10 21", true},
        {"2007.06.10.", true},
        {"2007.06.10. 21:24", true},
        {"2007 . 06 . 10   21 : 24", true},
        {"2007.06.10   ", true},
        {"06.10 21:24", true},
        {"06.10", true},
        {"2007-06-10 21:24", false},
        {"2007/06/10", false},
        {"2007.06.10 25:00", false},
        {"2007.06.10 21:60", false},
        {"2007.06.10 21:24:60", false},
        {"2007.06.10 21:24:05.1000", false},
        {"2007.06.10 21:", false},
        {"2007.06.10 words", false},
        {"2007.06.10\t21:24", false},
        {"2007.06.", false},
        {"2007.06", false}, // month 2007
        {"2007", false},
        {"Victim: X", false},
        // Calendar.
        {"2007.13.01", false},
        {"2007.00.01", false},
        {"2007.06.31", false},
        {"2007.06.00", false},
        {"2007.02.29", false},
        {"2008.02.29", true},
        {"1900.02.29", false},
        {"2000.02.29", true},
        {"9999.12.31", true},
        {"1000.1.1", true},
        // Numbers are read while below 1000: leading zeros are read on, a fifth digit is not.
        {"0002007.06.10", true},
        {"10000.1.1", false},
        {"4294967317", false},
        {"2007.06.4294967306", false},
        {"2007.06.010", true},
        {"2007.06.0010", true},
        // One or two digit characters put the year in the current century, three do not.
        {"07.02.29", false},
        {"08.02.29", true},
        {"0.1.1", true},
        {"000.1.1", false},
        {"007.06.10", true},
        // Time alone: nothing but blanks may follow it.
        {"21:24", true},
        {"7", true},
        {"23:59:59.5  ", true},
        {"24", false},
        {"21:24 pilot", false},
        {"12345", false},
        // Designators, before or after the hour, in any case.
        {"2007.06.10 9:05 PM", true},
        {"2007.06.10 9:05 pm", true},
        {"2007.06.10 PM 9:05", true},
        {"2007.06.10 am12:30", true},
        {"2007.06.10 13:00 PM", false},
        {"2007.06.10 0:30 AM", false},
        {"2007.06.10 AM 9:05 PM", true}, // the second designator is text after the time
        {"9:05 am", true},
        {"AM 9:05 PM", false},
        {"AM", false},
    };
    // One parser reads all lines in turn, so a date left over from an accepted line would show up
    // at the next refused one.
    TMailParser parser = MakeParser();
    for (const auto& c : cases)
        EXPECT_EQ(Accepts(parser, c.line), c.accepted) << c.line;
}

TEST(MailParserDateLine, DependsOnTheCurrentYear) {
    struct Case {
        int year;
        std::string line;
        bool accepted;
    };
    // 02.29 takes the year itself, 00.02.29 only its century: 2024 gives 2000, a leap year; 2150
    // gives 2100 and 1999 gives 1900, which are not, since a century year must divide by 400.
    const std::vector<Case> cases = {
        {2024, "02.29", true},     {2023, "02.29", false},   {2000, "02.29", true},
        {2100, "02.29", false},    {2024, "00.02.29", true}, {2150, "00.02.29", false},
        {1999, "00.02.29", false}, // 1900
    };
    for (const auto& c : cases) {
        TMailParser parser = MakeParser(c.year);
        EXPECT_EQ(Accepts(parser, c.line), c.accepted) << c.line << " in " << c.year;
    }
}

TEST(MailParserDateLine, FollowsTheUserLocale) {
    TUserLocale comma;
    comma.DecimalSeparator = ",";
    TUserLocale none; // Locales without designators, such as Russian, give empty strings.
    none.TimeAMString.clear();
    none.TimePMString.clear();
    TUserLocale dotted;
    dotted.TimeAMString = "a.m.";
    dotted.TimePMString = "p.m.";
    TUserLocale cyrillic;
    cyrillic.TimeAMString = Cp("дп");
    cyrillic.TimePMString = Cp("пп");

    struct Case {
        TUserLocale locale;
        std::string line;
        bool accepted;
    };
    // A time alone is the stricter probe, as only blanks may follow it. 9:05 PM under none shows
    // that AM and PM are known even when the locale has no designators; 21:24 shows that the empty
    // ones are not found in the line, or hour 21 would be refused as over 12. The refused 13:05
    // p.m. shows that p.m. was read as a designator; as mere text after the time it would have
    // been ignored.
    const std::vector<Case> cases = {
        {comma, "2007.06.10 21:24:05,5", true},
        {comma, "21:24:05,5", true},
        {comma, "21:24:05.5", false},           // time alone with a foreign separator
        {comma, "2007.06.10 21:24:05.5", true}, // text after a valid time is ignored
        {none, "2007.06.10 21:24", true},
        {none, "21:24", true},
        {none, "9:05 PM", true},
        {dotted, "2007.06.10 9:05 P.M.", true},
        {dotted, "2007.06.10 13:05 p.m.", false},
        {dotted, "2007.06.10 9:05 pm", true},
        {cyrillic, "2007.06.10 " + Cp("пп") + " 9:05", true},
        {cyrillic, "9:05 " + Cp("дп"), true},
        {cyrillic, "23:05 " + Cp("дп"), false},
    };
    for (const auto& c : cases) {
        TMailParser parser = MakeParser(2024, {}, c.locale);
        EXPECT_EQ(Accepts(parser, c.line), c.accepted) << c.line;
    }
}

TEST(MailParserDateLine, RealClockByDefault) {
    TMailParser parser;
    EXPECT_TRUE(Accepts(parser, "06.10 21:24"));
    parser.SetCurrentYear([] { return 2023; });
    EXPECT_FALSE(Accepts(parser, "02.29"));
    // An empty function brings the real clock back. Calling it would throw, so the accepted line
    // below also shows that it is not called.
    parser.SetCurrentYear({});
    EXPECT_TRUE(Accepts(parser, "06.10"));
}

// A Moon line names a victim too, but its owner's lines may stand before it: "Corp: My Corp" and
// then "Moon: M1" is a loss. Once a Victim line has come, the lines before it no longer count, so
// Corp, Victim, Moon in that order is a kill, while Victim, Corp, Moon is a loss.
TEST(MailParser, Outcomes) {
    struct Case {
        std::string name;
        // A quote needs the same blanks before each line with text. In "quoted paste" two are cut,
        // so the line of three blanks keeps one, and the empty line stays empty without stopping
        // the rest. Tabs mixed with blanks, or one line without indent, leave the text as it is.
        std::string text;
        // By position: MailDate, Victim, Kind and UnquotedText. A row with three values leaves
        // UnquotedText empty and so also asserts that the mail was not taken for a quote.
        // VictimAsWritten has its own test.
        TKillMailData expected;
        // The mails write "Iron Meridian" and "My Corp", so a loss under this default also shows
        // that names match in any ASCII letter case. A row with its own identity replaces all
        // three names.
        Identity who = {"", "iron meridian", "MY CORP"};
    };
    const std::string date = "2007.06.10 21:24";
    // Without a date line or a victim the kind is mkInvalid, though a date already read is kept. A
    // Corp, Alliance or Faction line equal to the identity, after Victim and before the parties,
    // makes it a loss; otherwise it is a kill. A loss becomes mkNpcLoose only when a parties line
    // is there and no alliance line follows it: "Name: Rat / Guristas" alone gives that, while
    // "ALLIANCE: x" among the parties gives mkLoose.
    const std::vector<Case> cases = {
        {"empty", "", {"", "", mkInvalid}},
        {"blanks only", " \r\n\t \n\r ", {"", "", mkInvalid}},
        {"no date line", "Victim: Pilot\nCorp: Other", {"", "", mkInvalid}},
        {"hyphen date", "2007-06-10 21:24\nVictim: Pilot", {"", "", mkInvalid}},
        {"date alone", date, {date, "", mkInvalid}},
        {"date with line break", date + "\r\n", {date, "", mkInvalid}},
        {"no victim before parties",
         date + "\nInvolved parties:\nName: A\nAlliance: B",
         {date, "", mkInvalid}},
        {"victim after parties",
         date + "\nInvolved parties:\nVictim: Pilot",
         {date, "", mkInvalid}},
        {"victim trimmed and folded",
         date + "\nVictim:   Some Pilot  ",
         {date, "some pilot", mkKill}},
        {"upper case prefix", date + "\nVICTIM: X", {date, "x", mkKill}},
        {"indented prefix", date + "\n Victim: X", {date, "", mkInvalid}},
        {"moon", date + "\nMoon: Odrenne VI - Moon 3", {date, "odrenne vi - moon 3", mkKill}},
        {"loss to players",
         date + "\nVictim: Me\nCorp: My Corp\n\nInvolved parties:\n\nName: A\nAlliance: NONE",
         {date, "me", mkLoose}},
        {"loss to npcs",
         date + "\nVictim: Me\nCorp: My Corp\n\nInvolved parties:\n\nName: Rat / Guristas",
         {date, "me", mkNpcLoose}},
        {"alliance line counts in any case",
         date + "\nVictim: Me\nCorp: My Corp\nInvolved parties:\nName: A\nALLIANCE: x",
         {date, "me", mkLoose}},
        {"indented alliance line is not one",
         date + "\nVictim: Me\nCorp: My Corp\nInvolved parties:\nName: A\n Alliance: x",
         {date, "me", mkNpcLoose}},
        {"involved parties without colon",
         date + "\nVictim: Me\nCorp: My Corp\nInvolved parties\nAlliance: x",
         {date, "me", mkLoose}},
        {"loss by alliance",
         date +
             "\nVictim: Me\nCorp: Other\nAlliance: Iron Meridian\nInvolved parties:\nAlliance: x",
         {date, "me", mkLoose}},
        {"loss without parties line", date + "\nVictim: Me\nCorp: My Corp", {date, "me", mkLoose}},
        {"kill stops at parties",
         date + "\nVictim: Them\nCorp: Other\nInvolved parties:\nCorp: My Corp\nAlliance: x",
         {date, "them", mkKill}},
        {"identity without a victim",
         date + "\nCorp: My Corp\nInvolved parties:\nAlliance: x",
         {date, "", mkInvalid}},
        {"identity before victim is ignored",
         date + "\nCorp: My Corp\nVictim: Me\nInvolved parties:\nAlliance: x",
         {date, "me", mkKill}},
        {"second victim resets the kind",
         date + "\nVictim: Me\nCorp: My Corp\nVictim: Other Pilot\nInvolved parties:\nAlliance: x",
         {date, "other pilot", mkKill}},
        {"value is compared trimmed",
         date + "\nVictim: Me\nCorp:   my corp   ",
         {date, "me", mkLoose}},
        {"name with trailing blank never matches",
         date + "\nVictim: Me\nCorp: My Corp",
         {date, "me", mkKill},
         {"", "", "my corp "}},
        {"empty alliance matches an empty line",
         date + "\nVictim: Me\nAlliance:   \nDestroyed: Rifter",
         {date, "me", mkLoose},
         {"none", "", "nobody"}},
        {"empty alliance does not match a named one",
         date + "\nVictim: Me\nAlliance: NONE",
         {date, "me", mkKill},
         {"none", "", "nobody"}},
        {"faction",
         date + "\nVictim: Me\nFaction: Caldari State",
         {date, "me", mkLoose},
         {"caldari state", "x", "y"}},
        {"names are compared whole",
         date + "\nVictim: Me\nCorp: My Corporation",
         {date, "me", mkKill}},
        {"surrounding blanks of the text",
         "\r\n  \t" + date + "\r\nVictim: Me\r\n\r\n",
         {date, "me", mkKill}},
        {"nul ends the text",
         date + "\nVictim: Me" + std::string(1, '\0') + "\nCorp: My Corp",
         {date, "me", mkKill}},
        {"lone cr line ends", date + "\rVictim: Me\rCorp: My Corp", {date, "me", mkLoose}},
        {"time alone as date line", "21:24\nVictim: Me", {"21:24", "me", mkKill}},
        {"date line kept as written",
         "2007.06.10 21:24 (EVE time)\nVictim: Me",
         {"2007.06.10 21:24 (EVE time)", "me", mkKill}},
        // A structure names its owner before its moon line; a ship's victim comes first.
        {"own structure",
         date + "\nCorp: My Corp\nDestroyed: Control Tower\nMoon: M1\nInvolved parties:\n"
                "Alliance: x",
         {date, "m1", mkLoose}},
        {"own structure by alliance",
         date + "\nAlliance: Iron Meridian\nMoon: M1\nInvolved parties:\nName: Rat",
         {date, "m1", mkNpcLoose}},
        {"someone else's structure", date + "\nCorp: Other\nMoon: M1", {date, "m1", mkKill}},
        {"identity before a victim does not reach a later moon",
         date + "\nCorp: My Corp\nVictim: Other\nMoon: M1",
         {date, "m1", mkKill}},
        {"moon counts its victim block",
         date + "\nVictim: Me\nCorp: My Corp\nMoon: M1",
         {date, "m1", mkLoose}},
        // German and Russian keywords, in any letter case.
        {"german loss",
         date + "\nOpfer: Me\nCorporation: My Corp\nBeteiligte Parteien:\nAllianz: x",
         {date, "me", mkLoose}},
        {"german npc loss",
         date + "\nOPFER: Me\nAllianz: Iron Meridian\nbeteiligte parteien:\nName: Rat",
         {date, "me", mkNpcLoose}},
        {"german target", date + "\nZiel: Thing\nCorporation: Other", {date, "thing", mkKill}},
        {"german structure", date + "\nCorporation: My Corp\nMond: M1", {date, "m1", mkLoose}},
        {"german faction",
         date + "\nOpfer: Me\nFraktion: Caldari State",
         {date, "me", mkLoose},
         {"caldari state", "x", "y"}},
        {"german parties end the victim block",
         date + "\nOpfer: Them\nBeteiligte Parteien:\nCorporation: My Corp",
         {date, "them", mkKill}},
        {"russian loss",
         date + "\n" + Cp("Жертва: Me\nКорпорация: My Corp\nУчастники:\nАльянс: x"),
         {date, "me", mkLoose}},
        {"russian keywords in capitals",
         date + "\n" + Cp("ЖЕРТВА: Me\nАЛЬЯНС: Iron Meridian\nучастники:\nName: Rat"),
         {date, "me", mkNpcLoose}},
        {"russian structure",
         date + "\n" + Cp("Корпорация: My Corp\nЛуна: M1"),
         {date, "m1", mkLoose}},
        {"russian faction",
         date + "\n" + Cp("Жертва: Me\nФракция: Caldari State"),
         {date, "me", mkLoose},
         {"caldari state", "x", "y"}},
        {"corporation is no corp line",
         date + "\nVictim: Me\nCorporations: My Corp",
         {date, "me", mkKill}},
        // Newer clients' localized names are read by their hint.
        {"localized hint",
         date +
             "\nVictim: Me\nFaction: <localized hint=\"Caldari State\">Staat Caldari*</localized>",
         {date, "me", mkLoose},
         {"caldari state", "x", "y"}},
        {"localized name is not the hint",
         date +
             "\nVictim: Me\nFaction: <localized hint=\"Caldari State\">Staat Caldari*</localized>",
         {date, "me", mkKill},
         {"staat caldari*", "x", "y"}},
        {"localized without its closing quote",
         date + "\nVictim: Me\nCorp: <localized hint=\"My Corp",
         {date, "me", mkKill}},
        // Quoted: every line indented by the same blanks.
        {"quoted paste",
         "  " + date + "\n  Victim: Me\n\n   \n  Corp: My Corp\n  Involved parties:\n  Alliance: x",
         {date, "me", mkLoose,
          date + "\nVictim: Me\n\n \nCorp: My Corp\nInvolved parties:\nAlliance: x"}},
        {"quoted with tabs",
         "\t" + date + "\r\n\tVictim: Me\r\n",
         {date, "me", mkKill, date + "\r\nVictim: Me\r\n"}},
        {"quoted paste keeps deeper indents",
         "  " + date + "\n    Victim: Me",
         {date, "", mkInvalid, date + "\n  Victim: Me"}},
        {"different blanks are no quote", "  " + date + "\n\tVictim: Me", {date, "", mkInvalid}},
        {"one line unindented is no quote",
         "  " + date + "\nVictim: Me\n  Corp: My Corp",
         {date, "me", mkKill}},
    };
    for (const auto& c : cases) {
        TMailParser parser = MakeParser(2024, c.who);
        EXPECT_EQ(parser.Parse(c.text), c.expected) << c.name;
    }
}

TEST(MailParser, ValuesMeaningNoneNameNoOne) {
    const std::string date = "2007.06.10 21:24\n";
    // A user who wrote the client's "none" as a name must not see every victim without an
    // alliance as a loss.
    const std::vector<std::string> none = {"NONE",    "None",           "Unknown",
                                           "KEINE",   "NICHTS",         "Unbekannt",
                                           Cp("НЕТ"), Cp("Неизвестно"), Cp("нет")};
    const std::vector<std::string> prefixes = {"Alliance: ", "Allianz: ", "Corp: ", "Faction: "};
    for (const std::string& word : none) {
        // The word is given as all three names, so whichever line carries it would match and give
        // mkLoose if such words were compared like names.
        TMailParser parser = MakeParser(2024, {word, word, word});
        for (const std::string& line : prefixes) {
            EXPECT_EQ(parser.Parse(date + "Victim: X\n" + line + word).Kind, mkKill)
                << line << Cp1251ToUtf8(word);
            // The same line before a moon takes the structure's path, where the owner is named
            // first; the rule has to hold there as well.
            EXPECT_EQ(parser.Parse(date + line + word + "\nMoon: M").Kind, mkKill)
                << line << Cp1251ToUtf8(word);
        }
    }
    // A name that merely begins like one is a name.
    TMailParser parser = MakeParser(2024, {"", "nonesuch", ""});
    EXPECT_EQ(parser.Parse(date + "Victim: X\nAlliance: Nonesuch").Kind, mkLoose);
}

TEST(MailParser, MailsHeldAsUtf8ReadThroughWindows1251) {
    const std::string date = "2007.06.10 21:24";
    TMailParser parser = MakeParser();
    // The letter ö has no byte in windows-1251, so MailFromUtf8 holds this mail as UTF-8. With
    // letters that all fit it would be windows-1251, and the assertion below would stop the test.
    const std::string mail = MailFromUtf8(date + "\r\nOpfer: Jörg\r\nCorporation: Jörg & Co\r\n"
                                                 "Zerstörte Gegenstände:\r\n");
    ASSERT_TRUE(IsUtf8Mail(mail));
    // The settings are windows-1251 too, so the name the user gave has the same "?".
    parser.SetIdentity("", "", Utf8ToCp1251("Jörg & Co"));
    // The parser reads such a mail through windows-1251, where ö becomes "?". Victim and
    // corporation both lose it, and "J?rg & Co" equals the converted name, hence mkLoose.
    // UnquotedText stays empty, as this mail has no indent.
    EXPECT_EQ(parser.Parse(mail), (TKillMailData{date, "j?rg", mkLoose}));

    // A quoted paste keeps its form: the text without the indent is UTF-8 still.
    const std::string quoted = MailFromUtf8("  " + date + "\n  Opfer: Jörg\n");
    // The victim comes from the converted text, but UnquotedText must not: a "?" in place of ö
    // could not be turned back.
    EXPECT_EQ(parser.Parse(quoted).UnquotedText, MailFromUtf8(date + "\nOpfer: Jörg\n"));
    EXPECT_EQ(parser.Parse(quoted).Victim, "j?rg");
    // Windows-1251 whose bytes read as the mark once the indent is gone is held as UTF-8,
    // as the paste would hold it.
    const std::string mark(kUtf8Mark);
    // There is no date line here, so the kind is mkInvalid, yet UnquotedText is filled: the indent
    // is cut whatever the outcome.
    EXPECT_EQ(parser.Parse("  " + mark + "x\n  y").UnquotedText,
              MailFromUtf8(Cp1251ToUtf8(mark + "x\ny")));
}

// The history names an entry by the folded victim; the player reads the victim as written.
TEST(MailParser, KeepsTheVictimAsWrittenBesideItsFoldedName) {
    const std::string date = "2007.06.10 21:24";
    struct Case {
        std::string text;
        // Both are trimmed. Folding lowers ASCII letters only, so Ратибор keeps its capital in
        // both texts while Volkov becomes volkov.
        std::string folded, written;
    };
    const std::vector<Case> cases = {
        {date + "\nVictim:  Kessa MARLOWE \nCorp: X", "kessa marlowe", "Kessa MARLOWE"},
        {date + "\nCorp: X\nMOON: Ore VII - Moon 3", "ore vii - moon 3", "Ore VII - Moon 3"},
        {date + "\n" + Cp("ЖЕРТВА: Ратибор Volkov"), Cp("Ратибор volkov"), Cp("Ратибор Volkov")},
        {"  " + date + "\n  Opfer: Jon Doe\n", "jon doe", "Jon Doe"},
    };
    TMailParser parser = MakeParser();
    for (const Case& c : cases) {
        const TKillMailData data = parser.Parse(c.text);
        EXPECT_EQ(data.Victim, c.folded) << c.text;
        EXPECT_EQ(data.VictimAsWritten, c.written) << c.text;
    }
}

TEST(MailParser, CyrillicNamesFoldOnlyAsciiLetters) {
    const std::string date = "2007.06.10 21:24";
    const std::string text = date + "\nVictim: " + Cp("Ратибор Volkov") +
                             "\nCorp: " + Cp("Северный Ветер") + "\nInvolved parties:\nAlliance: X";
    struct Case {
        std::string corporation;
        TKillMailKind kind;
    };
    // Only A to Z are folded, and bytes above 127 must match exactly. The other two spellings are
    // the same name to a reader but different bytes, so the mail is a kill for them. Keywords are
    // not under this rule: ЖЕРТВА is found in capitals.
    const std::vector<Case> cases = {
        {Cp("Северный Ветер"), mkLoose},
        {Cp("СЕВЕРНЫЙ ВЕТЕР"), mkKill},
        {Cp("северный ветер"), mkKill},
    };
    for (const auto& c : cases) {
        TMailParser parser = MakeParser(2024, {"", "", c.corporation});
        const TKillMailData data = parser.Parse(text);
        EXPECT_EQ(data.Victim, Cp("Ратибор volkov"));
        EXPECT_EQ(data.Kind, c.kind) << Cp1251ToUtf8(c.corporation);
    }
}

TEST(MailParser, IdentityChangesBetweenCalls) {
    const std::string text = "2007.06.10 21:24\nVictim: Me\nCorp: Alpha\nInvolved parties:\n"
                             "Alliance: X";
    TMailParser parser = MakeParser();
    EXPECT_EQ(parser.Parse(text).Kind, mkKill);
    parser.SetIdentity("", "", "ALPHA");
    EXPECT_EQ(parser.Parse(text).Kind, mkLoose);
    // A text without a date line gives mkInvalid and must leave the identity as it was, so the
    // next mail is a loss again.
    EXPECT_EQ(parser.Parse("nothing").Kind, mkInvalid);
    EXPECT_EQ(parser.Parse(text).Kind, mkLoose);
    parser.SetIdentity("", "", "Beta");
    EXPECT_EQ(parser.Parse(text).Kind, mkKill);
}

TEST(MailParser, ProgramWideInstance) {
    // Starts with an empty identity, so a victim with empty names reads as the user's loss.
    EXPECT_EQ(MailParser.Parse("2007.06.10 21:24\nVictim: Me\nCorp:\nInvolved parties:").Kind,
              mkNpcLoose);
    MailParser.SetIdentity("", "", "Alpha");
    EXPECT_EQ(MailParser.Parse("2007.06.10 21:24\nVictim: Me\nCorp: alpha").Kind, mkLoose);
    // MailParser lives as long as the program, and the first expectation of this test needs an
    // empty identity. Without this line a repeated run in the same process would start as Alpha.
    MailParser.SetIdentity("", "", "");
}

TEST(MailParser, WholeMails) {
    const Identity ours{"", "Iron Meridian", "Blackwater Prospectors"};
    const Identity northWind{"", "", Cp("Северный Ветер")};
    const Identity sevenStars{"", Cp("Союз Семи Звёзд"), ""};
    const Identity haulers{"", "", "Dust Road Haulage"};
    const Identity scrapyard{"", "", "Crimson Scrapyard"};
    struct Case {
        std::string file;
        Identity who;
        TKillMailData expected;
    };
    // One file read with different identities shows that the kind depends on the reader: kill.txt
    // is a kill for ours and a loss for haulers. cyrillic_cp1251.txt is a loss for northWind by
    // corporation and for sevenStars by alliance, so either name is enough.
    const std::vector<Case> cases = {
        {"kill.txt", ours, {"2007.06.10 21:24", "kessa marlowe", mkKill}},
        {"kill.txt", haulers, {"2007.06.10 21:24", "kessa marlowe", mkLoose}},
        {"loss_alliance.txt", ours, {"2007.06.12 03:07", "torvin ashgrove", mkLoose}},
        {"loss_npc.txt", ours, {"2007.07.01 14:52", "lysa quorn", mkNpcLoose}},
        {"structure_moon.txt", ours, {"2008.03.02 04:15", "odrenne vi - moon 3", mkKill}},
        {"cyrillic_cp1251.txt", northWind, {"2007.09.18 19:40", Cp("Ратибор volkov"), mkLoose}},
        {"cyrillic_cp1251.txt", sevenStars, {"2007.09.18 19:40", Cp("Ратибор volkov"), mkLoose}},
        {"cyrillic_cp1251.txt", ours, {"2007.09.18 19:40", Cp("Ратибор volkov"), mkKill}},
        {"structure_moon.txt", scrapyard, {"2008.03.02 04:15", "odrenne vi - moon 3", mkLoose}},
    };
    for (const auto& c : cases) {
        const std::string mail = test::Fixture("mails/" + c.file);
        TMailParser parser = MakeParser(2024, c.who);
        // The same mail with every kind of line end, as it may come from the clipboard or a
        // file, must read the same.
        const std::string lf = ReplaceAll(mail, "\r\n", "\n");
        for (const std::string& text :
             {mail, lf, ReplaceAll(lf, "\n", "\r\n"), ReplaceAll(lf, "\n", "\r")})
            EXPECT_EQ(parser.Parse(text), c.expected) << c.file;
    }
}

// Mails as the clipboard gives them (UTF-8 files) from German and Russian clients, a player's
// own structure and a quote from a forum.
TEST(MailParser, PastedMailsOfRealClients) {
    const Identity ours{"", "Iron Meridian", "Blackwater Prospectors"};
    const Identity haulers{"", "", "Dust Road Haulage"};
    const Identity gallente{"Gallente Federation", "", ""};
    const Identity northWind{"", "", Cp("Северный Ветер")};
    const Identity noAlliance{"", Cp("НЕТ"), ""};
    struct Case {
        std::string file;
        Identity who;
        TKillMailData expected;
        // False where the text fits windows-1251, as the Russian files do; the German ones are
        // held as UTF-8 and read through the conversion.
        bool heldAsUtf8;
    };
    // quoted_paste.txt must give back exactly this mail once its indent is cut, so the two files
    // have to be changed together.
    const std::string npcLoss = test::Fixture("mails/loss_npc.txt");
    const std::vector<Case> cases = {
        {"german_loss.txt", ours, {"2009.04.18 20:31", "torvin ashgrove", mkLoose}, true},
        {"german_loss.txt", haulers, {"2009.04.18 20:31", "torvin ashgrove", mkKill}, true},
        {"german_kill.txt", ours, {"2010.11.07 13:02", "kessa marlowe", mkKill}, true},
        {"german_kill.txt", haulers, {"2010.11.07 13:02", "kessa marlowe", mkLoose}, true},
        {"german_kill.txt", gallente, {"2010.11.07 13:02", "kessa marlowe", mkLoose}, true},
        {"german_npc_loss.txt", ours, {"2009.06.02 09:47", "lysa quorn", mkNpcLoose}, true},
        {"russian_loss.txt", northWind, {"2011.02.14 22:05", Cp("Ратибор volkov"), mkLoose}, false},
        {"russian_loss.txt", ours, {"2011.02.14 22:05", Cp("Ратибор volkov"), mkKill}, false},
        {"russian_loss.txt", noAlliance, {"2011.02.14 22:05", Cp("Ратибор volkov"), mkKill}, false},
        {"structure_own.txt", ours, {"2008.05.21 02:40", "amamake iii - moon 2", mkLoose}, false},
        {"structure_own.txt", haulers, {"2008.05.21 02:40", "amamake iii - moon 2", mkKill}, false},
        {"quoted_paste.txt", ours, {"2007.07.01 14:52", "lysa quorn", mkNpcLoose, npcLoss}, false},
    };
    for (const auto& c : cases) {
        const std::string pasted = test::Fixture("mails/" + c.file);
        TMailParser parser = MakeParser(2024, c.who);
        using Ends = std::string (*)(const std::string&);
        // The lambdas capture nothing and so convert to plain function pointers. The replacements
        // look for "\r\n" and change nothing in a fixture stored with other line ends.
        const Ends ends[] = {
            [](const std::string& t) { return t; },
            [](const std::string& t) { return ReplaceAll(t, "\r\n", "\n"); },
            [](const std::string& t) { return ReplaceAll(t, "\r\n", "\r"); },
        };
        for (const Ends end : ends) {
            const std::string mail = MailFromUtf8(end(pasted));
            EXPECT_EQ(IsUtf8Mail(mail), c.heldAsUtf8) << c.file;
            TKillMailData expected = c.expected;
            // Cutting the indent keeps the line ends of the mail, so the expected text gets the
            // same change as the pasted one; otherwise only the unchanged form would match.
            if (!expected.UnquotedText.empty())
                expected.UnquotedText = end(expected.UnquotedText);
            EXPECT_EQ(parser.Parse(mail), expected) << c.file;
        }
    }
}
