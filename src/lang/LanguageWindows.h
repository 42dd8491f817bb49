#pragma once

// What the language provider needs of the windows. The Qt windows implement these; tests
// implement them with recorders. All texts are windows-1251.

#include <string>
#include <string_view>

namespace vrk {

// The main window's Language menu (mnuLanguage).
class TLanguageMenu {
public:
    virtual ~TLanguageMenu() = default;
    // Removes every item, the designed "English (Default)" included.
    virtual void RemoveAllItems() = 0;
    // Appends a radio item of the menu's one radio group. Items are numbered 0, 1, ... in the
    // order they are added after RemoveAllItems; a click on item i calls
    // TLanguageProvider::LanguageItemClick(i). The tag is the pack's language number.
    virtual void AddItem(const std::string& caption, int tag) = 0;
    // Checks item i and unchecks the others.
    virtual void CheckItem(int index) = 0;
};

enum class TCaptionProperty {
    cpCaption, // text or caption of a control, menu item, action or group box; title of a window
    cpHint,    // tool tip of a control or action
    cpLabel,   // caption of the label attached to a labelled edit
    cpColumn,  // title of a list view column
};

// A window whose controls take texts by their objectName.
class TCaptionWindow {
public:
    virtual ~TCaptionWindow() = default;
    // control: the objectName; empty for the window itself. column: 0-based, for cpColumn only.
    virtual void SetControlText(std::string_view control, TCaptionProperty property, int column,
                                const std::string& text) = 0;
};

// The rest of what the main window offers the language provider.
class TLanguageHost {
public:
    virtual ~TLanguageHost() = default;
    // Enables or disables mnuOpenHelp.
    virtual void SetHelpEnabled(bool enabled) = 0;
    // Queues LanguageChanged to the main window; it must not run before the caller returns.
    virtual void PostLanguageChanged() = 0;
    // Writes settings.xml with the current language number. May throw std::runtime_error.
    virtual void SaveSettings() = 0;
};

// Any of these may be null: the provider then leaves that part alone (a settings store in a
// test has no windows).
struct TLanguageWindows {
    TLanguageMenu* Menu = nullptr;
    TCaptionWindow* MainWindow = nullptr;   // takes section "send_dialog"
    TCaptionWindow* ConfigDialog = nullptr; // takes section "kbconfig_dialog"
    TLanguageHost* Host = nullptr;
};

} // namespace vrk
