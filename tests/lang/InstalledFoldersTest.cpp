// An installed program: templates, packs and help come from the shipped folder and the user's
// folder, the user's file of a name winning; everything written goes to the user's folder.

#include "Recorders.h"

#include "common/Codepage.h"
#include "lang/vrkLangSettings.h"
#include "settings/vrkSettings.h"
#include "support/ConfigHome.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace vrk {
namespace {

namespace fs = std::filesystem;

// Paths are kept relative to root and sorted by the set, so two snapshots compare equal when the
// same names exist. Contents are not looked at: a file rewritten in place would not show up.
std::set<fs::path> Tree(const fs::path& root) {
    std::set<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        paths.insert(entry.path().lexically_relative(root));
    return paths;
}

class InstalledFolders : public ::testing::Test {
protected:
    // The order matters: the shipped folder comes first and the user's second.
    TProgramFolders Folders() const { return {shipped.Path(), user.Path()}; }

    test::ScopedConfigHome configHome;
    test::TempFolder shipped;
    test::TempFolder user;
};

TEST_F(InstalledFolders, TemplatesOfBothFoldersAreListedAndSettingsGoToTheUsersFolder) {
    shipped.Write("Templates/a.tpl", "[main]\r\ndescription=Shipped A\r\n");
    shipped.Write("Templates/b.tpl", "[main]\r\ndescription=Shipped B\r\n");
    user.Write("Templates/a.tpl", "[main]\r\ndescription=Mine A\r\n");
    user.Write("Templates/c.tpl", "[main]\r\ndescription=Mine C\r\n");
    // Taken before the provider exists, so that files created while loading count as well as those
    // created by Save.
    const auto before = Tree(shipped.Path());

    TSettingProvider settings(Folders(), nullptr);
    settings.Corporation = "Corp";
    settings.Save();

    std::vector<std::string> descriptions;
    for (int i = 0; i < settings.Templates.Count(); ++i)
        descriptions.push_back(settings.Templates.Items(i).GetValue(tvDescription));
    // a.tpl exists in both folders and appears once, in its place by name, with the user's text;
    // b.tpl and c.tpl come from one folder each.
    EXPECT_EQ(descriptions, (std::vector<std::string>{"Mine A", "Shipped B", "Mine C"}));
    EXPECT_EQ(settings.SettingsFileName, user / "settings.xml");
    EXPECT_TRUE(user.Exists("settings.xml"));
    EXPECT_EQ(Tree(shipped.Path()), before) << "nothing is written among the shipped files";
    // A second provider built on the same folders reads the value back from what Save wrote.
    EXPECT_EQ(TSettingProvider(Folders(), nullptr).Corporation, "Corp");
}

TEST_F(InstalledFolders, PacksOfBothFoldersAreListedAndHelpIsTheUsersBeforeTheShipped) {
    shipped.Write("Language/english.ini", "[main]\nlayout=1033\nhelpfile=Help\\en\n");
    shipped.Write("Language/russian.ini", "[main]\ndescription=Shipped\nlayout=1049\n");
    shipped.Write("Help/en/sources/main.htm", "");
    shipped.Write("Help/ru/sources/main.htm", "");
    user.Write("Language/russian.ini",
               "[main]\ndescription=Mine\nlayout=1049\nhelpfile=Help\\ru\n");
    user.Write("Language/german.ini", "[main]\nlayout=1031\nhelpfile=Help\\de\n");
    user.Write("Help/ru/sources/main.htm", "");

    test::RecordingHost host;
    TLanguageProvider packs(Folders(), TLanguageWindows{nullptr, nullptr, nullptr, &host});

    ASSERT_EQ(packs.Packs().size(), 3u);
    EXPECT_EQ(packs.Packs()[0].Folder, shipped / "Language") << "english.ini";
    EXPECT_EQ(packs.Packs()[1].Folder, user / "Language") << "german.ini";
    EXPECT_EQ(packs.Packs()[2].Description, "Mine");

    // Help is looked for in the user's folder before the shipped one: en exists only as shipped,
    // ru in both, so the user's wins. de exists in neither; the name then falls back to the
    // shipped folder and help is off.
    const struct {
        int locale;
        fs::path help;
        bool enabled;
    } cases[] = {
        {1033, shipped / "Help/en", true},
        {1049, user / "Help/ru", true},
        {1031, shipped / "Help/de", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // Each number differs from the one before, so every pass applies a pack and sets
        // HelpEnabled anew.
        packs.SetLocale(c.locale);
        EXPECT_EQ(PathFromText(packs.HelpFileName()), c.help);
        EXPECT_EQ(host.HelpEnabled, c.enabled);
    }
}

} // namespace
} // namespace vrk
