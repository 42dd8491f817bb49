#include "app/start/vrkCommandLine.h"

#include "app/commands/vrkCommands.h"

#include "vrkVersion.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <vector>

namespace vrk {

std::optional<int> AnswerCommandLine(int argc, char** argv) {
    // The usual start, from a menu, has no arguments and pays nothing here.
    if (argc < 2)
        return std::nullopt;
    // A word first is a command; the window's options all begin with a dash.
    if (argv[1][0] != '-') {
        if (IsCommand(argv[1]))
            return RunCommand(argc, argv);
        std::fprintf(stderr,
                     "vorkal: \"%s\" is no command; the commands are post and fetch (see "
                     "vorkal --help).\n",
                     argv[1]);
        return 2;
    }
    // Qt takes the options it knows out of the argument list it is given; the window's
    // application must see them all.
    std::vector<char*> arguments(argv, argv + argc + 1);
    int count = argc;
    QCoreApplication app(count, arguments.data());
    QCoreApplication::setApplicationName("Vorkal");
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2.%3.%4")
                                                .arg(VRK_VERSION_MAJOR)
                                                .arg(VRK_VERSION_MINOR)
                                                .arg(VRK_VERSION_RELEASE)
                                                .arg(VRK_VERSION_BUILD));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Posts EVE Online kill mails and kill links to killboards.\n"
        "Without options it opens its window, which takes Qt's own options too (-platform...).\n"
        "\n"
        "Commands, which need no display (each has its --help):\n"
        "  vorkal post [--board TITLE]... [--json] LINK|FILE|-...\n"
        "      posts kill links and kill mails to the killboards\n"
        "  vorkal fetch [--character NAME]... [--json]\n"
        "      posts or lists the signed-in characters' new kills");
    // As Qt's own options are written: -platform is one option, not -p -l -a ...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "Displays this help and quits.");
    const QCommandLineOption version({"v", "version"}, "Displays the version and quits.");
    parser.addOption(help);
    parser.addOption(version);
    // The options it does not know are the window's; parse() only reports them.
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    return std::nullopt;
}

} // namespace vrk
