// The reference for the program's start-up: a minimal Qt Widgets program, a main window with
// a menu bar and a text view, that quits as soon as its window is shown, as the program does
// under VRK_QUIT_WHEN_SHOWN.

#include "app/start/vrkShownProbe.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    vrk::TShownProbe::Install(app);
    QMainWindow window;
    QMenu* file = window.menuBar()->addMenu("&File");
    file->addAction("&Open...");
    file->addAction("&Quit", &app, &QCoreApplication::quit);
    window.menuBar()->addMenu("&Help")->addAction("&About");
    window.setCentralWidget(new QPlainTextEdit);
    window.resize(800, 600); // about the size of the program's window
    window.show();
    return QApplication::exec();
}
