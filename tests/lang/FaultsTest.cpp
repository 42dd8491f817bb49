// Language packs that cannot be read or were cut short: the others are listed and applied,
// the unreadable ones are named for the user, and a cut pack gives what it holds.

#include "lang/vrkLangSettings.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vrk;
namespace fs = std::filesystem;

namespace {

constexpr const char* kEnglish = "[main]\r\ndescription=English\r\nlayout=1033\r\n"
                                 "[locales]\r\nerror=Error\r\nconfirm=Confirm\r\n"
                                 "report_done=Posted\r\n";

std::vector<std::string> Descriptions(const TLanguageProvider& p) {
    std::vector<std::string> out;
    for (const auto& pack : p.Packs())
        out.push_back(pack.FileName.string() + ": " + pack.Description);
    return out;
}

TEST(LanguagePackFaults, UnreadablePacksAreNamedAndTheOthersStay) {
    struct Case {
        const char* Name;
        std::function<void(const fs::path& file)> Damage;
        bool Listed; // a regular file that cannot be read is listed, as an empty pack
    };
    const std::vector<Case> cases = {
        {"a folder", [](const fs::path& f) { fs::create_directories(f / "inner"); }, false},
        {"a link loop", [](const fs::path& f) { fs::create_symlink(f.filename(), f); }, false},
        {"a link to nothing", [](const fs::path& f) { fs::create_symlink("gone.ini", f); }, false},
        // /proc/self/mem is a regular file whose first page nobody can read, not even root.
        {"a file that cannot be read",
         [](const fs::path& f) { fs::create_symlink("/proc/self/mem", f); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TempFolder folder;
        folder.Write("Language/english.ini", kEnglish);
        c.Damage(folder / "Language/russian.ini");

        TLanguageProvider p(folder.Path());
        ASSERT_EQ(p.UnreadablePacks().size(), 1u);
        EXPECT_EQ(p.UnreadablePacks()[0], folder / "Language/russian.ini");
        EXPECT_EQ(Descriptions(p),
                  c.Listed ? (std::vector<std::string>{"english.ini: English", "russian.ini: "})
                           : (std::vector<std::string>{"english.ini: English"}));
        p.SetLocale(1033);
        EXPECT_EQ(p.GetString(LocaleIndex("report_done")), "Posted");
    }
}

TEST(LanguagePackFaults, SoundPacksAreNotNamed) {
    test::TempFolder folder;
    folder.Write("Language/english.ini", kEnglish);
    folder.Write("Language/empty.ini", "");
    folder.Write("Language/notes.txt", "not a pack");
    EXPECT_TRUE(TLanguageProvider(folder.Path()).UnreadablePacks().empty());
}

// A copy broken off in the middle of a line: the keys before the cut are read, the cut value
// as far as it goes, the keys after it are missing and read empty.
TEST(LanguagePackFaults, PackCutInTheMiddleOfALineGivesWhatItHolds) {
    test::TempFolder folder;
    const std::string text = kEnglish;
    folder.Write("Language/english.ini", text.substr(0, text.find("onfirm\r\n")));
    TLanguageProvider p(folder.Path());
    EXPECT_TRUE(p.UnreadablePacks().empty()) << "a cut file cannot be told from a short one";
    p.SetLocale(1033);
    EXPECT_EQ(p.GetString(LocaleIndex("error")), "Error");
    EXPECT_EQ(p.GetString(LocaleIndex("confirm")), "C");
    EXPECT_EQ(p.GetString(LocaleIndex("report_done")), "");
}

} // namespace
