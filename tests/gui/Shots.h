#pragma once

// Pictures of the real windows for a person to look at, taken only when VRK_SHOTS names a
// folder for them and the tests run on an X server: VRK_SHOTS_FB names the frame buffer file
// of an Xvfb started with -fbdir, which is what a monitor would show.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <string>

namespace vrk::test {

inline bool TakingShots() {
    return std::getenv("VRK_SHOTS") && std::getenv("VRK_SHOTS_FB");
}

// Lets the windows paint for a moment, then saves the screen as NAME.png.
inline void Shot(const std::string& name) {
    if (!TakingShots())
        return;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 700)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const std::string command = "convert 'xwd:" + std::string(std::getenv("VRK_SHOTS_FB")) + "' '" +
                                std::getenv("VRK_SHOTS") + "/" + name + ".png'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "no shot %s\n", name.c_str());
}

// The next modal window that opens is pictured as NAME, then handed to `close`.
inline void ShotOfNextModal(const std::string& name, std::function<void(QWidget*)> close) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, [timer, name, close] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        Shot(name);
        close(modal);
    });
    timer->start();
}

} // namespace vrk::test
