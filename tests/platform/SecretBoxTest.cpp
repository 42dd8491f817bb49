/*
 * Checks that a secret sealed under the user's key file opens again, and that a damaged value, a
 * foreign key or an unusable key folder is refused. The key's place comes from the process
 * environment, so a test redirects it with ScopedConfigHome or ScopedEnv before its first call and
 * keeps that object alive until its last. ProtectSecret makes the key when there is none, while
 * UnprotectSecret only reads it. Three results must be kept apart: the opened text, a value
 * without the prefix handed back as it is, and nullopt for one that cannot be opened.
 */
#include "platform/SecretBox.h"

#include "support/ConfigHome.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace vrk {
namespace {

namespace fs = std::filesystem;
using test::ScopedConfigHome;
using test::ScopedEnv;
using test::TempFolder;

// Gives the permission bits alone, without file type or sticky bits, so the result compares
// directly with 0700. It follows symbolic links, and gives 0 after a failed stat because the
// structure starts zeroed.
mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

TEST(SecretBox, RoundTripOfAnyPassword) {
    ScopedConfigHome home;
    // Length 13 takes the twelve written bytes and the literal's closing NUL, so that value has a
    // NUL inside and at its end. The last entry shows that a password beginning like a sealed
    // value is still sealed, not passed through as already done.
    const std::vector<std::string> passwords = {
        "hunter2",
        "\xCF\xE0\xF0\xEE\xEB\xFC", // windows-1251 Cyrillic
        " spaces and = signs & <xml> \"quotes\" ",
        std::string("nul\0inside\x01\xFF", 13),
        std::string(2000, 'x'),
        "vrk1:looks protected but is not",
    };
    for (const auto& plain : passwords) {
        SCOPED_TRACE(plain.substr(0, 40));
        const std::string sealed = ProtectSecret(plain);
        EXPECT_TRUE(IsProtectedSecret(sealed));
        EXPECT_EQ(sealed.find(plain), std::string::npos);
        EXPECT_EQ(UnprotectSecret(sealed), plain);
        // A fresh nonce each time: equal passwords do not give equal values.
        EXPECT_NE(ProtectSecret(plain), sealed);
    }
}

TEST(SecretBox, EmptyPasswordStaysEmptyAndMakesNoKey) {
    ScopedConfigHome home;
    EXPECT_EQ(ProtectSecret(""), "");
    // The optional is spelled out to separate an opened empty password from nullopt, which means
    // failure.
    EXPECT_EQ(UnprotectSecret(""), std::optional<std::string>(""));
    EXPECT_FALSE(fs::exists(home.Path() / "vorkal"));
}

TEST(SecretBox, KeyIsCreatedPrivateOnFirstUse) {
    ScopedConfigHome home;
    ProtectSecret("x");
    const fs::path folder = home.Path() / "vorkal";
    EXPECT_EQ(SecretKeyFolder(), folder);
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(ModeOf(folder), 0700u);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder))
        files.push_back(e.path());
    // Stops the test on any other count, because files[0] is read next.
    ASSERT_EQ(files.size(), 1u) << "no temporary file may be left behind";
    EXPECT_EQ(ModeOf(files[0]), 0600u);
    EXPECT_EQ(fs::file_size(files[0]), 32u);
}

TEST(SecretBox, ValuesThatAreNotProtectedReadAsThemselves) {
    ScopedConfigHome home;
    // The prefix counts only in full, in lower case and from the first byte: "vrk1" lacks the
    // colon and " vrk1:abc" starts with a space. Such values come back unchanged, not as nullopt.
    for (const std::string plain : {"", "hunter2", "vrk1", "VRK1:abc", " vrk1:abc", "vrk2:abc"}) {
        EXPECT_FALSE(IsProtectedSecret(plain)) << plain;
        EXPECT_EQ(UnprotectSecret(plain), plain);
    }
}

TEST(SecretBox, DamagedOrForeignValuesDoNotOpen) {
    ScopedConfigHome home;
    const std::string sealed = ProtectSecret("hunter2");
    const size_t body = kProtectedSecretPrefix.size();
    std::string flipped = sealed;
    // Swaps one base64 letter for another, so the text still decodes and the damage has to be
    // noticed when the secret is opened. Choosing B when the letter is already A makes sure that
    // something changes.
    flipped[body + 30] = flipped[body + 30] == 'A' ? 'B' : 'A';

    struct Case {
        const char* name;
        std::string value;
    };
    // The cut takes four characters, one base64 group, so the rest is not refused merely for its
    // odd length. "AAAA" decodes to only three bytes.
    const std::vector<Case> cases = {
        {"one character changed", flipped},
        {"cut short", sealed.substr(0, sealed.size() - 4)},
        {"prefix only", std::string(kProtectedSecretPrefix)},
        {"too short for a nonce", std::string(kProtectedSecretPrefix) + "AAAA"},
        {"not base64", std::string(kProtectedSecretPrefix) + "!!!not base64!!!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnprotectSecret(c.value), std::nullopt) << c.name;

    // Another user's key (another configuration folder) does not open it either.
    ScopedConfigHome otherUser;
    EXPECT_EQ(UnprotectSecret(sealed), std::nullopt);
    EXPECT_FALSE(fs::exists(otherUser.Path() / "vorkal")) << "reading must not create a key";
}

TEST(SecretBox, ConcurrentFirstUseAgreesOnOneKey) {
    ScopedConfigHome home;
    constexpr int kWorkers = 8;
    // Sized before the threads start: each one writes its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<std::string> sealed(kWorkers);
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.emplace_back([&sealed, i] { sealed[i] = ProtectSecret("pw" + std::to_string(i)); });
    for (auto& w : workers)
        w.join();
    // If two threads had sealed under different keys, the values of the one whose key was not kept
    // would fail to open here.
    for (int i = 0; i < kWorkers; ++i)
        EXPECT_EQ(UnprotectSecret(sealed[i]), "pw" + std::to_string(i));
}

// A key file that is no key can open nothing, and refusing to protect would make every save
// fail: it is kept beside under a new name and a new key takes its place.
TEST(SecretBox, DamagedKeyIsSetAsideAndReplaced) {
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> damages = {
        {"cut short", [](const fs::path& key) { fs::resize_file(key, 16); }},
        {"a folder",
         [](const fs::path& key) {
             fs::remove(key);
             fs::create_directories(key);
         }},
        // Opening a FIFO for reading would wait for a writer for good.
        {"a FIFO",
         [](const fs::path& key) {
             fs::remove(key);
             ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
         }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        // A new folder for each damage, so the set-aside key gets the number 1 every time.
        ScopedConfigHome home;
        const std::string sealed = ProtectSecret("pw");
        // Asked for only after the redirection above, since the path follows the environment.
        const fs::path key = SecretKeyFolder() / "secret.key";
        damage(key);
        EXPECT_EQ(UnprotectSecret(sealed), std::nullopt);

        const std::string again = ProtectSecret("new pw");
        EXPECT_EQ(UnprotectSecret(again), "new pw");
        EXPECT_EQ(fs::file_size(key), 32u);
        // Looks at the directory entry itself without opening it, so it serves for the file, the
        // folder and the FIFO alike.
        EXPECT_TRUE(fs::exists(fs::symlink_status(key.string() + ".damaged-1")));
        EXPECT_EQ(UnprotectSecret(sealed), std::nullopt) << "the new key opens nothing old";
    }
}

TEST(SecretBox, UnusableKeyFolderRefusesToProtect) {
    TempFolder scratch;
    {
        // A configuration folder that cannot exist (below a plain file).
        const fs::path file = scratch.Write("file", "x");
        // The path is absolute, so it is used and not passed over in favour of HOME; creating a
        // folder below a plain file then fails. The error must reach the caller, who would
        // otherwise have no sealed value to save.
        ScopedEnv blocked("XDG_CONFIG_HOME", (file / "sub").c_str());
        EXPECT_THROW(ProtectSecret("pw"), std::runtime_error);
    }
    // A key folder that links elsewhere: making it private would change the mode of the
    // folder it names.
    const fs::path elsewhere = scratch / "shared";
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere, fs::perms(0755));
    fs::create_directories(scratch / "config");
    // The target comes first and the link second: config/vorkal leads to the shared folder.
    fs::create_directory_symlink(elsewhere, scratch / "config/vorkal");
    ScopedEnv linked("XDG_CONFIG_HOME", (scratch / "config").c_str());
    // Caught by hand, not with EXPECT_THROW, because the message has to name the symbolic link as
    // the cause.
    try {
        ProtectSecret("pw");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("symbolic link"), std::string::npos) << e.what();
    }
    // Still 0755 and empty: the refusal came before any mode change to 0700 and before a key was
    // written through the link.
    EXPECT_EQ(fs::status(elsewhere).permissions(), fs::perms(0755));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(SecretBox, KeyFolderFollowsTheBaseDirectoryRules) {
    struct Case {
        const char* xdg; // nullptr: unset
        const char* home;
        const char* expected;
    };
    // XDG_CONFIG_HOME counts only when it holds an absolute path. Unset, empty or relative, it
    // gives way to .config below HOME, so "relative/cfg" leads to /home/u/.config/vorkal.
    const Case cases[] = {
        {"/cfg", "/home/u", "/cfg/vorkal"},
        {nullptr, "/home/u", "/home/u/.config/vorkal"},
        {"", "/home/u", "/home/u/.config/vorkal"},
        {"relative/cfg", "/home/u", "/home/u/.config/vorkal"},
    };
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(SecretKeyFolder(), fs::path(c.expected)) << (c.xdg ? c.xdg : "(unset)");
    }
}

} // namespace
} // namespace vrk
