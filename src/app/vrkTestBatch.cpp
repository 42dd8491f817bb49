/*
 * When an environment variable names a list of mail files, this drives one group send through the
 * main window's own actions, with the file dialog answered by script, and then quits the program.
 */
#include "app/vrkTestBatch.h"

#include "app/vrkMainDlg.h"
#include "common/Files.h"
#include "common/Text.h"
#include "platform/qt/vrkDialogs.h"
#include "settings/vrkSettings.h"

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <string>

namespace vrk {

void StartTestBatchIfAsked(TvrkMainDialog& window) {
    const char* list = std::getenv("VRK_TEST_BATCH");
    if (!list || !*list)
        return;
    // Queued, so that it runs once the event loop does, and dropped if the window goes first. The
    // list's name is copied because getenv's buffer may not last.
    QTimer::singleShot(0, &window, [&window, file = std::string(list)] {
        QStringList files;
        for (const std::string& line : SplitLines(ReadWholeFile(file).value_or("")))
            if (!line.empty())
                files << QString::fromStdString(line);
        // The file dialog answers with the list; no other dialog is expected.
        TDialogs::SetScripted(true);
        TDialogs::SetNextFiles(files);
        auto trigger = [&window](const char* name) {
            if (auto* action = window.findChild<QAction*>(name))
                action->trigger();
        };
        if (!window.Settings().GroupSend())
            trigger("mnu_gsenable");
        trigger("mnuGroupSend1");
        trigger("acReadyToSend"); // returns when the batch is over
        QApplication::quit();
    });
}

} // namespace vrk
