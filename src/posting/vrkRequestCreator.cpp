#include "posting/vrkRequestCreator.h"

#include "common/Format.h"
#include "common/MailText.h"
#include "common/Text.h"
#include "settings/vrkSettings.h"

#include <algorithm>

namespace vrk {
namespace {

constexpr std::string_view kKillmail = "%killmail%";
constexpr std::string_view kKillLink = "%kill_link%";

std::string Quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

// The localised text when the pack's format fits the arguments; a pack that leaves the
// message empty or gets its placeholders wrong must not hide the reason of the failure.
std::string LocalisedOr(std::string_view format, const std::vector<TFormatArg>& args,
                        std::string fallback) {
    if (!format.empty()) {
        try {
            std::string text = Format(format, args);
            if (!text.empty())
                return text;
        } catch (const EFormatError&) {
        }
    }
    return fallback;
}

std::string PositionError(std::string_view description, std::string_view field, int position,
                          std::string_view text, std::string_view format) {
    return LocalisedOr(format, {description, field, position, text},
                       "Template " + Quoted(description) + ": error in the value " + Quoted(field) +
                           " at position " + std::to_string(position) + ": " + Quoted(text));
}

struct TPassError {
    int Position = 0;
    std::string Text;
};

bool DecodeEscapes(std::string_view source, std::string& out, TPassError& error) {
    out.clear();
    out.reserve(source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        if (source[i] != '#') {
            out += source[i];
            continue;
        }
        const std::string_view digits = source.substr(i + 1, 2);
        int value = 0;
        bool ok = !digits.empty();
        for (const char c : digits) {
            const int v = HexDigitValue(c);
            ok = ok && v >= 0;
            value = value * 16 + v;
        }
        if (!ok) {
            error = {static_cast<int>(i + 1), std::string(digits)};
            return false;
        }
        out += static_cast<char>(value);
        i += digits.size();
    }
    return true;
}

// The usual rule of environment expansion: a reference to an undefined name stays as
// written, and its closing "%" may open the next reference.
bool ExpandReferences(std::string_view s, const TEnvTable& variables, std::string& out) {
    out.clear();
    size_t i = 0;
    while (i < s.size()) {
        if (out.size() > kMaxExpandedLength)
            return false;
        if (s[i] != '%') {
            out += s[i++];
            continue;
        }
        const size_t close = s.find('%', i + 1);
        if (close != std::string_view::npos && close > i + 1) {
            if (const auto value = variables.Get(s.substr(i + 1, close - i - 1))) {
                out += *value;
                i = close + 1;
                continue;
            }
        }
        out += '%';
        ++i;
    }
    return out.size() <= kMaxExpandedLength;
}

// Each "^" joins its neighbours; when they are equal, one of them goes with it. The text left
// of the read position is already final, so the caret's position is out.size() + 1.
bool JoinCarets(std::string_view s, std::string& out, TPassError& error) {
    out.clear();
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '^') {
            out += s[i];
            continue;
        }
        if (out.empty() || i + 1 == s.size()) {
            error = {static_cast<int>(out.size() + 1), "^"};
            return false;
        }
        if (out.back() == s[i + 1])
            ++i;
    }
    return true;
}

void SetVariables(TEnvTable& table, std::string_view text) {
    TEnvTable own;
    for (const auto& line : SplitLines(text)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        const std::string_view name = std::string_view(line).substr(0, eq);
        // The first definition of a name is the one every line of that name uses.
        if (own.Contains(name))
            continue;
        const std::string_view value = std::string_view(line).substr(eq + 1);
        own.Set(name, value);
        table.Set(name, value);
    }
}

// A board whose template sets [main] encoding=utf-8 takes the mail's text in UTF-8, whichever
// form the mail is held in; every other board gets windows-1251, as boards always had it.
std::string EncodedMail(std::string_view mail, const TKBTemplate& tpl) {
    const std::string encoding = tpl.ReadValue("main", "encoding");
    if (SameText(encoding, "utf-8") || SameText(encoding, "utf8"))
        return UrlEncode(MailToUtf8(mail));
    if (IsUtf8Mail(mail))
        return UrlEncode(MailToCp1251(mail));
    return UrlEncode(mail);
}

// Names the program sets for every build, which no board gives.
constexpr std::string_view kReservedNames[] = {"host",      "mail_len", "killmail",
                                               "kill_link", "kill_id",  "kill_hash"};

bool IsReserved(std::string_view name) {
    for (const std::string_view reserved : kReservedNames)
        if (SameText(name, reserved))
            return true;
    return false;
}

bool IsVariableName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// The names a value refers to, found as the expansion looks for them; a text between two "%"
// that is no name (a "%" of the text itself) is none.
void AddReferences(std::string_view value, std::vector<std::string>& names) {
    for (size_t open = value.find('%'); open != std::string_view::npos;) {
        const size_t close = value.find('%', open + 1);
        if (close == std::string_view::npos)
            break;
        const std::string_view name = value.substr(open + 1, close - open - 1);
        const bool known = std::any_of(names.begin(), names.end(),
                                       [&](const std::string& n) { return SameText(n, name); });
        if (IsVariableName(name) && !IsReserved(name) && !known)
            names.emplace_back(name);
        // The closing "%" of a name may open the next one, as in the expansion.
        open = close;
    }
}

std::vector<std::string> VariableValues(std::string_view text) {
    std::vector<std::string> values;
    for (const auto& line : SplitLines(text)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 0 && eq + 1 < line.size())
            values.push_back(line.substr(eq + 1));
    }
    return values;
}

} // namespace

TExpandResult ExpandValue(std::string_view FieldName, std::string_view Source,
                          const TEnvTable& Variables, std::string_view Description,
                          std::string_view ErrorFormat) {
    TExpandResult result;
    TPassError error;
    std::string unescaped;
    if (!DecodeEscapes(Source, unescaped, error)) {
        result.Value =
            PositionError(Description, FieldName, error.Position, error.Text, ErrorFormat);
        return result;
    }
    const std::string lines = ReplaceAll(unescaped, "|", "\r\n");
    std::string expanded;
    if (!ExpandReferences(lines, Variables, expanded)) {
        result.Value = "Template " + Quoted(Description) + ": the value " + Quoted(FieldName) +
                       " is longer than " + std::to_string(kMaxExpandedLength) +
                       " characters once its variables are put in";
        return result;
    }
    if (!JoinCarets(expanded, result.Value, error)) {
        result.Value =
            PositionError(Description, FieldName, error.Position, error.Text, ErrorFormat);
        return result;
    }
    result.Success = true;
    return result;
}

namespace {

// One build: the board, its template and the variables a request of it sees.
struct TBuild {
    explicit TBuild(TRequestResult& result) : Result(result) {}

    TRequestResult& Result;
    const TKBTemplate* Template = nullptr;
    std::string Description;
    std::string ErrorFormat;
    TEnvTable Variables;

    // Finds the board and its template; false with the reason in Result.Body.
    bool Prepare(std::string_view title, const TSettingProvider& settings) {
        const int board = settings.KBList.IndexOfTitle(title);
        if (board < 0) {
            Result.Body = "The killboard " + Quoted(title) + " is not configured";
            return false;
        }
        const TKBData& kb = settings.KBList.Items(board);
        Result.TemplateIndex = settings.Templates.IndexOfDescription(kb.TemplateName);
        if (Result.TemplateIndex < 0) {
            Result.Body = "The killboard " + Quoted(title) + " uses the template " +
                          Quoted(kb.TemplateName) + ", which is not installed";
            return false;
        }
        Template = &settings.Templates.Items(Result.TemplateIndex);
        Description = Template->GetValue(tvDescription);
        ErrorFormat = settings.GetLocalisedString(lsParserErr);
        Result.Secrets = VariableValues(kb.Environment);

        // The first definition of a name wins: template constants cannot be overridden, a
        // default gives way to the board's own variable of that name.
        Variables = TEnvTable::FromProcessEnvironment();
        SetVariables(Variables, Template->GetValue(tvConstants) + kb.Environment + "\r\n" +
                                    Template->SectionText("defaults"));
        return true;
    }

    // False with the error text in Result.Body.
    bool Expand(std::string_view field, std::string_view source, std::string& out) {
        auto expanded = ExpandValue(field, source, Variables, Description, ErrorFormat);
        if (!expanded.Success) {
            Result.Body = std::move(expanded.Value);
            return false;
        }
        out = std::move(expanded.Value);
        return true;
    }

    // The variables the host refers to that this board leaves unset or empty: the URL cannot
    // be made without them. False with the reason in Result.Body.
    bool HostVariablesSet(std::string_view host, const TSettingProvider& settings) {
        std::vector<std::string> names;
        AddReferences(host, names);
        std::string missing;
        for (const std::string& name : names) {
            const auto value = Variables.Get(name);
            if (!value || value->empty())
                missing += (missing.empty() ? "" : ", ") + name + "=";
        }
        if (missing.empty())
            return true;
        Result.Body =
            LocalisedOr(settings.GetLocalisedString(lsBuildNeeds), {missing},
                        "the template needs " + missing + ", which this board does not set");
        return false;
    }

    bool Fail(std::string fallback) {
        Result.Body = LocalisedOr(ErrorFormat, {Description}, std::move(fallback));
        return false;
    }

    // The host, the body with the encoded mail or link for its placeholder, then the header
    // with the body's length. check tells whether the body is one the board can take.
    template <typename TCheck>
    bool Run(const TSettingProvider& settings, std::string_view section,
             std::string_view placeholder, bool hidden, TCheck check) {
        const TKBTemplate& tpl = *Template;
        const std::string host = tpl.ReadValue(section, "host");
        if (!HostVariablesSet(host, settings) || !Expand("host", host, Result.Host))
            return false;
        Variables.Set("host", Result.Host);
        // A link's placeholder survives the body's expansion, whatever variable has its name.
        const std::string name(placeholder.substr(1, placeholder.size() - 2));
        const auto variable = hidden ? Variables.Get(name) : std::nullopt;
        if (variable)
            Variables.Remove(name);
        std::string body;
        if (!Expand("template", tpl.ReadValue(section, "template"), body) ||
            !check(body.find(placeholder) != std::string::npos, body))
            return false;
        if (variable)
            Variables.Set(name, *variable);
        Result.Body = ReplaceAll(body, placeholder, Encoded);
        Variables.Set("mail_len", std::to_string(Result.Body.size()));
        if (!Expand("header", tpl.ReadValue(section, "header"), Result.Header))
            return false;
        Result.Success = true;
        return true;
    }

    std::string Encoded;
};

} // namespace

TRequestResult BuildRequest(std::string_view MailText, std::string_view KillboardTitle,
                            const TSettingProvider& Settings) {
    TRequestResult result;
    TBuild build(result);
    if (!build.Prepare(KillboardTitle, Settings))
        return result;
    build.Encoded = EncodedMail(MailText, *build.Template);
    build.Run(Settings, "main", kKillmail, false, [&](bool hasPlaceholder, const std::string&) {
        return hasPlaceholder || build.Fail("Template " + Quoted(build.Description) +
                                            ": its body holds no %killmail% placeholder");
    });
    return result;
}

TRequestResult BuildLinkRequest(const TKillLinkPost& Link, std::string_view KillboardTitle,
                                const TSettingProvider& Settings) {
    TRequestResult result;
    TBuild build(result);
    if (!build.Prepare(KillboardTitle, Settings))
        return result;
    if (!build.Template->TakesKillLinks()) {
        result.Body = "Template " + Quoted(build.Description) + " takes text kill mails only";
        return result;
    }
    // Reserved: no constant or variable of the board stands in for the kill. In the body the
    // link is a placeholder, URL-encoded like a mail; in host and header it is a variable.
    build.Variables.Set("kill_id", Link.Id);
    build.Variables.Set("kill_hash", Link.Hash);
    build.Variables.Set("kill_link", Link.Link);
    build.Encoded = UrlEncode(Link.Link);
    build.Run(Settings, "link", kKillLink, true, [&](bool hasPlaceholder, const std::string& body) {
        // The post must name the kill: by its link in the body, or by id and hash.
        const auto names = [&](std::string_view text) {
            return text.find(Link.Hash) != std::string_view::npos &&
                   text.find(Link.Id) != std::string_view::npos;
        };
        return hasPlaceholder || names(result.Host) || names(body) ||
               build.Fail("Template " + Quoted(build.Description) +
                          ": its [link] section holds neither %kill_link% in its body nor "
                          "%kill_id% and %kill_hash%");
    });
    return result;
}

std::vector<std::string> BoardVariableNames(const TKBTemplate& Template) {
    std::vector<std::string> names;
    for (const std::string_view section : {"main", "link"})
        for (const std::string_view key : {"host", "header", "template"})
            AddReferences(Template.ReadValue(section, key), names);
    TEnvTable given;
    SetVariables(given, Template.GetValue(tvConstants) + "\r\n" + Template.SectionText("defaults"));
    std::erase_if(names, [&](const std::string& name) { return given.Contains(name); });
    return names;
}

bool FormEncodedVariable(const TKBTemplate& Template, std::string_view Name) {
    for (const std::string_view section : {"main", "link"}) {
        const std::string header = AsciiLowerCase(Template.ReadValue(section, "header"));
        if (header.find("x-www-form-urlencoded") == std::string::npos)
            continue;
        std::vector<std::string> names;
        AddReferences(Template.ReadValue(section, "template"), names);
        if (std::any_of(names.begin(), names.end(),
                        [&](const std::string& n) { return SameText(n, Name); }))
            return true;
    }
    return false;
}

} // namespace vrk
