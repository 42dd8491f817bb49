/*
 * Checks how a board's answer becomes an outcome and what that outcome then leads to. Small
 * templates are written to a temporary folder and opened, and pages are run against their texts
 * together with an HTTP status. A temporary status decides first, then the [link] texts for a
 * link, then the [status] texts; a text mail skips the [link] step. The last tests cover the short
 * reason shown for a postponed send and the rule looked up for an outcome.
 */
#include "posting/vrkAnswer.h"

#include "settings/vrkSettings.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace vrk {
namespace {

// The order is fixed in the code: invalid_password, double_post, success_text, invalid_mail.
// Neither the order in the template nor the place in the page matters: "Not a mail, but Posted" is
// done, although the refusal stands first in the page.
TEST(ClassifyAnswer, FirstTextOfTheOrderDecides) {
    test::TempFolder folder;
    TKBTemplate tpl;
    // Without an opened template the rows below would say nothing, so the test stops here.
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
        EXPECT_EQ(ClassifyAnswer(&tpl, c.Page, 200), c.Expected) << c.Page;
    // With no template there are no texts to look for, and status 200 decides nothing by itself.
    EXPECT_EQ(ClassifyAnswer(nullptr, "Posted", 200), aoUnknown);
}

TEST(ClassifyAnswer, EmptyTextsNeverOccur) {
    test::TempFolder folder;
    TKBTemplate tpl;
    ASSERT_TRUE(tpl.OpenFile(folder.Write("t.tpl", "[main]\r\ndescription=T\r\n[status]\r\n"
                                                   "invalid_password=\r\n")));
    // A plain search finds an empty text in any page. If the empty key were not skipped, every
    // answer from this board would count as a bad password.
    EXPECT_EQ(ClassifyAnswer(&tpl, "anything", 200), aoUnknown);
}

TEST(ClassifyLinkAnswer, LinkTextsFirstThenStatusTextsInPageOrFinalAddress) {
    test::TempFolder folder;
    TKBTemplate tpl;
    // success_text stands in both sections with different values, so the rows show which section
    // was read.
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
    // In the first row the page says nothing and the address after the redirect decides. The
    // [status] texts are looked for there as well, as in the row whose address ends in "Posted".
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
        EXPECT_EQ(ClassifyLinkAnswer(&tpl, c.Page, c.FinalUrl, 200), c.Expected) << c.Page;
    EXPECT_EQ(ClassifyLinkAnswer(nullptr, "Posted", "", 200), aoUnknown);
    // Text mails still read the page alone.
    EXPECT_EQ(ClassifyAnswer(&tpl, "?a=kill_detail&kll_id=5", 200), aoUnknown);
}

// A board that says "not now" is never an unknown answer nor a refused mail: by a temporary
// HTTP status, whatever its page holds, or by its template's retry text. A lock-out is a
// text of its own, ahead of every other.
TEST(ClassifyAnswer, LockOutsAndTemporaryFailures) {
    test::TempFolder folder;
    TKBTemplate tpl;
    // The invalid_mail text "error" also occurs in answers that mean a retry or a lock-out. Those
    // come out right for a link only because the [link] texts are tried first.
    ASSERT_TRUE(tpl.OpenFile(folder.Write("t.tpl", "[main]\r\ndescription=T\r\n[status]\r\n"
                                                   "success_text=Posted\r\n"
                                                   "invalid_mail=error\r\n"
                                                   "[link]\r\nhost=x\r\n"
                                                   "double_post=\"new\":false\r\n"
                                                   "retry_text=ESI is unavilable atm\r\n"
                                                   "locked_out=you cannot be trusted\r\n")));
    struct Case {
        std::string Page;
        long Status;
        TAnswerOutcome Link;
        TAnswerOutcome Mail; // the same answer to a text mail: [status] alone
    };
    // 408, 429 and the range 500 to 599 mean later, even when the page holds "Posted". 600 lies
    // outside the range, so its text decides again, and 422, 401, 404 and 0 are also left to the
    // texts. In the first row the link finds retry_text, while the text mail does not read [link],
    // meets "error" and is a refused mail.
    const Case cases[] = {
        {R"({"status":"error","error":"ESI is unavilable atm"})", 422, aoTryLater, aoInvalidMail},
        {R"({"status":"error","error":"Invalid hash"})", 422, aoInvalidMail, aoInvalidMail},
        {R"({"error":"you cannot be trusted"})", 401, aoLockedOut, aoInvalidMail},
        {R"({"status":"success","new":false})", 200, aoDuplicate, aoUnknown},
        {R"({"error":"timeout"})", 408, aoTryLater, aoTryLater},
        {"Too many requests: error", 429, aoTryLater, aoTryLater},
        {"<html>Posted? error</html>", 500, aoTryLater, aoTryLater},
        {"", 503, aoTryLater, aoTryLater},
        {"", 599, aoTryLater, aoTryLater},
        {"Posted", 600, aoDone, aoDone},
        {"nothing", 404, aoUnknown, aoUnknown},
        {"nothing", 0, aoUnknown, aoUnknown},
    };
    for (const Case& c : cases) {
        // Names the row in a failure, since both checks below share one line for all rows.
        SCOPED_TRACE(c.Page + " " + std::to_string(c.Status));
        EXPECT_EQ(ClassifyLinkAnswer(&tpl, c.Page, "http://b/", c.Status), c.Link);
        EXPECT_EQ(ClassifyAnswer(&tpl, c.Page, c.Status), c.Mail);
    }
    EXPECT_EQ(ClassifyAnswer(nullptr, "", 502), aoTryLater) << "no template needed for a status";
}

TEST(TryLaterReason, TheStatusAndAShortLineOfTextOnly) {
    // Blanks and line ends are trimmed from both ends before the text is judged, so the closing
    // line break does not count as a second line.
    EXPECT_EQ(TryLaterReason(R"( {"error":"timeout"} )"
                             "\r\n",
                             408),
              R"(HTTP 408 {"error":"timeout"})");
    // A page with markup is left out whole, not stripped down to its words.
    EXPECT_EQ(TryLaterReason("<html><body>Bad gateway</body></html>", 502), "HTTP 502");
    // An overlong text is dropped, not cut short: 201 characters leave just the status.
    EXPECT_EQ(TryLaterReason(std::string(201, 'x'), 503), "HTTP 503");
    EXPECT_EQ(TryLaterReason("two\nlines", 503), "HTTP 503");
    EXPECT_EQ(TryLaterReason("caf\xc3\xa9", 503), "HTTP 503") << "ASCII only";
    // Text that trims to nothing adds nothing, not even a space after the number.
    EXPECT_EQ(TryLaterReason("  ", 500), "HTTP 500");
}

TEST(AnswerRule, WhatEachOutcomeMeans) {
    // Accepted says whether the board holds the mail, so a duplicate counts just as a fresh post
    // does.
    EXPECT_TRUE(AnswerRule(aoDuplicate).Accepted) << "the board has the mail either way";
    EXPECT_TRUE(AnswerRule(aoDone).Accepted);
    EXPECT_FALSE(AnswerRule(aoInvalidPassword).Accepted);
    // A bad password explains itself; the page is kept for a refused mail and for an unknown
    // answer, where its text is needed to see what happened.
    EXPECT_FALSE(AnswerRule(aoInvalidPassword).SavePage);
    EXPECT_TRUE(AnswerRule(aoInvalidMail).SavePage);
    EXPECT_TRUE(AnswerRule(aoUnknown).SavePage);
    EXPECT_EQ(AnswerRule(aoUnknown).Status, lsReportUnknown);
    EXPECT_EQ(AnswerRule(aoDone).Log, lsLogDone);
    for (const TAnswerOutcome notNow : {aoTryLater, aoLockedOut}) {
        EXPECT_FALSE(AnswerRule(notNow).Accepted);
        EXPECT_FALSE(AnswerRule(notNow).SavePage) << "a known answer is not kept";
    }
    // A postponed send is still reported as failed, which keeps it apart from the unknown answer
    // above.
    EXPECT_EQ(AnswerRule(aoTryLater).Status, lsReportFailed);
}

} // namespace
} // namespace vrk
