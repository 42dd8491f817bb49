/*
 * Parses profile text once into a list of sections, each holding its entries in file order, and
 * answers every read by a linear search through that list. Both ways of making a reader end in
 * Parse, which stores values already trimmed, unquoted and cut. Duplicates are stored too; it is
 * Find that makes the first one win. Numbers stay text until ReadInteger asks for them.
 */
#include "common/ProfileIni.h"

#include "common/Codepage.h"
#include "common/Files.h"
#include "common/Text.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace vrk {
namespace {

std::string UnquotedValue(std::string_view raw) {
    std::string value = Trim(raw);
    // The size test keeps a lone quote from counting as both ends of a pair. Blanks inside the
    // quotes survive, since trimming came first.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    if (value.size() > TProfileIni::kMaxValueLength)
        value.resize(TProfileIni::kMaxValueLength);
    return value;
}

} // namespace

std::optional<int> ParseProfileInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // from_chars knows no base prefix, so it is taken off here, after the sign: "-$10" gives -16.
    if (StartsWithText(text, "0x")) {
        base = 16;
        text.remove_prefix(2);
    } else if (StartsWith(text, "$")) {
        base = 16;
        text.remove_prefix(1);
    }
    // A sign or prefix with no digits after it, such as "-" or "0x", ends here.
    if (text.empty())
        return std::nullopt;
    // Unsigned, so that from_chars takes no second sign.
    std::uint64_t magnitude = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, magnitude, base);
    if (ec != std::errc() || stop != end)
        return std::nullopt;
    constexpr std::uint64_t largest = std::numeric_limits<int>::max();
    // The negative side reaches one further: "-2147483648" passes, "2147483648" does not.
    if (magnitude > largest + (negative ? 1 : 0))
        return std::nullopt;
    return negative ? static_cast<int>(-static_cast<std::int64_t>(magnitude))
                    : static_cast<int>(magnitude);
}

TProfileIni::TProfileIni(const std::filesystem::path& path) {
    if (const auto text = ReadWholeFile(path)) {
        loaded_ = true;
        Parse(*text);
    }
}

TProfileIni TProfileIni::FromText(std::string_view text) {
    TProfileIni ini;
    ini.loaded_ = true;
    ini.Parse(text);
    return ini;
}

void TProfileIni::Parse(std::string_view text) {
    constexpr std::string_view utf8Bom = "\xEF\xBB\xBF";
    std::string converted;
    if (StartsWith(text, utf8Bom)) {
        converted = Utf8ToCp1251(text.substr(utf8Bom.size()));
        // The view now points into converted, which therefore has to outlive the loop below.
        text = converted;
    }
    // Keys above the first section header belong to a section without a name.
    sections_.push_back(Section{});
    for (const std::string& rawLine : SplitLines(text)) {
        const std::string line = Trim(rawLine);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // Without a closing bracket the line falls through and may still be an entry: "[a=1"
            // gives the key "[a".
            if (close != std::string::npos) {
                sections_.push_back(Section{Trim(line.substr(1, close - 1)), {}});
                continue;
            }
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        sections_.back().Entries.push_back(
            Entry{Trim(std::string_view(line).substr(0, eq)),
                  UnquotedValue(std::string_view(line).substr(eq + 1))});
    }
}

const std::string* TProfileIni::Find(std::string_view section, std::string_view key) const {
    for (const Section& s : sections_) {
        if (!SameText(s.Name, section))
            continue;
        for (const Entry& e : s.Entries)
            if (SameText(e.Key, key))
                return &e.Value;
        // The search ends at the first section of that name, even when a later namesake has the
        // key.
        return nullptr;
    }
    return nullptr;
}

std::string TProfileIni::ReadString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const {
    const std::string* value = Find(section, key);
    return value ? *value : std::string(defaultValue);
}

int TProfileIni::ReadInteger(std::string_view section, std::string_view key,
                             int defaultValue) const {
    const std::string* value = Find(section, key);
    if (!value)
        return defaultValue;
    // An empty value is no number either, so "key=" gives the default.
    return ParseProfileInteger(*value).value_or(defaultValue);
}

} // namespace vrk
