/*
 * Turns command-line arguments into jobs, carries jobs and answers as JSON, and turns results into
 * output lines and an exit status. ReadJobInput fills one input with either a text mail or links,
 * and JobFromJson accepts an input only on that same condition. Each pair of To and From functions
 * has to agree on keys and encodings: kill, board and reason texts are converted between
 * windows-1251 and UTF-8 at this border, while links, titles and the error pass as they are.
 * OutcomeWord gives ResultLine its word, and StatusOf weighs the same result fields to make the
 * exit status.
 */
#include "app/commands/vrkCommandJob.h"

#include "common/Codepage.h"
#include "common/MailText.h"
#include "common/Text.h"
#include "parser/vrkMailParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace vrk {
namespace {

// A text mail as a batch posts it: its lines each ending in CR LF, without a quote's indent.
std::string AsMail(std::string_view text) {
    // The line ends are made uniform before the parse, so the unquoted text comes from the same
    // form that is returned when the parser finds no quote.
    std::string mail = JoinLines(SplitLines(text));
    if (std::string unquoted = MailParser.Parse(mail).UnquotedText; !unquoted.empty())
        mail = std::move(unquoted);
    return mail;
}

bool IsMail(std::string_view text) {
    return MailParser.Parse(text).Kind != mkInvalid;
}

// Keeps a plain output line at one record of four columns: a reason of two lines would otherwise
// break into two records, and a tab in a kill's name would shift the columns after it.
std::string Plain(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
    return text;
}

QString Q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Malformed JSON and JSON whose top level is an array both give nullopt, so the From functions
// need only look at the keys.
std::optional<QJsonObject> ObjectOf(const std::string& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// A missing key or a value that is not a string gives an empty string, so callers test for
// emptiness where a field is required.
std::string Text(const QJsonValue& value) {
    return value.toString().toStdString();
}

} // namespace

// Links travel as their addresses and are parsed again by JobFromJson, so Url must give something
// ParseKillLink accepts.
std::string JobToJson(const TPostJob& job) {
    QJsonArray boards, inputs;
    for (const std::string& title : job.Boards)
        boards.append(Q(title));
    for (const TJobInput& input : job.Inputs) {
        QJsonArray links;
        for (const TKillLink& link : input.Links)
            links.append(Q(link.Url()));
        inputs.append(QJsonObject{{"source", Q(input.Source)},
                                  {"mail", Q(MailToUtf8(input.MailText))},
                                  {"links", links}});
    }
    return QJsonDocument(QJsonObject{{"boards", boards}, {"inputs", inputs}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

// All or nothing: one input that cannot be used rejects the whole job, so no part of it is posted
// without the rest.
std::optional<TPostJob> JobFromJson(const std::string& json) {
    const std::optional<QJsonObject> object = ObjectOf(json);
    if (!object || !(*object)["boards"].isArray() || !(*object)["inputs"].isArray())
        return std::nullopt;
    TPostJob job;
    for (const QJsonValue& title : (*object)["boards"].toArray())
        job.Boards.push_back(Text(title));
    for (const QJsonValue& value : (*object)["inputs"].toArray()) {
        const QJsonObject in = value.toObject();
        TJobInput input{Text(in["source"]), {}, {}};
        if (const std::string mail = Text(in["mail"]); !mail.empty())
            input.MailText = MailFromUtf8(mail);
        for (const QJsonValue& address : in["links"].toArray()) {
            const std::optional<TKillLink> link = ParseKillLink(Text(address));
            if (!link)
                return std::nullopt;
            input.Links.push_back(*link);
        }
        // Exactly one of the two must be filled. With neither, both sides are true; with both,
        // both sides are false; either way the comparison holds and the job is rejected.
        if (input.MailText.empty() == input.Links.empty())
            return std::nullopt;
        job.Inputs.push_back(std::move(input));
    }
    return job;
}

std::string FetchJobToJson(const TFetchJob& job) {
    QJsonArray characters;
    for (const std::string& name : job.Characters)
        characters.append(Q(name));
    return QJsonDocument(QJsonObject{{"fetch", QJsonObject{{"characters", characters}}}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

// A post job has no "fetch" object and gives nullopt here, just as a fetch job lacks the "boards"
// and "inputs" that JobFromJson requires. The two kinds therefore cannot be taken for each other.
std::optional<TFetchJob> FetchJobFromJson(const std::string& json) {
    const std::optional<QJsonObject> object = ObjectOf(json);
    if (!object || !(*object)["fetch"].isObject())
        return std::nullopt;
    const QJsonValue characters = (*object)["fetch"].toObject()["characters"];
    if (!characters.isArray())
        return std::nullopt;
    TFetchJob job;
    for (const QJsonValue& name : characters.toArray())
        job.Characters.push_back(Text(name));
    return job;
}

// The outcome crosses as the enumerator's number, so the program at each end must number
// TSendOutcome alike. Error is not converted, being UTF-8 already.
std::string AnswerToJson(const TJobAnswer& answer) {
    QJsonArray results;
    for (const TKillResult& r : answer.Results)
        results.append(QJsonObject{{"kill", Q(Cp1251ToUtf8(r.Kill))},
                                   {"link", Q(r.Link)},
                                   {"board", Q(Cp1251ToUtf8(r.Board))},
                                   {"outcome", static_cast<int>(r.Outcome)},
                                   {"had_it", r.HadIt},
                                   {"skipped", r.Skipped},
                                   {"reason", Q(Cp1251ToUtf8(r.Reason))},
                                   {"character_outcome", Q(r.CharacterOutcome)}});
    return QJsonDocument(QJsonObject{{"status", answer.Status},
                                     {"results", results},
                                     {"error", Q(answer.Error)}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

std::optional<TJobAnswer> AnswerFromJson(const std::string& json) {
    const std::optional<QJsonObject> object = ObjectOf(json);
    if (!object || !(*object)["status"].isDouble() || !(*object)["results"].isArray())
        return std::nullopt;
    TJobAnswer answer{(*object)["status"].toInt(), {}, Text((*object)["error"])};
    for (const QJsonValue& value : (*object)["results"].toArray()) {
        const QJsonObject r = value.toObject();
        const int outcome = r["outcome"].toInt();
        // The cast below needs a number within the enum. NotSent is the upper bound, so an
        // enumerator placed after it would make AnswerFromJson reject the whole answer.
        if (outcome < 0 || outcome > static_cast<int>(TSendOutcome::NotSent))
            return std::nullopt;
        answer.Results.push_back(
            {Utf8ToCp1251(Text(r["kill"])), Text(r["link"]), Utf8ToCp1251(Text(r["board"])),
             static_cast<TSendOutcome>(outcome), r["had_it"].toBool(), r["skipped"].toBool(),
             Utf8ToCp1251(Text(r["reason"])), Text(r["character_outcome"])});
    }
    return answer;
}

std::optional<std::string> ReadJobInput(const std::string& argument, std::string_view standardInput,
                                        TJobInput& input) {
    // Starts the input afresh, so nothing the caller left in it survives; Source is set even when
    // the argument then turns out to be unusable.
    input = {argument, {}, {}};
    if (argument == "-") {
        // A terminal's text is UTF-8; the mail is held as a paste is.
        const std::string text = MailFromUtf8(JoinLines(SplitLines(standardInput)));
        const TPaste paste = RecognisePaste(text, MailParser);
        // A mail wins over links: when the text parses as a mail, links found in it are not used.
        if (paste.Mail.Kind != mkInvalid)
            input.MailText = AsMail(text);
        else
            input.Links = paste.Links;
        if (input.MailText.empty() && input.Links.empty())
            return "the standard input holds no kill mail and no kill link";
        return std::nullopt;
    }
    // The link form is tried before the disk is touched, so an argument that parses as a link is
    // not looked up as a file name.
    if (const std::optional<TKillLink> link = ParseKillLink(argument)) {
        input.Links = {*link};
        return std::nullopt;
    }
    std::error_code ec;
    // With the error code given, a path that cannot be examined counts as no file instead of
    // throwing.
    if (!std::filesystem::is_regular_file(argument, ec))
        return "\"" + argument + "\" is neither a kill link nor a file";
    std::string error;
    const std::optional<std::string> text = ReadKillmailFile(argument, &error);
    if (!text)
        return "\"" + argument + "\" cannot be read: " + Cp1251ToUtf8(error);
    // A file of kill links, one a line, as group send reads one.
    input.Links = ParseKillLinks(*text);
    // For a file the order is the reverse of standard input: if links are found, the text is not
    // tried as a mail.
    if (!input.Links.empty())
        return std::nullopt;
    const std::string mail = AsMail(*text);
    if (!IsMail(mail))
        return "\"" + argument + "\" holds no kill mail and no kill links";
    input.MailText = mail;
    return std::nullopt;
}

// The flags are asked before Outcome, because a kill skipped before any board still has Outcome
// None and would otherwise read as "failed".
std::string OutcomeWord(const TKillResult& result) {
    if (!result.CharacterOutcome.empty())
        return result.CharacterOutcome;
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

// Only the plain form needs Plain; JSON escapes tabs and line breaks itself. A character's plain
// line keeps all four columns: its name, the board, the character outcome and the reason.
std::string ResultLine(const TKillResult& result, bool json) {
    const std::string kill = Cp1251ToUtf8(result.Kill), board = Cp1251ToUtf8(result.Board),
                      reason = Cp1251ToUtf8(result.Reason);
    if (!json)
        return Plain(kill) + "\t" + Plain(board) + "\t" + OutcomeWord(result) + "\t" +
               Plain(reason) + "\n";
    QJsonObject line;
    // In JSON a character's line has "character" in place of "kill" and carries no board or link,
    // so a reader can tell the two kinds apart by their keys.
    if (!result.CharacterOutcome.empty()) {
        line["character"] = QString::fromStdString(kill);
        line["outcome"] = QString::fromStdString(result.CharacterOutcome);
        line["reason"] = QString::fromStdString(reason);
        return QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString() + "\n";
    }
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
        // A skipped kill is no problem, but it does not show that a board was reached either.
        reached = reached || (ok && !r.Skipped);
        problem = problem || !ok;
        // An answer that says no: the board is there, the network is not down.
        refused = refused || (!ok && !r.Board.empty() && r.Outcome != TSendOutcome::Failed);
    }
    // One Posted and one Failed give csSomeFailed. Failed alone gives csNothing, while
    // RefusedPassword from a named board gives csSomeFailed, since that board answered. Skipped
    // alone gives csDone, but skipped together with Failed gives csNothing.
    if (results.empty() || (!reached && problem && !refused))
        return csNothing;
    return problem ? csSomeFailed : csDone;
}

} // namespace vrk
