/*
 * Checks how the page a board answers with becomes an outcome, and what that outcome means for the
 * mail. Each classification test writes a small template file and loads it with OpenFile, then has
 * its texts searched for in the page, and for links in the final address too. The order in which
 * the texts are tried is fixed and decides when several occur. AnswerRule then turns the outcome
 * into whether the mail counts as accepted, whether the page is saved, and which status and log
 * line are shown.
 */
#include "posting/vrkAnswer.h"

#include "settings/vrkSettings.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace vrk {
namespace {

TEST(ClassifyAnswer, FirstTextOfTheOrderDecides) {
    test::TempFolder folder;
    TKBTemplate tpl;
    // Without a loaded template the cases below would mean nothing, so a failure ends the test.
    ASSERT_TRUE(tpl.OpenFile(folder.Write("t.tpl", "[main]\r\ndescription=T\r\n[status]\r\n"
                                                   "success_text=Posted\r\n"
                                                   "double_post=Already there\r\n"
                                                   "invalid_password=Bad password\r\n"
                                                   "invalid_mail=Not a mail\r\n")));
    struct Case {
        std::string Page;
        TAnswerOutcome Expected;
    };
    // The order is password, duplicate, success, invalid mail, whatever the order in the template
    // or the page: "Not a mail, but Posted" is done, although the refusal stands first.
    const Case cases[] = {
        {"<p>Posted</p>", aoDone},
        {"Already there, Posted", aoDuplicate},
        {"Bad password. Already there. Posted. Not a mail", aoInvalidPassword},
        {"Not a mail", aoInvalidMail},
        {"Not a mail, but Posted", aoDone},
        {"posted", aoUnknown}, // bytes, with case
        {"", aoUnknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyAnswer(&tpl, c.Page), c.Expected) << c.Page;
    EXPECT_EQ(ClassifyAnswer(nullptr, "Posted"), aoUnknown);
}

TEST(ClassifyAnswer, EmptyTextsNeverOccur) {
    test::TempFolder folder;
    TKBTemplate tpl;
    ASSERT_TRUE(tpl.OpenFile(folder.Write("t.tpl", "[main]\r\ndescription=T\r\n[status]\r\n"
                                                   "invalid_password=\r\n")));
    // An empty string is found at the start of any text, so without a check for it this template
    // would report a bad password for every page.
    EXPECT_EQ(ClassifyAnswer(&tpl, "anything"), aoUnknown);
}

TEST(ClassifyLinkAnswer, LinkTextsFirstThenStatusTextsInPageOrFinalAddress) {
    test::TempFolder folder;
    TKBTemplate tpl;
    ASSERT_TRUE(tpl.OpenFile(folder.Write("t.tpl", "[main]\r\ndescription=T\r\n[status]\r\n"
                                                   "success_text=Posted\r\n"
                                                   "invalid_password=Bad password\r\n"
                                                   "[link]\r\nhost=x\r\n"
                                                   "success_text=?a=kill_detail&kll_id=\r\n"
                                                   "invalid_mail=Invalid URL\r\n")));
    struct Case {
        std::string Page;
        std::string FinalUrl;
        TAnswerOutcome Expected;
    };
    // In the third case both texts occur, and the [link] one wins although [status] would have
    // given a bad password. The fifth finds the [status] text "Posted" in the address alone.
    const Case cases[] = {
        {"<p>the kill</p>", "http://b/?a=kill_detail&kll_id=5", aoDone},
        {"Invalid URL", "http://b/?a=post", aoInvalidMail},
        // A [link] text decides before any [status] text.
        {"Bad password; Invalid URL", "http://b/?a=post", aoInvalidMail},
        {"Bad password", "http://b/?a=post", aoInvalidPassword},
        {"nothing known", "http://b/?a=post&Posted", aoDone},
        {"nothing known", "http://b/?a=post", aoUnknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyLinkAnswer(&tpl, c.Page, c.FinalUrl), c.Expected) << c.Page;
    // Having no template is a valid input and gives the unknown outcome.
    EXPECT_EQ(ClassifyLinkAnswer(nullptr, "Posted", ""), aoUnknown);
    // Text mails still read the page alone.
    EXPECT_EQ(ClassifyAnswer(&tpl, "?a=kill_detail&kll_id=5"), aoUnknown);
}

TEST(AnswerRule, WhatEachOutcomeMeans) {
    EXPECT_TRUE(AnswerRule(aoDuplicate).Accepted) << "the board has the mail either way";
    EXPECT_TRUE(AnswerRule(aoDone).Accepted);
    EXPECT_FALSE(AnswerRule(aoInvalidPassword).Accepted);
    // A wrong password explains itself, so its page is not kept; for a refused mail or an unknown
    // answer it is.
    EXPECT_FALSE(AnswerRule(aoInvalidPassword).SavePage);
    EXPECT_TRUE(AnswerRule(aoInvalidMail).SavePage);
    EXPECT_TRUE(AnswerRule(aoUnknown).SavePage);
    EXPECT_EQ(AnswerRule(aoUnknown).Status, lsReportUnknown);
    EXPECT_EQ(AnswerRule(aoDone).Log, lsLogDone);
}

} // namespace
} // namespace vrk
