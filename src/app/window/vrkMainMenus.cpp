/*
 * Adds shortcuts, linked menu items and context menus to the form's actions, and routes the mail
 * view's paste keys to the paste command. The commands themselves stay on the actions, so a menu
 * entry, a shortcut and a popup all end in the same trigger. Shortcuts are set before the linked
 * items are made, so an item's first sync already copies them; later changes follow through the
 * action's changed signal. List popups are built once and reused, while the two text views get a
 * fresh menu at each request.
 */
#include "app/window/vrkMainMenus.h"

#include "ui_vrkMainDlg.h"

#include <QKeyEvent>
#include <QMenu>

namespace vrk {
namespace {

// A menu item that shows and runs an action, as a menu entry bound to an action does. It
// shows the action's shortcut, which only the action answers: two of one window would clash.
QAction* LinkedItem(QObject* parent, const char* name, QAction* action) {
    auto* item = new QAction(action->text(), parent);
    item->setObjectName(name);
    item->setShortcutContext(Qt::WidgetShortcut);
    auto sync = [item, action] {
        item->setText(action->text());
        item->setToolTip(action->toolTip());
        item->setEnabled(action->isEnabled());
        item->setVisible(action->isVisible());
        item->setShortcuts(action->shortcuts());
    };
    // The changed signal reports only later changes, so the first copy is made by hand.
    sync();
    // With item as the context object, the connection ends when item is destroyed and sync cannot
    // reach a dead pointer.
    QObject::connect(action, &QAction::changed, item, sync);
    QObject::connect(item, &QAction::triggered, action, &QAction::trigger);
    return item;
}

// A null entry stands for a separator: {mnuPaste, nullptr, mnuGroupSend} gives two commands with a
// line between. The menu does not take ownership of the actions.
void AddItems(QMenu* menu, std::initializer_list<QAction*> items) {
    for (QAction* item : items) {
        if (item)
            menu->addAction(item);
        else
            menu->addSeparator();
    }
}

QMenu* PopupMenu(QWidget* owner, const char* name, std::initializer_list<QAction*> items) {
    auto* menu = new QMenu(owner);
    menu->setObjectName(name);
    AddItems(menu, items);
    return menu;
}

// The editor's own menu (undo, cut, copy, paste, select all), then ours; it lives while shown.
template <typename TEdit>
void PopUpEditMenu(TEdit* edit, const QPoint& pos, const char* name,
                   std::initializer_list<QAction*> items) {
    QMenu* menu = edit->createStandardContextMenu();
    menu->setObjectName(name);
    // popup returns at once, so the menu cannot be deleted here; it deletes itself on closing. The
    // added actions belong to others and survive it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    AddItems(menu, items);
    menu->popup(edit->viewport()->mapToGlobal(pos));
}

} // namespace

TMainMenus::TMainMenus(Ui::TvrkMainDialog& ui, QWidget* window) : QObject(window), ui_(ui) {
    SetShortcuts();
    mnuSend = LinkedItem(window, "mnuSend", ui.acReadyToSend);
    ui.mnuKillMail->addAction(mnuSend);
    Send1 = LinkedItem(window, "Send1", ui.acStop);
    ui.mnuKillMail->addAction(Send1);
    ui.mnuOpenHelp->setEnabled(false);
    ConnectPopups(window);
    ui.edKillmail->installEventFilter(this);
}

void TMainMenus::SetShortcuts() {
    // Paste parses the mail from anywhere in the window; the mail view hands its own paste
    // keys over (eventFilter).
    ui_.mnuPastefromClipboard->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)});
    // The key is shown beside the item but does not act window-wide. Two window-wide actions on
    // Ctrl+V would be ambiguous to Qt, and neither would run.
    ui_.mnuPaste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    ui_.mnuPaste->setShortcutContext(Qt::WidgetShortcut);
    // Qt tells the main Return key from the keypad's Enter, so both are bound.
    ui_.acReadyToSend->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    ui_.mnuOpenHelp->setShortcut(QKeySequence::HelpContents);
    ui_.mnuExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    ui_.mnuSetting->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
}

void TMainMenus::ConnectPopups(QWidget* window) {
    pmnuKM = PopupMenu(window, "pmnuKM", {ui_.mnuPaste, nullptr, ui_.mnuGroupSend});
    pmHistory = PopupMenu(window, "pmHistory", {ui_.pmHistoryBackup});
    pmOpenKBInBrowser = PopupMenu(window, "pmOpenKBInBrowser",
                                  {ui_.mnuOpenKBInBrowser, ui_.mnuOpenKill, ui_.mnuOpenAnswer});
    const std::pair<QMenu*, QAbstractScrollArea*> popups[] = {
        {pmnuKM, ui_.lvGroupSend},
        {pmHistory, ui_.lbHistory},
        {pmOpenKBInBrowser, ui_.lvKBList},
    };
    // The signal comes only from widgets whose context menu policy is Qt::CustomContextMenu.
    // Scroll areas give the position relative to their viewport, hence the mapping through it.
    for (auto [menu, owner] : popups)
        connect(owner, &QWidget::customContextMenuRequested, this,
                [menu, viewport = owner->viewport()](const QPoint& pos) {
                    menu->popup(viewport->mapToGlobal(pos));
                });
    connect(ui_.edKillmail, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopUpEditMenu(ui_.edKillmail, pos, "pmnuKMEdit", {ui_.mnuPaste, nullptr, ui_.mnuGroupSend});
    });
    connect(ui_.memLog, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopUpEditMenu(ui_.memLog, pos, "pmnuLog", {ui_.mnuCopy});
    });
}

bool TMainMenus::eventFilter(QObject* watched, QEvent* event) {
    // Qt first offers a key as ShortcutOverride; accepting that makes it arrive as a KeyPress
    // instead of firing a shortcut. The command is triggered on the KeyPress alone, so one Ctrl+V
    // parses the mail once.
    if (watched == ui_.edKillmail &&
        (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Paste)) {
            event->accept();
            if (event->type() == QEvent::KeyPress && ui_.mnuPastefromClipboard->isEnabled())
                ui_.mnuPastefromClipboard->trigger();
            // Swallowed even when the command is disabled, so the editor's own paste does not step
            // in.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vrk
