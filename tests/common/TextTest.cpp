/*
 * Exercises the byte-wise text helpers, the conversion between windows-1251 and UTF-8, and the
 * reading, writing and listing of files. Many texts are written as hex escapes, because the
 * helpers work on 8-bit strings in which bytes above 127 must be neither folded nor taken for
 * blanks. The file tests each work in a temporary folder of their own and also go through paths
 * that cannot be used.
 */
#include "common/Text.h"
#include "common/Codepage.h"
#include "common/Files.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <stdexcept>

using namespace vrk;

TEST(Text, TrimRemovesEveryByteUpTo32) {
    EXPECT_EQ(Trim(std::string("\t\r\n \x01 a b \x1f\x00", 11)), "a b");
    EXPECT_EQ(Trim("  "), "");
    EXPECT_EQ(Trim("\xC0\xC1"), "\xC0\xC1"); // Cyrillic bytes are not blanks
}

TEST(Text, AsciiFoldingLeavesCyrillicAlone) {
    EXPECT_EQ(AsciiLowerCase("ABC xyz \xC0\xDF"), "abc xyz \xC0\xDF");
    EXPECT_TRUE(SameText("Main", "MAIN"));
    EXPECT_FALSE(SameText("\xC0", "\xE0")); // А vs а
    // Plain byte order would put "Banana" first, as B is 66 and a is 97.
    EXPECT_LT(CompareText("apple", "Banana"), 0);
    EXPECT_EQ(CompareText("a", "A"), 0);
}

TEST(Text, SplitLines) {
    struct Case {
        std::string text;
        // Handed to SplitLines as its second argument: when true, a NUL ends the text; when false,
        // it stays in its line as an ordinary byte.
        bool nul;
        std::vector<std::string> lines;
    };
    // CR LF is one line end but LF CR is two, so "a\n\rb" has an empty line in the middle. A line
    // end that closes the text opens no further line: "a\r\n" is one line.
    const std::vector<Case> cases = {
        {"", false, {}},
        {"a", false, {"a"}},
        {"a\r\nb", false, {"a", "b"}},
        {"a\rb\nc", false, {"a", "b", "c"}},
        {"a\n\rb", false, {"a", "", "b"}},
        {"a\r\n", false, {"a"}},
        {"a\r\n\r\n", false, {"a", ""}},
        {"\n", false, {""}},
        {std::string("a\nb\0c\nd", 7), true, {"a", "b"}},
        {std::string("a\0b", 3), false, {std::string("a\0b", 3)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitLines(c.text, c.nul), c.lines) << c.text;
}

// A line from a server or a file cannot start a log line of its own or hide part of one.
TEST(Text, EscapeControlsShowsEveryControlCharacter) {
    // CR, LF and tab get their letter forms, other control bytes two upper-case hex digits. A
    // backslash already there is not doubled, so the result cannot be turned back with certainty.
    const std::pair<std::string, std::string> cases[] = {
        {"host\r\n10.01.2024 12:00:00> forged", "host\\r\\n10.01.2024 12:00:00> forged"},
        {std::string("a\0b\x01\x1F\x7F\tc", 8), "a\\x00b\\x01\\x1F\\x7F\\tc"},
        {"\xCA\xEE\xF0\xEF \xD0\x9A \\n", "\xCA\xEE\xF0\xEF \xD0\x9A \\n"}, // 8-bit text stays
        {"", ""},
    };
    for (const auto& [line, shown] : cases)
        EXPECT_EQ(EscapeControls(line), shown);
}

TEST(Codepage, RoundTripAndUnrepresentable) {
    const std::string cp = "\xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB8 \xB9"; // Привет Ёё №
    const std::string utf8 = Cp1251ToUtf8(cp);
    EXPECT_EQ(utf8, "Привет Ёё №");
    EXPECT_EQ(Utf8ToCp1251(utf8), cp);
    // The literal is split because a hex escape takes in every hex digit after it, and b is one.
    EXPECT_EQ(Utf8ToCp1251("a€b"), "a\x88"
                                   "b");
    // The character takes three bytes in UTF-8 but must give a single question mark.
    EXPECT_EQ(Utf8ToCp1251("a日b"), "a?b");
    EXPECT_EQ(Utf8ToCp1251("a\xFF"
                           "b"),
              "a?b");
    EXPECT_EQ(PathFromText("Help\\en"), std::filesystem::path("Help/en"));
}

TEST(Files, AtomicWriteReplacesWholeFileAndReportsFailure) {
    test::TempFolder dir;
    const auto target = dir / "a.txt";
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(target, "first", &error)) << error;
    ASSERT_TRUE(WriteFileAtomically(target, "second", &error)) << error;
    EXPECT_EQ(ReadWholeFile(target).value(), "second");
    // One entry means that neither write left a temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

    EXPECT_FALSE(WriteFileAtomically(dir / "missing" / "b.txt", "x", &error));
    EXPECT_NE(error.find("b.txt"), std::string::npos);
    EXPECT_FALSE(ReadWholeFile(dir / "nope", &error).has_value());
    EXPECT_NE(error.find("nope"), std::string::npos);
}

TEST(Files, UniqueFilesNeverReplaceOneThatIsThere) {
    test::TempFolder dir;
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        // Neither of the two folders exists at first, so the call must create them.
        const auto file = WriteUniqueFile(dir / "Unknown" / "deeper", "vrk", ".htm", "page");
        EXPECT_TRUE(
            std::regex_match(file.filename().string(), std::regex("vrk[0-9A-F]{1,4}\\.htm")))
            << file;
        EXPECT_EQ(ReadWholeFile(file).value(), "page");
        names.insert(file.filename().string());
    }
    EXPECT_EQ(names.size(), 50u);
    dir.Write("blocked", "a file where the folder should be");
    EXPECT_THROW(WriteUniqueFile(dir / "blocked", "vrk", ".htm", "page"), std::runtime_error);
}

TEST(Files, ListFilesOrdersByNameWithoutCase) {
    test::TempFolder dir;
    for (auto n : {"b.tpl", "A.TPL", "c.txt", "a2.tpl"})
        dir.Write(n, "x");
    std::filesystem::create_directories(dir / "d.tpl");
    std::vector<std::string> names;
    for (const auto& p : ListFiles(dir.Path(), ".tpl"))
        names.push_back(p.string());
    // Listing a single folder gives bare file names, unlike the listing of several layers, which
    // gives whole paths. The folder d.tpl is left out, and the extension matches in either case.
    EXPECT_EQ(names, (std::vector<std::string>{"A.TPL", "a2.tpl", "b.tpl"}));
    EXPECT_TRUE(ListFiles(dir / "none", ".tpl").empty());
}
