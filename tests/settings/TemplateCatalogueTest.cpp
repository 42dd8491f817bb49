/*
 * Checks how a TSettingProvider collects templates from the Templates folder under its program
 * path. Each test fills a temporary folder, constructs the provider, then compares the listed
 * names and descriptions or looks a description up by index. The files have to be in place before
 * the constructor runs, because a later Save and Load leave the list as it was. The config home is
 * declared first, so it is set before the provider is built and outlasts it.
 */
#include "settings/vrkSettings.h"

#include "support/ConfigHome.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vrk {
namespace {

namespace fs = std::filesystem;

// Joins name and description as in "A.tpl: Board A" and keeps index order, so one comparison
// covers membership, order and text.
std::vector<std::string> Catalogue(const TSettingProvider& s) {
    std::vector<std::string> out;
    for (int i = 0; i < s.Templates.Count(); ++i)
        out.push_back(s.Templates.Items(i).FileName().filename().string() + ": " +
                      s.Templates.Items(i).GetValue(tvDescription));
    return out;
}

TEST(TemplateCatalogue, ListsDescribedTemplatesByFileName) {
    test::ScopedConfigHome home;
    test::TempFolder program;
    // b.tpl is written before A.tpl, so listing in creation order would fail the comparison.
    program.Write("Templates/b.tpl", "[main]\ndescription=Board B\n");
    program.Write("Templates/A.tpl", "[MAIN]\nDescription = Board A\n");
    program.Write("Templates/c.TPL", "[main]\ndescription=Board C\n");
    program.Write("Templates/h.tpl", "[main]\ndescription=Board A\nhost=second\n");
    program.Write("Templates/d.txt", "[main]\ndescription=Not a template\n");
    program.Write("Templates/e.tpl", "[main]\nhost=no description\n");
    program.Write("Templates/f.tpl", "[main]\ndescription=\n");
    program.Write("Templates/g.tpl", "[other]\ndescription=wrong section\n");
    // The first [main] is the one that counts and it has no description, so i.tpl stays out.
    program.Write("Templates/i.tpl", "[main]\nhost=x\n[main]\ndescription=second main\n");
    fs::create_directories(program / "Templates/j.tpl");

    const TSettingProvider s(program.Path(), nullptr);
    EXPECT_EQ(Catalogue(s), (std::vector<std::string>{"A.tpl: Board A", "b.tpl: Board B",
                                                      "c.TPL: Board C", "h.tpl: Board A"}));

    struct Case {
        const char* description;
        int index;
    };
    // Lookup compares the whole text exactly: another case or a trailing blank gives -1.
    const Case cases[] = {
        {"Board A", 0}, // the first of two alike
        {"Board C", 2}, {"board a", -1}, {"Board A ", -1}, {"", -1}, {"Not a template", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.Templates.IndexOfDescription(c.description), c.index) << c.description;
}

TEST(TemplateCatalogue, UnreadableFileIsLeftOutAndTheOthersStay) {
    // /proc/self/mem is a regular file whose first page nobody can read, not even root,
    // for whom permission bits would not stop the read.
    if (!fs::exists("/proc/self/mem"))
        GTEST_SKIP() << "no /proc";
    test::ScopedConfigHome home;
    test::TempFolder program;
    program.Write("Templates/a.tpl", "[main]\ndescription=Board A\n");
    // The link's name sorts between the two good files, so the check also shows that reading goes
    // on after the failure.
    fs::create_symlink("/proc/self/mem", program / "Templates/b.tpl");
    program.Write("Templates/c.tpl", "[main]\ndescription=Board C\n");

    const TSettingProvider s(program.Path(), nullptr);
    EXPECT_EQ(Catalogue(s), (std::vector<std::string>{"a.tpl: Board A", "c.tpl: Board C"}));
}

TEST(TemplateCatalogue, NoTemplateFolderGivesAnEmptyCatalogue) {
    test::ScopedConfigHome home;
    test::TempFolder program;
    const TSettingProvider s(program.Path(), nullptr);
    EXPECT_EQ(s.Templates.Count(), 0);
    EXPECT_EQ(s.Templates.IndexOfDescription(""), -1);
}

TEST(TemplateCatalogue, ReloadingSettingsLeavesTheCatalogueAlone) {
    test::ScopedConfigHome home;
    test::TempFolder program;
    program.Write("Templates/a.tpl", "[main]\ndescription=Board A\n");
    TSettingProvider s(program.Path(), nullptr);
    // Written after construction, so a rescan in Save or Load would show up as a second entry.
    program.Write("Templates/b.tpl", "[main]\ndescription=Board B\n");
    s.Save();
    EXPECT_TRUE(s.Load());
    EXPECT_EQ(Catalogue(s), (std::vector<std::string>{"a.tpl: Board A"}));
}

} // namespace
} // namespace vrk
