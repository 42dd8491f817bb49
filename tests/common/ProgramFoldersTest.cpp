// Which folders the program uses: a portable program folder against an install, the user's
// data home, the private user folder, and files found in layers where the user's file wins.

#include "common/Files.h"
#include "common/ProgramFolder.h"
#include "support/ConfigHome.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vrk {
namespace {

namespace fs = std::filesystem;

// Gives the permission bits with the set-id and sticky bits, but without the file type. A failed
// stat fails the test yet does not stop it; the zeroed struct then makes the result 0.
mode_t Mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(ProgramFolders, LanguageBesideTheExecutableMakesAPortableFolderElseAnInstall) {
    const struct {
        const char* what;
        const char* language; // what lies at <bin>/Language: "folder", "file" or nothing
        bool portable;
    } cases[] = {
        {"program folder", "folder", true},
        {"a file named Language", "file", false},
        {"installed", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder root;
        const fs::path bin = root / "usr" / "bin";
        fs::create_directories(bin);
        // The null test has to come first, because a string_view cannot be built from a null
        // pointer.
        if (c.language && std::string_view(c.language) == "folder")
            fs::create_directories(bin / "Language");
        else if (c.language)
            root.Write("usr/bin/Language", "");

        // The share path is taken from the folder of the executable: usr/bin with ../share/vorkal
        // must give usr/share/vorkal. Paths compare by their text, so a ".." left in the result
        // would fail the check below. The data home does not exist here and need not.
        const auto folders =
            TProgramFolders::ForExecutable(bin, "../share/vorkal", root / "home" / "data");

        EXPECT_EQ(folders.Portable(), c.portable);
        if (c.portable) {
            EXPECT_EQ(folders.ShippedFolder(), bin);
            EXPECT_EQ(folders.UserFolder(), bin);
            // Shipped and user folder are the same here, so there must be one layer and not the
            // same folder twice.
            EXPECT_EQ(folders.Layers("Templates"), std::vector<fs::path>{bin / "Templates"});
        } else {
            EXPECT_EQ(folders.ShippedFolder(), root / "usr" / "share" / "vorkal");
            EXPECT_EQ(folders.UserFolder(), root / "home" / "data" / "vorkal");
            // The user's layer has to come first, as the order decides whose file of a name wins.
            EXPECT_EQ(folders.Layers("Language"),
                      (std::vector<fs::path>{root / "home/data/vorkal/Language",
                                             root / "usr/share/vorkal/Language"}));
        }
        // These four hang below the user folder in both layouts, so an install never places them
        // in its shipped folder.
        EXPECT_EQ(folders.SettingsFile(), folders.UserFolder() / "settings.xml");
        EXPECT_EQ(folders.PostDataFolder(), folders.UserFolder() / "PostData");
        EXPECT_EQ(folders.BackupFolder(), folders.UserFolder() / "Backup");
        EXPECT_EQ(folders.UnknownFolder(), folders.UserFolder() / "Unknown");
    }
}

TEST(ProgramFolders, UserDataHomeIsAnAbsoluteXdgDataHomeElseBelowHome) {
    // A relative path counts as little as an empty or unset variable: all three fall back to
    // .local/share below HOME.
    const struct {
        const char* xdg;
        const char* expected;
    } cases[] = {
        {"/srv/data", "/srv/data"},
        {"relative/data", "/home/pilot/.local/share"},
        {"", "/home/pilot/.local/share"},
        {nullptr, "/home/pilot/.local/share"},
    };
    test::ScopedEnv home("HOME", "/home/pilot");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        test::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(TProgramFolders::UserDataHome(), fs::path(c.expected));
    }
}

TEST(ProgramFolders, TheUserFolderIsMadePrivateWithTheParentsItNeeds) {
    test::TempFolder root;
    // With this mask a folder made in the plain way gets 0755, so finding 0700 below proves that
    // the mode was chosen on purpose. The mask belongs to the whole process and is therefore put
    // back before the checks.
    const mode_t oldMask = ::umask(022);
    const TProgramFolders folders(root / "usr/share/vorkal", root / "home/.local/share/vorkal");
    std::string error;
    EXPECT_TRUE(folders.CreateUserFolder(&error)) << error;
    ::umask(oldMask);
    // None of these four existed before, so the parents made on the way must be as private as the
    // last folder.
    for (const char* made :
         {"home", "home/.local", "home/.local/share", "home/.local/share/vorkal"})
        EXPECT_EQ(Mode(root / made), 0700u) << made;

    // A folder the user already has is left as it is; a second call is no failure.
    fs::permissions(root / "home/.local/share/vorkal", fs::perms(0750));
    // The mode was just set to 0750, which differs from what a new folder gets, so a call that set
    // it again would show.
    EXPECT_TRUE(folders.CreateUserFolder(&error)) << error;
    EXPECT_EQ(Mode(root / "home/.local/share/vorkal"), 0750u);
}

TEST(ProgramFolders, AFileInTheWayOfTheUserFolderIsTold) {
    test::TempFolder root;
    root.Write("data", "not a folder");
    // The file stands once in the place of the user folder itself and once in that of its parent.
    // Both times the error text must contain the file's path.
    for (const char* user : {"data", "data/vorkal"}) {
        SCOPED_TRACE(user);
        std::string error;
        EXPECT_FALSE(TProgramFolders(root / "share", root / user).CreateUserFolder(&error));
        EXPECT_NE(error.find((root / "data").string()), std::string::npos) << error;
    }
}

TEST(ProgramFolders, LayeredListingTakesTheUsersFileOfANameAndTheShippedRest) {
    test::TempFolder user;
    test::TempFolder shipped;
    user.Write("Language/english.ini", "mine");
    user.Write("Language/klingon.ini", "");
    // The link's target is looked up beside the link, where there is no gone.ini, so it leads
    // nowhere.
    fs::create_symlink("gone.ini", user / "Language/russian.ini");
    // Russian.ini and russian.ini differ only in case and both must be listed, so this needs a
    // file system that keeps such names apart.
    for (const char* name : {"english.ini", "Russian.ini", "russian.ini", "notes.txt"})
        shipped.Write(fs::path("Language") / name, "shipped");
    fs::create_directories(shipped / "Language/folder.ini");

    std::vector<fs::path> unusable;
    const auto files = ListFiles(std::vector<fs::path>{user / "Language", shipped / "Language"},
                                 ".ini", &unusable);

    // The user's english.ini replaces the shipped one, and the empty klingon.ini counts like any
    // other file. notes.txt has another extension and turns up in neither list.
    EXPECT_EQ(files, (std::vector<fs::path>{
                         user / "Language/english.ini", user / "Language/klingon.ini",
                         shipped / "Language/Russian.ini", shipped / "Language/russian.ini"}))
        << "a link that leads nowhere hides nothing";
    // A folder with a matching name and the dead link are handed back here instead of being
    // dropped silently.
    EXPECT_EQ(unusable, (std::vector<fs::path>{shipped / "Language/folder.ini",
                                               user / "Language/russian.ini"}));
}

} // namespace
} // namespace vrk
