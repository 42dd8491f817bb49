/*
 * Checks how kill links are read from text, from the strictest reader to the most lenient.
 * ParseKillLink takes one link and nothing else around it, ParseKillLinks a text in which every
 * line that isn't blank is a link, and FindKillLinks picks links out of talk. RecognisePaste sits
 * on top and decides whether a paste is a kill mail or a set of links. Whatever form a link comes
 * in, it ends as an id and a lower-case hash, from which Url() builds one normal address.
 */
#include "links/KillLink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vrk {
namespace {

const std::string kHash = "0123456789abcdef0123456789abcdef01234567";
// The same 40 digits as kHash with the first A to F in capitals, so a link read from it must come
// out equal to kHash.
const std::string kUpperHash = "0123456789ABCDEF0123456789abcdef01234567";
// The one address every accepted form must turn into. It is built from kHash, which has to stand
// above it: variables in one file are initialised from top to bottom.
const std::string kNormal = "https://esi.evetech.net/latest/killmails/123456789/" + kHash + "/";

struct LinkCase {
    std::string Text;
    bool IsLink;
};

class KillLinkForms : public testing::TestWithParam<LinkCase> {};

// Every good row names the same kill, which is why a single kNormal serves them all. A good row
// with another id would fail here and needs a test of its own.
TEST_P(KillLinkForms, RecognisedAndNormalisedOrRefused) {
    const auto link = ParseKillLink(GetParam().Text);
    ASSERT_EQ(link.has_value(), GetParam().IsLink) << GetParam().Text;
    if (link) {
        EXPECT_EQ(link->Url(), kNormal);
        EXPECT_EQ(link->Id, 123456789u);
    }
}

// Some rows sit right on a border. "0123456789" is accepted and loses its leading zero; id 0 is
// refused. 9223372036854775808 is one more than the largest id allowed, and the 23-digit id would
// not fit any 64-bit number. The CREST hosts take no version in the path, while the ESI host takes
// it or leaves it out. A chat link needs its closing tag, and two of them are not one link.
INSTANTIATE_TEST_SUITE_P(
    Table, KillLinkForms,
    testing::Values(
        // Good: every form, with and without its optional parts.
        LinkCase{kNormal, true},
        LinkCase{"https://esi.evetech.net/latest/killmails/123456789/" + kHash, true},
        LinkCase{"http://esi.evetech.net/v1/killmails/123456789/" + kHash + "/", true},
        LinkCase{"https://esi.evetech.net/dev/killmails/123456789/" + kHash + "/", true},
        LinkCase{"https://esi.evetech.net/legacy/killmails/123456789/" + kHash + "/", true},
        LinkCase{"https://esi.evetech.net/killmails/123456789/" + kHash + "/", true},
        LinkCase{"https://esi.evetech.net/latest/killmails/123456789/" + kHash +
                     "/?datasource=tranquility",
                 true},
        LinkCase{"https://esi.evetech.net/latest/killmails/123456789/" + kHash +
                     "?datasource=tranquility",
                 true},
        LinkCase{"HTTPS://ESI.EveTech.net/latest/killmails/123456789/" + kUpperHash + "/", true},
        LinkCase{"https://esi.tech.ccp.is/latest/killmails/123456789/" + kHash + "/", true},
        LinkCase{"https://crest-tq.eveonline.com/killmails/123456789/" + kHash + "/", true},
        LinkCase{"http://public-crest.eveonline.com/killmails/123456789/" + kHash + "/", true},
        LinkCase{"<url=killReport:123456789:" + kHash + ">Kill: Some Pilot (Rifter)</url>", true},
        LinkCase{"<url=killReport:123456789:" + kHash + "></url>", true},
        LinkCase{"killReport:123456789:" + kUpperHash, true}, LinkCase{"123456789:" + kHash, true},
        LinkCase{" \t123456789:" + kHash + "  \r\n", true}, LinkCase{"0123456789:" + kHash, true},
        // Bad: wrong hash, wrong id, wrong host or path, extra text.
        LinkCase{"123456789:" + kHash.substr(1), false},
        LinkCase{"123456789:" + kHash + "0", false},
        LinkCase{"123456789:" + kHash.substr(1) + "g", false}, LinkCase{"0:" + kHash, false},
        LinkCase{"9223372036854775808:" + kHash, false},
        LinkCase{"99999999999999999999999:" + kHash, false}, LinkCase{"-5:" + kHash, false},
        LinkCase{":" + kHash, false},
        LinkCase{"https://esi.example.com/latest/killmails/123456789/" + kHash + "/", false},
        LinkCase{"https://esi.evetech.net/v9/killmails/123456789/" + kHash + "/", false},
        LinkCase{"https://esi.evetech.net/latest/killmail/123456789/" + kHash + "/", false},
        LinkCase{"https://esi.evetech.net/latest/killmails/123456789/" + kHash + "/x", false},
        LinkCase{"https://esi.evetech.net/latest/killmails/123456789/" + kHash + "/?datasource=x",
                 false},
        LinkCase{"ftp://esi.evetech.net/latest/killmails/123456789/" + kHash + "/", false},
        LinkCase{"https://crest-tq.eveonline.com/latest/killmails/123456789/" + kHash + "/", false},
        LinkCase{"<url=killReport:123456789:" + kHash + ">text", false},
        LinkCase{"<url=killReport:123456789:" + kHash + ">a</url><url=killReport:1:" + kHash +
                     ">b</url>",
                 false},
        LinkCase{"see 123456789:" + kHash, false}, LinkCase{"", false},
        LinkCase{"killReport:123456789:" + kHash + " extra", false}));

// 2^63 - 1, the largest signed 64-bit number, comes through with every digit; the table above
// refuses the next one.
TEST(KillLink, LargestIdIsKept) {
    const auto link = ParseKillLink("9223372036854775807:" + kHash);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->Id, 9223372036854775807u);
    EXPECT_EQ(link->Url(),
              "https://esi.evetech.net/latest/killmails/9223372036854775807/" + kHash + "/");
}

TEST(KillLinks, OnePerLineWithBlankLines) {
    // Mixes CRLF with plain line feeds, indents a line and uses three forms of link, so none of
    // these may matter.
    const std::string text =
        "\r\n  123:" + kHash + "  \r\n\r\n\n<url=killReport:456:" + kUpperHash +
        ">x</url>\nhttps://esi.evetech.net/latest/killmails/789/" + kHash + "/\r\n";
    const auto links = ParseKillLinks(text);
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].Id, 123u);
    EXPECT_EQ(links[1].Id, 456u);
    // The second link was written with kUpperHash.
    EXPECT_EQ(links[1].Hash, kHash);
    EXPECT_EQ(links[2].Id, 789u);
}

TEST(KillLinks, AnyOtherLineMakesItNoLinkPaste) {
    // A single line of talk empties the whole result; the good link above it is not returned
    // either.
    EXPECT_TRUE(ParseKillLinks("123:" + kHash + "\r\nthanks for the kill").empty());
    EXPECT_TRUE(ParseKillLinks("").empty());
    EXPECT_TRUE(ParseKillLinks(" \r\n \r\n").empty());
}

// Links as the game's chat and people hand them on: every one counts wherever it stands; the
// bare form only on a line of its own.
TEST(KillLinks, FoundAnywhereInAPaste) {
    const std::string chat = "<url=killReport:123:" + kHash + ">Kill: Some Pilot (Rifter)</url>";
    const std::string other = "<url=killReport:456:" + kUpperHash + ">Kill: Other (Slasher)</url>";
    const std::string esi = "https://esi.evetech.net/latest/killmails/789/" + kHash + "/";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::uint64_t> ids;
    };
    // The ids are expected in the order of the text, not sorted: 789 comes before 5. Where an
    // address or a hash runs on, as with "x" or a 41st digit, the result is no link at all and not
    // a shorter one cut out of it.
    const std::vector<Case> cases = {
        {"two chat links on one line", chat + " " + other, {123, 456}},
        {"two chat links side by side", chat + other, {123, 456}},
        {"a chat line with its prefix", "[ 2026.11.03 19:42:17 ] Kessa Marlowe > " + chat, {123}},
        {"chat lines, a bare link alone and talk",
         "[ 2026.11.03 19:42:17 ] A > gf\r\n[ 2026.11.03 19:42:20 ] B > " + other +
             " o7\r\n  789:" + kHash + "\r\n",
         {456, 789}},
        {"an address between words and in brackets",
         "look: " + esi + " nice (https://crest-tq.eveonline.com/killmails/5/" + kHash + "/).",
         {789, 5}},
        {"a chat link without its tag, in a sentence",
         "see killReport:123:" + kHash + " now",
         {123}},
        {"a bare link among words is none", "see 123:" + kHash + " now", {}},
        {"an address that goes on is another address", esi + "x " + esi + "?datasource=x", {}},
        {"a longer hash is no hash", "killReport:123:" + kHash + "0", {}},
        {"no link", "thanks for the kill", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint64_t> ids;
        for (const TKillLink& link : FindKillLinks(c.text)) {
            ids.push_back(link.Id);
            // Holds for the links written in capitals too, so found links are normalised as well.
            EXPECT_EQ(link.Hash, kHash);
        }
        EXPECT_EQ(ids, c.ids) << c.text;
    }
    // A paste of a link a line finds what the lines say.
    const std::string lines = "123:" + kHash + "\r\n" + esi + "\r\n";
    // The two readers must agree when every line is a link; they part only when other text stands
    // around the links.
    EXPECT_EQ(FindKillLinks(lines), ParseKillLinks(lines));
}

TEST(RecognisePaste, TextKillMailHoldingALinkStaysAMail) {
    // One parser serves all four pastes, so the later ones also show that nothing of the first
    // mail carries over into them.
    TMailParser parser;
    // Holds a bare link after other words and a full address on its own line. FindKillLinks would
    // pick up the address, so only the mail taking precedence keeps Links empty.
    const std::string mail = "2024.01.02 03:04:05\r\n\r\nVictim: Some Pilot\r\nCorp: Them\r\n"
                             "Comment: 123:" +
                             kHash + "\r\nhttps://esi.evetech.net/latest/killmails/123/" + kHash +
                             "/\r\nInvolved parties:\r\n";
    const TPaste paste = RecognisePaste(mail, parser);
    EXPECT_EQ(paste.Mail.Kind, mkKill);
    // The parser hands the name back in lower case.
    EXPECT_EQ(paste.Mail.Victim, "some pilot");
    EXPECT_TRUE(paste.Links.empty());

    const TPaste links = RecognisePaste("123:" + kHash + "\r\n456:" + kHash, parser);
    // With links, mkInvalid only says that the paste is no mail; the links are the result.
    EXPECT_EQ(links.Mail.Kind, mkInvalid);
    EXPECT_EQ(links.Links.size(), 2u);

    const TPaste chat =
        RecognisePaste("[ 2026.11.03 19:42:17 ] Name > <url=killReport:123:" + kHash +
                           ">a</url> <url=killReport:456:" + kHash + ">b</url>",
                       parser);
    EXPECT_EQ(chat.Mail.Kind, mkInvalid);
    EXPECT_EQ(chat.Links.size(), 2u);

    // Neither a mail nor a link: both parts stay empty, so a caller has to look at both before it
    // can call a paste unknown.
    const TPaste neither = RecognisePaste("hello", parser);
    EXPECT_EQ(neither.Mail.Kind, mkInvalid);
    EXPECT_TRUE(neither.Links.empty());
}

} // namespace
} // namespace vrk
