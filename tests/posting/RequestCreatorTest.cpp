/*
 * Checks how a post is made from a template, a board's variables and a mail or kill link. The
 * first tests call ExpandValue and the URL coding directly, with small tables of inputs. The
 * BuildRequestTest cases then write template files into a temporary folder, load them through
 * TSettingProvider and build whole requests. Templates must be written before Load and boards
 * added after it, because Load replaces the settings that hold the boards. Failures are compared
 * through error formats of the tests' own, which spell out the template's description, the field,
 * the position and the offending text.
 */
#include "posting/vrkRequestCreator.h"

#include "common/Codepage.h"
#include "common/LanguageSource.h"
#include "common/MailText.h"
#include "common/Text.h"
#include "settings/vrkSettings.h"
#include "support/ConfigHome.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The process's own environment, read by the test that proves a build leaves it alone.
extern char** environ;

namespace vrk {
namespace {

// The four slots are the description, the field, the position counted from 1 and the offending
// text: "E[D|f|1|G1]" is a bad escape "G1" at the first character of field "f".
constexpr const char* kErrorFormat = "E[%s|%s|%d|%s]";

// Ok comes last and defaults to true, so that just the failing rows have to state it.
struct ExpandCase {
    const char* Source;
    std::string Expected; // the value, or the error text when !Ok
    bool Ok = true;
};

// Several values hold a character that means something in a template ("|", "#", "%", "^"), to show
// which passes still touch a value once it is put in. "Board" has a capital to try names in
// another case.
TEnvTable Variables() {
    TEnvTable t;
    const std::map<std::string, std::string> vars = {
        {"a", "1"},         {"Board", "http://kb.example/"},
        {"pipe", "p|q"},    {"hash", "#41"},
        {"pct", "%a%"},     {"joined", "ab^cd"},
        {"endcaret", "x^"}, {"host", "h"},
        {"empty", ""},
    };
    for (const auto& [name, value] : vars)
        t.Set(name, value);
    return t;
}

void RunExpandCases(const std::vector<ExpandCase>& cases) {
    const TEnvTable vars = Variables();
    for (const auto& c : cases) {
        // "f" and "D" stand for the field and the description and turn up in the expected errors.
        const TExpandResult r = ExpandValue("f", c.Source, vars, "D", kErrorFormat);
        EXPECT_EQ(r.Success, c.Ok) << c.Source;
        EXPECT_EQ(r.Value, c.Expected) << c.Source;
    }
}

// "#" takes up to two hex digits in either case; a single one is enough at the end of the text, so
// "x#4" ends in byte 4. Error positions count in the source as written: in "#41#" the bad "#" is
// the 4th character, although "#41" has shrunk to one by then.
TEST(ExpandValue, Escapes) {
    RunExpandCases({
        {"plain text", "plain text"},
        {"#41", "A"},
        {"#4a#4A", "JJ"},
        {"x#4", std::string("x\x04")},
        {"#00", std::string(1, '\0')},
        {"#23#2341", "##41"}, // an escaped "#" starts no escape
        {"#0D#0A", "\r\n"},
        {"#G1", "E[D|f|1|G1]", false},
        {"#4G", "E[D|f|1|4G]", false},
        {"ab#", "E[D|f|3|]", false},
        {"a#zz#41", "E[D|f|2|zz]", false},
        {"#41#", "E[D|f|4|]", false},
    });
}

// Escapes are resolved first, then pipes, references and carets. "#25a#25" thus becomes "%a%" and
// then "1", and "#5Ea" becomes "^a", which fails as a caret with nothing before it. An escape is
// therefore no way to get a literal "|" into a value.
TEST(ExpandValue, EscapedCharactersTakePartInTheLaterPasses) {
    RunExpandCases({
        {"#7C", "\r\n"},
        {"#25a#25", "1"},
        {"x#5Ey", "xy"},
        {"#5Ea", "E[D|f|1|^]", false},
    });
}

// One line break for each pipe, so "||" leaves an empty line between its neighbours.
TEST(ExpandValue, PipesBecomeLineBreaks) {
    RunExpandCases({
        {"|", "\r\n"},
        {"a|b||c", "a\r\nb\r\n\r\nc"},
    });
}

// A variable that is set but empty vanishes, while an undefined one stays in the text with its
// percent signs. Pipes and escapes are handled before values go in, which is why "p|q" and "#41"
// come out unchanged.
TEST(ExpandValue, References) {
    RunExpandCases({
        {"%a%", "1"},
        {"%A%-%a%", "1-1"}, // names without regard to case
        {"%board%", "http://kb.example/"},
        {"%undefined%", "%undefined%"},
        {"%a", "%a"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"%empty%x", "x"},
        // The closing "%" of an undefined name may open the next reference.
        {"%nope%a%", "%nope1"},
        // Values are not searched again, and "|" and "#" in them stay.
        {"%pct%", "%a%"},
        {"%pipe%", "p|q"},
        {"%hash%", "#41"},
    });
}

TEST(ExpandValue, Carets) {
    RunExpandCases({
        {"a^b", "ab"},
        {"x^x", "x"},
        {"%^%", "%"},
        {"a^a^a", "a"},
        {"ab^^cd", "abcd"},
        {"%board%^/post", "http://kb.example/post"},
        {"%ho^st%", "%host%"}, // a caret inside a reference keeps it from expanding
        {"%joined%", "abcd"},  // carets inside values join too
        {"^a", "E[D|f|1|^]", false},
        {"a^", "E[D|f|2|^]", false},
        {"^", "E[D|f|1|^]", false},
        {"x%endcaret%", "E[D|f|3|^]", false},
        // The position counts in the text as it stands when the caret is reached.
        {"a^b^", "E[D|f|3|^]", false},
        {"a^a^", "E[D|f|2|^]", false},
    });
}

TEST(ExpandValue, LengthLimit) {
    TEnvTable vars;
    vars.Set("big", std::string(20000, 'b'));
    // Brings the expanded text to exactly the limit: 20000 from the value and the rest from this
    // fill. The limit itself is allowed; one character more fails.
    const std::string fill(kMaxExpandedLength - 20000, 'f');
    const auto atLimit = ExpandValue("template", "%big%" + fill, vars, "D", kErrorFormat);
    EXPECT_TRUE(atLimit.Success);
    EXPECT_EQ(atLimit.Value.size(), kMaxExpandedLength);

    const auto over = ExpandValue("template", "%big%" + fill + "f", vars, "D", kErrorFormat);
    EXPECT_FALSE(over.Success);
    EXPECT_NE(over.Value.find("32766"), std::string::npos) << over.Value;
    EXPECT_NE(over.Value.find("template"), std::string::npos) << over.Value;

    // Two values that fit singly but make 40000 characters together. The percent signs before them
    // are empty names that have to be passed over as plain text first.
    const auto many =
        ExpandValue("host", std::string(1000, '%') + "%big%%big%", vars, "D", kErrorFormat);
    EXPECT_FALSE(many.Success);
}

TEST(ExpandValue, ErrorFormatThatDoesNotFitStillNamesTheError) {
    const TEnvTable vars;
    // An empty format, one with the wrong kinds of slot and one with too many. None may be filled
    // in as it is; the error must still name all four parts, here position 3 and "zz" for "ab#zz".
    for (const char* format : {"", "%d %d %d %d", "%s %s %s %s %s"}) {
        const auto r = ExpandValue("header", "ab#zz", vars, "Board kind", format);
        EXPECT_FALSE(r.Success);
        for (const char* part : {"Board kind", "header", "3", "zz"})
            EXPECT_NE(r.Value.find(part), std::string::npos) << format << ": " << r.Value;
    }
    // A pack text that uses only the description is used as it stands.
    EXPECT_EQ(ExpandValue("header", "#", vars, "Board kind", "Bad template %s").Value,
              "Bad template Board kind");
}

// What a player typed comes back from its stored form; a "%" that encodes nothing stays.
TEST(UrlDecode, UndoesTheFormEncodingAndKeepsStrayPercentSigns) {
    // A "%" needs two hex digits after it, in either case, and takes no more than two: "%2677" is
    // "&" followed by "77". "%zz" and the cut-off "%4" stay as they are.
    const struct {
        const char* Stored;
        const char* Shown;
    } cases[] = {
        {"Ember%2677", "Ember&77"}, {"a+b%2Bc", "a b+c"},   {"100%", "100%"},
        {"%zz%4", "%zz%4"},         {"%c0%FF", "\xC0\xFF"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlDecode(c.Stored), c.Shown) << c.Stored;
    // Starts at 1 because UrlEncode ends at a zero byte, as the next test shows, so that byte
    // could not come back.
    for (int c = 1; c < 256; ++c) {
        const std::string one(1, static_cast<char>(c));
        EXPECT_EQ(UrlDecode(UrlEncode(one)), one) << c;
    }
}

// A blank becomes "+" and other bytes outside the safe set "%" with two capital hex digits. Even
// "~" is encoded.
TEST(UrlEncode, EncodesEveryByteButTheSafeOnes) {
    EXPECT_EQ(UrlEncode("Victim: X\r\n"), "Victim%3A+X%0D%0A");
    EXPECT_EQ(UrlEncode(""), "");
    EXPECT_EQ(UrlEncode("*-.@_09AZaz"), "*-.@_09AZaz");
    EXPECT_EQ(UrlEncode("a&b=c+d%e/f~"), "a%26b%3Dc%2Bd%25e%2Ff%7E");
    EXPECT_EQ(UrlEncode("\xC0\xFF\x7F\x01"), "%C0%FF%7F%01");
    // The length is given so that the string really holds the zero byte; what follows it is not
    // encoded.
    EXPECT_EQ(UrlEncode(std::string("ab\0cd", 5)), "ab");
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    // Searches the encoded form of bytes 1 to 255 for a character outside the safe set and the two
    // signs of the encoding itself, "%" and "+".
    const std::string encoded = UrlEncode(all);
    EXPECT_EQ(encoded.find_first_not_of(
                  "%+*-.@_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
              std::string::npos);
}

// --- BuildRequest ----------------------------------------------------------------------------

class TestLanguage : public TPlainLanguageSource {
public:
    // Text 9 is the format the request builder uses for template errors. Its "PARSER" shows that
    // the format came from the language and not from a built-in text.
    std::string GetString(int index) const override {
        return index == 9 ? "PARSER[%s|%s|%d|%s]" : std::string();
    }
};

// A language whose error text has room for the description alone.
class OneArgumentLanguage : public TPlainLanguageSource {
public:
    std::string GetString(int index) const override {
        return index == 9 ? "Cannot use the template \"%s\"." : std::string();
    }
};

// The constants come last, so a caller can append further sections such as [link] or [defaults].
// Constants followed by a section must therefore end in a line break of their own.
std::string TemplateFile(const std::string& description, const std::string& host,
                         const std::string& header, const std::string& body,
                         const std::string& constants = {}) {
    return "[main]\r\ndescription=" + description + "\r\nhost=" + host + "\r\nheader=" + header +
           "\r\ntemplate=" + body + "\r\n[constants]\r\n" + constants;
}

// The settings stay empty until Load; AddBoard and Build may not be called before it.
class BuildRequestTest : public ::testing::Test {
protected:
    // Takes over the language. A second call makes new settings: it picks up templates written
    // since, and the boards added to the old ones are gone.
    void Load(std::unique_ptr<TLanguageSource> language = std::make_unique<TestLanguage>()) {
        settings_ = std::make_unique<TSettingProvider>(folder_.Path(), std::move(language));
    }
    // Has an effect from the next Load on. The tests that check TemplateIndex rely on the file
    // names for the order: a.tpl is 0, b.tpl is 1.
    void AddTemplate(const std::string& file, const std::string& text) {
        folder_.Write("Templates/" + file, text);
    }
    void AddBoard(const std::string& title, const std::string& templ, const std::string& env) {
        TKBData& kb = settings_->KBList.Add();
        kb.Title = title;
        kb.TemplateName = templ;
        kb.Environment = env;
    }
    TRequestResult Build(const std::string& title, const std::string& mail = "mail") {
        return BuildRequest(mail, title, *settings_);
    }

    // Declared before the settings and so destroyed after them.
    test::ScopedConfigHome home_;
    test::TempFolder folder_;
    std::unique_ptr<TSettingProvider> settings_;
};

// The host is built first, then the body, which may use %host%, and last the header, which may use
// %host% and the length of the finished body.
TEST_F(BuildRequestTest, BuildsHostHeaderAndBody) {
    AddTemplate("a.tpl", TemplateFile("Kind A", "%board%^/?a=post",
                                      "POST %host%|Content-Type: x|Content-Length: %mail_len%",
                                      "killmail=%killmail%&password=%password%&h=%host%"));
    Load();
    // The address ends in "/" and the template goes on with "^/", so the host must come out with
    // one slash.
    AddBoard("Board", "Kind A", "board=http://kb.example/\r\npassword=se cret");
    const auto r = Build("Board", "Victim: X\r\n");
    ASSERT_TRUE(r.Success) << r.Body;
    EXPECT_EQ(r.TemplateIndex, 0);
    EXPECT_EQ(r.Host, "http://kb.example/?a=post");
    // The mail is URL-encoded as it goes in; the board's variables are not, hence the blank in "se
    // cret".
    const std::string body =
        "killmail=Victim%3A+X%0D%0A&password=se cret&h=http://kb.example/?a=post";
    EXPECT_EQ(r.Body, body);
    EXPECT_EQ(r.Header, "POST http://kb.example/?a=post\r\nContent-Type: x\r\nContent-Length: " +
                            std::to_string(body.size()));
    // The values of all the board's variables count as secrets, the address as well as the
    // password.
    EXPECT_EQ(r.Secrets, (std::vector<std::string>{"http://kb.example/", "se cret"}));
}

TEST_F(BuildRequestTest, MailLengthCountsEveryPlaceholder) {
    AddTemplate("a.tpl", TemplateFile("Kind A", "h", "x|Len: %mail_len%|Mail: %killmail%",
                                      "a=%killmail%&b=%killmail%&len=%mail_len%"));
    Load();
    AddBoard("Board", "Kind A", "");
    // Encoded, this mail is "a+b%C0", 6 bytes. Twice that, with the names and the 10 bytes of the
    // unexpanded "%mail_len%", makes the length 32.
    const auto r = Build("Board", "a b\xC0");
    ASSERT_TRUE(r.Success) << r.Body;
    // The placeholder is a text of the body only; mail_len is known to the header only.
    EXPECT_EQ(r.Body, "a=a+b%C0&b=a+b%C0&len=%mail_len%");
    EXPECT_EQ(r.Header, "x\r\nLen: " + std::to_string(r.Body.size()) + "\r\nMail: %killmail%");
}

// An empty mail is no error: the placeholder gives way to nothing. An empty header in the template
// likewise stays empty.
TEST_F(BuildRequestTest, EmptyMailLeavesTheTemplateWithoutThePlaceholder) {
    AddTemplate("a.tpl", TemplateFile("Kind A", "h", "", "k=%killmail%&x=1"));
    Load();
    AddBoard("Board", "Kind A", "");
    const auto r = Build("Board", "");
    ASSERT_TRUE(r.Success) << r.Body;
    EXPECT_EQ(r.Body, "k=&x=1");
    EXPECT_EQ(r.Header, "");
}

TEST_F(BuildRequestTest, MailEncodingFollowsTheTemplate) {
    for (const char* encoding : {"", "utf-8", "UTF-8", "utf8", "koi8-r"})
        AddTemplate(std::string("e") + encoding + ".tpl",
                    "[main]\r\ndescription=E" + std::string(encoding) +
                        "\r\nhost=h\r\ntemplate=k=%killmail%\r\nencoding=" + encoding + "\r\n");
    Load();
    // A mail in windows-1251 ending in 0x98, a byte that code page leaves unassigned. In UTF-8 it
    // has to become the replacement character, EF BF BD; otherwise the byte goes out as it is.
    const std::string cp1251 = Utf8ToCp1251("Ж ") + "\x98";
    const std::string umlauts = MailFromUtf8("Jörg Ж");
    // The rows with this mail are about text held as UTF-8 and would prove nothing if it were held
    // in the code page.
    ASSERT_TRUE(IsUtf8Mail(umlauts));
    struct Case {
        std::string encoding;
        std::string mail;
        std::string body;
    };
    // An encoding the builder does not know, here koi8-r, gives the same bytes as none at all.
    const std::vector<Case> cases = {
        {"", cp1251, "k=%C6+%98"},
        {"", umlauts, "k=J%3Frg+%C6"}, // windows-1251, "?" for what it lacks
        {"koi8-r", cp1251, "k=%C6+%98"},
        {"utf-8", cp1251, "k=%D0%96+%EF%BF%BD"},
        {"UTF-8", cp1251, "k=%D0%96+%EF%BF%BD"},
        {"utf8", umlauts, "k=J%C3%B6rg+%D0%96"}, // as held, without the mark
        {"utf-8", "", "k="},
    };
    for (const auto& c : cases) {
        // Some encodings occur twice and add a second board of the same title. Both have the same
        // template and no variables, so it does not matter which one is found.
        AddBoard("Board " + c.encoding, "E" + c.encoding, "");
        const auto r = Build("Board " + c.encoding, c.mail);
        ASSERT_TRUE(r.Success) << r.Body;
        EXPECT_EQ(r.Body, c.body) << "encoding=" << c.encoding;
    }
}

TEST_F(BuildRequestTest, WhichDefinitionOfAVariableIsUsed) {
    AddTemplate("a.tpl",
                TemplateFile("Kind A", "h", "",
                             "%killmail%&c=%const%&d=%dup%&b=%board%&s=%spaced%&t=%spaced %",
                             "const=from template\r\n"));
    Load();
    // Mixes CR LF, LF and CR as line ends. The template's constant beats the board's CONST, and of
    // "dup" and "Dup" the first counts. Lines without "=" or without a name are passed over.
    // Blanks around "=" are kept: the last line defines "spaced " with the value " value", so
    // %spaced% stays undefined.
    AddBoard("Board", "Kind A",
             "CONST=from board\r\ndup=first\r\nDup=second\nBoard=x\rno equals sign\r\n=empty "
             "name\r\nspaced = value");
    const auto r = Build("Board", "");
    ASSERT_TRUE(r.Success) << r.Body;
    EXPECT_EQ(r.Body, "&c=from template&d=first&b=x&s=%spaced%&t= value");
}

TEST_F(BuildRequestTest, EachBuildSeesOnlyItsOwnVariables) {
    AddTemplate("a.tpl", TemplateFile("Kind A", "h", "", "%killmail%&p=%password%&o=%only_a%"));
    Load();
    AddBoard("A", "Kind A", "password=pa\r\nonly_a=1");
    AddBoard("B", "Kind A", "password=pb");
    // Board B must not see only_a, which the build for A has just used; the third build shows that
    // B's password has not stuck either.
    EXPECT_EQ(Build("A", "").Body, "&p=pa&o=1");
    EXPECT_EQ(Build("B", "").Body, "&p=pb&o=%only_a%");
    EXPECT_EQ(Build("A", "").Body, "&p=pa&o=1");
}

TEST_F(BuildRequestTest, ReservedNames) {
    // host is set for the body and the header even over a board's own "host"; mail_len only
    // exists for the header.
    AddTemplate("a.tpl", TemplateFile("Kind A", "%host%/p", "%host%|H: %host% %mail_len%",
                                      "%killmail%&h=%host%&l=%mail_len%"));
    Load();
    // The template's host still sees the board's own value: "%host%/p" gives "kb/p". From then on
    // %host% means that result. The 20 in the header is the length of the body, with "%mail_len%"
    // left in it as text.
    AddBoard("Board", "Kind A", "host=kb");
    const auto r = Build("Board", "");
    ASSERT_TRUE(r.Success) << r.Body;
    EXPECT_EQ(r.Host, "kb/p");
    EXPECT_EQ(r.Body, "&h=kb/p&l=%mail_len%");
    EXPECT_EQ(r.Header, "kb/p\r\nH: kb/p 20");
}

// Variables of the process can be used in a template, and a board's variable of the same name goes
// before them, but within the build alone. The environment is compared before and after one
// successful and three failed builds.
TEST_F(BuildRequestTest, ProcessEnvironmentIsReadButNeverChanged) {
    test::ScopedEnv user("VRK_TEST_USER", "alice");
    test::ScopedEnv kept("VRK_TEST_KEPT", "kept");
    AddTemplate("a.tpl",
                TemplateFile("Kind A", "h", "x|%path%",
                             "%killmail%&u=%vrk_test_user%&k=%VRK_TEST_KEPT%&p=%PASSWORD%"));
    // Fails on its host, as "zz" is no hex number; the next template fails for want of a
    // placeholder for the mail.
    AddTemplate("b.tpl", TemplateFile("Kind B", "#zz", "", "%killmail%"));
    AddTemplate("c.tpl", TemplateFile("Kind C", "h", "", "no placeholder"));
    Load();
    // A board may name its variables like the user's own; the user keeps them.
    const std::string vars =
        "PATH=board path\r\nHOME=/board\r\nvrk_test_kept=board\r\npassword=secret";
    AddBoard("A", "Kind A", vars);
    AddBoard("B", "Kind B", vars);
    AddBoard("C", "Kind C", vars);

    auto snapshot = [] {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        // Sorted, so that the comparison is about the entries and not their order.
        std::sort(env.begin(), env.end());
        return env;
    };
    const auto before = snapshot();
    const auto a = Build("A", "");
    ASSERT_TRUE(a.Success) << a.Body;
    EXPECT_EQ(a.Body, "&u=alice&k=board&p=secret");
    EXPECT_EQ(a.Header, "x\r\nboard path");
    EXPECT_FALSE(Build("B", "").Success);
    EXPECT_FALSE(Build("C", "").Success);
    EXPECT_FALSE(Build("missing", "").Success);
    EXPECT_EQ(snapshot(), before);
    EXPECT_STREQ(std::getenv("VRK_TEST_KEPT"), "kept");
    // The password of the boards must not have reached the environment, where child processes
    // would inherit it.
    for (const auto& entry : snapshot())
        EXPECT_EQ(entry.find("secret"), std::string::npos) << entry;
}

TEST_F(BuildRequestTest, Failures) {
    // The "#" is the 7th character, with the pipe counted as one: the position is that of the
    // template's text, not of the header with its line breaks.
    AddTemplate("a.tpl", TemplateFile("Kind A", "ok", "ok|bad#", "%killmail%"));
    AddTemplate("b.tpl", TemplateFile("Kind B", "a^b^", "", "%killmail%"));
    // In capitals this is not the placeholder for the mail, although names of variables are found
    // in any case.
    AddTemplate("c.tpl", TemplateFile("Kind C", "ok", "", "%KILLMAIL%"));
    AddTemplate("d.tpl", TemplateFile("Kind D", "ok", "", "#gg%killmail%"));
    Load();
    AddBoard("A", "Kind A", "");
    AddBoard("B", "Kind B", "");
    AddBoard("C", "Kind C", "");
    AddBoard("D", "Kind D", "");
    AddBoard("E", "Kind E", "");
    struct Case {
        const char* Title;
        int TemplateIndex;
        const char* Host;
        const char* Body;
    };
    // On failure Body holds the error text. Host is kept if it had been built before the fault was
    // met, as for A and D, and is empty for B, whose host is the faulty field.
    const Case cases[] = {
        {"A", 0, "ok", "PARSER[Kind A|header|7|]"},
        {"B", 1, "", "PARSER[Kind B|host|3|^]"},
        {"D", 3, "ok", "PARSER[Kind D|template|1|gg]"},
    };
    for (const auto& c : cases) {
        const auto r = Build(c.Title);
        EXPECT_FALSE(r.Success) << c.Title;
        EXPECT_EQ(r.TemplateIndex, c.TemplateIndex) << c.Title;
        EXPECT_EQ(r.Host, c.Host) << c.Title;
        EXPECT_EQ(r.Body, c.Body) << c.Title;
    }

    // The one-argument form does not fit this pack's text: a built-in text says it instead.
    const auto noPlaceholder = Build("C");
    EXPECT_FALSE(noPlaceholder.Success);
    EXPECT_EQ(noPlaceholder.TemplateIndex, 2);
    EXPECT_NE(noPlaceholder.Body.find("Kind C"), std::string::npos) << noPlaceholder.Body;
    EXPECT_NE(noPlaceholder.Body.find("%killmail%"), std::string::npos) << noPlaceholder.Body;

    // No template has this description, so there is no index to report: -1, as for an unknown
    // board.
    const auto noTemplate = Build("E");
    EXPECT_FALSE(noTemplate.Success);
    EXPECT_EQ(noTemplate.TemplateIndex, -1);
    EXPECT_NE(noTemplate.Body.find("Kind E"), std::string::npos) << noTemplate.Body;

    // The board is called "A"; titles are compared with regard to case.
    const auto noBoard = Build("a");
    EXPECT_FALSE(noBoard.Success);
    EXPECT_EQ(noBoard.TemplateIndex, -1);
    EXPECT_NE(noBoard.Body.find("\"a\""), std::string::npos) << noBoard.Body;
}

// Template C has no placeholder, and this language's text fits that error as well, so no built-in
// text steps in as it does in the test above.
TEST_F(BuildRequestTest, PackTextWithTheDescriptionOnly) {
    AddTemplate("a.tpl", TemplateFile("Kind A", "#x1", "", "%killmail%"));
    AddTemplate("c.tpl", TemplateFile("Kind C", "ok", "", "none"));
    Load(std::make_unique<OneArgumentLanguage>());
    AddBoard("A", "Kind A", "");
    AddBoard("C", "Kind C", "");
    EXPECT_EQ(Build("A").Body, "Cannot use the template \"Kind A\".");
    EXPECT_EQ(Build("C").Body, "Cannot use the template \"Kind C\".");
}

TEST_F(BuildRequestTest, OverlongBodyFails) {
    AddTemplate("a.tpl", TemplateFile("Kind A", "h", "", "%killmail%%big%%big%"));
    Load();
    // Used twice in the template, this makes 40000 characters and passes the limit.
    AddBoard("Board", "Kind A", "big=" + std::string(20000, 'b'));
    const auto r = Build("Board");
    EXPECT_FALSE(r.Success);
    EXPECT_NE(r.Body.find("32766"), std::string::npos) << r.Body;
    // The mail itself is put in after the limit is checked.
    AddTemplate("b.tpl", TemplateFile("Kind B", "h", "", "%killmail%"));
    // Needed for the new template to be seen. It also drops the boards, so "Long" is added
    // afterwards.
    Load();
    AddBoard("Long", "Kind B", "");
    // Letters alone, so encoding leaves the length as it is and the body must equal the mail.
    const std::string mail(40000, 'm');
    const auto longMail = Build("Long", mail);
    ASSERT_TRUE(longMail.Success) << longMail.Body;
    EXPECT_EQ(longMail.Body, mail);
}

// The link repeats the id and the hash, as the links posted to real boards do.
const TKillLinkPost kLink{"123", "0123456789abcdef0123456789abcdef01234567",
                          "https://esi.evetech.net/latest/killmails/123/"
                          "0123456789abcdef0123456789abcdef01234567/"};

// A link post takes host, header and template from [link] and not from [main]. The kill's values
// go before the board's: kill_id is 123 although the board says 9.
TEST_F(BuildRequestTest, LinkPostFromTheLinkSection) {
    AddTemplate("a.tpl",
                TemplateFile("Kind A", "%board%/?a=post", "", "mail=%killmail%") +
                    "[link]\r\nhost=%board%^/?a=post&id=%kill_id%\r\n"
                    "header=POST|Referer: %kill_link%|Length: %mail_len%\r\n"
                    "template=crest_url=%kill_link%&password_crest=%password%&h=%kill_hash%\r\n");
    Load();
    // A board variable of a reserved name gives way to the kill.
    AddBoard("Board", "Kind A", "board=http://kb/\r\npassword=pw\r\nkill_id=9\r\nkill_link=x");
    const auto r = BuildLinkRequest(kLink, "Board", *settings_);
    ASSERT_TRUE(r.Success) << r.Body;
    EXPECT_EQ(r.Host, "http://kb/?a=post&id=123");
    // In the body the link is URL-encoded, while the Referer line below carries it as it is.
    const std::string body = "crest_url=https%3A%2F%2Fesi.evetech.net%2Flatest%2Fkillmails%2F123%"
                             "2F0123456789abcdef0123456789abcdef01234567%2F&password_crest=pw&h=" +
                             kLink.Hash;
    EXPECT_EQ(r.Body, body);
    EXPECT_EQ(r.Header,
              "POST\r\nReferer: " + kLink.Link + "\r\nLength: " + std::to_string(body.size()));
    // The board's kill_id and kill_link are listed as secrets too, though neither value was used.
    EXPECT_EQ(r.Secrets, (std::vector<std::string>{"http://kb/", "pw", "9", "x"}));
}

// A variable is looked up in the constants, then in the board's own, then in the defaults. "const"
// is in the first and the last and gives "c"; "delay" gives 5 for the board that sets it and 0 for
// the other.
TEST_F(BuildRequestTest, DefaultsGiveWayToTheBoardsOwnVariables) {
    const std::string link =
        "[link]\r\nhost=%board%/api/killmail/add/%kill_id%/%kill_hash%/%delay%/\r\n"
        "header=POST|Content-Type: application/json\r\n"
        "template={\"killmail_id\":%kill_id%,\"hash\":\"%kill_hash%\"}\r\n"
        "[defaults]\r\nboard=https://zkb.example\r\ndelay=0\r\nconst=d\r\n";
    AddTemplate("z.tpl",
                TemplateFile("Z", "%board%", "", "%killmail%&c=%const%&d=%delay%", "const=c\r\n") +
                    link);
    Load();
    AddBoard("Own", "Z", "delay=5");
    AddBoard("Plain", "Z", "");
    const auto own = BuildLinkRequest(kLink, "Own", *settings_);
    ASSERT_TRUE(own.Success) << own.Body;
    EXPECT_EQ(own.Host, "https://zkb.example/api/killmail/add/123/" + kLink.Hash + "/5/");
    // The braces and quotes of the template pass through unchanged, so JSON can be written into it
    // directly.
    EXPECT_EQ(own.Body, "{\"killmail_id\":123,\"hash\":\"" + kLink.Hash + "\"}");
    EXPECT_EQ(BuildLinkRequest(kLink, "Plain", *settings_).Host,
              "https://zkb.example/api/killmail/add/123/" + kLink.Hash + "/0/");
    // Defaults reach text mails too; constants still come first.
    EXPECT_EQ(Build("Own", "").Body, "&c=c&d=5");
    EXPECT_EQ(Build("Plain", "").Body, "&c=c&d=0");
}

TEST_F(BuildRequestTest, LinkPostThatNamesNoKillOrHasNoSectionFails) {
    AddTemplate("a.tpl", TemplateFile("Text only", "h", "", "%killmail%"));
    // The id in the host is not enough to name the kill, and the caret keeps %KILL_LINK^% from
    // being a reference to the link.
    AddTemplate("b.tpl", TemplateFile("Id only", "h", "", "%killmail%") +
                             "[link]\r\nhost=h/%kill_id%\r\ntemplate=x=%KILL_LINK^%\r\n");
    // Names the kill, so this one gets as far as the bad escape "#zz" and fails there.
    AddTemplate("c.tpl", TemplateFile("Bad escape", "h", "", "%killmail%") +
                             "[link]\r\nhost=h\r\ntemplate=%kill_link%#zz\r\n");
    Load(std::make_unique<OneArgumentLanguage>());
    AddBoard("A", "Text only", "");
    AddBoard("B", "Id only", "");
    AddBoard("C", "Bad escape", "");
    // Without a [link] section the template is still found, so its index is reported along with
    // the reason.
    const auto a = BuildLinkRequest(kLink, "A", *settings_);
    EXPECT_FALSE(a.Success);
    EXPECT_EQ(a.TemplateIndex, 0);
    EXPECT_NE(a.Body.find("text kill mails only"), std::string::npos) << a.Body;
    EXPECT_EQ(BuildLinkRequest(kLink, "B", *settings_).Body,
              "Cannot use the template \"Id only\".");
    EXPECT_FALSE(BuildLinkRequest(kLink, "C", *settings_).Success);
    EXPECT_FALSE(BuildLinkRequest(kLink, "nobody", *settings_).Success);
}

// A URL cannot be made without the variables its host names; the body's are posted as they
// stand, as they always were.
TEST_F(BuildRequestTest, AHostWithoutItsVariablesIsNotBuilt) {
    test::ScopedEnv site("VRK_TEST_SITE", "http://env.example");
    AddTemplate("a.tpl", TemplateFile("Kind A", "%board%^/?a=post&s=%sub%", "POST",
                                      "k=%killmail%&p=%password%"));
    AddTemplate("e.tpl", TemplateFile("Kind E", "%vrk_test_site%/p", "", "k=%killmail%"));
    Load();
    // The misspelt name leaves %board% undefined; sub is set, so the error lists board= alone.
    AddBoard("Typo", "Kind A", "bord=http://kb.example\r\nsub=1");
    // In a host an empty value counts as missing, although elsewhere it simply expands to nothing.
    // All missing names are listed, in the order in which the host uses them.
    AddBoard("Empty", "Kind A", "board=\r\nsub=");
    AddBoard("No password", "Kind A", "board=http://kb.example\r\nsub=1");
    AddBoard("From the user", "Kind E", "");
    const std::pair<const char*, const char*> failures[] = {
        {"Typo", "the template needs board=, which this board does not set"},
        {"Empty", "the template needs board=, sub=, which this board does not set"},
    };
    for (const auto& [title, why] : failures) {
        const auto r = Build(title);
        EXPECT_FALSE(r.Success) << title;
        EXPECT_EQ(r.Body, why) << title;
        EXPECT_EQ(r.Host, "") << title;
        EXPECT_EQ(r.TemplateIndex, 0) << title;
    }
    // The same gap in the body is no error: "%password%" is posted as text.
    const auto open = Build("No password", "");
    ASSERT_TRUE(open.Success) << open.Body;
    EXPECT_EQ(open.Body, "k=&p=%password%");
    // A variable from the process's environment satisfies the host just as a board's own would.
    const auto user = Build("From the user", "");
    ASSERT_TRUE(user.Success) << user.Body;
    EXPECT_EQ(user.Host, "http://env.example/p");
}

TEST_F(BuildRequestTest, BoardVariablesAreTheTemplatesReferencesItDoesNotGive) {
    AddTemplate("a.tpl", TemplateFile("Kind A", "%Board%^/post.php?%host%",
                                      "POST %host%|X-Len: %mail_len%|X-Key: %KEY%",
                                      "a=%action%&k=%key%&m=%killmail%&p=100%&q=%client%",
                                      "action=post\r\n") +
                             "[link]\r\nhost=%board%/%kill_id%/%delay%\r\n"
                             "template=l=%kill_link%&x=%extra%\r\n"
                             "[defaults]\r\ndelay=0\r\n");
    Load();
    // Names come in the order of first use, from host, header and body and then the [link]
    // section, and in the spelling met first: "Board" and "KEY", not "board" and "key". Left out
    // are the names the builder fills in itself, the constant "action" and "delay", which has a
    // default. The lone "%" of "100%" neither counts as a name nor hides %client% after it.
    EXPECT_EQ(BoardVariableNames(settings_->Templates.Items(0)),
              (std::vector<std::string>{"Board", "KEY", "client", "extra"}));
}

} // namespace
} // namespace vrk
