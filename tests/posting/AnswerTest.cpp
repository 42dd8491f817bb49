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
    ASSERT_TRUE(tpl.OpenFile(folder.Write("t.tpl", "[main]\r\ndescription=T\r\n[status]\r\n"
                                                   "success_text=Posted\r\n"
                                                   "double_post=Already there\r\n"
                                                   "invalid_password=Bad password\r\n"
                                                   "invalid_mail=Not a mail\r\n")));
    struct Case {
        std::string Page;
        TAnswerOutcome Expected;
    };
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
    EXPECT_EQ(ClassifyAnswer(&tpl, "anything"), aoUnknown);
}

TEST(AnswerRule, WhatEachOutcomeMeans) {
    EXPECT_TRUE(AnswerRule(aoDuplicate).Accepted) << "the board has the mail either way";
    EXPECT_TRUE(AnswerRule(aoDone).Accepted);
    EXPECT_FALSE(AnswerRule(aoInvalidPassword).Accepted);
    EXPECT_FALSE(AnswerRule(aoInvalidPassword).SavePage);
    EXPECT_TRUE(AnswerRule(aoInvalidMail).SavePage);
    EXPECT_TRUE(AnswerRule(aoUnknown).SavePage);
    EXPECT_EQ(AnswerRule(aoUnknown).Status, lsReportUnknown);
    EXPECT_EQ(AnswerRule(aoDone).Log, lsLogDone);
}

} // namespace
} // namespace vrk
