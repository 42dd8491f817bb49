#pragma once

// For start-up measurements: prints "shown" on the standard output and quits the program as
// soon as its first window is on screen and painted. Header-only, so that the benchmarks'
// minimal Qt program stops at the same moment without linking the program's units. The
// program installs it under VRK_QUIT_WHEN_SHOWN, a test hook of a build with -DVRK_TEST_HOOKS=ON.

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>
#include <cstdio>

namespace vrk {

class TShownProbe : public QObject {
public:
    using QObject::QObject;

    // Watches every window of the application, whichever is shown first.
    static void Install(QCoreApplication& app) { app.installEventFilter(new TShownProbe(&app)); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Expose)
            return false;
        const auto* window = qobject_cast<QWindow*>(watched);
        if (!window || !window->isExposed())
            return false;
        QCoreApplication::instance()->removeEventFilter(this);
        // Queued: the window paints while this expose event is handled, before the call runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                std::puts("shown");
                std::fflush(stdout);
                QCoreApplication::quit();
            },
            Qt::QueuedConnection);
        return false;
    }
};

} // namespace vrk
