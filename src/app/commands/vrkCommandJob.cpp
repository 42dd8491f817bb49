#include "app/commands/vrkCommandJob.h"

#include "common/Codepage.h"
#include "common/MailText.h"
#include "common/Text.h"
#include "parser/vrkMailParser.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace vrk {
namespace {

// A text mail as a batch posts it: its lines each ending in CR LF, without a quote's indent.
std::string AsMail(std::string_view text) {
    std::string mail = JoinLines(SplitLines(text));
    if (std::string unquoted = MailParser.Parse(mail).UnquotedText; !unquoted.empty())
        mail = std::move(unquoted);
    return mail;
}

bool IsMail(std::string_view text) {
    return MailParser.Parse(text).Kind != mkInvalid;
}

std::string Plain(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
    return text;
}

} // namespace

std::optional<std::string> ReadJobInput(const std::string& argument, std::string_view standardInput,
                                        TJobInput& input) {
    input = {argument, {}, {}};
    if (argument == "-") {
        // A terminal's text is UTF-8; the mail is held as a paste is.
        const std::string text = MailFromUtf8(JoinLines(SplitLines(standardInput)));
        const TPaste paste = RecognisePaste(text, MailParser);
        if (paste.Mail.Kind != mkInvalid)
            input.MailText = AsMail(text);
        else
            input.Links = paste.Links;
        if (input.MailText.empty() && input.Links.empty())
            return "the standard input holds no kill mail and no kill link";
        return std::nullopt;
    }
    if (const std::optional<TKillLink> link = ParseKillLink(argument)) {
        input.Links = {*link};
        return std::nullopt;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(argument, ec))
        return "\"" + argument + "\" is neither a kill link nor a file";
    std::string error;
    const std::optional<std::string> text = ReadKillmailFile(argument, &error);
    if (!text)
        return "\"" + argument + "\" cannot be read: " + Cp1251ToUtf8(error);
    // A file of kill links, one a line, as group send reads one.
    input.Links = ParseKillLinks(*text);
    if (!input.Links.empty())
        return std::nullopt;
    const std::string mail = AsMail(*text);
    if (!IsMail(mail))
        return "\"" + argument + "\" holds no kill mail and no kill links";
    input.MailText = mail;
    return std::nullopt;
}

std::string OutcomeWord(const TKillResult& result) {
    if (result.HadIt)
        return "had-it";
    if (result.Skipped)
        return "skipped";
    switch (result.Outcome) {
    case TSendOutcome::Posted:
        return "posted";
    case TSendOutcome::Duplicate:
        return "duplicate";
    case TSendOutcome::RefusedPassword:
        return "refused";
    case TSendOutcome::InvalidMail:
        return "invalid";
    case TSendOutcome::Unknown:
        return "unknown";
    case TSendOutcome::LockedOut:
        return "locked-out";
    case TSendOutcome::Stopped:
        return "stopped";
    case TSendOutcome::NotSent:
        return "not-sent";
    case TSendOutcome::None:
    case TSendOutcome::Sending:
    case TSendOutcome::Failed:
        break;
    }
    return "failed";
}

std::string ResultLine(const TKillResult& result, bool json) {
    const std::string kill = Cp1251ToUtf8(result.Kill), board = Cp1251ToUtf8(result.Board),
                      reason = Cp1251ToUtf8(result.Reason);
    if (!json)
        return Plain(kill) + "\t" + Plain(board) + "\t" + OutcomeWord(result) + "\t" +
               Plain(reason) + "\n";
    QJsonObject line;
    line["kill"] = QString::fromStdString(kill);
    if (!result.Link.empty())
        line["link"] = QString::fromStdString(result.Link);
    line["board"] = QString::fromStdString(board);
    line["outcome"] = QString::fromStdString(OutcomeWord(result));
    line["reason"] = QString::fromStdString(reason);
    return QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

TCommandStatus StatusOf(const std::vector<TKillResult>& results) {
    bool reached = false, problem = false, refused = false;
    for (const TKillResult& r : results) {
        const bool ok = r.HadIt || r.Skipped || r.Outcome == TSendOutcome::Posted ||
                        r.Outcome == TSendOutcome::Duplicate;
        reached = reached || (ok && !r.Skipped);
        problem = problem || !ok;
        // An answer that says no: the board is there, the network is not down.
        refused = refused || (!ok && !r.Board.empty() && r.Outcome != TSendOutcome::Failed);
    }
    if (results.empty() || (!reached && problem && !refused))
        return csNothing;
    return problem ? csSomeFailed : csDone;
}

} // namespace vrk
