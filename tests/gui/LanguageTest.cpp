// Language packs on the real windows: captions and the hints that follow them, the Language
// menu, the help command.

#include "GuiSupport.h"

#include "app/window/vrkLanguageHost.h"
#include "kbconfig/vrkKBConfig.h"
#include "lang/CaptionTables.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace vrk;
using namespace vrk::test;

namespace {

// Two small packs: "Test A" (1033) sets a few keys, "Test B" (1049) others.
const char* kPackA = "[main]\r\ndescription=Test A\r\nlayout=1033\r\nhelpfile=Help\\a\r\n"
                     "[send_dialog]\r\nmnu_setting=Options A\r\naction_send=Post A\r\n"
                     "col_title=Board A\r\nmnu_file=File A\r\n"
                     "[kbconfig_dialog]\r\ncaption=Config A\r\ned_corpedsc=Corp A:\r\n"
                     "gb_kblist=Boards A\r\n"
                     "[locales]\r\ntrusted=Trusted A\r\nuntrusted=Others A\r\n";
// The dollar sign marks a hexadecimal layout: 4*256 + 1*16 + 9 = 1049, which is the decimal number
// the menu test later looks for in settings.xml.
const char* kPackB = "[main]\r\ndescription=Test B\r\nlayout=$419\r\nhelpfile=Help\\missing\r\n"
                     "[send_dialog]\r\nmnu_file=File B\r\n"
                     "[locales]\r\ntrusted=Trusted B\r\n";

class Language : public ::testing::Test {
protected:
    // The packs and the help folder are written before Start, because the tests expect pack A to
    // be in force as soon as the window is up, without choosing it first.
    Language() : fx(false) {
        fx.Folder().Write("Language/a.ini", kPackA);
        fx.Folder().Write("Language/b.ini", kPackB);
        fx.Folder().Write("Help/a/sources/main.htm", "<html>help</html>");
        fx.Start();
        // The tests read the heading over this board as the list's top-level item 0, and its text
        // comes from the pack's trusted key, not from untrusted.
        fx.AddBoard("Board", "http://127.0.0.1:9", true);
    }
    TvrkMainDialog& W() { return fx.Window(); }
    // Searches all descendants and gives null unless both the type and the object name match. The
    // callers dereference the result at once, so the names here must be kept in step with those of
    // the controls.
    template <typename T> T* Find(QObject* root, const char* name) {
        return root->findChild<T*>(name);
    }
    MainWindowFixture fx;
};

TEST_F(Language, PackSetsCaptionsAndTheHintsThatFollowThem) {
    EXPECT_EQ(Find<QAction>(&W(), "mnuSetting")->text(), "Options A");
    // One pack key, mnu_setting, feeds both the menu item's text and this button's hint; the pack
    // has no separate entry for the hint.
    EXPECT_EQ(Find<QToolButton>(&W(), "tbSetting")->toolTip(), "Options A");
    EXPECT_EQ(Find<QAction>(&W(), "acReadyToSend")->text(), "Post A");
    EXPECT_EQ(Find<QToolButton>(&W(), "tbSend")->toolTip(), "Post A");
    EXPECT_EQ(Find<QAction>(&W(), "mnuSend")->text(), "Post A");
    EXPECT_EQ(Find<QMenu>(&W(), "mnuFile")->title(), "File A");
    EXPECT_EQ(Find<QTreeWidget>(&W(), "lvKBList")->headerItem()->text(0), "Board A");
    // A key the pack lacks empties its caption and the hint after it.
    EXPECT_EQ(Find<QAction>(&W(), "mnuExit")->text(), "");
    EXPECT_EQ(Find<QToolButton>(&W(), "tbExit")->toolTip(), "");
    // The killboard list's heading comes from the messages.
    EXPECT_EQ(Find<QTreeWidget>(&W(), "lvKBList")->topLevelItem(0)->text(0), "Trusted A");

    QDialog& config = W().ConfigDialog();
    EXPECT_EQ(config.windowTitle(), "Config A");
    // Both windows own a gbKBList, so the root given to Find decides which one is checked. The key
    // in the pack's kbconfig_dialog section reaches the dialog's box only.
    EXPECT_EQ(Find<QGroupBox>(&config, "gbKBList")->title(), "Boards A");
    EXPECT_EQ(Find<QGroupBox>(&W(), "gbKBList")->title(), ""); // the window's own box: no key
    // The label is recognised by its buddy, the edit field it belongs to, so the test needs no
    // object name for it.
    for (QLabel* label : config.findChildren<QLabel*>()) {
        if (label->buddy() == Find<QLineEdit>(&config, "edCorpDescr")) {
            EXPECT_EQ(label->text(), "Corp A:");
        }
    }
}

TEST_F(Language, MenuChoiceSwitchesSavesAndRebuilds) {
    QMenu* menu = Find<QMenu>(&W(), "mnuLanguage");
    ASSERT_EQ(menu->actions().size(), 2);
    // Index 0 is Test A and index 1 is Test B throughout this test.
    EXPECT_TRUE(menu->actions()[0]->isChecked());
    EXPECT_TRUE(Find<QAction>(&W(), "mnuOpenHelp")->isEnabled()); // Help/a exists

    // The check marks, the menu titles, the help command's state and the saved settings must all
    // have changed by the time trigger returns; only the rebuilt list may wait for the event loop.
    menu->actions()[1]->trigger();
    EXPECT_TRUE(menu->actions()[1]->isChecked());
    EXPECT_FALSE(menu->actions()[0]->isChecked());
    EXPECT_EQ(Find<QMenu>(&W(), "mnuFile")->title(), "File B");
    EXPECT_FALSE(Find<QAction>(&W(), "mnuOpenHelp")->isEnabled()); // Help/missing does not
    EXPECT_NE(fx.Folder().Read("settings.xml").find("locale=\"1049\""), std::string::npos);
    // The rebuild with the new headings comes with the queued notification.
    QCoreApplication::processEvents();
    EXPECT_EQ(Find<QTreeWidget>(&W(), "lvKBList")->topLevelItem(0)->text(0), "Trusted B");

    // Back to A, then the help command opens its folder at the topic.
    menu->actions()[0]->trigger();
    Trigger(W(), "mnuOpenHelp");
    // Exactly one call shows that switching packs back and forth opened nothing by itself.
    ASSERT_EQ(fx.ShellCalls.size(), 1);
    // Only the end of the path is compared, as the fixture's folder comes before it. The pack's
    // Help\a has become Help/a, with the topic's page added.
    EXPECT_NE(fx.ShellCalls[0].Target.find("Help/a/sources/main.htm"), std::string::npos);
}

// With no pack written before Start, the menu holds one checked entry and the help command stays
// disabled.
TEST(LanguageNoPacks, DesignedCaptionsStay) {
    MainWindowFixture fx(false);
    fx.Start();
    QMenu* menu = fx.Window().findChild<QMenu*>("mnuLanguage");
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "English (Default)");
    EXPECT_TRUE(menu->actions()[0]->isChecked());
    EXPECT_EQ(fx.Window().findChild<QAction*>("mnuSetting")->text(), "Settilngs...");
    EXPECT_FALSE(fx.Window().findChild<QAction*>("mnuOpenHelp")->isEnabled());
}

} // namespace

namespace {

// What a caption row shows on its control.
QString Shown(QWidget& root, const TCaptionRow& row, std::string_view control) {
    // A string_view need not end in a zero byte, so its length is passed along.
    const QString name =
        QString::fromLatin1(control.data(), static_cast<qsizetype>(control.size()));
    QObject* target = root.findChild<QObject*>(name);
    // A missing control comes back as text, so the caller's comparison fails with the control's
    // name in the message instead of crashing on null.
    if (!target)
        return "(no control " + name + ")";
    // A name other than the row's own control is its hint target, so the tool tip is read there
    // even when the row itself sets a caption or a column.
    if (row.Property == TCaptionProperty::cpHint || control != row.Control) {
        if (auto* action = qobject_cast<QAction*>(target))
            return action->toolTip();
        return qobject_cast<QWidget*>(target)->toolTip();
    }
    if (row.Property == TCaptionProperty::cpColumn)
        return qobject_cast<QTreeWidget*>(target)->headerItem()->text(row.Column);
    if (auto* action = qobject_cast<QAction*>(target))
        return action->text();
    if (auto* menu = qobject_cast<QMenu*>(target))
        return menu->title();
    if (auto* box = qobject_cast<QGroupBox*>(target))
        return box->title();
    if (auto* button = qobject_cast<QAbstractButton*>(target))
        return button->text();
    // This text matches no expected caption, so a table row naming a kind of control not handled
    // above fails until a branch is added for it.
    return "(unexpected kind of control " + name + ")";
}

TEST(LanguageCaptions, EveryMainWindowKeyReachesItsControl) {
    MainWindowFixture fx(false);
    TvrkMainDialog& window = fx.Start();
    TWidgetCaptions captions(&window);
    // All rows are set before any is checked. If two rows wrote to the same place, the later text
    // would replace the earlier one and the second loop would notice; checking each row right
    // after setting it would not.
    for (const TCaptionRow& row : kSendDialogCaptions) {
        // Each text carries its own key, such as "T action_send", so a caption that lands on the
        // wrong control can be told from the right one.
        const std::string text = "T " + std::string(row.Key);
        captions.SetControlText(row.Control, row.Property, row.Column, text);
        if (!row.HintTarget.empty())
            captions.SetControlText(row.HintTarget, TCaptionProperty::cpHint, 0, text);
    }
    for (const TCaptionRow& row : kSendDialogCaptions) {
        SCOPED_TRACE(std::string(row.Key) + " on " + std::string(row.Control));
        const QString expected = QString::fromStdString("T " + std::string(row.Key));
        EXPECT_EQ(Shown(window, row, row.Control), expected);
        if (!row.HintTarget.empty()) {
            EXPECT_EQ(Shown(window, row, row.HintTarget), expected) << "hint of " << row.HintTarget;
        }
    }
    // Items that show an action follow it.
    EXPECT_EQ(window.findChild<QAction*>("mnuSend")->text(), "T action_send");
    EXPECT_EQ(window.findChild<QToolButton*>("tbSend")->toolTip(), "T action_send");
}

} // namespace
