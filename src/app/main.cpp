// Vorkal: posts EVE Online kill mails to killboards.

#include "about/vrkAboutDlg.h"
#include "app/vrkMainDlg.h"
#include "app/vrkShownProbe.h"
#include "common/ProgramFolder.h"
#include "parser/vrkMailParser.h"
#include "platform/qt/vrkDesktop.h"
#include "posting/vrkSendThread.h"

#include <QApplication>
#include <memory>
#include <sys/resource.h>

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
} // namespace

int main(int argc, char** argv) {
    RaiseDescriptorLimit();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Vorkal");
    QApplication::setWindowIcon(QIcon(":/vorkal.png"));
    vrk::SetShell(std::make_unique<vrk::TDesktopShell>());
    vrk::MailParser.SetLocale(vrk::DesktopUserLocale());
    // VRK_QUIT_WHEN_SHOWN: print "shown" and quit once the window is up (start-up benchmark).
    if (qEnvironmentVariableIsSet("VRK_QUIT_WHEN_SHOWN"))
        vrk::TShownProbe::Install(app);

    int result = 0;
    {
        vrk::TvrkMainDialog window(vrk::ExecutableFolder());
        vrk::TvrkAboutDialog about(vrk::ExecutableFolder(), &window);
        window.SetAboutDialog(&about);
        window.show();
        result = QApplication::exec();
    }
    // Workers that were still posting were told to stop with the window; give them a moment
    // to close their connections before the process ends.
    vrk::WaitForSendThreads(std::chrono::seconds(2));
    return result;
}
