#include "posting/vrkRequestCreator.h"

#include "common/Format.h"
#include "common/MailText.h"
#include "common/Text.h"
#include "settings/vrkSettings.h"

namespace vrk {
namespace {

constexpr std::string_view kKillmail = "%killmail%";

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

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
            const int v = HexValue(c);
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

TRequestResult BuildRequest(std::string_view MailText, std::string_view KillboardTitle,
                            const TSettingProvider& Settings) {
    TRequestResult result;
    const int board = Settings.KBList.IndexOfTitle(KillboardTitle);
    if (board < 0) {
        result.Body = "The killboard " + Quoted(KillboardTitle) + " is not configured";
        return result;
    }
    const TKBData& kb = Settings.KBList.Items(board);
    result.TemplateIndex = Settings.Templates.IndexOfDescription(kb.TemplateName);
    if (result.TemplateIndex < 0) {
        result.Body = "The killboard " + Quoted(KillboardTitle) + " uses the template " +
                      Quoted(kb.TemplateName) + ", which is not installed";
        return result;
    }
    const TKBTemplate& tpl = Settings.Templates.Items(result.TemplateIndex);
    const std::string description = tpl.GetValue(tvDescription);
    const std::string errorFormat = Settings.GetLocalisedString(lsParserErr);
    result.Secrets = VariableValues(kb.Environment);

    // Template constants come first, so a killboard cannot override them.
    TEnvTable variables = TEnvTable::FromProcessEnvironment();
    SetVariables(variables, tpl.GetValue(tvConstants) + kb.Environment);

    auto host = ExpandValue("host", tpl.GetValue(tvHost), variables, description, errorFormat);
    if (!host.Success) {
        result.Body = std::move(host.Value);
        return result;
    }
    result.Host = std::move(host.Value);
    variables.Set("host", result.Host);

    const std::string encoded = EncodedMail(MailText, tpl);
    auto body =
        ExpandValue("template", tpl.GetValue(tvTemplate), variables, description, errorFormat);
    if (!body.Success) {
        result.Body = std::move(body.Value);
        return result;
    }
    if (body.Value.find(kKillmail) == std::string::npos) {
        result.Body = LocalisedOr(errorFormat, {description},
                                  "Template " + Quoted(description) +
                                      ": its body holds no %killmail% placeholder");
        return result;
    }
    result.Body = ReplaceAll(body.Value, kKillmail, encoded);
    variables.Set("mail_len", std::to_string(result.Body.size()));

    auto header =
        ExpandValue("header", tpl.GetValue(tvHeader), variables, description, errorFormat);
    if (!header.Success) {
        result.Body = std::move(header.Value);
        return result;
    }
    result.Header = std::move(header.Value);
    result.Success = true;
    return result;
}

std::string UrlEncode(std::string_view Text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(Text.size() * 3);
    for (const char ch : Text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0)
            break;
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            c == '*' || c == '-' || c == '.' || c == '@' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

} // namespace vrk
