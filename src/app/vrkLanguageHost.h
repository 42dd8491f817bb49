#pragma once

// The main window's side of the language packs: its Language menu, the captions of its own
// controls and of the configuration dialog (set by objectName), the help command and the
// queued LanguageChanged notification.

#include "lang/LanguageWindows.h"

class QWidget;

namespace vrk {

class TvrkMainDialog;

// Sets texts of the controls below a window by their objectName.
class TWidgetCaptions : public TCaptionWindow {
public:
    explicit TWidgetCaptions(QWidget* root) : root_(root) {}
    void SetControlText(std::string_view control, TCaptionProperty property, int column,
                        const std::string& text) override;

private:
    QWidget* root_;
};

class TMainWindowLanguageHost : public TLanguageMenu, public TLanguageHost {
public:
    explicit TMainWindowLanguageHost(TvrkMainDialog& window);
    TLanguageWindows Hosts();

    void RemoveAllItems() override;
    void AddItem(const std::string& caption, int tag) override;
    void CheckItem(int index) override;
    void SetHelpEnabled(bool enabled) override;
    void PostLanguageChanged() override;
    void SaveSettings() override;

private:
    TvrkMainDialog& window_;
    TWidgetCaptions mainCaptions_;
    TWidgetCaptions configCaptions_;
};

} // namespace vrk
