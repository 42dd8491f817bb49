/*
 * Pins down the template file format at two levels: TTemplateIni parses text held in memory, and
 * TKBTemplate opens a file and hands out its values by kind. The parser tests compare single
 * values and key lists, with names matched regardless of case and the first of two duplicates
 * kept. The TKBTemplate tests write real files and check that the same rules reach GetValue, where
 * the constants come back joined into one text.
 */
#include "settings/TemplateIni.h"
#include "settings/vrkSettings.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vrk {
namespace {

// One lookup in one text; rule is printed when the comparison fails, so it has to identify the
// row.
struct ReadCase {
    const char* rule;
    std::string text;
    const char* section;
    const char* key;
    // An empty string stands for a missing section or key as well as for an empty value, since
    // ReadString gives the same result for them.
    const char* expected;
};

TEST(TemplateIni, ReadsValuesByTheTemplateRules) {
    const std::vector<ReadCase> cases = {
        {"section and key in any case", "[MAIN]\r\nDescription = Board kind A\r\n", "main",
         "description", "Board kind A"},
        {"split at the first equals sign only", "[main]\ntemplate=a=1&b=%killmail%\n", "main",
         "template", "a=1&b=%killmail%"},
        {"blanks around key and value trimmed", "[main]\n\thost =  http://kb/post.php  \t\n",
         "main", "host", "http://kb/post.php"},
        {"lone CR ends a line", "[main]\rhost=h\rpath=p\r", "main", "path", "p"},
        {"lone LF and CR LF mixed", "[a]\r\nx=1\ny=2\rz=3", "a", "y", "2"},
        {"blanks around the header", "  [ main ]  \n k=v", "main", "k", "v"},
        {"section name is trimmed inside the brackets", "[  main\t]\nk=v", "main", "k", "v"},
        {"first section of a name wins", "[main]\na=1\n[Main]\nb=2\n", "main", "b", ""},
        {"first section keeps its keys", "[main]\na=1\n[Main]\na=2\n", "main", "a", "1"},
        {"first key of a name wins", "[main]\nk=1\nK=2\n", "main", "k", "1"},
        {"semicolon line is a comment", "[main]\n;k=1\n  ;k=2\nk=3", "main", "k", "3"},
        {"hash does not start a comment", "[main]\n#k=1\n", "main", "#k", "1"},
        {"lines before the first section ignored", "k=1\n[main]\n", "", "k", ""},
        {"line without equals sign has no key", "[main]\nnokey\n", "main", "nokey", ""},
        {"values verbatim, quotes and escapes kept", "[main]\nk=\"a b\" #20|%x%^\n", "main", "k",
         "\"a b\" #20|%x%^"},
        {"empty value", "[main]\nk=\n", "main", "k", ""},
        {"missing section", "[main]\nk=v\n", "other", "k", ""},
        {"missing key", "[main]\nk=v\n", "main", "x", ""},
        {"header must end with the bracket", "[a]\nk=1\n[b] ;note\nk=2\n", "a", "k", "1"},
        {"a broken header opens nothing", "[a]\nk=1\n[b] ;note\nk=2\n", "b", "k", ""},
        {"windows-1251 bytes untouched", "[main]\ndescription=\xC4\xEE\xF1\xEA\xE0\n", "main",
         "description", "\xC4\xEE\xF1\xEA\xE0"},
        {"empty file", "", "main", "k", ""},
    };
    for (const auto& c : cases) {
        const TTemplateIni ini(c.text);
        EXPECT_EQ(ini.ReadString(c.section, c.key), c.expected) << c.rule;
    }
}

TEST(TemplateIni, SectionKeysInFileOrderEachOnce) {
    // Leaves b and a: B repeats b, nokey has no equals sign, ;c is a comment, d belongs to another
    // section and e sits in a second section of the same name.
    const TTemplateIni ini("[constants]\nb = 2\na=1\nB=3\nnokey\n;c=4\n[other]\nd=5\n"
                           "[CONSTANTS]\ne=6\n");
    // A key keeps the spelling of its first appearance, so the list holds b and not B.
    EXPECT_EQ(ini.ReadSection("Constants"), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(ini.ReadSection("missing").empty());
}

TEST(KBTemplate, MainValuesAndConstants) {
    test::TempFolder folder;
    const auto path = folder.Write("t.tpl", "[main]\n"
                                            "description=Board kind A\n"
                                            "host = http://kb/index.php?a=post \n"
                                            "header=POST|Content-Type: x\n"
                                            "template=mail=%killmail%&pwd=%pass%\n"
                                            "[constants]\n"
                                            "a = 1\n"
                                            "b=2\n"
                                            "A=3\n"
                                            "[constants]\n"
                                            "c=4\n");
    TKBTemplate tpl;
    // Asserted, not expected, because the value checks below mean nothing if the file did not
    // open.
    ASSERT_TRUE(tpl.OpenFile(path));
    EXPECT_EQ(tpl.GetValue(tvDescription), "Board kind A");
    EXPECT_EQ(tpl.GetValue(tvHost), "http://kb/index.php?a=post");
    EXPECT_EQ(tpl.GetValue(tvHeader), "POST|Content-Type: x");
    EXPECT_EQ(tpl.GetValue(tvTemplate), "mail=%killmail%&pwd=%pass%");
    // Each constant is rebuilt as key=value with CR LF after it, though the file has bare LF: "a =
    // 1" becomes "a=1", while A=3 repeats a key and c=4 stands in a repeated section, so both are
    // dropped.
    EXPECT_EQ(tpl.GetValue(tvConstants), "a=1\r\nb=2\r\n");

    TKBTemplate bare;
    ASSERT_TRUE(bare.OpenFile(folder.Write("bare.tpl", "[main]\ndescription=x\n")));
    EXPECT_EQ(bare.GetValue(tvConstants), "");
    EXPECT_EQ(TKBTemplate().GetValue(tvDescription), "") << "an item without a file reads empty";
}

TEST(KBTemplate, FileIsReadOnce) {
    test::TempFolder folder;
    const auto path = folder.Write("t.tpl", "[main]\ndescription=first\n");
    TKBTemplate tpl;
    ASSERT_TRUE(tpl.OpenFile(path));
    folder.Write("t.tpl", "[main]\ndescription=second\n");
    // A repeated OpenFile with the same path reports success and keeps the values already read,
    // even though the file has changed.
    EXPECT_TRUE(tpl.OpenFile(path));
    EXPECT_EQ(tpl.GetValue(tvDescription), "first");
}

} // namespace
} // namespace vrk
