// The packs in data/Language: complete, and every message fits the arguments its use fills in.

#include "common/Format.h"
#include "common/ProfileIni.h"
#include "lang/CaptionTables.h"
#include "lang/vrkLangSettings.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace vrk;

namespace {

// LoadAsTheProgramLoadsThem gives the provider the data folder under the same root. Both paths
// must lead to the same packs, because that test compares what the two ways of reading return.
const std::filesystem::path kPackFolder = std::filesystem::path(VRK_SOURCE_DIR) / "data/Language";
// Default handed to ReadString for captions, so that an absent key can be told from one that is
// present but empty: only the absent one fails. The escape ends after 01, since the m that follows
// is no hex digit.
constexpr std::string_view kMissing = "\x01missing";

// One way a message is filled in. A key may have several rows when its text is used with different
// argument lists, as parser_err is with one argument and with four; each row is then checked by
// itself.
struct Use {
    std::string_view key;
    std::vector<TFormatArg> args;
    // How many of the arguments the text must show; the rest may go unused.
    size_t shown;
    // The first argument is the send thread's number, which the player's log does not show.
    bool threadFirst = false;
};

// Distinct values, so that a text that drops an argument is caught.
const std::vector<Use>& Uses() {
    // Built once, at the first call. A message that contains a placeholder needs a row here, or
    // EveryMessageFormatsWithTheArgumentsOfItsUse fails on its percent sign. In the lock_otheruser
    // row shown is 2 of 3, because the third argument repeats the first and finding it would prove
    // nothing more.
    static const std::vector<Use> uses = {
        {"newkb", {7}, 1},
        {"del_confirm", {"Board Title"}, 1},
        {"parser_status_done", {"Victim Name", "NPC Loss"}, 2},
        {"send_loose_confirm", {"Board Title"}, 1},
        {"parser_err", {"Template Description"}, 1},
        {"parser_err", {"Template Description", "Value Name", 4321, "\\q"}, 1},
        {"hdr_error", {"X-Header: value"}, 1},
        {"trytosend", {98765, "kb.example"}, 2, true},
        {"send_error", {98765, 12029, "Cannot connect"}, 3, true},
        {"send_done", {98765}, 1, true},
        {"answer_cut", {98765, 23, "The answer is larger than 16777216 bytes"}, 3, true},
        {"redirected", {98765, "https://kb.example/?a=kill_detail&kll_id=7"}, 2, true},
        {"redirect_refused", {98765, "http://other.example:8080/post"}, 2, true},
        {"log_invalidpwd", {"kb.example"}, 1},
        {"log_duplicate", {"kb.example"}, 1},
        {"log_error", {"kb.example"}, 1},
        {"log_done", {"kb.example"}, 1},
        {"log_unknown", {"kb.example"}, 1},
        {"link_lookup", {"https://esi.example/latest/killmails/7/ab/"}, 1},
        {"link_pasted", {"Victim Name", "Loss"}, 2},
        {"link_failed", {"https://esi.example/latest/killmails/7/ab/", "ESI answered HTTP 500"}, 2},
        {"esi_pause", {37}, 1},
        {"gs_hasalready", {"Board Title", 49}, 2},
        {"gs_leftout", {"Board Title", 3}, 2},
        {"links_listed", {51}, 1},
        {"gs_linkid", {"1234567"}, 1},
        {"gs_linkkill", {"Victim Name", "Ship Type"}, 2},
        {"gs_rowcount", {2, "Unknown answer"}, 2},
        {"gs_allhaveit", {30}, 1},
        {"gs_notstored", {"Cannot write \"1.dat\": File too large", "victim (2024.01.01)"}, 2},
        {"newer_settings", {2, "/home/p/settings.xml.version-2-20270103-190000"}, 2},
        {"log_lockedout", {"Board Title"}, 1},
        {"log_trylater", {"Board Title", "HTTP 408 {\"error\":\"timeout\"}"}, 2},
        {"trylater_detail", {"HTTP 408 {\"error\":\"timeout\"}"}, 1},
        {"log_stopped", {"Board Title"}, 1},
        {"sum_lockedout", {3}, 1},
        {"sum_stopped", {3}, 1},
        {"gs_lockedout", {"Board Title"}, 1},
        {"lock_blocked", {"/home/p/.local/share/vorkal"}, 1},
        {"lock_isfolder", {"/p/settings.xml.lock"}, 1},
        {"lock_notafile", {"/p/settings.xml.lock"}, 1},
        {"lock_otheruser",
         {"/p/settings.xml.lock", "Permission denied", "/p/settings.xml.lock"},
         2},
        {"lock_failed", {"/p/settings.xml.lock", "No locks available"}, 2},
        {"esi_ratelimited", {"killmail", 37}, 2},
        {"esi_slowdown", {"killmail"}, 1},
        {"folder_readonly", {"/media/cd/Vorkal", "Read-only file system"}, 2},
        {"feed_found", {"Victim Pilot", 3}, 2},
        {"feed_mayat", {"12:34:56"}, 1},
        {"feed_fetched", {"12:00:00", "12:05:00", 3}, 3},
        {"feed_signinagain", {"Victim Pilot"}, 1},
        {"feed_corpoff", {"Victim Pilot", "no Director role"}, 2},
        {"feed_corpoffshort", {"no Director role"}, 1},
        {"feed_backlog", {214}, 1},
        {"feed_waiting", {7}, 1},
        {"feed_listed", {7}, 1},
        {"cmd_job", {7}, 1},
        {"cmd_fetch_job", {"Victim Pilot, Other Pilot"}, 1},
        {"link_inhistory",
         {"https://esi.example/latest/killmails/7/ab/", "victim (2024.01.01)"},
         2},
        {"log_noanswer", {"Board Title"}, 1},
        {"log_summary", {2, 5}, 2},
        {"sum_duplicate", {3}, 1},
        {"sum_invalidpwd", {3}, 1},
        {"sum_invalidmail", {3}, 1},
        {"sum_unknown", {3}, 1},
        {"sum_failed", {3}, 1},
        {"sum_notsent", {3}, 1},
        {"build_needs", {"board=, password="}, 1},
        {"kblist_empty", {"File > Settings..."}, 1},
        {"test_asking", {"http://kb.example/post"}, 1},
        {"test_answered", {204}, 1},
        {"test_errorstatus", {404}, 1},
        {"test_noanswer", {"Could not connect"}, 1},
        {"open_failed", {"http://kb.example/post"}, 1},
        {"gs_progress", {3, 8, "Board Title"}, 3},
        {"gs_finished", {"8 of 8 mails posted to Board Title"}, 1},
        {"gs_stopped", {"5 of 8 mails posted to Board Title"}, 1},
        {"gs_board", {5, 8, "Board Title"}, 3},
        {"gs_notmail", {"notes.txt"}, 1},
        {"gs_npcloss", {"rats.txt"}, 1},
        {"gs_unreadable", {"gone.txt", "No such file"}, 2},
        {"log_killpage", {"https://zkillboard.com/kill/130000001/"}, 1},
        {"signin_done", {"Victim Pilot"}, 1},
        {"signin_failed", {"the SSO answered HTTP 503"}, 1},
        {"signin_portbusy", {"53682", "http://127.0.0.1:53682/callback"}, 2},
        {"signin_timedout", {"5 min"}, 1},
        {"signin_register",
         {"http://localhost:51917/callback", "esi-killmails.read_killmails.v1"},
         2},
        {"signout_confirm", {"Victim Pilot"}, 1},
        {"signed_out", {"Victim Pilot"}, 1},
        {"signout_revoke_failed",
         {"Victim Pilot", "the SSO answered HTTP 500",
          "https://community.eveonline.com/support/third-party-applications/"},
         3},
        {"signout_failed", {"Victim Pilot", "read-only folder"}, 2},
        {"char_signed_in", {"03.01.2027 21:33"}, 1},
        {"identity_offer", {"Victim Pilot", "Player Corp", "Player Alliance"}, 3},
        {"identity_failed", {"Victim Pilot", "ESI answered 503"}, 2},
        {"tokens_where", {"the desktop's secret store"}, 1},
        {"tokens_sealed", {"/home/player/.config/vorkal"}, 1},
    };
    return uses;
}

// Gives the text to look for in a formatted message. Integers are searched as plain digits, so
// 16777216 written with separators would not be found. An argument is taken to be an integer or a
// string; std::get throws for anything else.
std::string Shown(const TFormatArg& arg) {
    if (const auto* n = std::get_if<std::int64_t>(&arg.Value()))
        return std::to_string(*n);
    return std::get<std::string>(arg.Value());
}

// What one pack must say about itself. The strings are compared byte by byte, so the description
// has to be written in the encoding of the pack, and layout is the number by which the provider
// finds it.
struct ShippedPack {
    const char* file;
    int layout;
    const char* description;
    const char* helpfile;
};

class ShippedPacks : public ::testing::TestWithParam<ShippedPack> {
protected:
    // Uses EXPECT because an ASSERT returns without a value and so cannot stand in a function that
    // returns one. After a failed load the test therefore goes on with the ini as it is, and the
    // first failure reported is the one that matters.
    TProfileIni Open() const {
        TProfileIni ini(kPackFolder / GetParam().file);
        EXPECT_TRUE(ini.Loaded()) << GetParam().file;
        return ini;
    }
};

TEST_P(ShippedPacks, NameNumberHelpAndCredits) {
    const auto ini = Open();
    EXPECT_EQ(ini.ReadString("main", "description"), GetParam().description);
    EXPECT_EQ(ini.ReadInteger("main", "layout"), GetParam().layout);
    EXPECT_EQ(ini.ReadString("main", "helpfile"), GetParam().helpfile);
    // The version only has to be there, so a new one needs no change here, while the author below
    // must match exactly.
    EXPECT_NE(ini.ReadString("copyright", "version"), "");
    EXPECT_EQ(ini.ReadString("copyright", "author"), "Vorkal developers");
}

// Captions and messages are held to different rules. A caption may be empty as long as its key
// exists, whereas a message must have text. Missing captions are reported by key, and the loops go
// on, so one run lists them all.
TEST_P(ShippedPacks, HaveEveryCaptionAndMessage) {
    const auto ini = Open();
    for (const auto& row : kSendDialogCaptions)
        EXPECT_NE(ini.ReadString(kSendDialogSection, row.Key, kMissing), kMissing) << row.Key;
    for (const auto& row : kKBConfigDialogCaptions)
        EXPECT_NE(ini.ReadString(kKBConfigDialogSection, row.Key, kMissing), kMissing) << row.Key;
    for (const auto key : LocaleKeys) {
        const std::string text = ini.ReadString("locales", key);
        EXPECT_NE(text, "") << key;
        // Strictly less: a text exactly as long as the limit fails too.
        EXPECT_LT(text.size(), TProfileIni::kMaxValueLength) << key;
    }
}

TEST_P(ShippedPacks, EveryMessageFormatsWithTheArgumentsOfItsUse) {
    const auto ini = Open();
    for (const Use& use : Uses()) {
        const std::string text = ini.ReadString("locales", use.key);
        std::string out;
        // An ASSERT, as the checks below would search an empty string if Format threw. It ends the
        // test for this pack at the first such message, so later messages are not looked at until
        // it is mended.
        ASSERT_NO_THROW(out = Format(text, use.args))
            << use.key << " with " << use.args.size() << " arguments: " << text;
        // The count in shown includes the thread number even where that is skipped. For
        // send_error, shown is 3 and threadFirst is set, so the loop looks for arguments 1 and 2,
        // which are 12029 and "Cannot connect".
        for (size_t i = use.threadFirst ? 1 : 0; i < use.shown; ++i)
            EXPECT_NE(out.find(Shown(use.args[i])), std::string::npos)
                << use.key << " drops argument " << i + 1 << ": " << out;
        if (use.threadFirst) {
            // This works because 98765 occurs in no other argument of the rows that set
            // threadFirst; a value such as 7 could turn up inside an address and fail a correct
            // text.
            EXPECT_EQ(out.find(Shown(use.args[0])), std::string::npos)
                << use.key << " shows the thread's number: " << out;
        }
    }
    // The others are shown as they stand, so a placeholder in them would show as typed.
    for (const auto key : LocaleKeys) {
        // A key counts as formatted when at least one row of Uses names it. For the others even a
        // percent sign meant literally is refused.
        const bool formatted =
            std::any_of(Uses().begin(), Uses().end(), [&](const Use& u) { return u.key == key; });
        if (!formatted) {
            EXPECT_EQ(ini.ReadString("locales", key).find('%'), std::string::npos) << key;
        }
    }
}

// What a pack without the message shows: the built-in English text.
TEST(MessageFallbacks, FormatWithTheArgumentsOfTheirUse) {
    for (const Use& use : Uses()) {
        // The same rows are run against the built-in texts, so a change of a message's arguments
        // has to suit the packs and the fallback alike. Keys with an empty fallback have no text
        // to format and are skipped.
        const std::string_view fallback = MessageKeys[LocaleIndex(use.key)].Fallback;
        if (fallback.empty())
            continue;
        std::string out;
        ASSERT_NO_THROW(out = Format(fallback, use.args)) << use.key;
        for (size_t i = use.threadFirst ? 1 : 0; i < use.shown; ++i)
            EXPECT_NE(out.find(Shown(use.args[i])), std::string::npos) << use.key << ": " << out;
    }
}

TEST_P(ShippedPacks, LoadAsTheProgramLoadsThem) {
    const auto ini = Open();
    // Through the provider, as at start-up: the pack applies by its number.
    TLanguageProvider provider(std::filesystem::path(VRK_SOURCE_DIR) / "data");
    const int index = provider.IndexOfLocale(GetParam().layout);
    // Must stop the test here: a negative index cast to size_t below would become a huge one and
    // read far outside the list of packs.
    ASSERT_GE(index, 0);
    EXPECT_EQ(provider.Packs()[static_cast<size_t>(index)].FileName, GetParam().file);
    // Takes the pack's layout number, such as 1049, and not the index found above.
    provider.SetLocale(GetParam().layout);
    // report_done has no row in Uses and so takes no arguments, which lets the two texts be
    // compared as they stand. The provider must hand on the same bytes that the ini reader
    // returns, without converting them.
    EXPECT_EQ(provider.GetString(LocaleIndex("report_done")),
              ini.ReadString("locales", "report_done"));
}

// The last argument names each instance after the first seven characters of its file, which gives
// "english" and "russian". GoogleTest accepts only letters, digits and underscores there, so a
// pack with a shorter name needs another rule: "german.ini" would yield "german." with the dot.
INSTANTIATE_TEST_SUITE_P(
    Packs, ShippedPacks,
    ::testing::Values(ShippedPack{"english.ini", 1033, "English", "Help\\en"},
                      // "Русский" in windows-1251, not UTF-8.
                      ShippedPack{"russian.ini", 1049, "\xD0\xF3\xF1\xF1\xEA\xE8\xE9", "Help\\ru"}),
    [](const auto& info) { return std::string(info.param.file).substr(0, 7); });

} // namespace
