/*
 * Turns ESI's JSON answers into killmails, name lists or an error text. TDocument parses within
 * limits of size and depth, then TFieldReader checks the fields one by one and keeps the first
 * reason for refusal. ReadKillmail and ReadNames refuse the whole answer at the first field that
 * does not fit, and pass that reason out if the caller wants it. The objects, arrays and string
 * views read on the way point into the parser's memory, so the TDocument has to outlive their use,
 * and what is returned is copied out.
 */
#include "links/EsiJson.h"

#include "common/Codepage.h"

#include <simdjson.h>

#include <algorithm>

namespace vrk {
namespace {

namespace dom = simdjson::dom;

// The reason a document was refused; the first one found is kept.
class TFieldReader {
public:
    // Returns false so that it can close a condition, as in "test || r.Fail(reason)", and end a
    // chain of && there.
    bool Fail(std::string reason) {
        if (error_.empty())
            error_ = std::move(reason);
        return false;
    }
    const std::string& Error() const { return error_; }

    // False only when the field is there with another type.
    bool OptionalId(dom::object object, std::string_view path, const char* key,
                    std::optional<std::uint64_t>& out) {
        dom::element value;
        // A missing field leaves out untouched, so a caller that reuses the variable must reset it
        // first.
        if (object.at_key(key).get(value) != simdjson::SUCCESS)
            return true;
        std::uint64_t id = 0;
        // A null is refused like any other wrong type, and so are -1 and 5.0.
        if (value.get_uint64().get(id) != simdjson::SUCCESS)
            return Fail(Field(path, key) + " is not a whole number from 0 to 2^64-1");
        out = id;
        return true;
    }

    bool RequiredId(dom::object object, std::string_view path, const char* key,
                    std::uint64_t& out) {
        // Read into a local optional first, which tells a missing field from a wrong one; out is
        // written on success only.
        std::optional<std::uint64_t> id;
        if (!OptionalId(object, path, key, id))
            return false;
        if (!id)
            return Fail(Field(path, key) + " is missing");
        out = *id;
        return true;
    }

    bool OptionalBool(dom::object object, std::string_view path, const char* key, bool& out) {
        dom::element value;
        // A missing field keeps the value the caller put into out.
        if (object.at_key(key).get(value) != simdjson::SUCCESS)
            return true;
        if (value.get_bool().get(out) != simdjson::SUCCESS)
            return Fail(Field(path, key) + " is not true or false");
        return true;
    }

    // Missing is fine; present it must be of the type.
    template <typename T>
    bool OptionalOf(dom::object object, std::string_view path, const char* key,
                    std::optional<T>& out, const char* kind) {
        dom::element value;
        if (object.at_key(key).get(value) != simdjson::SUCCESS)
            return true;
        T typed;
        if (value.get(typed) != simdjson::SUCCESS)
            return Fail(Field(path, key) + " is not " + kind);
        out = typed;
        return true;
    }

    // For text, objects and arrays, out refers to the parsed document and is valid only as long as
    // that is.
    template <typename T>
    bool RequiredOf(dom::object object, std::string_view path, const char* key, T& out,
                    const char* kind) {
        std::optional<T> value;
        if (!OptionalOf(object, path, key, value, kind))
            return false;
        if (!value)
            return Fail(Field(path, key) + " is missing");
        out = *value;
        return true;
    }

    // The path "victim" and the key "items" give: the field "victim.items". With an empty path the
    // key stands alone.
    static std::string Field(std::string_view path, const char* key) {
        return "the field \"" + (path.empty() ? std::string() : std::string(path) + ".") + key +
               "\"";
    }

private:
    std::string error_;
};

// No id is required here, as a party may lack some of them; ReadKillmail itself insists on the
// victim's ship type.
bool ReadParty(TFieldReader& r, dom::object o, std::string_view path, TKillmailParty& party) {
    return r.OptionalId(o, path, "character_id", party.CharacterId) &&
           r.OptionalId(o, path, "corporation_id", party.CorporationId) &&
           r.OptionalId(o, path, "alliance_id", party.AllianceId) &&
           r.OptionalId(o, path, "faction_id", party.FactionId) &&
           r.OptionalId(o, path, "ship_type_id", party.ShipTypeId);
}

// Walks the item tree for its shape and size; what an item is does not matter here.
bool ReadItems(TFieldReader& r, dom::array items, std::size_t depth, std::size_t& count) {
    // The victim's own list is level 1. Testing before the loop bounds the recursion, even for a
    // list that is empty.
    if (depth > kMaxItemDepth)
        return r.Fail("the items nest deeper than " + std::to_string(kMaxItemDepth) + " levels");
    for (const dom::element item : items) {
        dom::object object;
        if (item.get(object) != simdjson::SUCCESS)
            return r.Fail("an item is not an object");
        // Containers count as well as their contents: a container with two items adds 3.
        ++count;
        std::optional<dom::array> inner;
        if (!r.OptionalOf(object, "items", "items", inner, "an array"))
            return false;
        if (inner && !ReadItems(r, *inner, depth + 1, count))
            return false;
    }
    return true;
}

// Reads exactly n digits from position at: for "2024-01", at 5 and n 2 give 1. It checks the
// length itself, so a short text fails instead of being read past its end. On failure out may hold
// a partial number.
bool Digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size())
        return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// "2024-01-02T03:04:05Z", seconds perhaps with a fraction.
bool ParseKillTime(std::string_view s, TKillTime& t) {
    // The length test must stand before the first direct index. 20 characters are the shortest
    // form, up to and including the "Z", so index 19 below exists too.
    if (!Digits(s, 0, 4, t.Year) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, t.Month) ||
        s[7] != '-' || !Digits(s, 8, 2, t.Day) || s[10] != 'T' || !Digits(s, 11, 2, t.Hour) ||
        s[13] != ':' || !Digits(s, 14, 2, t.Minute) || s[16] != ':' || !Digits(s, 17, 2, t.Second))
        return false;
    std::size_t i = 19;
    // The fraction is skipped and not kept.
    if (s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
    }
    // The "Z" must be the last character, so an offset such as "+00:00" is refused. Comparing the
    // length first also covers a fraction that runs to the end of the text, where s[i] would be
    // out of range.
    if (i + 1 != s.size() || s[i] != 'Z')
        return false;
    // February stands at 29 and loses a day below outside leap years: 2023-02-29 is compared with
    // 28 and refused, 2024-02-29 passes.
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (t.Year % 4 == 0 && t.Year % 100 != 0) || t.Year % 400 == 0;
    // The month's range is tested before it indexes kDays. Second 60 is let through as a leap
    // second.
    return t.Year >= 1 && t.Month >= 1 && t.Month <= 12 && t.Day >= 1 &&
           t.Day <= kDays[t.Month - 1] - (t.Month == 2 && !leap ? 1 : 0) && t.Hour < 24 &&
           t.Minute < 60 && t.Second < 61;
}

// The document, or the reason it cannot be one. The size is checked before anything is read.
class TDocument {
public:
    TDocument() : parser_(kMaxEsiAnswerBytes) {}

    // On success root points into parser_, so it is valid only while this object lives and until
    // the next Parse.
    bool Parse(std::string_view json, dom::element& root, std::string& error) {
        if (json.size() > kMaxEsiAnswerBytes) {
            error = "the answer is larger than " + std::to_string(kMaxEsiAnswerBytes) + " bytes";
            return false;
        }
        // Sized by the text, so that a short answer does not reserve room for the largest one
        // allowed; an empty one gets 64 bytes and is then refused by the parser.
        const std::size_t capacity = std::max<std::size_t>(json.size(), 64);
        // Allocating by hand is what sets the depth limit, so it has to come before parse.
        simdjson::error_code rc = parser_.allocate(capacity, kMaxEsiJsonDepth);
        // The last argument lets simdjson copy the text into a padded buffer of its own, so the
        // caller's view needs no spare bytes behind it.
        if (rc == simdjson::SUCCESS)
            rc = parser_.parse(json.data(), json.size(), true).get(root);
        // Reported apart from the other errors, because a text that nests too deep can still be
        // valid JSON.
        if (rc == simdjson::DEPTH_ERROR) {
            error = "the answer nests deeper than " + std::to_string(kMaxEsiJsonDepth) + " levels";
            return false;
        }
        if (rc != simdjson::SUCCESS) {
            error =
                std::string("the answer is no valid JSON (") + simdjson::error_message(rc) + ")";
            return false;
        }
        return true;
    }

private:
    dom::parser parser_;
};

// T is an optional, which the empty value converts to. A null error means the caller does not want
// the reason.
template <typename T> T Failed(std::string* error, const std::string& reason) {
    if (error)
        *error = reason;
    return std::nullopt;
}

} // namespace

std::optional<TKillmail> ReadKillmail(std::string_view json, std::string* error) {
    using TResult = std::optional<TKillmail>;
    TDocument document;
    dom::element root;
    std::string reason;
    if (!document.Parse(json, root, reason))
        return Failed<TResult>(error, reason);

    TFieldReader r;
    TKillmail km;
    dom::object top, victim;
    dom::array attackers;
    std::string_view time;
    std::optional<dom::array> items;
    std::optional<std::uint64_t> damage;
    // The order matters: each object must be fetched before its fields are read, and && stops at
    // the first failure, whose reason r then holds. What km has received by then is thrown away.
    const bool ok =
        (root.get(top) == simdjson::SUCCESS || r.Fail("the answer is not an object")) &&
        r.RequiredId(top, "", "killmail_id", km.KillmailId) &&
        r.RequiredOf(top, "", "killmail_time", time, "a text") &&
        (ParseKillTime(time, km.Time) ||
         r.Fail("the field \"killmail_time\" is not a time of the form 2024-01-02T03:04:05Z")) &&
        r.RequiredId(top, "", "solar_system_id", km.SolarSystemId) &&
        r.RequiredOf(top, "", "victim", victim, "an object") &&
        ReadParty(r, victim, "victim", km.Victim) &&
        (km.Victim.ShipTypeId || r.Fail("the field \"victim.ship_type_id\" is missing")) &&
        r.OptionalId(victim, "victim", "damage_taken", damage) &&
        r.OptionalOf(victim, "victim", "items", items, "an array") &&
        (!items || ReadItems(r, *items, 1, km.ItemCount)) &&
        r.RequiredOf(top, "", "attackers", attackers, "an array");
    if (!ok)
        return Failed<TResult>(error, r.Error());
    // Missing damage counts as 0, here and for the attackers.
    km.DamageTaken = damage.value_or(0);

    km.Attackers.reserve(attackers.size());
    for (const dom::element element : attackers) {
        dom::object o;
        if (element.get(o) != simdjson::SUCCESS)
            return Failed<TResult>(error, "an attacker is not an object");
        TKillmailAttacker a;
        // OptionalId leaves the variable alone when the field is missing. Without this reset, a
        // first attacker with no "damage_done" would be given the victim's 5000, and later ones
        // the damage of the attacker before them.
        damage.reset();
        if (!ReadParty(r, o, "attackers", a) ||
            !r.OptionalBool(o, "attackers", "final_blow", a.FinalBlow) ||
            !r.OptionalId(o, "attackers", "damage_done", damage))
            return Failed<TResult>(error, r.Error());
        a.DamageDone = damage.value_or(0);
        km.Attackers.push_back(a);
    }
    return km;
}

// An empty array is a valid answer and gives an empty list, not a failure; a single bad entry
// refuses the whole list.
std::optional<std::vector<TEsiName>> ReadNames(std::string_view json, std::string* error) {
    using TResult = std::optional<std::vector<TEsiName>>;
    TDocument document;
    dom::element root;
    std::string reason;
    if (!document.Parse(json, root, reason))
        return Failed<TResult>(error, reason);
    dom::array entries;
    if (root.get(entries) != simdjson::SUCCESS)
        return Failed<TResult>(error, "the answer is not an array");

    TFieldReader r;
    std::vector<TEsiName> names;
    names.reserve(entries.size());
    for (const dom::element element : entries) {
        dom::object o;
        if (element.get(o) != simdjson::SUCCESS)
            return Failed<TResult>(error, "a name is not an object");
        TEsiName name;
        std::string_view text, category;
        if (!r.RequiredId(o, "", "id", name.Id) || !r.RequiredOf(o, "", "name", text, "a text"))
            return Failed<TResult>(error, r.Error());
        std::optional<std::string_view> cat;
        if (!r.OptionalOf(o, "", "category", cat, "a text"))
            return Failed<TResult>(error, r.Error());
        // Converted first, so that the replacement below works on one byte per character. Its cast
        // matters: Cyrillic letters lie above 127 in windows-1251, and as signed char they would
        // be negative, pass the test for below 32 and turn into blanks.
        name.Name = Utf8ToCp1251(text);
        // A name ends up in one-line places (the history's records, the log): no line breaks.
        std::replace_if(
            name.Name.begin(), name.Name.end(),
            [](char c) { return static_cast<unsigned char>(c) < 32; }, ' ');
        // Copied, because the view ends with the document; a missing category becomes an empty
        // text.
        name.Category = cat ? std::string(*cat) : std::string();
        names.push_back(std::move(name));
    }
    return names;
}

std::string ReadEsiError(std::string_view json) {
    TDocument document;
    dom::element root;
    std::string reason;
    std::string_view text;
    // Anything but an object with a text under "error" gives an empty result, be it broken JSON,
    // an array or a number there. root may be looked at only after Parse succeeded, hence the
    // order.
    if (!document.Parse(json, root, reason) || root["error"].get(text) != simdjson::SUCCESS)
        return {};
    return Utf8ToCp1251(text);
}

} // namespace vrk
