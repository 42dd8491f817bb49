// The desktop's secret store through QtKeychain, where one answers on the test machine; a
// service name of the test's own keeps the player's entries apart.

#include "batch/vrkUiDispatcher.h"
#include "platform/qt/vrkKeychainTokenStore.h"
#include "settings/vrkSettings.h"
#include "signin/vrkTokenStores.h"
#include "support/ConfigHome.h"
#include "support/TempFolder.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>

#include <thread>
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

// The program's store where a secret store answers: the token goes there from a worker, as a
// sign-in's does (through the window's dispatcher), and not into settings.xml; a token an
// earlier run sealed stays readable.
TEST(KeychainTokenStore, TheProgramsStoreUsesItFromAWorkerAndStillReadsSealedTokens) {
    const std::string service = "Vorkal test " + std::to_string(::getpid());
    TProgramTokenStore::SetDesktopStoreAllowed(true);
    if (!TProgramTokenStore::DesktopStoreReachable() ||
        !vrkKeychainTokenStore::Available(service)) {
        TProgramTokenStore::SetDesktopStoreAllowed(false);
        GTEST_SKIP() << "no secret store answers on this desktop";
    }
    test::ScopedConfigHome config;
    test::TempFolder folder;
    TSettingProvider settings(folder.Path(), nullptr);
    for (std::uint64_t id : {42u, 43u, 44u})
        settings.Characters.emplace_back().Id = id;
    // Sealed by a run that had no secret store.
    {
        TProgramTokenStore sealed(settings, {}, {.DesktopStore = false, .Service = service});
        sealed.Save(43, "sealed-earlier");
    }
    TUiDispatcher dispatcher;
    const auto onMain = [dispatch = dispatcher.Dispatcher()](const std::function<void()>& call) {
        if (!dispatch(call))
            throw std::runtime_error("no window");
    };
    TProgramTokenStore store(settings, onMain, {.DesktopStore = true, .Service = service});
    std::atomic<bool> saved = false;
    // The command line's way: no dispatcher, the application's thread running its loop.
    TProgramTokenStore fromWorker(settings, {}, {.DesktopStore = true, .Service = service});
    std::thread worker([&] {
        store.Save(42, "kept-in-the-secret-store");
        fromWorker.Save(44, "kept-by-the-command-line");
        saved = true;
    });
    while (!saved)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    EXPECT_TRUE(store.DesktopStore());
    std::string error;
    EXPECT_EQ(store.Load(42, error), "kept-in-the-secret-store") << error;
    EXPECT_EQ(store.Load(43, error), "sealed-earlier") << error;
    EXPECT_EQ(store.Load(44, error), "kept-by-the-command-line") << error;
    TSettingProvider next(folder.Path(), nullptr);
    ASSERT_EQ(next.Characters.size(), 3u);
    EXPECT_EQ(next.Characters[0].Token, "");
    EXPECT_NE(next.Characters[1].Token, "");
    store.Remove(42);
    store.Remove(43);
    store.Remove(44);
    EXPECT_EQ(store.Load(42, error), std::nullopt);
    EXPECT_EQ(store.Load(43, error), std::nullopt);
    TProgramTokenStore::SetDesktopStoreAllowed(false);
}

} // namespace
} // namespace vrk
