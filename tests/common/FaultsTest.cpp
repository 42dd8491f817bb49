// The file helpers beside damaged files and on a full disk: listings name what they cannot
// use, reading says which file failed and why, and an atomic write that fails leaves the old
// file whole and nothing beside it.

#include "common/Files.h"

#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sys/stat.h>

using namespace vrk;
namespace fs = std::filesystem;

namespace {

// Comparing bare strings such as "a.tpl" also pins that ListFiles returns names without the folder
// in front of them.
std::vector<std::string> Names(const std::vector<fs::path>& paths) {
    std::vector<std::string> names;
    for (const auto& p : paths)
        names.push_back(p.string());
    return names;
}

// Usable means a regular file after links are followed, so h.tpl, a link to a.tpl, is listed,
// while a folder and links that lead nowhere go to the unusable list.
TEST(FileFaults, ListingNamesWhatIsNoRegularFile) {
    test::TempFolder dir;
    dir.Write("a.tpl", "x");
    dir.Write("B.TPL", "x");
    dir.Write("c.txt", "x");
    fs::create_directories(dir / "d.tpl");
    fs::create_directories(dir / "e.txt");
    // The link points to its own name, so resolving it fails with a loop rather than with a
    // missing target, as g.tpl does.
    fs::create_symlink("f.tpl", dir / "f.tpl");
    fs::create_symlink("gone", dir / "g.tpl");
    fs::create_symlink("a.tpl", dir / "h.tpl");

    std::vector<fs::path> unusable;
    // Both the extension and the order ignore case: B.TPL matches ".tpl" and stands between a.tpl
    // and h.tpl, where byte order would put it first.
    EXPECT_EQ(Names(ListFiles(dir.Path(), ".tpl", &unusable)),
              (std::vector<std::string>{"a.tpl", "B.TPL", "h.tpl"}));
    // The folder e.txt is absent because the extension is checked for unusable entries too; a name
    // that was not asked for is not reported.
    EXPECT_EQ(Names(unusable), (std::vector<std::string>{"d.tpl", "f.tpl", "g.tpl"}));
    EXPECT_EQ(ListFiles(dir.Path(), ".tpl").size(), 3u) << "the list is the same without it";
}

TEST(FileFaults, ReadingSaysWhichFileFailedAndWhy) {
    test::TempFolder dir;
    fs::create_directories(dir / "folder.mail");
    fs::create_symlink("loop.mail", dir / "loop.mail");
    ASSERT_EQ(::mkfifo((dir / "fifo.mail").c_str(), 0600), 0);
    // Each reason is only a part of the message; the first two system errors and the loop carry
    // the operating system's own wording, while the fifo is turned down by a check of the file
    // type.
    const std::pair<const char*, const char*> cases[] = {
        {"gone.mail", "Cannot open"},
        {"folder.mail", "Is a directory"},
        {"loop.mail", "Too many levels of symbolic links"},
        // Read, it would wait for a writer for good.
        {"fifo.mail", "not a regular file"},
    };
    for (const auto& [name, reason] : cases) {
        std::string error;
        EXPECT_FALSE(ReadWholeFile(dir / name, &error));
        // The full path must be in the message, so that a user with several folders can find the
        // file.
        EXPECT_NE(error.find((dir / name).string()), std::string::npos) << error;
        EXPECT_NE(error.find(reason), std::string::npos) << error;
    }
}

// Both cases allow fewer bytes than the 24 of the new text, so the write must fail partway. The
// old file may be replaced only once the new contents are complete.
TEST(FileFaults, FailedAtomicWriteLeavesTheOldFileWholeAndNothingBeside) {
    const std::vector<std::pair<const char*, std::function<bool(const fs::path&, std::string*)>>>
        cases = {
            {"full disk",
             [](const fs::path& file, std::string* error) {
                 // The limit is a local of the lambda: the old file is written before it exists,
                 // and it is out of scope again before the checks read the folder.
                 const test::FileSizeLimit full(4);
                 return WriteFileAtomically(file, "the new, longer contents", error);
             }},
            {"room for part of it",
             [](const fs::path& file, std::string* error) {
                 // Ten bytes is also less than the 12 of the old contents, so writing straight
                 // into the target would leave "the new, l" and fail the comparison below.
                 const test::FileSizeLimit full(10);
                 return WriteFileAtomically(file, "the new, longer contents", error);
             }},
        };
    for (const auto& [name, write] : cases) {
        SCOPED_TRACE(name);
        // A new folder for each case keeps leftovers of one case out of the entry count of the
        // next.
        test::TempFolder dir;
        const fs::path file = dir.Write("settings.xml", "old contents");
        std::string error;
        EXPECT_FALSE(write(file, &error));
        EXPECT_NE(error.find("Cannot write"), std::string::npos) << error;
        EXPECT_NE(error.find(file.string()), std::string::npos) << error;
        EXPECT_EQ(dir.Read("settings.xml"), "old contents");
        // The one entry is settings.xml itself; a second would be the staged file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1)
            << "no temporary file is left";
    }
}

// Unlike the atomic write, WriteUniqueFile reports failure by throwing. The name it made up is
// lost with the exception, so the caller could not delete a partial file, and the function has to
// do it.
TEST(FileFaults, AUniqueFileThatCannotBeWrittenWholeIsNotLeftBehind) {
    test::TempFolder dir;
    const test::FileSizeLimit full(4);
    try {
        WriteUniqueFile(dir.Path(), "vrk", ".htm", "a page longer than the room");
        // FAIL records the failure and returns from the test without throwing, so the handler
        // below does not catch it.
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot write"), std::string::npos) << e.what();
    }
    // The folder started empty, so no entry at all may remain.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 0);
}

TEST(FileFaults, AtomicWriteOverAFolderLeavesTheFolderAlone) {
    test::TempFolder dir;
    // Writing a file below settings.xml makes that name a folder, and one with contents.
    dir.Write("settings.xml/notes.txt", "mine");
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(dir / "settings.xml", "new", &error));
    // The wording sets this case apart from "Cannot write" on a full disk: here it is the target
    // that cannot be replaced, not the data that finds no room.
    EXPECT_NE(error.find("Cannot replace"), std::string::npos) << error;
    EXPECT_EQ(dir.Read("settings.xml/notes.txt"), "mine");
    // The iterator does not descend, so the one entry is the folder settings.xml; notes.txt inside
    // it is not counted.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

// A file is created with the mode its contents call for: as the umask allows, or for the user
// alone, whatever the mode of the file it replaces.
TEST(FileFaults, AtomicWriteGivesTheModeTheContentsCallFor) {
    // Shared starts from 0666 and loses the umask's bits: 0666 without 022 is 0644, without 002 it
    // is 0664. OwnerOnly gives 0600 even with a umask of 0, which would let everything through.
    const struct {
        TFileAccess Access;
        mode_t Umask;
        fs::perms Mode;
    } cases[] = {
        {TFileAccess::Shared, 022, fs::perms(0644)},
        {TFileAccess::Shared, 077, fs::perms(0600)},
        {TFileAccess::Shared, 002, fs::perms(0664)},
        {TFileAccess::OwnerOnly, 0, fs::perms(0600)},
        {TFileAccess::OwnerOnly, 022, fs::perms(0600)},
    };
    for (const auto& c : cases) {
        test::TempFolder dir;
        const fs::path file = dir.Write("file", "old");
        // The old file is open to everyone, so a write that took over its mode would show up in
        // every row.
        fs::permissions(file, fs::perms(0666));
        // The umask belongs to the whole process. It is set after the old file is made and put
        // back before ASSERT_TRUE, which leaves the test at once on failure and would otherwise
        // leave later tests with the changed value.
        const mode_t old = ::umask(c.Umask);
        const bool written = WriteFileAtomically(file, "new", nullptr, c.Access);
        ::umask(old);
        ASSERT_TRUE(written);
        // The umask is printed in decimal on failure, so 022 appears as 18.
        EXPECT_EQ(fs::status(file).permissions(), c.Mode) << c.Umask;
        EXPECT_EQ(dir.Read("file"), "new");
    }
}

// What a write cut short leaves beside its target goes, and nothing else.
TEST(FileFaults, StagedFilesOfACutWriteAreRemoved) {
    // A staged name is the target's name, ".tmp-" and exactly six characters. The near misses have
    // five or seven characters after the dash, or no target name before the dot, and must survive.
    test::TempFolder dir;
    for (const char* name : {"a.dat.tmp-Ab12Cd", "b.mail.tmp-xy34ZW", "settings.xml.tmp-000000",
                             "a.dat.tmp-short", "a.dat.tmp-toolong", "notes.txt", ".tmp-Ab12Cd"})
        dir.Write(name, "x");
    // Given a target name, only the staged files of that target go, so a.dat's is still there;
    // without one, those of all targets go.
    RemoveStagedFiles(dir.Path(), "settings.xml");
    EXPECT_FALSE(dir.Exists("settings.xml.tmp-000000"));
    EXPECT_TRUE(dir.Exists("a.dat.tmp-Ab12Cd"));
    RemoveStagedFiles(dir.Path());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.Path()))
        left.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared; the
    // leading dot sorts ahead of the letters.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".tmp-Ab12Cd", "a.dat.tmp-short", "a.dat.tmp-toolong",
                                              "notes.txt"}));
}

// A staged file that is never committed leaves nothing behind.
TEST(FileFaults, UncommittedStagedFileGoes) {
    test::TempFolder dir;
    {
        // The inner block ends the object's life without a commit, and its destructor has to
        // remove the file.
        TStagedFile staged;
        ASSERT_TRUE(staged.Write(dir / "target", "data", TFileAccess::Shared));
        // Shows that the data had been staged, so that the empty folder below proves a removal and
        // not a write that never happened.
        EXPECT_TRUE(staged.Written());
    }
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

} // namespace
