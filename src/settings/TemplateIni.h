#pragma once

// The in-memory INI reader of template files: lines split at CR LF, LF or CR and trimmed,
// ";" comments, sections and keys without regard to case, the first section and the first
// key of a name win, values verbatim.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vrk {

class TTemplateIni {
public:
    TTemplateIni() = default;
    explicit TTemplateIni(std::string_view text) { Parse(text); }

    void Parse(std::string_view text);
    std::string ReadString(std::string_view section, std::string_view key) const;
    // Keys of the first section of that name, in file order, each once.
    std::vector<std::string> ReadSection(std::string_view section) const;

private:
    struct Entry {
        std::string Key;
        std::string Value;
    };
    struct Section {
        std::string Name;
        std::vector<Entry> Entries;
    };
    const Section* Find(std::string_view section) const;
    std::vector<Section> sections_;
};

} // namespace vrk
