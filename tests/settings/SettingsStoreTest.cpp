#include "settings/vrkSettings.h"

#include "platform/SecretBox.h"
#include "support/ConfigHome.h"
#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vrk {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n";

class SettingsStore : public ::testing::Test {
protected:
    std::unique_ptr<TSettingProvider> Open(int keyboardLocale = 1049) {
        return std::make_unique<TSettingProvider>(program.Path(), nullptr, keyboardLocale);
    }
    std::unique_ptr<TSettingProvider> OpenWith(std::string_view xml, int keyboardLocale = 1049) {
        program.Write("settings.xml", xml);
        return Open(keyboardLocale);
    }
    std::string File() const { return program.Read("settings.xml"); }
    std::vector<fs::path> BrokenCopies() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(program.Path()))
            if (e.path().filename().string().starts_with("settings.xml.broken-"))
                out.push_back(e.path());
        return out;
    }

    test::ScopedConfigHome home;
    test::TempFolder program;
};

TEST_F(SettingsStore, FirstStartTakesTheKeyboardLanguageAndTheFirstSaveCreatesTheFile) {
    auto s = Open(1049);
    EXPECT_EQ(s->Locale(), 1049);
    EXPECT_EQ(s->MailCount(), 0);
    EXPECT_FALSE(s->ShowHistory() || s->GroupSend() || s->ShowAllMails());
    EXPECT_EQ(s->KBList.Count(), 0);
    EXPECT_EQ(s->SettingsFileName, program / "settings.xml");
    EXPECT_FALSE(s->BrokenFileCopy());
    EXPECT_FALSE(program.Exists("settings.xml")) << "nothing is written before a save";

    s->SetShowHistory(false);
    EXPECT_EQ(File(),
              std::string(kDecl) +
                  "<document generator=\"VRK\" version=\"1\" mailcnt=\"0\" locale=\"1049\" "
                  "corp=\"\" alli=\"\" faction=\"\" proxy=\"\" port=\"\" login=\"\" "
                  "pwd=\"\" history=\"False\" gs=\"False\" show_all=\"False\" "
                  "esi=\"https://esi.evetech.net\" sso=\"https://login.eveonline.com\" "
                  "sso_client_id=\"\" sso_callback=\"http://localhost:51917/callback\"/>\n");
}

TEST_F(SettingsStore, SaveOnceWritesTheFileOnceAtTheEnd) {
    auto s = Open();
    s->SetShowHistory(false);
    const std::string before = File();
    s->SaveOnce([&] {
        s->SetShowHistory(true);
        s->SaveOnce([&] { s->SetGroupSend(true); }); // inside another: still held
        s->SetShowAllMails(true);
        EXPECT_EQ(File(), before) << "nothing is written while the steps run";
    });
    auto again = Open();
    EXPECT_TRUE(again->ShowHistory() && again->GroupSend() && again->ShowAllMails());

    // A step that fails still has what it set saved, and its error goes on.
    EXPECT_THROW(s->SaveOnce([&] {
        s->SetMailCount(7);
        throw std::runtime_error("step");
    }),
                 std::runtime_error);
    EXPECT_EQ(Open()->MailCount(), 7);

    // Steps that save nothing write nothing; a failed write is thrown from the end.
    fs::remove(program / "settings.xml");
    s->SaveOnce([] {});
    EXPECT_FALSE(program.Exists("settings.xml"));
    const test::FileSizeLimit full(0);
    EXPECT_THROW(s->SaveOnce([&] { s->SetGroupSend(false); }), std::runtime_error);
}

TEST_F(SettingsStore, RoundTripKeepsEveryValueAndTheKillboardOrder) {
    const std::string cyrillic = "\xCA\xEE\xF0\xEF \xB8\xA8"; // windows-1251, with yo
    {
        auto s = Open();
        s->SetLocale(1031);
        s->Corporation = cyrillic;
        s->Alliance = "A & B <\"x\"> 'y'";
        s->Faction = "Caldari State";
        s->ProxyServer = "proxy.local";
        s->ProxyPort = "3128x";
        s->ProxyUser = "user";
        s->ProxyPassword = "p\xE0ss word";
        struct Board {
            const char *title, *image, *tpl, *env;
            bool looses, enabled;
        };
        const Board boards[] = {
            {"Zeta", "C:\\icons\\z.ico", "Board kind A", "a=1\r\nb=2", true, false},
            {"alpha", "", "", "", false, true},
            {cyrillic.c_str(), "i.ico", "Board \xC1", "x=1\ny=2\rz=\t3\r\n", false, false},
            {"Zeta", "", "Board kind B", "  lead=and trail  ", true, true},
        };
        for (const auto& b : boards) {
            TKBData& kb = s->KBList.Add();
            kb = {b.title, b.image, b.tpl, b.env, b.looses, b.enabled};
        }
        s->SetGroupSend(true);
        s->SetShowAllMails(true);
        s->SetMailCount(-7);
    }
    const std::string file = File();
    EXPECT_NE(file.find(cyrillic), std::string::npos) << "text is stored in windows-1251";
    EXPECT_NE(file.find("env=\"a=1&#13;&#10;b=2\""), std::string::npos) << file;
    EXPECT_EQ(file.find("ss word"), std::string::npos) << "password in the clear";
    EXPECT_NE(file.find("<kb_setting kbtitle=\"Zeta\" kbimage=\"C:\\icons\\z.ico\" "
                        "tpl=\"Board kind A\" env=\"a=1&#13;&#10;b=2\" send_looses=\"True\" "
                        "enabled=\"False\"/>"),
              std::string::npos)
        << file;

    auto s = Open();
    EXPECT_EQ(s->Locale(), 1031);
    EXPECT_EQ(s->MailCount(), -7);
    EXPECT_EQ(s->Corporation, cyrillic);
    EXPECT_EQ(s->Alliance, "A & B <\"x\"> 'y'");
    EXPECT_EQ(s->Faction, "Caldari State");
    EXPECT_EQ(s->ProxyServer, "proxy.local");
    EXPECT_EQ(s->ProxyPort, "3128x");
    EXPECT_EQ(s->ProxyUser, "user");
    EXPECT_EQ(s->ProxyPassword, "p\xE0ss word");
    EXPECT_FALSE(s->ShowHistory());
    EXPECT_TRUE(s->GroupSend());
    EXPECT_TRUE(s->ShowAllMails());
    ASSERT_EQ(s->KBList.Count(), 4);
    const auto& k = s->KBList;
    EXPECT_EQ(k.Items(0).Title, "Zeta");
    EXPECT_EQ(k.Items(0).ImagePath, "C:\\icons\\z.ico");
    EXPECT_EQ(k.Items(0).TemplateName, "Board kind A");
    EXPECT_EQ(k.Items(0).Environment, "a=1\r\nb=2");
    EXPECT_TRUE(k.Items(0).SendLooses);
    EXPECT_FALSE(k.Items(0).Enabled);
    EXPECT_EQ(k.Items(1).Title, "alpha");
    EXPECT_TRUE(k.Items(1).Enabled);
    EXPECT_EQ(k.Items(2).Title, cyrillic);
    EXPECT_EQ(k.Items(2).TemplateName, "Board \xC1");
    EXPECT_EQ(k.Items(2).Environment, "x=1\ny=2\rz=\t3\r\n");
    EXPECT_EQ(k.Items(3).Environment, "  lead=and trail  ");
    EXPECT_TRUE(k.Items(3).SendLooses && k.Items(3).Enabled);
}

TEST_F(SettingsStore, SavingSettersWriteTheWholeStoreAtOnce) {
    const std::vector<std::pair<const char*, std::function<void(TSettingProvider&)>>> setters = {
        {"MailCount", [](TSettingProvider& s) { s.SetMailCount(5); }},
        {"ShowHistory", [](TSettingProvider& s) { s.SetShowHistory(true); }},
        {"GroupSend", [](TSettingProvider& s) { s.SetGroupSend(true); }},
        {"ShowAllMails", [](TSettingProvider& s) { s.SetShowAllMails(true); }},
    };
    for (const auto& [name, set] : setters) {
        SCOPED_TRACE(name);
        fs::remove(program / "settings.xml");
        auto s = Open();
        s->Corporation = "unsaved edit";
        s->KBList.Add().Title = "unsaved board";
        set(*s);
        auto again = Open();
        EXPECT_EQ(again->Corporation, "unsaved edit");
        ASSERT_EQ(again->KBList.Count(), 1);
        EXPECT_EQ(again->KBList.Items(0).Title, "unsaved board");
        EXPECT_EQ(again->MailCount() + again->ShowHistory() + again->GroupSend() +
                      again->ShowAllMails(),
                  name == std::string("MailCount") ? 5 : 1);
    }
}

TEST_F(SettingsStore, DestructionDoesNotSave) {
    {
        auto s = Open();
        s->Corporation = "edit";
    }
    EXPECT_FALSE(program.Exists("settings.xml"));
}

struct ReadCase {
    const char* name;
    std::string xml;
    int locale;
    int mailCount;
    bool history, gs, showAll;
    std::vector<std::pair<bool, bool>> boards; // SendLooses, Enabled
};

TEST_F(SettingsStore, ReadingRulesForNumbersAndSwitches) {
    const std::vector<ReadCase> cases = {
        {"root without attributes", "<document/>", 1033, 0, false, false, false, {}},
        {"words in any case",
         "<document history='TRUE' gs='true' show_all='false'>"
         "<kb_setting send_looses='tRuE' enabled='FALSE'/></document>",
         1033,
         0,
         true,
         true,
         false,
         {{true, false}}},
        {"decimal integers as switches",
         "<document history='1' gs='0' show_all='-3'>"
         "<kb_setting send_looses='0' enabled='0'/><kb_setting send_looses='12'/></document>",
         1033,
         0,
         true,
         false,
         true,
         {{false, false}, {true, true}}},
        {"other forms read as the default",
         "<document history='yes' gs='' show_all='1.0'>"
         "<kb_setting send_looses='yes' enabled='no'/><kb_setting enabled=''/></document>",
         1033,
         0,
         false,
         false,
         false,
         {{false, true}, {false, true}}},
        {"numbers", "<document locale='1049' mailcnt='42'/>", 1049, 42, false, false, false, {}},
        {"negative and blank-padded numbers",
         "<document locale=' 1031 ' mailcnt='-5'/>",
         1031,
         -5,
         false,
         false,
         false,
         {}},
        {"numbers not of decimal form read as the default",
         "<document locale='ru' mailcnt='12abc'/>",
         1033,
         0,
         false,
         false,
         false,
         {}},
        {"numbers beyond 32 bits read as the default",
         "<document locale='4294968329' mailcnt='99999999999'/>",
         1033,
         0,
         false,
         false,
         false,
         {}},
        {"hex is not decimal",
         "<document mailcnt='0x10' locale='$409'/>",
         1033,
         0,
         false,
         false,
         false,
         {}},
        {"root name and generator are not checked; only kb_setting elements are boards",
         "<settings generator='Other' mailcnt='3'><a/><!-- c -->text<kb_setting/><b/></settings>",
         1033,
         3,
         false,
         false,
         false,
         {{false, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = OpenWith(std::string(kDecl) + c.xml, 1049);
        EXPECT_FALSE(s->BrokenFileCopy());
        EXPECT_EQ(s->Locale(), c.locale);
        EXPECT_EQ(s->MailCount(), c.mailCount);
        EXPECT_EQ(s->ShowHistory(), c.history);
        EXPECT_EQ(s->GroupSend(), c.gs);
        EXPECT_EQ(s->ShowAllMails(), c.showAll);
        std::vector<std::pair<bool, bool>> boards;
        for (int i = 0; i < s->KBList.Count(); ++i)
            boards.emplace_back(s->KBList.Items(i).SendLooses, s->KBList.Items(i).Enabled);
        EXPECT_EQ(boards, c.boards);
    }
}

TEST_F(SettingsStore, TextsFollowTheDeclaredEncoding) {
    struct Case {
        const char* name;
        std::string xml;
        std::string corp;
    };
    const std::vector<Case> cases = {
        {"windows-1251 bytes", std::string(kDecl) + "<document corp='\xCA\xEE\xF0\xEF'/>",
         "\xCA\xEE\xF0\xEF"},
        {"UTF-8 declared",
         "<?xml version='1.0' encoding='UTF-8'?><document "
         "corp='\xD0\x9A\xD0\xBE\xD1\x80\xD0\xBF'/>",
         "\xCA\xEE\xF0\xEF"},
        {"no declaration is UTF-8", "<document corp='\xD0\x9A\xD0\xBE\xD1\x80\xD0\xBF'/>",
         "\xCA\xEE\xF0\xEF"},
        {"KOI8-R declared",
         "<?xml version='1.0' encoding='KOI8-R'?><document corp='\xEB\xCF\xD2\xD0'/>",
         "\xCA\xEE\xF0\xEF"},
        {"character references", "<document corp='&#1050;&#x43E;&amp;&lt;&#13;&#10;'/>",
         "\xCA\xEE&<\r\n"},
        {"a character windows-1251 lacks", "<document corp='a&#x4E2D;b'/>", "a?b"},
        {"a literal line break is normalised by XML", "<document corp='a\nb'/>", "a b"},
        {"the one byte windows-1251 leaves undefined",
         std::string(kDecl) + "<document corp='a\x98"
                              "b'/>",
         "a?b"},
        {"that byte inside UTF-8", "<document corp='\xD0\x98'/>", "\xC8"},
    };
    for (const auto& c : cases) {
        auto s = OpenWith(c.xml);
        EXPECT_EQ(s->Corporation, c.corp) << c.name;
    }
}

TEST_F(SettingsStore, MissingAttributesTakeTheirDefaults) {
    auto s = OpenWith(std::string(kDecl) + "<document><kb_setting/><kb_setting kbtitle='t'/>"
                                           "</document>");
    EXPECT_EQ(s->Locale(), 1033) << "a file without locale does not take the keyboard's";
    EXPECT_EQ(s->Corporation + s->Alliance + s->Faction + s->ProxyServer + s->ProxyPort +
                  s->ProxyUser + s->ProxyPassword,
              "");
    ASSERT_EQ(s->KBList.Count(), 2);
    const TKBData& kb = s->KBList.Items(0);
    EXPECT_EQ(kb.Title + kb.ImagePath + kb.TemplateName + kb.Environment, "");
    EXPECT_FALSE(kb.SendLooses);
    EXPECT_TRUE(kb.Enabled);
    EXPECT_EQ(s->KBList.Items(1).Title, "t");
}

TEST_F(SettingsStore, ValuesReadInAnyFormAreWrittenBackInTheirOwnForm) {
    auto s = OpenWith(std::string(kDecl) +
                      "<document mailcnt=' 9' locale='1049' history='true' gs='1' show_all='0' "
                      "pwd='hunter2'><kb_setting kbtitle='k' send_looses='TRUE' enabled='7'/>"
                      "</document>");
    EXPECT_EQ(s->ProxyPassword, "hunter2") << "a plain password is read as it stands";
    s->Save();
    const std::string file = File();
    for (const char* expected :
         {"mailcnt=\"9\"", "locale=\"1049\"", "history=\"True\"", "gs=\"True\"",
          "show_all=\"False\"", "send_looses=\"True\" enabled=\"True\"", "pwd=\"vrk1:"})
        EXPECT_NE(file.find(expected), std::string::npos) << expected << "\n" << file;
    EXPECT_EQ(file.find("hunter2"), std::string::npos);
    EXPECT_EQ(Open()->ProxyPassword, "hunter2");
}

TEST_F(SettingsStore, EsiAddressDefaultsWhenMissingAndStaysEmptyWhenCleared) {
    EXPECT_EQ(OpenWith(std::string(kDecl) + "<document locale='1033'/>")->Esi,
              "https://esi.evetech.net");
    for (const std::string value : {"", "http://127.0.0.1:8080"}) {
        auto s = OpenWith(std::string(kDecl) + "<document esi='" + value + "'/>");
        EXPECT_EQ(s->Esi, value);
        s->Save();
        EXPECT_NE(File().find("show_all=\"False\" esi=\"" + value + "\""), std::string::npos)
            << File();
        EXPECT_EQ(Open()->Esi, value);
    }
}

TEST_F(SettingsStore, ContactIsKeptAndWrittenOnlyWhenSet) {
    auto none = OpenWith(std::string(kDecl) + "<document locale='1033'/>");
    EXPECT_EQ(none->Contact, "");
    none->Save();
    EXPECT_EQ(File().find("contact="), std::string::npos) << File();
    auto s =
        OpenWith(std::string(kDecl) + "<document contact='\xcf\xe8\xeb\xee\xf2, p@example.org'/>");
    EXPECT_EQ(s->Contact, "\xcf\xe8\xeb\xee\xf2, p@example.org");
    s->Save();
    EXPECT_EQ(Open()->Contact, "\xcf\xe8\xeb\xee\xf2, p@example.org");
}

TEST_F(SettingsStore, SignedInCharactersAndTheSignInSettingsRoundTripAfterTheBoards) {
    // An older file has none of them: the defaults.
    {
        auto s = OpenWith(std::string(kDecl) + "<document><kb_setting kbtitle='k'/></document>");
        EXPECT_EQ(s->Sso, "https://login.eveonline.com");
        EXPECT_EQ(s->SsoClientId, "");
        EXPECT_EQ(s->SsoCallback, "http://localhost:51917/callback");
        EXPECT_TRUE(s->Characters.empty());
        s->Save();
        EXPECT_EQ(File().find("<character"), std::string::npos) << File();
    }
    {
        auto s = Open();
        s->Sso = "http://127.0.0.1:8443";
        s->SsoClientId = "3f1e0c5a";
        s->SsoCallback = "http://localhost:6000/back";
        TCharacterData& a = s->Characters.emplace_back();
        a.Id = 2112000001;
        a.Name = "Victim \xCF\xE8\xEB\xEE\xF2"; // windows-1251 letters
        a.CorpId = 98000001;
        a.CorpFeed = true;
        a.Post = "list";
        a.SignedIn = "2027-01-03T19:44:08Z";
        a.Token = "vrk1:c2VhbGVk";
        TCharacterData& b = s->Characters.emplace_back();
        b.Id = 2112000002;
        b.Name = "Alt";
        b.Feed = false;
        s->KBList.Add().Title = "second";
        s->Save();
    }
    const std::string file = File();
    EXPECT_NE(file.find("<kb_setting kbtitle=\"second\""), std::string::npos) << file;
    EXPECT_LT(file.find("kbtitle=\"second\""), file.find("<character")) << file;
    EXPECT_NE(file.find("version=\"1\""), std::string::npos);
    EXPECT_NE(file.find("<character id=\"2112000001\" name=\"Victim \xCF\xE8\xEB\xEE\xF2\" "
                        "corp_id=\"98000001\" feed=\"True\" corp_feed=\"True\" post=\"list\" "
                        "signed_in=\"2027-01-03T19:44:08Z\" token=\"vrk1:c2VhbGVk\"/>"),
              std::string::npos)
        << file;
    auto s = Open();
    EXPECT_EQ(s->Sso, "http://127.0.0.1:8443");
    EXPECT_EQ(s->SsoClientId, "3f1e0c5a");
    EXPECT_EQ(s->SsoCallback, "http://localhost:6000/back");
    ASSERT_EQ(s->Characters.size(), 2u);
    const TCharacterData& a = s->Characters[0];
    EXPECT_EQ(a.Id, 2112000001u);
    EXPECT_EQ(a.Name, "Victim \xCF\xE8\xEB\xEE\xF2");
    EXPECT_EQ(a.CorpId, 98000001u);
    EXPECT_TRUE(a.Feed && a.CorpFeed);
    EXPECT_EQ(a.Post, "list");
    EXPECT_EQ(a.SignedIn, "2027-01-03T19:44:08Z");
    EXPECT_EQ(a.Token, "vrk1:c2VhbGVk");
    EXPECT_EQ(s->Characters[1].Name, "Alt");
    EXPECT_FALSE(s->Characters[1].Feed);
    EXPECT_EQ(s->Characters[1].Post, "auto");
    EXPECT_EQ(s->FindCharacter(2112000002), &s->Characters[1]);
    EXPECT_EQ(s->FindCharacter(7), nullptr);
}

TEST_F(SettingsStore, ACharacterElementWithoutAUsableIdIsKeptAsItIs) {
    auto s = OpenWith(std::string(kDecl) +
                      "<document><character id='x1' name='a'/><character name='b'/>"
                      "<character id='5' name='c'/><character id='5' name='twice'/></document>");
    ASSERT_EQ(s->Characters.size(), 1u);
    EXPECT_EQ(s->Characters[0].Name, "c");
    s->Characters.clear();
    s->Save();
    const std::string file = File();
    for (const char* kept : {"<character id=\"x1\" name=\"a\"/>", "<character name=\"b\"/>",
                             "<character id=\"5\" name=\"twice\"/>"})
        EXPECT_NE(file.find(kept), std::string::npos) << kept << " in\n" << file;
    EXPECT_EQ(file.find("name=\"c\""), std::string::npos) << "a signed-out character is gone";
}

// A password sealed under a key that is gone or damaged, or on another machine, cannot be read
// here. The store says so, and no save writes over it until the user gives a new one.
TEST_F(SettingsStore, PasswordThatDoesNotOpenIsKeptUntilANewOneIsGiven) {
    const auto pwd = [this] {
        const std::string file = File();
        const size_t at = file.find(" pwd=\"") + 6;
        return file.substr(at, file.find('"', at) - at);
    };
    const fs::path key = SecretKeyFolder() / "secret.key";
    std::optional<test::ScopedConfigHome> elsewhere;
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"the key is gone", [&] { fs::remove(key); }},
        {"the key is damaged", [&] { fs::resize_file(key, 16); }},
        {"another user or machine", [&] { elsewhere.emplace(); }},
    };
    for (const auto& [name, lose] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(SecretKeyFolder());
        {
            auto s = Open();
            s->ProxyPassword = "secret";
            s->Save();
        }
        const std::string stored = pwd();
        lose();

        auto s = Open();
        EXPECT_TRUE(s->ProxyPasswordUnreadable());
        EXPECT_EQ(s->ProxyPassword, "");
        s->Corporation = "edited";
        s->SetShowHistory(true);
        EXPECT_EQ(pwd(), stored) << "not written over";
        EXPECT_TRUE(Open()->ProxyPasswordUnreadable());

        s->ProxyPassword = "entered again";
        s->Save();
        EXPECT_FALSE(s->ProxyPasswordUnreadable());
        auto again = Open();
        EXPECT_FALSE(again->ProxyPasswordUnreadable());
        EXPECT_EQ(again->ProxyPassword, "entered again");
        EXPECT_EQ(again->Corporation, "edited");
        elsewhere.reset();
    }
}

// settings.xml holds the boards' passwords in their variables: whatever the umask or the mode
// of the file it replaces, only the user can read it.
TEST_F(SettingsStore, FileIsReadableByTheUserAlone) {
    program.Write("settings.xml", "<document/>");
    fs::permissions(program / "settings.xml", fs::perms(0644));
    const mode_t old = ::umask(0);
    auto s = Open();
    s->Save();
    ::umask(old);
    EXPECT_EQ(fs::status(program / "settings.xml").permissions(), fs::perms(0600));
}

// A save cut short left its file beside, with every password in it: the next start removes
// it, and only it.
TEST_F(SettingsStore, StartRemovesWhatACutSaveLeft) {
    program.Write("settings.xml.tmp-Ab12Cd", "<document pwd='plain once'/>");
    program.Write("settings.xml.tmp-1", "not one of ours");
    program.Write("notes.xml.tmp-Ab12Cd", "not one of ours");
    Open();
    EXPECT_FALSE(program.Exists("settings.xml.tmp-Ab12Cd"));
    EXPECT_TRUE(program.Exists("settings.xml.tmp-1"));
    EXPECT_TRUE(program.Exists("notes.xml.tmp-Ab12Cd"));
}

TEST_F(SettingsStore, IndexOfTitleIsExact) {
    auto s = Open();
    for (const char* t : {"Alpha", "alpha", "Beta", "alpha", "", "\xC0\xE1"})
        s->KBList.Add().Title = t;
    struct Case {
        const char* title;
        int index;
    };
    const Case cases[] = {{"alpha", 1}, {"Alpha", 0},    {"ALPHA", -1},
                          {"Beta", 2},  {"Bet", -1},     {"Beta ", -1},
                          {"", 4},      {"\xC0\xE1", 5}, {"\xE0\xE1", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(s->KBList.IndexOfTitle(c.title), c.index) << c.title;

    s->KBList.Delete(0);
    EXPECT_EQ(s->KBList.IndexOfTitle("alpha"), 0) << "later items move up";
    EXPECT_EQ(s->KBList.IndexOfTitle("Alpha"), -1);
}

TEST_F(SettingsStore, UnreadableFileIsKeptAsideAndReported) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"cut short", std::string(kDecl) + "<document mailcnt=\"12\" corp=\"x\""},
        {"not XML", "mailcnt=12\r\ncorp=x\r\n"},
        {"two roots", "<document/><document/>"},
        {"bad byte for UTF-8", "<document corp='\xCA\xEE'/>"},
        {"unknown encoding", "<?xml version='1.0' encoding='x-no-such'?><document/>"},
        {"undeclared entity", "<document corp='&nbsp;'/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& old : BrokenCopies())
            fs::remove(old);
        auto s = OpenWith(c.bytes, 1049);
        EXPECT_EQ(s->Locale(), 1049) << "starts as without a file";
        EXPECT_EQ(s->MailCount(), 0);
        ASSERT_TRUE(s->BrokenFileCopy());
        const fs::path copy = *s->BrokenFileCopy();
        EXPECT_EQ(copy.parent_path(), program.Path());
        EXPECT_EQ(program.Read(copy.filename()), c.bytes);
        s->SetMailCount(1);
        EXPECT_EQ(program.Read(copy.filename()), c.bytes) << "a save leaves the copy alone";
        EXPECT_EQ(Open()->MailCount(), 1) << "and writes a sound file";
    }
}

// A later version's settings.xml: its own root attributes, elements before and after the
// boards, attributes on a board, and a name no code page of this version holds.
const std::string kLaterFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<document generator=\"VRK\" version=\"1\" mailcnt=\"5\" corp=\"Corp\" sso=\"True\" "
    "sso_client_id=\"c0ffee\" contact=\"a &amp; b\">"
    "<window left=\"10\" top=\"20\"/>"
    "<kb_setting kbtitle=\"Board\" tpl=\"T\" env=\"board=x\" sealed=\"s1\"/>"
    "<character id=\"9\" name=\"\xE5\x90\x8D Pilot\" token=\"\" post=\"auto\"><note>n</note>"
    "</character>"
    "</document>\n";

TEST_F(SettingsStore, WhatALaterVersionWroteIsKeptAndOnlyBoardsAreBoards) {
    {
        auto s = OpenWith(kLaterFile);
        ASSERT_EQ(s->KBList.Count(), 1) << "only kb_setting elements are boards";
        EXPECT_EQ(s->KBList.Items(0).Title, "Board");
        EXPECT_EQ(s->MailCount(), 5);
        EXPECT_EQ(s->NewerFileVersion(), 0);
        s->Corporation = "Other";
        s->KBList.Add().Title = "Added";
        s->Save();
        EXPECT_FALSE(s->NewerFileCopy());
    }
    // Twice: what is kept is written once, however often the file is read and saved.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::string file = File();
        for (const char* part :
             {"version=\"1\"", "corp=\"Other\"", "sso=\"True\"", "sso_client_id=\"c0ffee\"",
              "contact=\"a &amp; b\"", "<window left=\"10\" top=\"20\"/>", "sealed=\"s1\"",
              "post=\"auto\"", "<note>n</note>"}) {
            const size_t at = file.find(part);
            EXPECT_NE(at, std::string::npos) << part << " in\n" << file;
            if (at != std::string::npos) {
                EXPECT_EQ(file.find(part, at + 1), std::string::npos) << part << " twice";
            }
        }
        // In the order the file had them: the window first, the characters after the boards.
        const size_t window = file.find("<window"), board = file.find("kbtitle=\"Board\"");
        const size_t added = file.find("kbtitle=\"Added\""), character = file.find("<character");
        EXPECT_TRUE(window < board && board < added && added < character) << file;
        auto s = Open();
        EXPECT_EQ(s->KBList.Count(), 2);
        EXPECT_EQ(s->KBList.Items(0).KeptAttributes,
                  (std::vector<std::pair<std::string, std::string>>{{"sealed", "s1"}}));
        s->Save();
    }
    // The name outside windows-1251 is still the same name.
    auto s = Open();
    s->Save();
    const std::string again = File();
    EXPECT_TRUE(again.find("name=\"\xE5\x90\x8D Pilot\"") != std::string::npos ||
                again.find("name=\"&#x540D; Pilot\"") != std::string::npos ||
                again.find("name=\"&#21517; Pilot\"") != std::string::npos)
        << again;
}

TEST_F(SettingsStore, ANewerVersionIsCopiedBesideBeforeItIsWrittenOver) {
    std::string newer = kLaterFile;
    newer.replace(newer.find("version=\"1\""), 11, "version=\"2\"");
    auto s = OpenWith(newer);
    EXPECT_EQ(s->NewerFileVersion(), 2);
    EXPECT_EQ(s->KBList.Count(), 1);
    EXPECT_FALSE(s->NewerFileCopy()) << "no copy before anything is written";

    // No copy can be kept: the newer file is not written over.
    {
        const test::FileSizeLimit full(0);
        EXPECT_THROW(s->SetMailCount(6), std::runtime_error);
    }
    EXPECT_EQ(File(), newer);
    EXPECT_FALSE(s->NewerFileCopy());

    s->SetMailCount(6);
    ASSERT_TRUE(s->NewerFileCopy());
    const fs::path copy = *s->NewerFileCopy();
    EXPECT_EQ(copy.parent_path(), program.Path());
    EXPECT_TRUE(copy.filename().string().starts_with("settings.xml.version-2-")) << copy;
    EXPECT_EQ(program.Read(copy.filename()), newer);
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms(0600));
    const std::string written = File();
    EXPECT_NE(written.find("version=\"1\""), std::string::npos);
    EXPECT_NE(written.find("<character"), std::string::npos);

    // One copy: what is written now is this version's own file.
    s->SetMailCount(7);
    size_t copies = 0;
    for (const auto& e : fs::directory_iterator(program.Path()))
        copies += e.path().filename().string().starts_with("settings.xml.version-");
    EXPECT_EQ(copies, 1u);
    EXPECT_EQ(Open()->NewerFileVersion(), 0);
}

TEST_F(SettingsStore, KeptCopiesNeverReplaceEachOther) {
    auto s = OpenWith("first broken");
    program.Write("settings.xml", "second broken");
    EXPECT_FALSE(s->Load());
    const auto copies = BrokenCopies();
    ASSERT_EQ(copies.size(), 2u);
    std::vector<std::string> contents = {program.Read(copies[0].filename()),
                                         program.Read(copies[1].filename())};
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"first broken", "second broken"}));
}

TEST_F(SettingsStore, EmptyFileCountsAsMissing) {
    for (const char* bytes : {"", "  \r\n\t"}) {
        auto s = OpenWith(bytes, 1049);
        EXPECT_EQ(s->Locale(), 1049);
        EXPECT_FALSE(s->BrokenFileCopy());
        EXPECT_TRUE(BrokenCopies().empty());
    }
}

TEST_F(SettingsStore, LoadOfAMissingOrBrokenFileChangesNothing) {
    auto s = Open();
    s->Corporation = "kept";
    s->KBList.Add().Title = "kept";
    EXPECT_FALSE(s->Load());
    program.Write("settings.xml", "<document corp='new'");
    EXPECT_FALSE(s->Load());
    EXPECT_EQ(s->Corporation, "kept");
    EXPECT_EQ(s->KBList.Count(), 1);
}

// A listener on a loopback port that only counts who knocked.
class Knocks {
public:
    Knocks() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len))
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(addr.sin_port);
    }
    ~Knocks() { ::close(fd_); }
    int Port() const { return port_; }
    bool Knocked() const {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0)
            ::close(c);
        return c >= 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(SettingsStore, DocumentTypesAndEntitiesAreNeverResolved) {
    const fs::path secret = program.Write("secret.txt", "LEAKED");
    const fs::path dtd =
        program.Write("evil.dtd", "<!ENTITY e 'LEAKED'><!ATTLIST document corp CDATA 'LEAKED'>");
    Knocks server;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/x.dtd";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"external file entity",
         "<!DOCTYPE document [<!ENTITY e SYSTEM 'file://" + secret.string() +
             "'>]><document><kb_setting kbtitle='x'>&e;</kb_setting></document>"},
        {"internal entity in an attribute",
         "<!DOCTYPE document [<!ENTITY e 'LEAKED'>]><document corp='&e;'/>"},
        {"external DTD with defaults",
         "<!DOCTYPE document SYSTEM '" + dtd.string() + "'><document corp='&e;'/>"},
        {"external DTD without references",
         "<!DOCTYPE document SYSTEM '" + dtd.string() + "'><document/>"},
        {"DTD from the network", "<!DOCTYPE document SYSTEM '" + url + "'><document/>"},
        {"parameter entity from the network",
         "<!DOCTYPE document [<!ENTITY % p SYSTEM '" + url + "'>%p;]><document/>"},
        {"entity expansion bomb",
         "<!DOCTYPE document [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;'>"
         "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;'>]>"
         "<document corp='&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'/>"},
    };
    for (const auto& [name, xml] : cases) {
        SCOPED_TRACE(name);
        for (const auto& old : BrokenCopies())
            fs::remove(old);
        auto s = OpenWith(std::string(kDecl) + xml);
        EXPECT_EQ(s->Corporation, "");
        EXPECT_EQ(s->KBList.Count(), 0);
        EXPECT_TRUE(s->BrokenFileCopy()) << "a document type is not ours: kept aside";
        EXPECT_FALSE(server.Knocked()) << "the reader went to the network";
    }
}

TEST_F(SettingsStore, FailedSaveLeavesThePreviousFileWhole) {
    const std::vector<std::pair<const char*, std::function<void(TSettingProvider&)>>> cases = {
        {"disk full",
         [](TSettingProvider& s) {
             s.KBList.Add().Environment = std::string(64 * 1024, 'x');
             test::FileSizeLimit limit(4096);
             s.Save();
         }},
        {"folder gone",
         [](TSettingProvider& s) {
             s.SettingsFileName = s.Folders().UserFolder() / "missing" / "settings.xml";
             s.Save();
         }},
    };
    for (const auto& [name, fail] : cases) {
        SCOPED_TRACE(name);
        auto s = Open();
        s->Corporation = "before";
        s->Save();
        const std::string before = File();
        s->Corporation = "after";
        try {
            fail(*s);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("settings"), std::string::npos) << e.what();
        }
        EXPECT_EQ(File(), before);
        EXPECT_EQ(Open()->Corporation, "before");
    }
}

TEST_F(SettingsStore, PasswordIsNeverWrittenPlainWhenItCannotBeProtected) {
    auto s = Open();
    s->Save();
    const std::string before = File();
    const fs::path blocker = program.Write("blocker", "x");
    test::ScopedEnv unusable("XDG_CONFIG_HOME", (blocker / "sub").c_str());
    s->ProxyPassword = "secret";
    EXPECT_THROW(s->Save(), std::runtime_error);
    EXPECT_EQ(File(), before);
}

// A board's password sits in its variables; it is sealed in the file as the proxy password is.
// Which names are passwords: password and key, and those the board's template marks.
TEST_F(SettingsStore, BoardPasswordsAreSealedAtRestAndPlainOnesOfOlderFilesStillRead) {
    program.Write("Templates/pin.tpl", "[main]\r\ndescription=Pin board\r\nsecrets=pin, token\r\n");
    const std::string plainA = "board=http://kb\r\npassword=Ember%2677";
    const std::string plainB = "pin=1234\r\nKEY=k9\r\nuser=me\r\ntoken=";
    auto s = OpenWith(std::string(kDecl) +
                      "<document><kb_setting kbtitle='a' env='board=http://kb&#13;&#10;"
                      "password=Ember%2677'/><kb_setting kbtitle='b' tpl='Pin board' "
                      "env='pin=1234&#13;&#10;KEY=k9&#13;&#10;user=me&#13;&#10;token='/>"
                      "</document>");
    ASSERT_EQ(s->KBList.Count(), 2);
    EXPECT_EQ(s->KBList.Items(0).Environment, plainA) << "an older file's plain values read";
    EXPECT_EQ(s->KBList.Items(1).Environment, plainB);

    s->Save();
    const std::string file = File();
    // Named with their lines: a sealed text is random and may hold any short run of letters.
    for (const char* secret : {"password=Ember", "pin=1234", "KEY=k9"})
        EXPECT_EQ(file.find(secret), std::string::npos) << secret << "\n" << file;
    for (const char* kept : {"board=http://kb&#13;&#10;password=vrk1:", "pin=vrk1:",
                             "&#13;&#10;KEY=vrk1:", "&#13;&#10;user=me&#13;&#10;token=\""})
        EXPECT_NE(file.find(kept), std::string::npos) << kept << "\n" << file;
    auto again = Open();
    EXPECT_EQ(again->KBList.Items(0).Environment, plainA);
    EXPECT_EQ(again->KBList.Items(1).Environment, plainB);

    // Sealed under a key that is gone: the value stays as it was stored, and so does the file.
    fs::remove_all(SecretKeyFolder());
    auto lost = Open();
    EXPECT_EQ(lost->KBList.Items(0).Environment.find("password=Ember"), std::string::npos);
    EXPECT_NE(lost->KBList.Items(0).Environment.find("password=vrk1:"), std::string::npos);
    const std::string sealed = File();
    const size_t at = sealed.find("password=vrk1:");
    const std::string stored = sealed.substr(at, sealed.find('"', at) - at);
    lost->Save();
    EXPECT_NE(File().find(stored), std::string::npos) << "not sealed twice, not lost";
}

TEST_F(SettingsStore, ControlCharactersCannotMakeTheFileUnreadable) {
    {
        auto s = Open();
        s->Corporation = std::string("a\x01z\0end", 7);
        s->KBList.Add().Environment = "x=\x1B[1m\r\ny=2";
        s->Save();
    }
    auto s = Open();
    EXPECT_FALSE(s->BrokenFileCopy());
    EXPECT_EQ(s->Corporation, "a?z?end");
    ASSERT_EQ(s->KBList.Count(), 1);
    EXPECT_EQ(s->KBList.Items(0).Environment, "x=?[1m\r\ny=2");
}

class RecordingLanguage : public TLanguageSource {
public:
    explicit RecordingLanguage(std::vector<int>* calls) : calls_(calls) {}
    int Locale() const override { return locale_; }
    void SetLocale(int locale) override {
        locale_ = locale;
        calls_->push_back(locale);
    }
    std::string HelpFileName() const override { return "Help/" + std::to_string(locale_); }
    std::string GetString(int index) const override { return "msg" + std::to_string(index); }

private:
    std::vector<int>* calls_;
    int locale_ = 0;
};

TEST_F(SettingsStore, LanguageCallsGoToTheLanguageProvider) {
    std::vector<int> calls;
    program.Write("settings.xml", "<document locale='1049'/>");
    TSettingProvider s(program.Path(), std::make_unique<RecordingLanguage>(&calls), 1031);
    EXPECT_EQ(calls, std::vector<int>{1049}) << "the stored locale, not the keyboard's";
    EXPECT_EQ(s.HelpFileName(), "Help/1049");
    EXPECT_EQ(s.GetLocalisedString(lsUntrusted), "msg29");
    s.SetLocale(1033);
    EXPECT_EQ(s.Locale(), 1033);

    calls.clear();
    fs::remove(program / "settings.xml");
    TSettingProvider fresh(program.Path(), std::make_unique<RecordingLanguage>(&calls), 1031);
    EXPECT_EQ(calls, std::vector<int>{1031});
}

} // namespace
} // namespace vrk
