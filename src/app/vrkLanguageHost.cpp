/*
 * Puts the texts of a language pack into Qt widgets and keeps the Language menu in step.
 * TWidgetCaptions looks a control up by objectName below its root window and sets one of its
 * texts; TMainWindowLanguageHost keeps one for the main window and one for the configuration
 * dialog, and Hosts hands out both, with itself as menu and host. Items are known by their
 * position in FLanguageGroup, so RemoveAllItems has to empty the group for AddItem to number from
 * 0 again.
 */
#include "app/vrkLanguageHost.h"

#include "app/vrkMainDlg.h"
#include "kbconfig/vrkKBConfig.h"
#include "lang/vrkLangSettings.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTreeWidget>

namespace vrk {

void TWidgetCaptions::SetControlText(std::string_view control, TCaptionProperty property,
                                     int column, const std::string& text) {
    const QString value = ToQ(text);
    if (control.empty()) {
        root_->setWindowTitle(value);
        return;
    }
    const QString name =
        QString::fromLatin1(control.data(), static_cast<qsizetype>(control.size()));
    // findChild searches only below the root, so the root's own name is compared first. A name
    // found nowhere is ignored.
    QObject* target = root_->objectName() == name ? root_ : root_->findChild<QObject*>(name);
    if (!target)
        return;
    switch (property) {
    // QWidget is tried last: menus, group boxes, buttons and labels are widgets too and would get
    // a window title instead of their text.
    case TCaptionProperty::cpCaption:
        if (auto* action = qobject_cast<QAction*>(target))
            action->setText(value);
        else if (auto* menu = qobject_cast<QMenu*>(target))
            menu->setTitle(value);
        else if (auto* box = qobject_cast<QGroupBox*>(target))
            box->setTitle(value);
        else if (auto* button = qobject_cast<QAbstractButton*>(target))
            button->setText(value);
        else if (auto* label = qobject_cast<QLabel*>(target))
            label->setText(value);
        else if (auto* widget = qobject_cast<QWidget*>(target))
            widget->setWindowTitle(value);
        break;
    case TCaptionProperty::cpHint:
        if (auto* action = qobject_cast<QAction*>(target))
            action->setToolTip(value);
        else if (auto* widget = qobject_cast<QWidget*>(target))
            widget->setToolTip(value);
        break;
    // The text goes to the labels whose buddy is the control, not to the control itself.
    case TCaptionProperty::cpLabel:
        for (QLabel* label : root_->findChildren<QLabel*>())
            if (label->buddy() == target)
                label->setText(value);
        break;
    case TCaptionProperty::cpColumn:
        if (auto* tree = qobject_cast<QTreeWidget*>(target))
            tree->headerItem()->setText(column, value);
        break;
    }
}

// The configuration dialog must exist by now, as its pointer is taken once.
TMainWindowLanguageHost::TMainWindowLanguageHost(TvrkMainDialog& window)
    : window_(window), mainCaptions_(&window), configCaptions_(window.FConfigDialog.get()) {}

TLanguageWindows TMainWindowLanguageHost::Hosts() {
    return {this, &mainCaptions_, &configCaptions_, this};
}

void TMainWindowLanguageHost::RemoveAllItems() {
    for (QAction* item : window_.FLanguageGroup->actions())
        window_.FLanguageGroup->removeAction(item);
    // The menu owns its items, the designed one included, and deletes them here.
    window_.mnuLanguage->clear();
    window_.mnuEnglishDefault = nullptr;
}

void TMainWindowLanguageHost::AddItem(const std::string& caption, int tag) {
    auto* item = new QAction(ToQ(caption), window_.mnuLanguage);
    // Counted before the item joins the group, so the first gets 0 and the name mnuLanguageItem0.
    const int index = static_cast<int>(window_.FLanguageGroup->actions().size());
    item->setObjectName(QString("mnuLanguageItem%1").arg(index));
    item->setCheckable(true);
    item->setData(tag);
    window_.FLanguageGroup->addAction(item);
    window_.mnuLanguage->addAction(item);
    QObject::connect(item, &QAction::triggered, &window_, [this, item, index](bool checked) {
        // The check mark moves only when the provider applies a pack.
        item->setChecked(!checked);
        // With a provider of another type, or none, the click does nothing.
        window_.RunCommand([this, index] {
            if (auto* provider =
                    dynamic_cast<TLanguageProvider*>(window_.FSettings->LanguageProvider.get()))
                provider->LanguageItemClick(index);
        });
    });
}

// An index that matches no item, such as -1, clears every mark. setChecked does not emit
// triggered, so no click is run from here.
void TMainWindowLanguageHost::CheckItem(int index) {
    const auto items = window_.FLanguageGroup->actions();
    for (qsizetype i = 0; i < items.size(); ++i)
        items[i]->setChecked(i == index);
}

void TMainWindowLanguageHost::SetHelpEnabled(bool enabled) {
    window_.mnuOpenHelp->setEnabled(enabled);
}

void TMainWindowLanguageHost::PostLanguageChanged() {
    TvrkMainDialog* window = &window_;
    // Queued, so it runs from the event loop after the caller has returned; with the window as
    // context, it is dropped if the window is destroyed first.
    QMetaObject::invokeMethod(
        window, [window] { window->LanguageChanged(window); }, Qt::QueuedConnection);
}

void TMainWindowLanguageHost::SaveSettings() {
    window_.SaveSettings();
}

} // namespace vrk
