/*
 * Runs the post and fetch commands without a window. RunCommand sets up a Qt core application and
 * passes the words to Post or Fetch, which parse them and then try to take the program folder
 * through TakeFolder. If they get it, the work is done in this process under the folder's lock; if
 * a running program holds it, the job goes to that program as JSON through HandOver, and its
 * answer supplies the lines and the exit status. Result lines go to the standard output and
 * messages to the standard error, so output can be piped on.
 */
#include "app/commands/vrkCommands.h"

#include "app/commands/vrkCommandBatch.h"
#include "app/commands/vrkCommandFetch.h"
#include "app/commands/vrkCommandJob.h"
#include "common/Codepage.h"
#include "common/FolderLock.h"
#include "common/ProgramFolder.h"
#include "common/Text.h"
#include "history/vrkHistory.h"
#include "lang/vrkLangSettings.h"
#include "platform/qt/vrkInstanceChannel.h"
#include "settings/vrkSettings.h"
#include "vrkVersion.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vrk {
namespace {

// Told in each command's --help, and in the manual page.
constexpr const char* kExitStatuses =
    "Exit status:\n"
    "  0  every kill posted, or already on every board it should reach\n"
    "  1  some board refused a kill or failed\n"
    "  2  the command line is wrong (also a --board or --character that names none)\n"
    "  3  nothing could be done: no boards, no signed-in character, ESI or the network down\n"
    "  4  a Vorkal window runs on the same folder and did not take the job\n";

void Error(const std::string& text) {
    std::fprintf(stderr, "vorkal: %s\n", text.c_str());
}

// Gives back csUsage so that a caller can tell the error and end the command in one return
// statement.
int UsageError(const std::string& command, const std::string& text) {
    Error(text);
    std::fprintf(stderr, "Try \"vorkal %s --help\".\n", command.c_str());
    return csUsage;
}

// Reads to the end of the input, or to a read error, in which case the text got so far is
// returned. The bytes are kept as they come; ReadJobInput sees to line ends and encoding.
std::string ReadStandardInput() {
    std::string text;
    char chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0)
        text.append(chunk, got);
    return text;
}

std::string FolderText(const TProgramFolders& folders) {
    return folders.UserFolder().string();
}

// The folder's settings, under its lock; nullopt with the exit status told.
struct TFolder {
    // Only stores the folders; lock and settings stay null until TakeFolder returns nullopt, so
    // settings must not be used before that.
    explicit TFolder(TProgramFolders f) : folders(std::move(f)) {}
    TProgramFolders folders;
    // Members are destroyed in reverse order, so with the lock declared before the settings, the
    // settings are gone before the folder is released to another program.
    std::unique_ptr<TFolderLock> lock;
    std::unique_ptr<TSettingProvider> settings;
};

// Takes the folder for a command: its lock, then its settings. The status to end with when
// the command cannot run on it; with `busy`, a folder that a running program holds is told
// there, and nothing else is done.
std::optional<int> TakeFolder(TFolder& folder, bool* busy = nullptr) {
    // The overload with an error code does not throw; a settings file that cannot be examined is
    // treated as absent.
    std::error_code ec;
    // A folder the window never made has nothing to post to; nothing is made here either.
    if (!std::filesystem::exists(folder.folders.SettingsFile(), ec)) {
        Error("no killboards are set up in " + FolderText(folder.folders) +
              ": start Vorkal and add them under File > Settings.");
        return csNothing;
    }
    folder.lock = std::make_unique<TFolderLock>(folder.folders.UserFolder());
    switch (folder.lock->State()) {
    case TFolderLock::lsHeld:
    // Does not stop the command: it goes on to the settings just as with a held lock.
    case TFolderLock::lsUnavailable:
        break;
    case TFolderLock::lsBusy:
        if (busy) {
            *busy = true;
            return csNotTaken;
        }
        Error("a Vorkal window runs on " + FolderText(folder.folders) +
              " and did not take the job; post from the window, or close it and try again.");
        return csNotTaken;
    case TFolderLock::lsBlocked:
        Error("the lock of " + FolderText(folder.folders) +
              " cannot be taken: " + Cp1251ToUtf8(folder.lock->Error()));
        return csNothing;
    }
    // Made only after the lock's state is known, so a command that is turned away or hands its job
    // over does not load the settings.
    folder.settings = std::make_unique<TSettingProvider>(
        folder.folders, std::make_unique<TLanguageProvider>(folder.folders));
    return std::nullopt;
}

// Flushed on each call. Both commands call this once per result when they do the work themselves,
// so a reader at the other end of a pipe gets each line as it comes instead of when a buffer
// fills.
void Print(const std::vector<TKillResult>& results, bool json) {
    for (const TKillResult& result : results)
        std::fputs(ResultLine(result, json).c_str(), stdout);
    std::fflush(stdout);
}

// A window runs on the folder: it is asked to post the job itself, in its log, and tells what
// became of it.
// instead: what the player may do instead ("post from the window").
int HandOver(const TProgramFolders& folders, const std::string& job, bool json,
             const std::string& instead) {
    const std::string where = FolderText(folders);
    const TInstanceChannel::THandOverResult handed =
        TInstanceChannel(folders.UserFolder()).HandOver(job);
    switch (handed.How) {
    case TInstanceChannel::THandOver::Done:
        // The window's status is returned as it stands rather than worked out again from the
        // results. An answer that does not parse ends as csNotTaken, although the window replied.
        if (const std::optional<TJobAnswer> answer = AnswerFromJson(handed.Text)) {
            Print(answer->Results, json);
            if (!answer->Error.empty())
                Error(answer->Error);
            return answer->Status;
        }
        Error("the Vorkal window on " + where + " gave an answer that cannot be read.");
        return csNotTaken;
    case TInstanceChannel::THandOver::Refused: {
        // A refusal arrives as a code word, which has to match what the window sends; a word not
        // listed here falls to the general "it takes no jobs".
        const std::string why = handed.Text == "busy"       ? "it is sending"
                                : handed.Text == "dialog"   ? "a dialog of it is open"
                                : handed.Text == "starting" ? "it is starting or closing"
                                : handed.Text == "fetching" ? "it is fetching kills itself"
                                : handed.Text == "list"
                                    ? "its group-send list holds mails still to send"
                                    : "it takes no jobs";
        Error("a Vorkal window runs on " + where + " and cannot take the job now: " + why +
              ". Try again later, or " + instead + ".");
        return csNotTaken;
    }
    // Some of the job may already be posted at this point, so the message points to the history
    // instead of advising another try.
    case TInstanceChannel::THandOver::Lost:
        Error("the Vorkal window on " + where +
              " ended before the job was done; what it posted is in its history.");
        return csNotTaken;
    // Leaves the switch for the message at the end, the one that also suggests closing the window.
    case TInstanceChannel::THandOver::NoAnswer:
        break;
    }
    Error("a Vorkal window runs on " + where + " and did not take the job; " + instead +
          ", or close it and try again.");
    return csNotTaken;
}

// The caller makes the json option and keeps it, because it asks the parser for it again once the
// arguments are parsed.
void AddCommonOptions(QCommandLineParser& parser, const QCommandLineOption& json) {
    // Not addHelpOption: its --help-all would list no option a command takes.
    parser.addOption(QCommandLineOption({"h", "help"}, "Displays this help and quits."));
    parser.addOption(json);
}

// Works from cheap to costly: the words are checked first, then every input is read, and only then
// is the folder taken. A wrong command line therefore ends before the lock, and a slow standard
// input does not keep the folder busy.
int Post(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QString("Posts kill links and text kill mails to the killboards, as the window's "
                "group send does, and prints one line per kill and board: the kill, the board's "
                "title, the outcome and the reason, separated by tabs.\n"
                "An input is a kill link, a file of kill links (one a line) or of one text "
                "kill mail, or - for the standard input (kill links, or one text kill mail).\n"
                "Without --board every board the window lists gets what it takes. With a Vorkal "
                "window open on the same folder, the window posts the job and tells the "
                "outcome.\n\n") +
        kExitStatuses);
    const QCommandLineOption board("board", "Posts to the board of this title only (repeatable).",
                                   "TITLE");
    const QCommandLineOption json("json", "Prints one JSON object per kill and board instead.");
    parser.addOption(board);
    AddCommonOptions(parser, json);
    // Positional arguments are declared for the help text only; the parser does not enforce them,
    // hence the checks of the words below.
    parser.addPositionalArgument("post", "The command.", "post");
    parser.addPositionalArgument("inputs", "Kill links, files, or - for the standard input.",
                                 "LINK|FILE|-...");
    // parse() leaves errors to the caller. process() would end the program itself, with a failure
    // status that is not csUsage.
    if (!parser.parse(arguments))
        return UsageError("post", parser.errorText().toStdString());
    // Asked before the inputs are checked, so "vorkal post --help" works with nothing to post.
    if (parser.isSet("help")) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return csDone;
    }
    QStringList words = parser.positionalArguments();
    // RunCommand comes here only when the word after the program's name is "post", so the list is
    // not empty and that word is its first.
    words.removeFirst(); // the command's word
    if (words.isEmpty())
        return UsageError("post", "nothing to post: name kill links, files, or - for the "
                                  "standard input.");
    if (words.count("-") > 1)
        return UsageError("post", "the standard input can be read only once.");

    TFolder folder(TProgramFolders::OfThisProgram());
    // Read only when "-" is among the inputs; otherwise the command would sit waiting at a
    // terminal for text nobody means to type.
    const std::string standardInput = words.contains("-") ? ReadStandardInput() : std::string();
    TPostJob job;
    // Collected over the whole loop, so one run names every bad input. A single bad one is enough
    // to post nothing, not even the good ones.
    bool wrong = false;
    for (const QString& word : words) {
        TJobInput input;
        if (const auto error = ReadJobInput(word.toStdString(), standardInput, input)) {
            Error(*error);
            wrong = true;
        }
        job.Inputs.push_back(std::move(input));
    }
    if (wrong)
        return UsageError("post", "nothing was posted.");
    for (const QString& title : parser.values(board))
        job.Boards.push_back(title.toStdString());

    bool busy = false;
    // The titles from --board are handed over as typed; this process checks them only further
    // down, when it posts by itself.
    if (const std::optional<int> status = TakeFolder(folder, &busy))
        return busy ? HandOver(folder.folders, JobToJson(job), parser.isSet(json),
                               "post from the window")
                    : *status;
    THistoryProvider history(folder.folders, 0);
    history.RaiseCounter(folder.settings->MailCount());
    TCommandBatch batch(folder.folders, *folder.settings, history);
    // TakeFolder only made sure that the settings file exists; it may still hold no board to post
    // to.
    if (batch.Titles().empty()) {
        Error("no killboards are set up in " + FolderText(folder.folders) +
              ": start Vorkal and add them under File > Settings.");
        return csNothing;
    }
    if (!job.Boards.empty()) {
        // Choose returns the titles that match no board. One is enough to stop: with "--board A
        // --board X" and no board X, nothing goes to A either and the status is csUsage.
        const std::vector<std::string> unknown = batch.Choose(job.Boards);
        for (const std::string& title : unknown)
            Error("no killboard is titled \"" + title + "\".");
        if (!unknown.empty())
            return UsageError("post", "nothing was posted.");
    }
    const bool asJson = parser.isSet(json);
    std::vector<TKillResult> results;
    // Each result is printed at once and also kept, because StatusOf needs all of them together at
    // the end.
    batch.Run(job.Inputs, [&](const TKillResult& result) {
        results.push_back(result);
        Print({result}, asJson);
    });
    return StatusOf(results);
}

int Fetch(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QString("Reads the new kills of the signed-in characters (File > Sign in with EVE... in "
                "the window) once and posts them as the window's fetch does, printing one line "
                "per kill and board as vorkal post does. Kills the window would list for its "
                "group send, and those from before a character's sign-in, are not posted: "
                "their lines say skipped. A character whose kills ESI will not tell again yet says "
                "not-due, "
                "with the time it will; one whose sign-in no longer works says sign-in-again. "
                "With a Vorkal window open on the same folder, the window fetches, posts the new "
                "kills as its Fetch kills now does, and tells the outcome.\n\n") +
        kExitStatuses);
    const QCommandLineOption character(
        "character", "Fetches the kills of the character of this name only (repeatable).", "NAME");
    const QCommandLineOption json("json", "Prints one JSON object per kill and board instead.");
    parser.addOption(character);
    AddCommonOptions(parser, json);
    parser.addPositionalArgument("fetch", "The command.", "fetch");
    if (!parser.parse(arguments))
        return UsageError("fetch", parser.errorText().toStdString());
    if (parser.isSet("help")) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return csDone;
    }
    // The command's own word is the first positional argument, so a second one is an input, which
    // fetch does not take.
    if (const QStringList words = parser.positionalArguments(); words.size() > 1)
        return UsageError("fetch", "fetch takes no inputs: \"" + words.at(1).toStdString() + "\".");
    TFolder folder(TProgramFolders::OfThisProgram());
    std::error_code ec;
    // TakeFolder makes the same test, but its message speaks of killboards; testing here first
    // lets a player without settings read about signing in.
    if (!std::filesystem::exists(folder.folders.SettingsFile(), ec)) {
        Error("no character is signed in: start Vorkal and sign in under File > Sign in with "
              "EVE.");
        return csNothing;
    }
    const QStringList names = parser.values(character);
    bool busy = false;
    if (const std::optional<int> status = TakeFolder(folder, &busy)) {
        // TakeFolder has already told the reason, so only its status is passed on.
        if (!busy)
            return *status;
        // The window fetches with its own feed, as on KillMail > Fetch kills now.
        TFetchJob job;
        // The names go over unchecked, since the settings are not loaded in this case. With no
        // --character the list stays empty, which stands for every signed-in character.
        for (const QString& name : names)
            job.Characters.push_back(name.toStdString());
        return HandOver(folder.folders, FetchJobToJson(job), parser.isSet(json),
                        "use KillMail > Fetch kills now in the window");
    }
    const std::vector<TCharacterData>& characters = folder.settings->Characters;
    if (characters.empty()) {
        Error("no character is signed in: start Vorkal and sign in under File > Sign in with "
              "EVE.");
        return csNothing;
    }
    // Names in the settings are windows-1251, while the argument comes from Qt as UTF-8 and has to
    // be converted before the two are compared.
    auto named = [&](const TCharacterData& c, const QString& name) {
        return SameText(c.Name, Utf8ToCp1251(name.toStdString()));
    };
    bool unknown = false;
    // Goes through all the names before giving up, so each wrong one is told; any wrong one means
    // nothing is fetched, even for the names that match.
    for (const QString& name : names)
        if (std::none_of(characters.begin(), characters.end(),
                         [&](const TCharacterData& c) { return named(c, name); })) {
            Error("no signed-in character is named \"" + name.toStdString() + "\".");
            unknown = true;
        }
    if (unknown)
        return UsageError("fetch", "nothing was fetched.");
    std::vector<TCharacterData> chosen;
    // Walks the characters rather than the names, so a name given twice selects its character once
    // and the order is that of the settings. With A and B signed in, "--character B --character A"
    // gives A, then B.
    for (const TCharacterData& c : characters)
        if (names.isEmpty() || std::any_of(names.begin(), names.end(),
                                           [&](const QString& name) { return named(c, name); }))
            chosen.push_back(c);
    const bool asJson = parser.isSet(json);
    // The results are only printed here, not kept as in Post: FetchAndPost works out the exit
    // status itself.
    return FetchAndPost(folder.folders, *folder.settings, chosen,
                        [&](const TKillResult& result) { Print({result}, asJson); });
}

} // namespace

// To be asked before RunCommand, which takes any word other than "post" for fetch. A new command
// has to be added in both places.
bool IsCommand(std::string_view word) {
    return word == "post" || word == "fetch";
}

// Needs at least one argument after the program's name, since the word at index 1 is read without
// a check.
int RunCommand(int argc, char** argv) {
    // One more than argc is copied, to take along the null pointer that ends argv.
    std::vector<char*> arguments(argv, argv + argc + 1);
    // QCoreApplication keeps a reference to the count and uses the argument array as long as it
    // lives, so both are locals declared before it and outlast it.
    int count = argc;
    QCoreApplication app(count, arguments.data());
    QCoreApplication::setApplicationName("Vorkal");
    const QStringList words = QCoreApplication::arguments();
    return words.at(1) == "post" ? Post(words) : Fetch(words);
}

} // namespace vrk
