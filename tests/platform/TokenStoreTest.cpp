// The sealed store of refresh tokens, with the settings' side played by real files: sealed as
// the proxy password is, readable only under the same key, gone when removed.

#include "platform/TokenStore.h"
#include "platform/SecretBox.h"
#include "support/ConfigHome.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>

namespace vrk {
namespace {

constexpr std::uint64_t kPilot = 2112000001, kAlt = 2112000002;

// Stands in for the settings with one file per character, named by the id. The files and the key
// folder belong to the fixture, not to a store, so they outlast each store made in a test.
class SealedTokenStoreTest : public ::testing::Test {
protected:
    // Each call builds a new store over the same files, which is how the tests play a restart:
    // nothing can be carried over in the store's memory. The callbacks hold this, so a store must
    // not outlive the fixture.
    std::unique_ptr<TSealedTokenStore> Store() {
        return std::make_unique<TSealedTokenStore>(TSealedTokenStore::TBackend{
            [this](std::uint64_t id, const std::string& sealed) {
                folder_.Write(std::to_string(id), sealed);
            },
            [this](std::uint64_t id) {
                // A missing file reads as empty text, so a character that was never saved looks
                // the same as one that was removed.
                return folder_.Exists(std::to_string(id)) ? folder_.Read(std::to_string(id))
                                                          : std::string();
            }});
    }

    test::TempFolder folder_;
    // Optional so that a test can swap the configuration folder midway. It is filled from the
    // start, so the first Save already has its own folder.
    std::optional<test::ScopedConfigHome> config_{std::in_place};
};

TEST_F(SealedTokenStoreTest, TokensAreSealedPerCharacterAndOpenAgainAfterARestart) {
    const std::string pilot = "lCSMnlMYYeGgQzj-H-7W48yE", alt = "yR3bq0x-Zk4sJ2nWQe8aLp1c";
    Store()->Save(kPilot, pilot);
    Store()->Save(kAlt, alt);
    for (const auto id : {kPilot, kAlt}) {
        // Each file is searched for both tokens, so neither may stand there in the clear.
        const std::string sealed = folder_.Read(std::to_string(id));
        EXPECT_TRUE(IsProtectedSecret(sealed)) << sealed;
        EXPECT_EQ(sealed.find(pilot), std::string::npos);
        EXPECT_EQ(sealed.find(alt), std::string::npos);
    }
    const auto store = Store();
    std::string error;
    EXPECT_EQ(store->Load(kPilot, error), pilot);
    EXPECT_EQ(store->Load(kAlt, error), alt);
    EXPECT_EQ(error, "");
    EXPECT_NE(store->Where().find("settings.xml"), std::string::npos);
    EXPECT_NE(store->Where().find(SecretKeyFolder().string()), std::string::npos);

    // Rotation replaces the one token; removal leaves nothing to open.
    store->Save(kPilot, "rotated-token-0123456789");
    EXPECT_EQ(store->Load(kPilot, error), "rotated-token-0123456789");
    store->Remove(kPilot);
    // Having no token is an ordinary state: Load gives nothing and leaves the error empty.
    EXPECT_FALSE(store->Load(kPilot, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(folder_.Read(std::to_string(kPilot)), "");
    EXPECT_EQ(store->Load(kAlt, error), alt);
    // An empty token is refused before anything is written, so the one stored earlier still opens.
    EXPECT_THROW(store->Save(kAlt, ""), std::runtime_error);
    EXPECT_EQ(store->Load(kAlt, error), alt);
}

TEST_F(SealedTokenStoreTest, ATokenSealedUnderAnotherKeyAsksForANewSignIn) {
    Store()->Save(kPilot, "lCSMnlMYYeGgQzj-H-7W48yE");
    // Another user's configuration folder, or a lost key.
    config_.reset();
    // A new configuration folder means another key, while the sealed text in folder_ stays as it
    // was.
    config_.emplace();
    std::string error;
    EXPECT_FALSE(Store()->Load(kPilot, error));
    EXPECT_NE(error.find("cannot be opened here"), std::string::npos) << error;
    EXPECT_NE(error.find("sign in again"), std::string::npos) << error;
    EXPECT_EQ(error.find("vrk1:"), std::string::npos);
}

} // namespace
} // namespace vrk
