#pragma once

// The INI reader of language packs (and of the About dialog's view of packs and templates),
// following the rules of the Windows profile functions the packs were written for:
// - "[name]" opens a section; "key=value" gives a value; other lines are ignored, as are lines
//   starting with ";";
// - section and key names match without regard to ASCII case; the first section of a name
//   and the first key of a name within it win;
// - a value is the text after the first "=" without surrounding blanks; one matching pair of
//   double or single quotes around it is removed; it is cut to 2,047 characters;
// - the text is windows-1251 and is not converted, except that a file starting with a UTF-8
//   byte order mark is taken as UTF-8 and converted to windows-1251;
// - a missing key reads as the default, a file that cannot be read reads as empty.
// The file is read once, when the reader is made.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrk {

// A whole number as a profile value holds it: optional "+" or "-", then decimal digits or
// hexadecimal digits after "0x", "0X" or "$". Nothing else may follow ("12abc" is no number),
// and the value must fit a 32-bit signed integer.
std::optional<int> ParseProfileInteger(std::string_view text);

class TProfileIni {
public:
    static constexpr size_t kMaxValueLength = 2047;

    TProfileIni() = default;
    explicit TProfileIni(const std::filesystem::path& path);
    static TProfileIni FromText(std::string_view text);

    // False when the file could not be read; the reader then holds nothing.
    bool Loaded() const { return loaded_; }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue = {}) const;
    // The default also when the value is no whole number.
    int ReadInteger(std::string_view section, std::string_view key, int defaultValue = 0) const;

private:
    struct Entry {
        std::string Key;
        std::string Value;
    };
    struct Section {
        std::string Name;
        std::vector<Entry> Entries;
    };
    void Parse(std::string_view text);
    const std::string* Find(std::string_view section, std::string_view key) const;

    std::vector<Section> sections_;
    bool loaded_ = false;
};

} // namespace vrk
