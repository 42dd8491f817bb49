/*
 * Turns text into sections and entries kept in file order, duplicates included; the lookups scan
 * from the front, so an earlier duplicate hides a later one.
 */
#include "settings/TemplateIni.h"

#include "common/Text.h"

namespace vrk {

void TTemplateIni::Parse(std::string_view text) {
    sections_.clear();
    Section* current = nullptr;
    for (const std::string& raw : SplitLines(text)) {
        const std::string line = Trim(raw);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            sections_.push_back({Trim(std::string_view(line).substr(1, line.size() - 2)), {}});
            // Valid until the next push_back, which may move the sections, so it is set anew after
            // each one.
            current = &sections_.back();
            continue;
        }
        // Entries ahead of the first header have no section and are dropped.
        if (!current)
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string_view view(line);
        // Splits at the first "=" only: "a = b=c" gives key "a" and value "b=c".
        current->Entries.push_back({Trim(view.substr(0, eq)), Trim(view.substr(eq + 1))});
    }
}

const TTemplateIni::Section* TTemplateIni::Find(std::string_view section) const {
    for (const Section& s : sections_)
        if (SameText(s.Name, section))
            return &s;
    return nullptr;
}

std::string TTemplateIni::ReadString(std::string_view section, std::string_view key) const {
    if (const Section* s = Find(section))
        for (const Entry& e : s->Entries)
            if (SameText(e.Key, key))
                return e.Value;
    // A missing key and an empty value look alike to the caller.
    return {};
}

std::vector<std::string> TTemplateIni::ReadSection(std::string_view section) const {
    std::vector<std::string> keys;
    const Section* s = Find(section);
    if (!s)
        return keys;
    for (const Entry& e : s->Entries) {
        bool seen = false;
        for (const std::string& k : keys)
            seen = seen || SameText(k, e.Key);
        // "A=1" then "a=2" lists "A" once, the spelling whose value ReadString returns.
        if (!seen)
            keys.push_back(e.Key);
    }
    return keys;
}

} // namespace vrk
