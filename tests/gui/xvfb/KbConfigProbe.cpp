// The configuration dialog alone on a real X server, in the program's own style, for the
// template list test: it prints where the template list's box is, in the screen's pixels,
// and then waits as the dialog does for the player.
//   kbconfig_probe FOLDER   FOLDER: a program folder with Templates/ (settings.xml optional)

#include "common/LanguageSource.h"
#include "kbconfig/vrkKBConfig.h"
#include "platform/qt/vrkFusionStyle.h"
#include "settings/vrkSettings.h"

#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kbconfig_probe FOLDER\n");
        return 2;
    }
    vrk::TFusionStyle::InstallOverFusion();
    vrk::TSettingProvider settings(vrk::TProgramFolders(std::filesystem::path(argv[1])),
                                   std::make_unique<vrk::TPlainLanguageSource>());
    if (settings.KBList.Count() == 0)
        settings.KBList.Add().Title = "Probe board";
    vrk::TvrkKbConfigDialog dialog([](std::function<void()> call) {
        QMetaObject::invokeMethod(qApp, std::move(call), Qt::QueuedConnection);
    });
    dialog.SetSettings(&settings);
    dialog.move(40, 40);
    dialog.show();
    auto* box = dialog.findChild<QComboBox*>(QStringLiteral("cbTemplate"));
    // Once the window is on the screen and painted.
    QTimer::singleShot(500, &dialog, [&] {
        const qreal ratio = dialog.windowHandle()->devicePixelRatio();
        const QPoint at = box->mapToGlobal(QPoint(0, 0));
        std::printf("combo %d %d %d %d\n", qRound(at.x() * ratio), qRound(at.y() * ratio),
                    qRound(box->width() * ratio), qRound(box->height() * ratio));
        std::fflush(stdout);
    });
    return dialog.exec();
}
