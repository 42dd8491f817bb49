// The desktop's secret store through QtKeychain, where one answers on the test machine; a
// service name of the test's own keeps the player's entries apart.

#include "platform/qt/vrkKeychainTokenStore.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace vrk {
namespace {

TEST(KeychainTokenStore, KeepsReplacesAndRemovesATokenWhereASecretStoreAnswers) {
    const std::string service = "Vorkal test " + std::to_string(::getpid());
    if (!vrkKeychainTokenStore::Available(service))
        GTEST_SKIP() << "no secret store answers on this desktop";
    vrkKeychainTokenStore store(service);
    constexpr std::uint64_t kPilot = 2112000001;
    std::string error;
    EXPECT_FALSE(store.Load(kPilot, error));
    EXPECT_EQ(error, "");
    store.Save(kPilot, "lCSMnlMYYeGgQzj-H-7W48yE");
    EXPECT_EQ(store.Load(kPilot, error), "lCSMnlMYYeGgQzj-H-7W48yE") << error;
    store.Save(kPilot, "rotated-token-0123456789");
    EXPECT_EQ(vrkKeychainTokenStore(service).Load(kPilot, error), "rotated-token-0123456789");
    store.Remove(kPilot);
    EXPECT_FALSE(store.Load(kPilot, error));
    EXPECT_EQ(error, "");
    EXPECT_NO_THROW(store.Remove(kPilot));
}

} // namespace
} // namespace vrk
