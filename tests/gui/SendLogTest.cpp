// The send log follows its new lines, through resizes, until the player scrolls up to read;
// scrolled down to the end again, it follows again.

#include "GuiSupport.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace vrk;
using namespace vrk::test;

namespace {

TEST(SendLog, FollowsNewLinesUnlessThePlayerScrolledUp) {
    MainWindowFixture fx;
    TvrkMainDialog& w = fx.Start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto& log = *w.findChild<QPlainTextEdit*>("memLog");
    QScrollBar& bar = *log.verticalScrollBar();
    auto atEnd = [&] {
        QCoreApplication::processEvents();
        return bar.maximum() > 0 && bar.value() == bar.maximum();
    };
    for (int i = 0; i < 60; ++i)
        w.AddLog(
            QString("Board %1: a line long enough to wrap once the window is narrower").arg(i));
    ASSERT_TRUE(atEnd());

    // Narrower, then wider, then narrower again: every resize moves the last line.
    for (const int width : {520, 900, 480}) {
        SCOPED_TRACE(width);
        w.resize(width, w.height());
        QCoreApplication::processEvents();
        w.AddLog(QString("Board X: the killboard refused the password."));
        EXPECT_TRUE(atEnd()) << bar.value() << " of " << bar.maximum();
    }

    // The player scrolls up to read: new lines leave the view where it is.
    bar.triggerAction(QAbstractSlider::SliderPageStepSub);
    const int reading = bar.value();
    ASSERT_LT(reading, bar.maximum());
    w.AddLog(QString("Board Y: killmail posted."));
    w.resize(560, w.height());
    QCoreApplication::processEvents();
    w.AddLog(QString("Board Z: killmail posted."));
    QCoreApplication::processEvents();
    EXPECT_LE(bar.value(), reading) << "lines wrapped anew above may move it a little";
    EXPECT_LT(bar.value(), bar.maximum() - 2);

    // Back at the end, by the wheel: it follows again.
    for (int turn = 0; turn < 100 && bar.value() < bar.maximum(); ++turn) {
        QWheelEvent down(QPointF(10, 10), log.viewport()->mapToGlobal(QPointF(10, 10)), QPoint(),
                         QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(log.viewport(), &down);
    }
    ASSERT_EQ(bar.value(), bar.maximum());
    w.resize(500, w.height());
    w.AddLog(QString("Board Z: killmail posted."));
    EXPECT_TRUE(atEnd());
}

} // namespace
