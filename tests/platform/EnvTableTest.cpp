#include "platform/EnvTable.h"

#include "support/ConfigHome.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vrk {
namespace {

TEST(EnvTable, LooksNamesUpWithoutRegardToCase) {
    TEnvTable t;
    t.Set("Board", "x");
    EXPECT_EQ(t.Get("board"), "x");
    EXPECT_EQ(t.Get("BOARD"), "x");
    EXPECT_TRUE(t.Contains("bOaRd"));
    t.Set("BOARD", "y");
    EXPECT_EQ(t.Count(), 1u);
    EXPECT_EQ(t.Get("Board"), "y");
    EXPECT_FALSE(t.Get("boar").has_value());
    // Only ASCII letters fold: these are two names in windows-1251.
    t.Set("\xC0", "upper");
    t.Set("\xE0", "lower");
    EXPECT_EQ(t.Get("\xC0"), "upper");
    EXPECT_EQ(t.Get("\xE0"), "lower");
    t.Set("empty", "");
    EXPECT_EQ(t.Get("EMPTY"), "");
}

TEST(EnvTable, LiesOverTheProcessEnvironmentWithoutChangingIt) {
    test::ScopedEnv user("VRK_ENVTABLE_USER", "alice");
    test::ScopedEnv cyrillic("VRK_ENVTABLE_NAME", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"); // UTF-8
    TEnvTable t = TEnvTable::FromProcessEnvironment();
    EXPECT_EQ(t.Get("vrk_envtable_user"), "alice");
    EXPECT_EQ(t.Get("VRK_ENVTABLE_NAME"), "\xC8\xE2\xE0\xED"); // the program's code page

    t.Set("VRK_ENVTABLE_USER", "board value");
    t.Set("VRK_ENVTABLE_NEW", "new");
    t.Remove("Path");
    EXPECT_EQ(t.Get("vrk_envtable_user"), "board value");
    EXPECT_FALSE(t.Contains("PATH"));
    EXPECT_STREQ(std::getenv("VRK_ENVTABLE_USER"), "alice");
    EXPECT_EQ(std::getenv("VRK_ENVTABLE_NEW"), nullptr);
    EXPECT_NE(std::getenv("PATH"), nullptr);

    // A later snapshot does not see what the first table did, but sees the environment now.
    test::ScopedEnv later("VRK_ENVTABLE_LATER", "1");
    const TEnvTable fresh = TEnvTable::FromProcessEnvironment();
    EXPECT_EQ(fresh.Get("VRK_ENVTABLE_USER"), "alice");
    EXPECT_FALSE(fresh.Contains("VRK_ENVTABLE_NEW"));
    EXPECT_EQ(fresh.Get("vrk_envtable_later"), "1");
    EXPECT_FALSE(t.Contains("VRK_ENVTABLE_LATER"));
}

TEST(EnvTable, FirstOfNamesThatDifferOnlyInCaseWins) {
    // Linux keeps both; the table, like the Windows environment, has room for one.
    ::unsetenv("vrk_envtable_twice");
    test::ScopedEnv upper("VRK_ENVTABLE_TWICE", "upper");
    test::ScopedEnv lower("vrk_envtable_twice", "lower");
    std::string first;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("VRK_ENVTABLE_TWICE=", 0) == 0 ||
            entry.rfind("vrk_envtable_twice=", 0) == 0) {
            first = entry.substr(entry.find('=') + 1);
            break;
        }
    }
    EXPECT_EQ(TEnvTable::FromProcessEnvironment().Get("Vrk_EnvTable_Twice"), first);
}

} // namespace
} // namespace vrk
