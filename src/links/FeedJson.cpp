/*
 * Turns the JSON answers of the kill feed into kill links, role names and a character's record.
 * Each reader first runs Parse, which refuses text that is too large, too deeply nested or
 * malformed, then checks the fields it needs. It returns the complete result or std::nullopt with
 * a reason, never a part of the answer. Texts taken from the JSON are views into the reader's
 * parser, so they are copied or converted before the reader returns.
 */
#include "links/FeedJson.h"

#include "common/Codepage.h"

#include <simdjson.h>

#include <algorithm>

namespace vrk {
namespace {

namespace dom = simdjson::dom;

// root and the texts read from it point into parser's buffers, so the caller must keep parser
// alive as long as it uses them.
bool Parse(dom::parser& parser, std::string_view json, dom::element& root, std::string& error) {
    if (json.size() > kMaxFeedAnswerBytes) {
        error = "the answer is larger than " + std::to_string(kMaxFeedAnswerBytes) + " bytes";
        return false;
    }
    // allocate is what sets the depth limit; parse alone would go by simdjson's own, far higher
    // default. The floor of 64 bytes gives a tiny or empty answer a buffer too, and parse then
    // judges it.
    simdjson::error_code rc =
        parser.allocate(std::max<std::size_t>(json.size(), 64), kMaxFeedJsonDepth);
    // The last argument lets simdjson copy the text to a padded buffer: it reads past the end, and
    // a string_view promises no bytes there.
    if (rc == simdjson::SUCCESS)
        rc = parser.parse(json.data(), json.size(), true).get(root);
    if (rc == simdjson::DEPTH_ERROR) {
        error = "the answer nests deeper than " + std::to_string(kMaxFeedJsonDepth) + " levels";
        return false;
    }
    if (rc != simdjson::SUCCESS) {
        error = std::string("the answer is no valid JSON (") + simdjson::error_message(rc) + ")";
        return false;
    }
    return true;
}

// T stands only in the return type, so callers have to name it.
template <typename T> std::optional<T> Failed(std::string* error, std::string reason) {
    if (error)
        *error = std::move(reason);
    return std::nullopt;
}

// Lowers the letters, "AB" to "ab", so that one hash written in two ways compares equal.
std::optional<std::string> Hash(std::string_view text) {
    if (text.size() != 40)
        return std::nullopt;
    std::string hash(text);
    for (char& c : hash) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    }
    return hash;
}

} // namespace

std::optional<std::vector<TKillLink>> ReadRecentKills(std::string_view json, std::string* error) {
    using T = std::vector<TKillLink>;
    dom::parser parser;
    dom::element root;
    std::string reason;
    if (!Parse(parser, json, root, reason))
        return Failed<T>(error, reason);
    dom::array list;
    if (root.get(list) != simdjson::SUCCESS)
        return Failed<T>(error, "the answer is not a list");
    T kills;
    std::size_t index = 0;
    for (const dom::element entry : list) {
        ++index;
        const std::string where = "entry " + std::to_string(index);
        dom::object object;
        if (entry.get(object) != simdjson::SUCCESS)
            return Failed<T>(error, where + " is not an object");
        std::uint64_t id = 0;
        std::string_view hash;
        // A negative number already fails in get, as id is unsigned; the upper bound is the
        // largest signed 64-bit value.
        if (object["killmail_id"].get(id) != simdjson::SUCCESS || id == 0 ||
            id > 0x7fffffffffffffffu)
            return Failed<T>(error, where + ": \"killmail_id\" is not a kill id");
        if (object["killmail_hash"].get(hash) != simdjson::SUCCESS)
            return Failed<T>(error, where + ": \"killmail_hash\" is not a text");
        const auto checked = Hash(hash);
        if (!checked)
            return Failed<T>(error, where + ": \"killmail_hash\" is not 40 hexadecimal digits");
        kills.push_back({id, *checked});
    }
    // An empty list is a good answer: no kills, not std::nullopt.
    return kills;
}

std::optional<std::vector<std::string>> ReadCharacterRoles(std::string_view json,
                                                           std::string* error) {
    using T = std::vector<std::string>;
    dom::parser parser;
    dom::element root;
    std::string reason;
    if (!Parse(parser, json, root, reason))
        return Failed<T>(error, reason);
    dom::array list;
    // A root that is no object fails here as well, with the same reason.
    if (root["roles"].get(list) != simdjson::SUCCESS)
        return Failed<T>(error, "the answer has no list \"roles\"");
    T roles;
    for (const dom::element entry : list) {
        std::string_view role;
        if (entry.get(role) != simdjson::SUCCESS)
            return Failed<T>(error, "a role is not a text");
        roles.push_back(Utf8ToCp1251(role));
    }
    return roles;
}

std::optional<TCharacterRecord> ReadCharacterRecord(std::string_view json, std::string* error) {
    using T = TCharacterRecord;
    dom::parser parser;
    dom::element root;
    std::string reason;
    if (!Parse(parser, json, root, reason))
        return Failed<T>(error, reason);
    // AllianceId stays 0 when its field is missing; a field that is there but null fails the
    // record.
    TCharacterRecord record;
    std::string_view name;
    if (root["corporation_id"].get(record.CorporationId) != simdjson::SUCCESS ||
        record.CorporationId == 0)
        return Failed<T>(error, "\"corporation_id\" is not a corporation id");
    if (root["name"].get(name) != simdjson::SUCCESS)
        return Failed<T>(error, "\"name\" is not a text");
    // Missing for a character in no alliance.
    if (const auto alliance = root["alliance_id"];
        alliance.error() != simdjson::NO_SUCH_FIELD &&
        alliance.get(record.AllianceId) != simdjson::SUCCESS)
        return Failed<T>(error, "\"alliance_id\" is not an alliance id");
    record.Name = Utf8ToCp1251(name);
    return record;
}

} // namespace vrk
