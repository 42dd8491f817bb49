// GUI tests run the real windows under the offscreen platform; every dialog answers from
// the test's script, so nothing modal can hang a run.

#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkFusionStyle.h"
#include "signin/vrkTokenStores.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

// Every test starts with an empty script and must use up what it scripted, each answer for
// the kind of dialog it was meant for.
class TStrictDialogScript : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { vrk::TDialogs::SetScripted(true); }
    void OnTestEnd(const ::testing::TestInfo&) override {
        for (const QString& fault : vrk::TDialogs::ScriptFaults())
            ADD_FAILURE() << fault.toStdString();
        EXPECT_EQ(vrk::TDialogs::PendingAnswers(), 0) << "scripted answers nobody asked for";
    }
};

} // namespace

int main(int argc, char** argv) {
    // The pictures for a person to look at are taken on the X server the run names.
    if (qEnvironmentVariableIsEmpty("VRK_SHOTS"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vrk::TFusionStyle::InstallOverFusion(); // the windows as the program draws them
    vrk::TDialogs::SetScripted(true);
    // The player's own secret store stays out of every test: tokens are sealed in the test's
    // settings.xml.
    vrk::TProgramTokenStore::SetDesktopStoreAllowed(false);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TStrictDialogScript);
    return RUN_ALL_TESTS();
}
