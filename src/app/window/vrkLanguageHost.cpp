/*
 * Carries the texts, items and check mark of a language pack into the Qt widgets of the main
 * window and the configuration dialog. Each text goes to the widget found by objectName, or waits
 * in a map until SetRoot brings the window. The menu is emptied by RemoveAllItems and filled again
 * by AddItem; an item's index is its place in the action group, and CheckItem and ItemClicked use
 * that same index.
 */
#include "app/window/vrkLanguageHost.h"

#include "platform/qt/vrkDesktop.h"
#include "platform/qt/vrkQtText.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QTranslator>
#include <QTreeWidget>

namespace vrk {

void TWidgetCaptions::SetControlText(std::string_view control, TCaptionProperty property,
                                     int column, const std::string& text) {
    const QString name =
        QString::fromLatin1(control.data(), static_cast<qsizetype>(control.size()));
    // A later text for the same control, property and column overwrites the held one, so after two
    // language switches only the second is applied.
    if (root_)
        Apply(name, property, column, ToQ(text));
    else
        held_[{name, static_cast<int>(property), column}] = ToQ(text);
}

void TWidgetCaptions::SetRoot(QWidget* root) {
    root_ = root;
    for (const auto& [key, text] : held_)
        Apply(std::get<0>(key), static_cast<TCaptionProperty>(std::get<1>(key)), std::get<2>(key),
              text);
    held_.clear();
}

// Needs root_: SetControlText tests it first, and SetRoot sets it before giving out the held
// texts.
void TWidgetCaptions::Apply(const QString& name, TCaptionProperty property, int column,
                            const QString& value) {
    // An empty name means the window itself, whatever the property.
    if (name.isEmpty()) {
        root_->setWindowTitle(value);
        return;
    }
    // findChild looks only at descendants, so the root's own name is compared first. A name not
    // found is ignored.
    QObject* target = root_->objectName() == name ? root_ : root_->findChild<QObject*>(name);
    if (!target)
        return;
    switch (property) {
    // QWidget has to come last: menus, group boxes, buttons and labels are widgets too and would
    // get a window title instead of their visible text.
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
        // A hint copies a menu caption, whose mnemonic mark means nothing in a tool tip.
        if (auto* action = qobject_cast<QAction*>(target))
            action->setToolTip(WithoutMnemonic(value));
        else if (auto* widget = qobject_cast<QWidget*>(target))
            widget->setToolTip(WithoutMnemonic(value));
        break;
    // The name is that of the field; the text goes to the labels that have this field as their
    // buddy.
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

// parts_ is declared before the other members, so it is filled before they are built from it. The
// menu is the group's parent and deletes it.
TMainWindowLanguageHost::TMainWindowLanguageHost(TParts parts)
    : parts_(std::move(parts)), group_(new QActionGroup(parts_.LanguageMenu)),
      mainCaptions_(parts_.MainWindow), configCaptions_(parts_.ConfigDialog) {
    // An exclusive group draws its items as radio items; the check marks still move only as
    // the provider says (CheckItem).
    group_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    if (parts_.DesignedItem)
        group_->addAction(parts_.DesignedItem);
}

// Defined here because the unique_ptr needs the complete QTranslator, which the header only
// declares.
TMainWindowLanguageHost::~TMainWindowLanguageHost() = default;

void TMainWindowLanguageHost::LoadQtTranslations(int languageId) {
    if (qtTranslator_) {
        QCoreApplication::removeTranslator(qtTranslator_.get());
        qtTranslator_.reset();
    }
    // Qt keeps only a pointer to an installed translator, so qtTranslator_ must own it for as long
    // as it is in use. For German this finds qtbase_de.qm. If loading or installing fails, the new
    // object is dropped and no translator stays installed.
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(LocaleOfLanguageId(languageId), "qtbase", "_",
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator.get()))
        qtTranslator_ = std::move(translator);
}

TLanguageWindows TMainWindowLanguageHost::Hosts() {
    return {this, &mainCaptions_, &configCaptions_, this};
}

void TMainWindowLanguageHost::RemoveAllItems() {
    checked_ = -1;
    for (QAction* item : group_->actions())
        group_->removeAction(item);
    // Deleted by hand, since clear() deletes only actions the menu owns. On a later call the
    // pointer is null and the delete does nothing.
    delete parts_.DesignedItem;
    parts_.DesignedItem = nullptr;
    // The menu owns the packs' items and deletes them here.
    parts_.LanguageMenu->clear();
}

void TMainWindowLanguageHost::AddItem(const std::string& caption, int tag) {
    auto* item = new QAction(ToQ(caption), parts_.LanguageMenu);
    // Taken before the item joins the group, so the third item gets 2. The click handler keeps
    // this number, which holds because items are removed only all together.
    const int index = static_cast<int>(group_->actions().size());
    item->setObjectName(QString("mnuLanguageItem%1").arg(index));
    item->setCheckable(true);
    item->setData(tag);
    group_->addAction(item);
    parts_.LanguageMenu->addAction(item);
    // Qt has already moved the mark when triggered arrives. With item 0 checked and item 2
    // clicked, CheckItem(0) puts the mark back before ItemClicked(2) runs.
    QObject::connect(item, &QAction::triggered, item, [this, index] {
        // The check mark moves only when the provider applies a pack.
        CheckItem(checked_);
        parts_.ItemClicked(index);
    });
}

// An index of -1 matches no item and leaves them all unchecked.
void TMainWindowLanguageHost::CheckItem(int index) {
    checked_ = index;
    const auto items = group_->actions();
    for (qsizetype i = 0; i < items.size(); ++i)
        items[i]->setChecked(i == index);
}

void TMainWindowLanguageHost::SetHelpEnabled(bool enabled) {
    parts_.HelpItem->setEnabled(enabled);
}

// Queued even on the same thread, so the caller finishes before the notification runs; it is
// dropped if the main window is destroyed first.
void TMainWindowLanguageHost::PostLanguageChanged() {
    QMetaObject::invokeMethod(parts_.MainWindow, parts_.LanguageChanged, Qt::QueuedConnection);
}

void TMainWindowLanguageHost::SaveSettings() {
    parts_.SaveSettings();
}

} // namespace vrk
