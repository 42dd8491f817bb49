/*
 * Pins down how TProfileIni turns ini text into strings and integers, and what comes back when
 * text is missing or malformed. A table of small texts drives the string reads through FromText,
 * so those cases touch no disk. ParseProfileInteger is checked alone first, then ReadInteger,
 * which adds the lookup and the default. The last test goes through real paths in a temporary
 * folder, to show that the object keeps what it read when it was built. The tests share no state
 * and may run in any order.
 */
#include "common/ProfileIni.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <optional>

using namespace vrk;

namespace {

// One lookup: the ini text, the section and key asked for, and the string that must come back. An
// expected "<default>" means that nothing may be found, since the test hands in that very text as
// the default.
struct ValueCase {
    const char* what;
    std::string text;
    std::string section;
    std::string key;
    std::string expected;
};

class ProfileIniValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ProfileIniValues, ReadsAsTheProfileFunctionsDo) {
    const ValueCase& c = GetParam();
    const auto ini = TProfileIni::FromText(c.text);
    // The odd default tells a missing key from an empty value: "k=" must give "", while an absent
    // key gives "<default>".
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected) << c.what;
}

// In the duplicate cases the first match ends the search: with [m] k=1 followed by [M] k=2 j=3, a
// read of j looks only into the first section and gives the default, not 3. In the last case three
// Cyrillic letters of two UTF-8 bytes each become one windows-1251 byte each, while text without
// the mark keeps its bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileIniValues,
    ::testing::Values(
        ValueCase{"names without regard to case", "[Main]\r\nDescription=English\r\n", "MAIN",
                  "description", "English"},
        ValueCase{"blanks around key and value", "[m]\n  key \t=  a b  \n", "m", "key", "a b"},
        ValueCase{"blanks around the section name", "[ m ]\nk=v\n", "m", "k", "v"},
        ValueCase{"only the first = splits", "[m]\nk= a=b =c\n", "m", "k", "a=b =c"},
        ValueCase{"double quotes removed", "[m]\nk=\"  quoted  \"\n", "m", "k", "  quoted  "},
        ValueCase{"single quotes removed", "[m]\nk='x'\n", "m", "k", "x"},
        ValueCase{"only one pair removed", "[m]\nk=\"\"x\"\"\n", "m", "k", "\"x\""},
        ValueCase{"unmatched quotes stay", "[m]\nk=\"x'\n", "m", "k", "\"x'"},
        ValueCase{"quote inside stays", "[m]\nk=say \"hi\"\n", "m", "k", "say \"hi\""},
        ValueCase{"a lone quote stays", "[m]\nk=\"\n", "m", "k", "\""},
        ValueCase{"empty quotes give empty", "[m]\nk=\"\"\n", "m", "k", ""},
        ValueCase{"empty value is not missing", "[m]\nk=\n", "m", "k", ""},
        ValueCase{"missing key", "[m]\nk=v\n", "m", "other", "<default>"},
        ValueCase{"missing section", "[m]\nk=v\n", "n", "k", "<default>"},
        ValueCase{"key of another section", "[a]\nk=1\n[b]\nj=2\n", "b", "k", "<default>"},
        ValueCase{"first key of a name wins", "[m]\nk=1\nK=2\n", "m", "k", "1"},
        ValueCase{"first section of a name wins", "[m]\nk=1\n[M]\nk=2\nj=3\n", "m", "j",
                  "<default>"},
        ValueCase{"lone CR ends a line", "[m]\rk=v\rj=w", "m", "j", "w"},
        ValueCase{"comment lines are no keys", "[m]\n;k=v\n", "m", ";k", "<default>"},
        ValueCase{"line without = is ignored", "[m]\nk\nk=v\n", "m", "k", "v"},
        ValueCase{"unclosed bracket line is a key line", "[m]\n[x=1\n", "m", "[x", "1"},
        ValueCase{"windows-1251 bytes untouched", "[m]\nk=\xD0\xF3\xF1\xF1\xEA\xE8\xE9\n", "m", "k",
                  "\xD0\xF3\xF1\xF1\xEA\xE8\xE9"},
        ValueCase{"UTF-8 with byte order mark is converted",
                  "\xEF\xBB\xBF[m]\nk=\xD0\xA0\xD1\x83\xD1\x81\n", "m", "k", "\xD0\xF3\xF1"}));

TEST(ProfileIni, ValuesAreCutTo2047Characters) {
    const std::string longValue(3000, 'x');
    // The quoted value is 2050 characters long: two quotes, 2047 y and a z. Without the quotes
    // 2048 are left, and the cut drops the z. Cutting first would lose the closing quote and leave
    // the opening one in the value.
    const auto ini =
        TProfileIni::FromText("[m]\nplain=" + longValue + "\nquoted=\"" + std::string(2047, 'y') +
                              "z\"\nexact=" + std::string(2047, 'e') + "\n");
    EXPECT_EQ(ini.ReadString("m", "plain"), std::string(2047, 'x'));
    // The quotes go first, then the cut.
    EXPECT_EQ(ini.ReadString("m", "quoted"), std::string(2047, 'y'));
    // A value of just the full length must stay whole, which catches a limit that is one too low.
    EXPECT_EQ(ini.ReadString("m", "exact"), std::string(2047, 'e'));
}

TEST(ProfileIni, Numbers) {
    const struct {
        std::string text;
        // No value means that the text is not a whole number or does not fit an int. 2147483648
        // and 0x80000000 are one past the largest int and must be refused, not wrapped to a
        // negative number.
        std::optional<int> expected;
    } cases[] = {
        {"1033", 1033},
        {"0x409", 1033},
        {"0X409", 1033},
        {"$419", 1049},
        {"$ff", 255},
        {"-5", -5},
        {"+7", 7},
        {"-0x10", -16},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"$7FFFFFFF", 2147483647},
        {"2147483648", std::nullopt},
        {"0x80000000", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"12abc", std::nullopt},
        {"abc", std::nullopt},
        {"0x", std::nullopt},
        {"$", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"1 2", std::nullopt},
        {"0x4G9", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseProfileInteger(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ProfileIni, ReadIntegerFallsBackToTheDefault) {
    const auto ini = TProfileIni::FromText("[main]\nlayout = \"0x419\" \nbad=12abc\nempty=\n");
    // The blanks go first, then the quotes, and 0x419 is read as 4 * 256 + 25 = 1049.
    EXPECT_EQ(ini.ReadInteger("MAIN", "Layout"), 1049);
    // A value that is there but is no number counts like a missing one: 0, or the default that was
    // given.
    EXPECT_EQ(ini.ReadInteger("main", "bad"), 0);
    EXPECT_EQ(ini.ReadInteger("main", "bad", 5), 5);
    EXPECT_EQ(ini.ReadInteger("main", "empty", 5), 5);
    EXPECT_EQ(ini.ReadInteger("main", "missing"), 0);
    EXPECT_EQ(ini.ReadInteger("main", "missing", -1), -1);
}

TEST(ProfileIni, FileIsReadOnceAndAnUnreadableFileReadsEmpty) {
    test::TempFolder folder;
    const auto path = folder.Write("pack.ini", "[main]\ndescription=English\n");
    const TProfileIni ini(path);
    // The file changes after the object was built, so a read that went back to the disk would give
    // "Changed".
    folder.Write("pack.ini", "[main]\ndescription=Changed\n");
    EXPECT_TRUE(ini.Loaded());
    EXPECT_EQ(ini.ReadString("main", "description"), "English");

    const TProfileIni missing(folder / "missing.ini");
    EXPECT_FALSE(missing.Loaded());
    EXPECT_EQ(missing.ReadString("main", "description"), "");
    EXPECT_EQ(missing.ReadInteger("main", "layout"), 0);

    // On Linux a folder can be opened for reading and only the read itself fails, so a successful
    // open alone must not count as loaded.
    const TProfileIni directory(folder.Path());
    EXPECT_FALSE(directory.Loaded());
    EXPECT_EQ(directory.ReadString("main", "description", "d"), "d");
}

} // namespace
