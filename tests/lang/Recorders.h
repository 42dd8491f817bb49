#pragma once

// Stand-ins for the windows that record what the language provider does to them.

#include "lang/CaptionTables.h"
#include "lang/LanguageWindows.h"

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace vrk::test {

// When set, every recorder appends what it was asked to do, to show the order across them.
using EventLog = std::vector<std::string>;

struct RecordingMenu : TLanguageMenu {
    EventLog* Log = nullptr;
    struct Item {
        std::string Caption;
        int Tag;
        bool operator==(const Item&) const = default;
    };
    // Starts with the designed item.
    std::vector<Item> Items{{"English (Default)", 0}};
    int Checked = 0;
    int Removals = 0;

    void RemoveAllItems() override {
        Note("remove");
        ++Removals;
        Items.clear();
        Checked = -1;
    }
    void AddItem(const std::string& caption, int tag) override {
        Note("add");
        Items.push_back({caption, tag});
    }
    void CheckItem(int index) override {
        Note("check");
        Checked = index;
    }
    void Note(const char* what) {
        if (Log)
            Log->push_back(what);
    }
};

// The text a caption row gives a control that a pack does not name: empty but for the
// controls of later versions.
inline std::string FallbackText(const std::tuple<std::string, TCaptionProperty, int>& where) {
    const auto find = [&where](const auto& table) -> const TCaptionRow* {
        for (const TCaptionRow& row : table)
            if (row.Control == std::get<0>(where) && row.Property == std::get<1>(where))
                return &row;
        return nullptr;
    };
    const TCaptionRow* row = find(kSendDialogCaptions);
    if (!row)
        row = find(kKBConfigDialogCaptions);
    return row ? std::string(row->Fallback) : std::string();
}

struct RecordingWindow : TCaptionWindow {
    explicit RecordingWindow(std::string name = {}) : Name(std::move(name)) {}
    std::string Name;
    EventLog* Log = nullptr;
    struct Call {
        std::string Control;
        TCaptionProperty Property;
        int Column;
        std::string Text;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> Calls;
    // The last text set per control, property and column.
    std::map<std::tuple<std::string, TCaptionProperty, int>, std::string> Texts;

    void SetControlText(std::string_view control, TCaptionProperty property, int column,
                        const std::string& text) override {
        if (Log)
            Log->push_back(Name);
        Calls.push_back({std::string(control), property, column, text});
        Texts[{std::string(control), property, column}] = text;
    }
    std::optional<std::string> Text(const std::string& control,
                                    TCaptionProperty property = TCaptionProperty::cpCaption,
                                    int column = 0) const {
        const auto it = Texts.find({control, property, column});
        if (it == Texts.end())
            return std::nullopt;
        return it->second;
    }
};

struct RecordingHost : TLanguageHost {
    EventLog* Log = nullptr;
    std::optional<bool> HelpEnabled;
    int Posted = 0;
    int Saved = 0;
    void SetHelpEnabled(bool enabled) override {
        Note("help");
        HelpEnabled = enabled;
    }
    void PostLanguageChanged() override {
        Note("post");
        ++Posted;
    }
    void SaveSettings() override {
        Note("save");
        ++Saved;
    }
    void Note(const char* what) {
        if (Log)
            Log->push_back(what);
    }
};

} // namespace vrk::test
