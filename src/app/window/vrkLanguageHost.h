#pragma once

// The main window's side of the language packs: its Language menu, the captions of its own
// controls and of the configuration dialog (set by objectName), the help command and the
// queued language-changed notification.

#include "lang/LanguageWindows.h"

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <tuple>

class QAction;
class QActionGroup;
class QMenu;
class QTranslator;
class QWidget;

namespace vrk {

// Sets texts of the controls below a window by their objectName. Without the window yet, the
// texts are kept and set when it comes (a dialog made when first opened).
class TWidgetCaptions : public TCaptionWindow {
public:
    explicit TWidgetCaptions(QWidget* root) : root_(root) {}
    void SetControlText(std::string_view control, TCaptionProperty property, int column,
                        const std::string& text) override;
    void SetRoot(QWidget* root);

private:
    void Apply(const QString& control, TCaptionProperty property, int column, const QString& text);

    QWidget* root_;
    // The latest text of each control, property and column while there is no window.
    std::map<std::tuple<QString, int, int>, QString> held_;
};

class TMainWindowLanguageHost : public TLanguageMenu, public TLanguageHost {
public:
    struct TParts {
        QWidget* MainWindow = nullptr;
        QWidget* ConfigDialog = nullptr;
        QMenu* LanguageMenu = nullptr;
        // The designed "English (Default)" item, which the packs' items replace.
        QAction* DesignedItem = nullptr;
        QAction* HelpItem = nullptr;
        std::function<void(int index)> ItemClicked;
        // Runs queued on the main window.
        std::function<void()> LanguageChanged;
        std::function<void()> SaveSettings;
    };

    explicit TMainWindowLanguageHost(TParts parts);
    ~TMainWindowLanguageHost() override;
    TLanguageWindows Hosts();
    // The configuration dialog, made after the texts of the language were given out.
    void ConfigDialogMade(QWidget* dialog) { configCaptions_.SetRoot(dialog); }

    // Qt's own texts (message box buttons, file dialogs) in the language of that Windows
    // number; Qt's English when it has none for it.
    void LoadQtTranslations(int languageId);

    void RemoveAllItems() override;
    void AddItem(const std::string& caption, int tag) override;
    void CheckItem(int index) override;
    void SetHelpEnabled(bool enabled) override;
    void PostLanguageChanged() override;
    void SaveSettings() override;

private:
    TParts parts_;
    QActionGroup* group_;
    // The item the provider checked last; -1 for none.
    int checked_ = -1;
    TWidgetCaptions mainCaptions_;
    TWidgetCaptions configCaptions_;
    std::unique_ptr<QTranslator> qtTranslator_;
};

} // namespace vrk
