#include "links/KillLink.h"

#include "common/Text.h"

#include <array>
#include <limits>

namespace vrk {
namespace {

constexpr std::size_t kHashLength = 40;
constexpr std::array<std::string_view, 2> kEsiHosts = {"esi.evetech.net", "esi.tech.ccp.is"};
constexpr std::array<std::string_view, 2> kCrestHosts = {"crest-tq.eveonline.com",
                                                         "public-crest.eveonline.com"};
constexpr std::array<std::string_view, 4> kEsiVersions = {"latest/", "v1/", "dev/", "legacy/"};

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads a link from left to right; every step either takes its part or leaves the rest.
class TCursor {
public:
    explicit TCursor(std::string_view text) : rest_(text) {}

    bool AtEnd() const { return rest_.empty(); }
    std::string_view Rest() const { return rest_; }

    // On a mismatch nothing is consumed, so a caller can try another part next, or ignore the
    // result where the part is optional.
    bool Take(std::string_view part) {
        if (!StartsWith(rest_, part))
            return false;
        rest_.remove_prefix(part.size());
        return true;
    }
    // Scheme and host names are read without regard to case, as addresses are.
    bool TakeText(std::string_view part) {
        if (!StartsWithText(rest_, part))
            return false;
        rest_.remove_prefix(part.size());
        return true;
    }
    template <std::size_t N> bool TakeAnyText(const std::array<std::string_view, N>& parts) {
        for (const auto part : parts)
            if (TakeText(part))
                return true;
        return false;
    }
    template <std::size_t N> bool TakeAny(const std::array<std::string_view, N>& parts) {
        for (const auto part : parts)
            if (Take(part))
                return true;
        return false;
    }

    // "<id>:<hash>" or "<id>/<hash>": the id from 1 to 2^63-1, the hash of 40 hex digits.
    bool TakeIdAndHash(char separator, TKillLink& link) {
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        std::uint64_t id = 0;
        std::size_t i = 0;
        for (; i < rest_.size() && rest_[i] >= '0' && rest_[i] <= '9'; ++i) {
            const auto digit = static_cast<std::uint64_t>(rest_[i] - '0');
            // Checked before multiplying, so that id cannot overflow: after 922337203685477580 a 7
            // still fits and gives 2^63-1, while an 8 is refused.
            if (id > (kMax - digit) / 10)
                return false;
            id = id * 10 + digit;
        }
        // The digits must run up to the separator. An id of 0 is refused, but leading zeros are
        // not: "007" reads as 7.
        if (i == 0 || id == 0 || i >= rest_.size() || rest_[i] != separator)
            return false;
        // Near the end of the text substr returns fewer characters instead of failing, so the
        // length has to be checked before the digits.
        const std::string_view hash = rest_.substr(i + 1, kHashLength);
        if (hash.size() != kHashLength)
            return false;
        for (const char c : hash)
            if (!IsHex(c))
                return false;
        // A longer run of digits is a wrong hash, not a link followed by something.
        if (i + 1 + kHashLength < rest_.size() && IsHex(rest_[i + 1 + kHashLength]))
            return false;
        // Link and cursor change only once everything has matched. The hash is folded to lower
        // case so that two spellings of one link compare equal.
        link.Id = id;
        link.Hash = AsciiLowerCase(hash);
        rest_.remove_prefix(i + 1 + kHashLength);
        return true;
    }

private:
    std::string_view rest_;
};

// An address up to its end, leaving what follows it.
bool TakeAddress(TCursor& c, TKillLink& link) {
    if (!c.TakeText("https://") && !c.TakeText("http://"))
        return false;
    if (c.TakeAnyText(kEsiHosts)) {
        if (!c.Take("/"))
            return false;
        c.TakeAny(kEsiVersions);
        if (!c.Take("killmails/") || !c.TakeIdAndHash('/', link))
            return false;
        c.Take("/");
        c.Take("?datasource=tranquility");
        return true;
    }
    if (c.TakeAnyText(kCrestHosts)) {
        if (!c.Take("/killmails/") || !c.TakeIdAndHash('/', link))
            return false;
        c.Take("/");
        return true;
    }
    return false;
}

bool ParseAddress(TCursor& c, TKillLink& link) {
    return TakeAddress(c, link) && c.AtEnd();
}

// A link read out of running text ends where its address or tag cannot go on: what follows
// a longer path, another query or more of a word is some other address.
bool EndsHere(std::string_view rest) {
    if (rest.empty())
        return true;
    const char c = rest.front();
    const bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return !word && std::string_view("/?&=%#_-~+:@").find(c) == std::string_view::npos;
}

// The links of one line that is no link of its own: every address and every chat link
// ("killReport:<id>:<hash>", in its tag or not), wherever they stand.
void FindInLine(std::string_view line, std::vector<TKillLink>& links) {
    for (size_t at = 0; at < line.size();) {
        const std::string_view rest = line.substr(at);
        TKillLink link;
        TCursor address(rest);
        TCursor chat(rest);
        std::optional<std::string_view> after;
        if (TakeAddress(address, link) && EndsHere(address.Rest()))
            after = address.Rest();
        else if (chat.TakeText("killReport:") && chat.TakeIdAndHash(':', link) &&
                 EndsHere(chat.Rest()))
            after = chat.Rest();
        if (!after) {
            ++at;
            continue;
        }
        links.push_back(std::move(link));
        at = line.size() - after->size();
    }
}

bool ParseChatLink(TCursor& c, TKillLink& link) {
    // The tag is optional. Without it the link must end right after the hash; with it a shown text
    // and the closing tag must follow.
    const bool tagged = c.TakeText("<url=");
    if (!c.TakeText("killReport:") || !c.TakeIdAndHash(':', link))
        return false;
    if (!tagged)
        return c.AtEnd();
    // The shown text may be anything but the end of the tag.
    if (!c.Take(">"))
        return false;
    // Folded to lower case so that "</URL>" closes the tag too. The copy must outlive the view
    // taken of it below.
    const std::string rest = AsciiLowerCase(c.Rest());
    constexpr std::string_view kClose = "</url>";
    if (rest.size() < kClose.size() || !rest.ends_with(kClose))
        return false;
    // Two links on one line are not one link.
    const std::string_view shown = std::string_view(rest).substr(0, rest.size() - kClose.size());
    return shown.find("<url") == std::string_view::npos &&
           shown.find("</url") == std::string_view::npos;
}

} // namespace

std::string TKillLink::Url() const {
    return "https://esi.evetech.net/latest/killmails/" + std::to_string(Id) + "/" + Hash + "/";
}

std::optional<TKillLink> ParseKillLink(std::string_view text) {
    const std::string trimmed = Trim(text);
    TKillLink link;
    {
        // A failed form may have consumed part of its text, so the next one starts from a new
        // cursor. It may also have filled link, which does no harm: a later match overwrites both
        // fields.
        TCursor c(trimmed);
        if (ParseAddress(c, link))
            return link;
    }
    {
        TCursor c(trimmed);
        if (ParseChatLink(c, link))
            return link;
    }
    TCursor c(trimmed);
    if (c.TakeIdAndHash(':', link) && c.AtEnd())
        return link;
    return std::nullopt;
}

std::vector<TKillLink> ParseKillLinks(std::string_view text) {
    std::vector<TKillLink> links;
    for (const auto& line : SplitLines(text)) {
        if (Trim(line).empty())
            continue;
        auto link = ParseKillLink(line);
        // One wrong line discards the links already read, so a caller gets the whole batch or
        // nothing. Repeated links are kept.
        if (!link)
            return {};
        links.push_back(std::move(*link));
    }
    return links;
}

std::vector<TKillLink> FindKillLinks(std::string_view text) {
    std::vector<TKillLink> links;
    for (const auto& line : SplitLines(text)) {
        // A line that is one link, the bare form among them; the bare form nowhere else.
        if (auto link = ParseKillLink(line))
            links.push_back(std::move(*link));
        else
            FindInLine(line, links);
    }
    return links;
}

TPaste RecognisePaste(std::string_view text, TMailParser& parser) {
    TPaste paste;
    paste.Mail = parser.Parse(text);
    if (paste.Mail.Kind == mkInvalid)
        paste.Links = FindKillLinks(text);
    return paste;
}

} // namespace vrk
