// The kill's page, as each kind of board tells it in its answer to a post.

#include "posting/vrkKillPage.h"

#include <gtest/gtest.h>

using namespace vrk;

namespace {

TEST(KillPage, ReadFromWhatEachKindOfBoardAnswers) {
    struct Case {
        const char* Name;
        std::string Answer, FinalUrl, PostUrl;
        // The address expected back; empty where the answer names no page, or names one that must
        // be refused.
        std::string Page;
    };
    const std::string zkb = "https://zkillboard.com/api/killmail/add/7/abc/0/";
    const std::string evekill = "https://eve-kill.com/api/killmail/post";
    std::string deep;
    // Nests 40 objects, each the value of "a" in the one around it, with 1 in the innermost. The
    // closing braces match the opening ones, so unlike the "broken JSON" row this text is
    // well-formed, and its depth is what sets it apart.
    for (int i = 0; i < 40; ++i)
        deep += R"({"a":)";
    deep += "1" + std::string(40, '}');
    const Case cases[] = {
        {"zKillboard, a path", R"({"status":"success","new":true,"url":"/kill/123/"})", zkb, zkb,
         "https://zkillboard.com/kill/123/"},
        {"zKillboard, a whole address",
         R"({"status":"success","url":"https://zkillboard.com/kill/9/"})", zkb, zkb,
         "https://zkillboard.com/kill/9/"},
        {"zKillboard on a port", R"({"url":"/kill/5/"})", "",
         "http://127.0.0.1:8080/api/killmail/add/5/a/0/", "http://127.0.0.1:8080/kill/5/"},
        {"open-source board, its redirect", "<html>Damage done:</html>",
         "http://kb.example.org/?a=kill_detail&kll_id=4711", "http://kb.example.org/?a=post",
         "http://kb.example.org/?a=kill_detail&kll_id=4711"},
        {"open-source board under a path", "",
         "https://example.org/killboard/?a=kill_detail&kll_id=12&extra=1",
         "https://example.org/killboard/?a=post",
         "https://example.org/killboard/?a=kill_detail&kll_id=12"},
        {"EVE-KILL, taken",
         R"({"accepted":1,"rejected":0,"existing":0,"total":1,"killmails":[130000001],"existingIds":[]})",
         "", evekill, "https://eve-kill.com/kill/130000001"},
        {"EVE-KILL, had it",
         R"({"accepted":0,"existing":1,"total":1,"killmails":[],"existingIds":[42]})", "", evekill,
         "https://eve-kill.com/kill/42"},
        // Nothing to name.
        {"a page of text", "<html>Killmail accepted</html>", "http://kb.example.org/post",
         "http://kb.example.org/post", ""},
        {"EVE-KILL, nothing found",
         R"({"accepted":0,"total":0,"killmails":[],"message":"no links"})", "", evekill, ""},
        {"an id that is no number", R"({"killmails":["x"]})", "", evekill, ""},
        {"broken JSON", R"({"url":"/kill/1/")", "", zkb, ""},
        {"a redirect without an id", "", "http://kb.example.org/?a=kill_detail&kll_id=", "", ""},
        // Addresses a browser must not be handed.
        {"another scheme", R"j({"url":"javascript:alert(1)"})j", "", zkb, ""},
        {"a file", R"({"url":"file:///etc/passwd"})", "", zkb, ""},
        {"a host of its own choosing without a scheme", R"({"url":"//evil.example/kill/1/"})", "",
         zkb, ""},
        {"blanks and quotes", R"({"url":"https://zkillboard.com/kill/1/ \"x"})", "", zkb, ""},
        {"too deep", deep, "", zkb, ""},
    };
    // EXPECT_EQ rather than ASSERT_EQ, so that the rows after a mismatch still run; the name tells
    // which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(KillPageOf(c.Answer, c.FinalUrl, c.PostUrl), c.Page) << c.Name;
}

} // namespace
