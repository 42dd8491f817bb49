#pragma once

// Kill links as the game and the boards hand them around: an ESI or CREST address, a chat
// link, or a bare "<id>:<hash>". Every form names a kill by its id and hash, and all of them
// come down to one ESI address.

#include "parser/vrkMailParser.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrk {

struct TKillLink {
    std::uint64_t Id = 0; // 1 to 2^63-1
    std::string Hash;     // 40 hexadecimal digits, lower case

    // https://esi.evetech.net/latest/killmails/<id>/<hash>/
    std::string Url() const;

    bool operator==(const TKillLink&) const = default;
};

// One link of any form, with blanks around it; std::nullopt for anything else.
std::optional<TKillLink> ParseKillLink(std::string_view text);

// A paste that is one or more links, one per line, blank lines allowed and nothing else; an
// empty list when any other line is there. For files, where a text mail may quote a link.
std::vector<TKillLink> ParseKillLinks(std::string_view text);

// Every link anywhere in the text, in the order they stand: several on a line, inside chat
// lines ("[ 2026.11.03 19:42:17 ] Name > <url=killReport:...>...</url>"), between other words.
// The bare "<id>:<hash>" counts only on a line of its own.
std::vector<TKillLink> FindKillLinks(std::string_view text);

// What a paste holds: a text kill mail (Mail.Kind is not mkInvalid), links, or neither.
struct TPaste {
    TKillMailData Mail;
    std::vector<TKillLink> Links; // empty unless the text is no kill mail
};

// A text the parser reads as a kill mail stays a kill mail, links in it or not; any other
// text holds the links FindKillLinks finds in it.
TPaste RecognisePaste(std::string_view text, TMailParser& parser);

} // namespace vrk
