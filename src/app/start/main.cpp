// Vorkal: posts EVE Online kill mails to killboards.

#include "app/start/vrkCommandLine.h"
#include "app/start/vrkProgramInstance.h"
#include "app/window/vrkMainDlg.h"
#include "common/Codepage.h"
#include "common/ProgramFolder.h"
#include "history/vrkHistory.h"
#include "parser/vrkMailParser.h"
#include "platform/CoreDumps.h"
#include "platform/qt/vrkDesktop.h"
#include "platform/qt/vrkFusionStyle.h"
#include "platform/qt/vrkPng.h"
#include "posting/vrkSendThread.h"

#include <QApplication>
#include <QPixmap>
#include <cstdio> // not <iostream>, whose streams are set up before main at every start
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <system_error>

#ifdef VRK_TEST_HOOKS
#include "app/start/vrkShownProbe.h"
#include "app/start/vrkStartCheck.h"
#endif

namespace {
// Every board of a send holds a few descriptors at once; a desktop's usual soft limit of
// 1,024 would stop a send to a few hundred boards.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The sizes a task bar, a title bar and a window switcher show; every file given is read at
// once, and the large ones would cost the start several milliseconds.
void SetWindowIcon() {
    QIcon icon;
    for (const char* file :
         {":/vorkal_16.png", ":/vorkal_32.png", ":/vorkal_48.png", ":/vorkal_64.png"})
        icon.addPixmap(vrk::ReadPng(file));
    QApplication::setWindowIcon(icon);
}
} // namespace

int main(int argc, char** argv) {
    // First: `vorkal post` and `vorkal fetch` hold the boards' passwords and the sign-in's
    // tokens as much as the window does.
    vrk::KeepSecretsOutOfCoreDumps();
    // --help and --version touch no folder: they work beside a running window, and need no
    // display.
    if (const std::optional<int> answered = vrk::AnswerCommandLine(argc, argv))
        return *answered;
    RaiseDescriptorLimit();
    const vrk::TProgramFolders folders = vrk::TProgramFolders::OfThisProgram();
    std::string error;
    // A failure here shows as the settings that cannot be saved, in the window.
    if (!folders.Portable() && !folders.CreateUserFolder(&error))
        std::fprintf(stderr, "%s\n", vrk::Cp1251ToUtf8(error).c_str());
    // The folder that takes the writes is this program's alone while it runs. Once it is, the
    // history is read while Qt starts and the window is built.
    vrk::TProgramInstance instance(folders);
    vrk::TvrkMainDialog::THistoryLoad history;
    const bool folderFree = instance.Lock();
    if (folderFree) {
        try {
            history = vrk::THistoryProvider::LoadInBackground(folders);
        } catch (const std::system_error&) {
            // No thread to spare: the window reads it itself.
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("Vorkal");
    vrk::TFusionStyle::InstallOverFusion();
    // Docks on Wayland match the window to its desktop entry, and so to its icon, by this.
    QGuiApplication::setDesktopFileName("org.example.vorkal");
    vrk::SetShell(std::make_unique<vrk::TDesktopShell>());
    vrk::MailParser.SetLocale(vrk::DesktopUserLocale());
#ifdef VRK_TEST_HOOKS
    // Print "shown" and quit once the window is up (the start-up benchmark).
    if (qEnvironmentVariableIsSet("VRK_QUIT_WHEN_SHOWN"))
        vrk::TShownProbe::Install(app);
    const bool checking = vrk::StartCheckRequested();
    if (checking)
        vrk::BeginStartCheck();
#else
    const bool checking = false;
#endif
    // A second start's question has the icon too.
    if (!folderFree)
        SetWindowIcon();
    if (!instance.Claim())
        return checking || instance.Blocked() ? 1 : 0;

    int result = 0;
    {
        vrk::TvrkMainDialog window(folders, std::move(history));
        instance.Serve(window);
        window.show();
        // Read once the window is up: the desktop shows it when it comes.
        window.WhenStarted(SetWindowIcon);
#ifdef VRK_TEST_HOOKS
        if (checking)
            vrk::ReportStartWhenStarted(window, folders);
#endif
        result = QApplication::exec();
    }
    // Workers that were still posting were told to stop with the window; give them a moment
    // to close their connections before the process ends.
    vrk::WaitForSendThreads(std::chrono::seconds(2));
    return result;
}
