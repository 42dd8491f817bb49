// The program's token store over a real settings.xml: a sealed token is written with the
// character at once and read back by the next start, and only the characters are written, so
// what the configuration dialog changed meanwhile stays unsaved.

#include "settings/vrkSettings.h"
#include "signin/vrkTokenStores.h"
#include "support/ConfigHome.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace vrk {
namespace {

TEST(ProgramTokenStore, SealsInTheCharacterWritesOnlyTheCharactersAndRemoves) {
    test::ScopedConfigHome config;
    test::TempFolder folder;
    TSettingProvider settings(folder.Path(), nullptr);
    settings.Corporation = "Saved Corp";
    settings.Save();
    TCharacterData& pilot = settings.Characters.emplace_back();
    pilot.Id = 42;
    pilot.Name = "Pilot";
    // An edit of the dialog not applied yet.
    settings.Corporation = "Typed Corp";
    TProgramTokenStore store(settings);
    EXPECT_FALSE(store.DesktopStore());
    store.Save(42, "refresh-token-1");

    TSettingProvider next(folder.Path(), nullptr);
    ASSERT_EQ(next.Characters.size(), 1u);
    EXPECT_EQ(next.Characters[0].Name, "Pilot");
    EXPECT_EQ(next.Characters[0].Token.rfind("vrk1:", 0), 0u);
    EXPECT_EQ(next.Corporation, "Saved Corp");
    EXPECT_EQ(settings.Corporation, "Typed Corp");
    TProgramTokenStore reread(next);
    std::string error;
    EXPECT_EQ(reread.Load(42, error), "refresh-token-1") << error;
    EXPECT_EQ(reread.Load(7, error), std::nullopt);
    EXPECT_THROW(store.Save(7, "for nobody"), std::runtime_error);

    store.Remove(42);
    TSettingProvider after(folder.Path(), nullptr);
    ASSERT_EQ(after.Characters.size(), 1u);
    EXPECT_EQ(after.Characters[0].Token, "");
    EXPECT_EQ(TProgramTokenStore(after).Load(42, error), std::nullopt);
}

TEST(ProgramTokenStore, NoSessionBusNoDesktopStore) {
    TProgramTokenStore::SetDesktopStoreAllowed(true);
    {
        test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
        test::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
        EXPECT_FALSE(TProgramTokenStore::DesktopStoreReachable());
    }
    TProgramTokenStore::SetDesktopStoreAllowed(false);
    EXPECT_FALSE(TProgramTokenStore::DesktopStoreReachable());
}

} // namespace
} // namespace vrk
