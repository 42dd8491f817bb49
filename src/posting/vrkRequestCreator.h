#pragma once

// Turns one killboard's template, its variables and a kill mail into the parts of an HTTP
// post: the URL, the extra header lines and the form-encoded body.

#include "platform/EnvTable.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vrk {

class TKBTemplate;
class TSettingProvider;

struct TRequestResult {
    bool Success = false;
    std::string Host;
    std::string Header;
    // The request body; the text for the send log when Success is false.
    std::string Body;
    std::int32_t TemplateIndex = -1;
    // The values of the killboard's own variables (a board password among them). Handed to
    // the send thread so that a header line it reports never shows one.
    std::vector<std::string> Secrets;
};

// The longest value an expansion may produce, the limit of an environment string.
inline constexpr std::size_t kMaxExpandedLength = 32766;

struct TExpandResult {
    bool Success = false;
    // The expanded value, or the error text when Success is false.
    std::string Value;
};

// Expands one template value in four passes: "#hh" escapes, "|" to CR LF, %name% references
// against Variables, then "^" joins. Description and ErrorFormat (the localised parser_err)
// make the error text; a format that does not fit its four arguments gives a built-in text.
TExpandResult ExpandValue(std::string_view FieldName, std::string_view Source,
                          const TEnvTable& Variables, std::string_view Description,
                          std::string_view ErrorFormat);

// Builds the request for the killboard titled KillboardTitle. Never touches the process
// environment: the variables live in a table over a snapshot of it. MailText is a mail as
// common/MailText.h holds it; the board gets it in UTF-8 when its template sets
// [main] encoding=utf-8, in windows-1251 otherwise.
TRequestResult BuildRequest(std::string_view MailText, std::string_view KillboardTitle,
                            const TSettingProvider& Settings);

// A kill link as a post needs it: the id in decimal, the hash and the normalised link.
struct TKillLinkPost {
    std::string Id;
    std::string Hash;
    std::string Link;
};

// Builds the post of a kill link from the [link] section of the board's template (host,
// header, template), expanded as BuildRequest expands [main], with three more reserved names:
// %kill_id% and %kill_hash% everywhere, %kill_link% as it is in host and header and
// URL-encoded for its placeholder in the body. A board whose template has no [link] section,
// or whose post names the kill neither by link nor by id and hash, fails with the reason.
TRequestResult BuildLinkRequest(const TKillLinkPost& Link, std::string_view KillboardTitle,
                                const TSettingProvider& Settings);

// The variables a board of this template has to set itself: the names that the host, header
// and template values of its sections [main] and [link] refer to, without those the template
// gives (constants, defaults) and the program's reserved names; in order of first use, each
// once (letter case ignored).
std::vector<std::string> BoardVariableNames(const TKBTemplate& Template);

// Whether the board variable of that name goes into a form-encoded body (a template whose
// header names application/x-www-form-urlencoded), where its value must be written
// percent-encoded; letter case ignored.
bool FormEncodedVariable(const TKBTemplate& Template, std::string_view Name);

} // namespace vrk
