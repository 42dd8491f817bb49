// settings.xml and template files that cannot be read: the store starts fresh without losing
// the damaged settings file, and names the template files it left out.

#include "settings/vrkSettings.h"

#include "common/Files.h"
#include "support/ConfigHome.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace vrk {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSettings = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
                                  "<document mailcnt=\"12\" locale=\"1031\" corp=\"Corp\"/>\n";

// What stands where settings.xml should be: the store keeps it aside under a new name, so the
// first save can write a sound file without losing it.
TEST(SettingsFaults, UnreadableSettingsFileIsKeptAsideAndTheStoreStartsFresh) {
    struct Case {
        const char* Name;
        std::function<void(const fs::path& file)> Damage;
        std::function<void(const fs::path& kept)> Kept;
    };
    const std::vector<Case> cases = {
        {"a folder with a file of the user's",
         [](const fs::path& f) {
             fs::create_directories(f);
             ASSERT_TRUE(WriteFileAtomically(f / "notes.txt", "mine"));
         },
         [](const fs::path& kept) {
             EXPECT_TRUE(fs::is_directory(kept));
             EXPECT_TRUE(fs::exists(kept / "notes.txt"));
         }},
        {"a link loop", [](const fs::path& f) { fs::create_symlink(f.filename(), f); },
         [](const fs::path& kept) { EXPECT_TRUE(fs::is_symlink(kept)); }},
        // Opening a FIFO for reading would wait for a writer for good.
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         [](const fs::path& kept) {
             EXPECT_EQ(fs::symlink_status(kept).type(), fs::file_type::fifo);
         }},
        // /proc/self/mem is a regular file whose first page nobody can read, not even root.
        {"a file that cannot be read",
         [](const fs::path& f) { fs::create_symlink("/proc/self/mem", f); },
         [](const fs::path& kept) { EXPECT_EQ(fs::read_symlink(kept), "/proc/self/mem"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        test::ScopedConfigHome home;
        test::TempFolder program;
        c.Damage(program / "settings.xml");

        TSettingProvider s(program.Path(), nullptr, 1049);
        EXPECT_EQ(s.Locale(), 1049) << "starts as without a file";
        ASSERT_TRUE(s.BrokenFileCopy());
        EXPECT_EQ(s.BrokenFileCopy()->parent_path(), program.Path());
        c.Kept(*s.BrokenFileCopy());

        s.Corporation = "new";
        s.Save();
        TSettingProvider again(program.Path(), nullptr);
        EXPECT_FALSE(again.BrokenFileCopy());
        EXPECT_EQ(again.Corporation, "new");
        c.Kept(*s.BrokenFileCopy());
    }
}

// A link to a file that is not there is a missing settings file, not a damaged one.
TEST(SettingsFaults, LinkToNothingCountsAsMissing) {
    test::ScopedConfigHome home;
    test::TempFolder program;
    fs::create_symlink("gone.xml", program / "settings.xml");
    TSettingProvider s(program.Path(), nullptr, 1049);
    EXPECT_FALSE(s.BrokenFileCopy());
    EXPECT_EQ(s.Locale(), 1049);
    s.Save();
    EXPECT_EQ(TSettingProvider(program.Path(), nullptr).Locale(), 1049);
}

TEST(SettingsFaults, UnreadableTemplatesAreNamedAndTheOthersStay) {
    test::ScopedConfigHome home;
    test::TempFolder program;
    program.Write("settings.xml", kSettings);
    program.Write("Templates/a.tpl", "[main]\r\ndescription=Board A\r\n");
    program.Write("Templates/b.tpl", "[main]\r\nhost=no description, not a fault\r\n");
    fs::create_directories(program / "Templates/c.tpl");
    fs::create_symlink("d.tpl", program / "Templates/d.tpl");
    fs::create_symlink("gone.tpl", program / "Templates/e.tpl");
    fs::create_symlink("/proc/self/mem", program / "Templates/f.tpl");
    // Cut in the middle of its last line: what was read is kept.
    program.Write("Templates/g.tpl", "[main]\r\ndescription=Board G\r\nhost=http://kb.example/po");

    const TSettingProvider s(program.Path(), nullptr);
    ASSERT_EQ(s.Templates.Count(), 2);
    EXPECT_EQ(s.Templates.Items(0).GetValue(tvDescription), "Board A");
    EXPECT_EQ(s.Templates.Items(1).GetValue(tvHost), "http://kb.example/po");
    const fs::path folder = program / "Templates";
    EXPECT_EQ(s.UnreadableTemplates(), (std::vector<fs::path>{folder / "c.tpl", folder / "d.tpl",
                                                              folder / "e.tpl", folder / "f.tpl"}));
    EXPECT_EQ(s.Corporation, "Corp") << "the settings load all the same";
}

} // namespace
} // namespace vrk
