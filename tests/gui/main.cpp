// GUI tests run the real windows under the offscreen platform; every dialog answers from
// the test's script, so nothing modal can hang a run.

#include "platform/qt/vrkDialogs.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vrk::TDialogs::SetScripted(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
