#pragma once

// The main window's menu items that are not in its layout, its shortcuts and its context
// menus. The kill mail view and the log keep the editor's own menu, with our commands added.

#include <QObject>

class QAction;
class QMenu;

namespace Ui {
class TvrkMainDialog;
}

namespace vrk {

class TMainMenus : public QObject {
    Q_OBJECT
public:
    // window: what the items and menus belong to.
    TMainMenus(Ui::TvrkMainDialog& ui, QWidget* window);

    QMenu* pmnuKM;
    QMenu* pmHistory;
    QMenu* pmOpenKBInBrowser;
    QAction* mnuSend;
    QAction* Send1;

protected:
    // The paste keys in the kill mail view run the paste command, which parses the mail,
    // rather than the editor's own paste.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetShortcuts();
    void ConnectPopups(QWidget* window);

    Ui::TvrkMainDialog& ui_;
};

} // namespace vrk
