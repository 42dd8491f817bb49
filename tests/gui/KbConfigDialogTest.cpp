// The killboard configuration dialog, driven as a user would: real widgets under the
// offscreen platform, message boxes and file dialogs answered from the script.

#include "app/window/vrkLanguageHost.h"
#include "kbconfig/vrkKBConfig.h"
#include "lang/CaptionTables.h"
#include "platform/qt/vrkDialogs.h"
#include "posting/vrkRequestCreator.h"
#include "settings/vrkSettings.h"
#include "support/ConfigHome.h"
#include "support/TempFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace vrk {
namespace {

// The dialog alone has no window's dispatcher; its Test button's answer comes back queued.
void LaterOnThisThread(std::function<void()> call) {
    // The call is posted to the application object, so it runs from the event loop and never
    // inside this function. A test that needs its effect has to let events be processed first.
    QMetaObject::invokeMethod(qApp, std::move(call), Qt::QueuedConnection);
}

using test::TempFolder;

// Messages as a pack would give them; the store asks by index.
class TTestLanguage : public TLanguageSource {
public:
    int Locale() const override { return locale_; }
    void SetLocale(int locale) override { locale_ = locale; }
    std::string HelpFileName() const override { return {}; }
    // An index outside the array gives an empty text instead of a read past the end, so the store
    // may ask for a message the tests never filled in.
    std::string GetString(int index) const override {
        return index >= 0 && index < static_cast<int>(Strings.size()) ? Strings[index]
                                                                      : std::string();
    }

    // Only the first five texts are filled; the other entries stay empty. Entry 0 names a new
    // killboard, 1 is the caption of error boxes, 2 the text for an icon that fails to load, 3 and
    // 4 the caption and text of the delete question. The array is public so that a test can
    // replace a text before the dialog is shown.
    std::array<std::string, 30> Strings{"Killboard %d", "Error", "Cannot load icon", "Delete",
                                        "Delete %s?"};

private:
    // This start value matches the "1033=" line of a.tpl, so a test that sets no locale sees that
    // template's English hint.
    int locale_ = 1033;
};

// "Задайте pass" in windows-1251.
constexpr const char* kRussianHint = "\xC7\xE0\xE4\xE0\xE9\xF2\xE5 pass";

// A killboard as a test wants it stored. The constructor lets a test leave off trailing values:
// {"Alpha", "", ""} gives an enabled board that sends no losses and has no icon. Enabled has the
// opposite sense of the dialog's cbKBDisabled box.
struct TBoard {
    TBoard(std::string title, std::string templateName, std::string environment = {},
           bool sendLooses = false, bool enabled = true, std::string imagePath = {})
        : Title(std::move(title)), TemplateName(std::move(templateName)),
          Environment(std::move(environment)), SendLooses(sendLooses), Enabled(enabled),
          ImagePath(std::move(imagePath)) {}
    std::string Title;
    std::string TemplateName;
    std::string Environment;
    bool SendLooses;
    bool Enabled;
    std::string ImagePath;
};

// A test calls Store first and Show next, because Show hands the dialog the store that exists at
// that moment. The remaining helpers act on the dialog last shown and look its controls up by
// object name.
class KbConfigDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Scripted mode comes first, so that a message box is recorded and answered from the test
        // and does not wait for a person.
        TDialogs::SetScripted(true);
        TDialogs::ClearAsked();
        // Kind A has a hint in two languages and Kind B has none, which gives the hint tests both
        // cases. The 1049 line is written as windows-1251 bytes, while the tests expect the label
        // to show it as proper Unicode.
        folder.Write("Templates/a.tpl", "[main]\r\ndescription=Board Kind A\r\n"
                                        "[empty_environments_hint]\r\n1033=Set pass and url\r\n"
                                        "1049=" +
                                            std::string(kRussianHint) + "\r\n");
        folder.Write("Templates/b.tpl", "[main]\r\ndescription=Board Kind B\r\n");
    }

    // The record of asked boxes belongs to TDialogs and not to the fixture, so it would otherwise
    // carry over into the next test.
    void TearDown() override { TDialogs::ClearAsked(); }

    // The store is made after the test has put its files in place, as the program does.
    TSettingProvider& Store(const std::vector<TBoard>& boards = {}) {
        // The dialog goes before the store because it was given a bare pointer to it. Tests may
        // call Store again in a loop; each call ends the dialog, and every control pointer taken
        // from it.
        dialog.reset();
        settings.reset();
        // Without this a second Store in the same test would load the boards saved by the first
        // and add the new ones after them. When there is no such file yet, the call does nothing.
        std::filesystem::remove(folder.Path() / "settings.xml");
        auto language = std::make_unique<TTestLanguage>();
        // The bare pointer is taken before ownership moves into the store. It lets a test change
        // texts and locale later, and it has to be set anew here because each store gets its own
        // language source.
        lang = language.get();
        settings = std::make_unique<TSettingProvider>(folder.Path(), std::move(language));
        for (const auto& b : boards) {
            TKBData& kb = settings->KBList.Add();
            kb.Title = b.Title;
            kb.TemplateName = b.TemplateName;
            kb.Environment = b.Environment;
            kb.SendLooses = b.SendLooses;
            kb.Enabled = b.Enabled;
            kb.ImagePath = b.ImagePath;
        }
        // Saving now makes the file agree with the boards in memory, so whatever a test later
        // finds different in one of them comes from the dialog.
        settings->Save();
        return *settings;
    }

    // Each call builds a fresh dialog over the same store, so edits already in the store stay
    // while the old dialog and its controls are gone. The reference returned is good until the
    // next Show or Store.
    TvrkKbConfigDialog& Show() {
        dialog = std::make_unique<TvrkKbConfigDialog>(LaterOnThisThread);
        dialog->SetSettings(settings.get());
        dialog->show();
        return *dialog;
    }

    // The search covers nested children and needs both the name and the type to fit. A missing
    // control marks the test as failed without stopping it, and null is returned; a test that goes
    // on to use the result can stop itself with ASSERT_NE.
    template <typename T> T* Get(const char* name) {
        auto* w = dialog->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            ADD_FAILURE() << "no control " << name;
        return w;
    }

    // Keys go to the widget as single strokes and add to the text at the cursor, they do not
    // replace it: typing "2" into a field that shows "Beta" leaves "Beta2".
    void Type(const char* control, const QString& text) {
        QTest::keyClicks(Get<QWidget>(control), text);
    }

    void Click(const char* button) { QTest::mouseClick(Get<QPushButton>(button), Qt::LeftButton); }

    // On the box itself: a check box stretched by its layout takes no click on its far end.
    void Tick(const char* name) {
        auto* box = Get<QCheckBox>(name);
        QStyleOptionButton option;
        // The style decides where the indicator sits, so its rectangle is worked out from the
        // box's present size and state, and the click goes to its centre. The default click
        // position, the middle of the widget, may lie to the right of the caption.
        option.initFrom(box);
        const QRect indicator =
            box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
    }

    // What settings.xml holds now, read by a store of its own.
    std::unique_ptr<TSettingProvider> Reread() {
        // Only what was saved can show up here, since the new store shares nothing with the one
        // under test except the folder. It needs no texts, so a plain language source is enough.
        return std::make_unique<TSettingProvider>(folder.Path(),
                                                  std::make_unique<TPlainLanguageSource>());
    }

    // The picture is one flat colour, so any pixel taken from it later tells which file was
    // loaded. The format is named to the writer and not left to the file name, and a failed write
    // is reported with the writer's own message.
    std::filesystem::path WriteIcon(const char* name, QColor colour) {
        const auto path = folder.Path() / name;
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(colour);
        QImageWriter writer(QString::fromStdString(path.string()), "ico");
        EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
        return path;
    }

    QColor RowColour(int row) {
        // The sample is taken near the middle of the 16 by 16 picture. The tests read an alpha of
        // 0 as a row without a picture of its own.
        return Get<QListWidget>("lvKB")->item(row)->icon().pixmap(16, 16).toImage().pixelColor(8,
                                                                                               8);
    }

    bool ApplyEnabled() { return Get<QPushButton>("btnApply")->isEnabled(); }
    bool OkEnabled() { return Get<QPushButton>("btnOk")->isEnabled(); }

    test::ScopedConfigHome configHome;
    TempFolder folder;
    // Not owned: it points at the language source inside settings and is null until the first
    // Store.
    TTestLanguage* lang = nullptr;
    std::unique_ptr<TSettingProvider> settings;
    // Declared after settings so that it is destroyed before it; members go in reverse order, and
    // the dialog holds a pointer to the store.
    std::unique_ptr<TvrkKbConfigDialog> dialog;
};

// The two boards differ in every field that is set, and their flags are opposite: Alpha sends
// losses and is disabled, Beta sends none and is enabled. A test that reads the wrong row or mixes
// up the two flags therefore fails.
const std::vector<TBoard> kTwoBoards{
    {"Alpha", "Board Kind A", "pass=1", true, false},
    {"Beta", "Board Kind B", "", false, true},
};

TEST_F(KbConfigDialogTest, EveryControlCarriesItsName) {
    Store();
    Show();
    for (const char* name :
         {"gbCorpDetail", "edCorpDescr", "edAlliyDescr",   "edFactionDescr", "gbProxy",
          "edProxy",      "edPort",      "edUser",         "edPwd",          "gbKBList",
          "btnAdd",       "btnDel",      "lvKB",           "pnKB",           "cbKBDisabled",
          "edKBDescr",    "lblImgPath",  "edImagePath",    "btnBrowse",      "lblTpl",
          "cbTemplate",   "lblTplEnv",   "memEnvironment", "lblHint",        "cbSendLooses",
          "btnApply",     "btnOk",       "btnCancel"})
        EXPECT_NE(dialog->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    // The captions of labelled edits are found through the label's buddy.
    for (const char* name : {"edCorpDescr", "edAlliyDescr", "edFactionDescr", "edProxy", "edPort",
                             "edUser", "edPwd", "edKBDescr"}) {
        auto* edit = Get<QLineEdit>(name);
        // Each label whose buddy is this edit adds one to the count. Exactly one is wanted: with
        // none the caption would have nowhere to go, and with two it would be unclear which label
        // is meant.
        int labels = 0;
        for (auto* label : dialog->findChildren<QLabel*>())
            labels += label->buddy() == edit;
        EXPECT_EQ(labels, 1) << name;
    }
}

// Every row of the pack's caption table reaches the text it names.
TEST_F(KbConfigDialogTest, EveryCaptionKeyReachesItsControl) {
    Store();
    Show();
    // All captions are set before any is checked. Two rows that lead to the same text would pass
    // if each were checked at once; here the later one overwrites the earlier, and the earlier row
    // fails.
    TWidgetCaptions captions(dialog.get());
    for (const auto& row : kKBConfigDialogCaptions)
        captions.SetControlText(row.Control, row.Property, row.Column, "T " + std::string(row.Key));
    for (const auto& row : kKBConfigDialogCaptions) {
        const std::string control(row.Control);
        const QString expected = QString::fromStdString("T " + std::string(row.Key));
        SCOPED_TRACE(std::string(row.Key));
        // A row with no control name stands for the dialog itself, so its text is looked for in
        // the window title.
        if (control.empty()) {
            EXPECT_EQ(dialog->windowTitle(), expected);
            continue;
        }
        QWidget* target = Get<QWidget>(control.c_str());
        ASSERT_NE(target, nullptr);
        QString shown;
        // The property decides first, because a hint or a label text belongs beside the control
        // and not in it. Only then does the control's class tell where its own text is. A row that
        // fits no branch leaves the text empty and fails the comparison.
        if (row.Property == TCaptionProperty::cpHint) {
            shown = target->toolTip();
        } else if (row.Property == TCaptionProperty::cpLabel) {
            for (auto* label : dialog->findChildren<QLabel*>())
                if (label->buddy() == target)
                    shown = label->text();
        } else if (auto* box = qobject_cast<QGroupBox*>(target)) {
            shown = box->title();
        } else if (auto* button = qobject_cast<QAbstractButton*>(target)) {
            shown = button->text();
        } else if (auto* label = qobject_cast<QLabel*>(target)) {
            shown = label->text();
        }
        EXPECT_EQ(shown, expected);
    }
    // Texts no key reaches keep their designed values.
    EXPECT_EQ(Get<QPushButton>("btnBrowse")->text(), "...");
}

TEST_F(KbConfigDialogTest, WithoutKillboardsOnlyIdentityAndProxyAreEditable) {
    Store();
    Show();
    // FirstKillboardGetsEditorsEnabled uses the same eight names and expects the opposite, so a
    // control that depends on having a killboard belongs in both lists.
    for (const char* name : {"edKBDescr", "edImagePath", "cbTemplate", "memEnvironment",
                             "cbSendLooses", "cbKBDisabled", "btnBrowse", "btnDel"})
        EXPECT_FALSE(Get<QWidget>(name)->isEnabled()) << name;
    EXPECT_FALSE(ApplyEnabled());
    EXPECT_FALSE(OkEnabled());
    EXPECT_TRUE(Get<QLabel>("lblHint")->text().isEmpty());
    EXPECT_EQ(Get<QListWidget>("lvKB")->count(), 0);
    EXPECT_TRUE(Get<QWidget>("btnAdd")->isEnabled());
}

// Each identity and proxy field goes to its own member of the store at every keystroke.
TEST_F(KbConfigDialogTest, IdentityAndProxyFieldsEditTheStoreInPlace) {
    // Each edit is paired with a pointer to the store's member it must change. The same table then
    // serves to check that the other members were left alone.
    const struct {
        const char* Control;
        std::string TSettingProvider::*Member;
    } cases[] = {
        {"edCorpDescr", &TSettingProvider::Corporation},
        {"edAlliyDescr", &TSettingProvider::Alliance},
        {"edFactionDescr", &TSettingProvider::Faction},
        {"edProxy", &TSettingProvider::ProxyServer},
        {"edPort", &TSettingProvider::ProxyPort},
        {"edUser", &TSettingProvider::ProxyUser},
        {"edPwd", &TSettingProvider::ProxyPassword},
        {"edContact", &TSettingProvider::Contact},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Control);
        // A fresh store for each case keeps the text typed in the case before from being taken for
        // a stray write in this one.
        Store(kTwoBoards);
        Show();
        Type(c.Control, "xY");
        // Nothing has been applied yet: the value is in the store as soon as it is typed, and
        // saving it is a separate step.
        EXPECT_EQ((*settings).*c.Member, "xY");
        EXPECT_TRUE(ApplyEnabled());
        EXPECT_TRUE(OkEnabled());
        // The killboard shown is not touched by the identity fields.
        EXPECT_EQ(settings->KBList.Items(0).Title, "Alpha");
        for (const auto& other : cases) {
            if (other.Member != c.Member) {
                EXPECT_EQ((*settings).*other.Member, "") << other.Control;
            }
        }
    }
}

TEST_F(KbConfigDialogTest, ShowsTheFirstKillboardWithApplyAndOkDisabled) {
    Store(kTwoBoards);
    auto& d = Show();
    auto* list = Get<QListWidget>("lvKB");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "Alpha");
    EXPECT_EQ(list->item(1)->text(), "Beta");
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(Get<QLineEdit>("edKBDescr")->text(), "Alpha");
    EXPECT_EQ(Get<QComboBox>("cbTemplate")->currentText(), "Board Kind A");
    EXPECT_EQ(Get<QPlainTextEdit>("memEnvironment")->toPlainText(), "pass=1");
    EXPECT_TRUE(Get<QCheckBox>("cbSendLooses")->isChecked());
    // Alpha is stored with Enabled false, which shows as a ticked box.
    EXPECT_TRUE(Get<QCheckBox>("cbKBDisabled")->isChecked());
    EXPECT_FALSE(ApplyEnabled());
    EXPECT_FALSE(OkEnabled());

    // Choosing the other row shows it; the store is not changed by looking.
    list->setCurrentRow(1);
    EXPECT_EQ(Get<QLineEdit>("edKBDescr")->text(), "Beta");
    EXPECT_EQ(Get<QComboBox>("cbTemplate")->currentText(), "Board Kind B");
    EXPECT_FALSE(Get<QCheckBox>("cbSendLooses")->isChecked());
    EXPECT_FALSE(Get<QCheckBox>("cbKBDisabled")->isChecked());
    EXPECT_FALSE(ApplyEnabled());
    EXPECT_EQ(settings->KBList.Items(0).TemplateName, "Board Kind A");

    // A second showing starts again from the store, with Apply and Ok disabled.
    Type("edCorpDescr", "c");
    // The same dialog is hidden and shown again. The "c" was never applied but is already in the
    // store, so it is still there, while the selection goes back from row 1 to row 0 and Apply is
    // disabled again.
    d.hide();
    d.show();
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(Get<QLineEdit>("edKBDescr")->text(), "Alpha");
    EXPECT_EQ(Get<QLineEdit>("edCorpDescr")->text(), "c");
    EXPECT_FALSE(ApplyEnabled());
}

TEST_F(KbConfigDialogTest, NewKillboardIsNumberedAfterTheRows) {
    Store(kTwoBoards);
    Show();
    Click("btnAdd");
    auto* list = Get<QListWidget>("lvKB");
    ASSERT_EQ(list->count(), 3);
    // The number is the row count after adding: two boards are there, so the new one is 3, and the
    // next one below is 4.
    EXPECT_EQ(list->item(2)->text(), "Killboard 3");
    EXPECT_EQ(list->currentRow(), 2);
    EXPECT_EQ(Get<QLineEdit>("edKBDescr")->text(), "Killboard 3");
    // No template is chosen for a new board, so the hint and the variables start empty too.
    EXPECT_EQ(Get<QComboBox>("cbTemplate")->currentIndex(), -1);
    EXPECT_TRUE(Get<QLabel>("lblHint")->text().isEmpty());
    EXPECT_TRUE(Get<QPlainTextEdit>("memEnvironment")->toPlainText().isEmpty());
    // Most boards record losses too: a new one takes them unless the player says otherwise.
    EXPECT_TRUE(Get<QCheckBox>("cbSendLooses")->isChecked());
    EXPECT_FALSE(Get<QCheckBox>("cbKBDisabled")->isChecked());
    EXPECT_TRUE(Get<QWidget>("edKBDescr")->isEnabled());
    EXPECT_TRUE(ApplyEnabled());
    EXPECT_TRUE(OkEnabled());
    ASSERT_EQ(settings->KBList.Count(), 3);
    const TKBData& kb = settings->KBList.Items(2);
    EXPECT_EQ(kb.Title, "Killboard 3");
    EXPECT_EQ(kb.TemplateName, "");
    EXPECT_TRUE(kb.SendLooses);
    EXPECT_TRUE(kb.Enabled);

    Click("btnAdd");
    EXPECT_EQ(list->item(3)->text(), "Killboard 4");
    EXPECT_TRUE(TDialogs::Asked().isEmpty());
}

TEST_F(KbConfigDialogTest, NewKillboardWithAnUnformattableTextAddsNothing) {
    Store();
    // The title is made from a number, and "%s" does not fit one. The text is replaced after
    // Store, which creates the language source, and before the button is pressed.
    lang->Strings[0] = "Killboard %s";
    Show();
    Click("btnAdd");
    // The failure must leave nothing half done: there is no row, no board in the store and no
    // change to apply, just one error box.
    EXPECT_EQ(Get<QListWidget>("lvKB")->count(), 0);
    EXPECT_EQ(settings->KBList.Count(), 0);
    ASSERT_EQ(TDialogs::Asked().size(), 1);
    EXPECT_EQ(TDialogs::Asked()[0].Kind, TDialogs::dkError);
    EXPECT_FALSE(ApplyEnabled());
}

TEST_F(KbConfigDialogTest, FirstKillboardGetsEditorsEnabled) {
    Store();
    Show();
    Click("btnAdd");
    EXPECT_EQ(Get<QLineEdit>("edKBDescr")->text(), "Killboard 1");
    for (const char* name : {"edKBDescr", "edImagePath", "cbTemplate", "memEnvironment",
                             "cbSendLooses", "cbKBDisabled", "btnBrowse", "btnDel"})
        EXPECT_TRUE(Get<QWidget>(name)->isEnabled()) << name;
}

TEST_F(KbConfigDialogTest, TypingADescriptionRenamesTheRowAndCancelRestoresIt) {
    Store(kTwoBoards);
    auto& d = Show();
    Get<QListWidget>("lvKB")->setCurrentRow(1);
    Type("edKBDescr", "2");
    EXPECT_EQ(Get<QListWidget>("lvKB")->item(1)->text(), "Beta2");
    EXPECT_EQ(settings->KBList.Items(1).Title, "Beta2");
    EXPECT_EQ(settings->KBList.Items(0).Title, "Alpha");

    // The answer is prepared before the click, because the question about unsaved changes is asked
    // and answered while the click is being handled.
    TDialogs::SetNextAnswer(true);
    Click("btnCancel");
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    // Typing had already changed the title in the store to "Beta2", so Cancel has to put the old
    // value back and not merely close.
    EXPECT_EQ(settings->KBList.Items(1).Title, "Beta");
}

TEST_F(KbConfigDialogTest, ClickOnEmptySpaceKeepsEditingTheShownKillboard) {
    Store(kTwoBoards);
    Show();
    auto* list = Get<QListWidget>("lvKB");
    list->setCurrentRow(1);
    // A point five pixels above the bottom of the list, well below two rows. The check that
    // follows stops the test if a row ever reaches it, since the click would then select that row
    // and prove nothing.
    const QPoint below(10, list->viewport()->height() - 5);
    ASSERT_EQ(list->itemAt(below), nullptr);
    // The click goes to the viewport, which is the widget that receives mouse events inside a
    // list. After it the editors must still belong to row 1, so that the "!" lands on Beta and not
    // on the first board or on none.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, below);
    EXPECT_EQ(Get<QLineEdit>("edKBDescr")->text(), "Beta");
    Type("edKBDescr", "!");
    EXPECT_EQ(list->item(1)->text(), "Beta!");
    EXPECT_EQ(settings->KBList.Items(1).Title, "Beta!");
    EXPECT_EQ(settings->KBList.Items(0).Title, "Alpha");
}

TEST_F(KbConfigDialogTest, ApplySavesThenCancelKeepsWhatWasApplied) {
    Store(kTwoBoards);
    auto& d = Show();
    Type("edCorpDescr", "Corp");
    Click("btnApply");
    EXPECT_FALSE(ApplyEnabled());
    // Apply has nothing left to save and turns itself off, while Ok stays usable as a way to
    // close.
    EXPECT_TRUE(OkEnabled());
    EXPECT_EQ(Reread()->Corporation, "Corp");

    // Apply enables itself again on the next edit; Cancel drops only that edit.
    Type("edCorpDescr", "X");
    EXPECT_TRUE(ApplyEnabled());
    TDialogs::SetNextAnswer(true);
    Click("btnCancel");
    EXPECT_EQ(d.result(), QDialog::Rejected);
    // The store held "CorpX" before Cancel. It goes back to the applied "Corp", not to the empty
    // value from when the dialog was opened.
    EXPECT_EQ(settings->Corporation, "Corp");
    EXPECT_EQ(Reread()->Corporation, "Corp");
}

TEST_F(KbConfigDialogTest, OkSavesAndAcceptsEscapeCancels) {
    Store(kTwoBoards);
    dialog = std::make_unique<TvrkKbConfigDialog>(LaterOnThisThread);
    dialog->SetSettings(settings.get());
    // The call to exec does not return until the dialog closes, so the keystrokes are queued
    // beforehand and run inside its event loop. The dialog is the timer's context, which drops the
    // call if the dialog is gone by then.
    QTimer::singleShot(0, dialog.get(), [this] {
        Type("edFactionDescr", "F");
        Click("btnOk");
    });
    EXPECT_EQ(dialog->exec(), QDialog::Accepted);
    EXPECT_EQ(Reread()->Faction, "F");

    QTimer::singleShot(0, dialog.get(), [this] {
        Type("edFactionDescr", "G");
        // The answer has to be ready before Escape is pressed, as the question comes up during
        // that key press. The field held "FG" at that point and must return to the saved "F".
        TDialogs::SetNextAnswer(true);
        QTest::keyClick(Get<QWidget>("edFactionDescr"), Qt::Key_Escape);
    });
    EXPECT_EQ(dialog->exec(), QDialog::Rejected);
    EXPECT_EQ(settings->Faction, "F");
}

TEST_F(KbConfigDialogTest, FailedSaveIsShownAndTheDialogStaysOpenWithItsEdits) {
    Store(kTwoBoards);
    auto& d = Show();
    // A folder where the file should be: the write cannot replace it.
    const auto blocked = folder.Path() / "blocked";
    std::filesystem::create_directories(blocked / "inside");
    // The path is changed after Store has made its own save, so the first write to meet the
    // obstacle is the one started by Ok. The folder is not empty, so it cannot simply be replaced
    // by a file.
    settings->SettingsFileName = blocked;
    Type("edKBDescr", "9");
    Click("btnOk");
    ASSERT_EQ(TDialogs::Asked().size(), 1);
    EXPECT_EQ(TDialogs::Asked()[0].Kind, TDialogs::dkError);
    EXPECT_EQ(TDialogs::Asked()[0].Caption, "Error");
    EXPECT_FALSE(TDialogs::Asked()[0].Text.isEmpty());
    EXPECT_TRUE(d.isVisible());
    // The edit has not reached the disk, so Apply must stay available for another try, and both
    // the store and the field keep "Alpha9".
    EXPECT_TRUE(ApplyEnabled());
    EXPECT_EQ(settings->KBList.Items(0).Title, "Alpha9");
    EXPECT_EQ(Get<QLineEdit>("edKBDescr")->text(), "Alpha9");
}

TEST_F(KbConfigDialogTest, DeleteAsksWithNoAsDefault) {
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        // The record grows with each box, and without clearing it the second pass would find two
        // questions and read the first.
        TDialogs::ClearAsked();
        Store(kTwoBoards);
        Show();
        Get<QListWidget>("lvKB")->setCurrentRow(1);
        TDialogs::SetNextAnswer(yes);
        Click("btnDel");
        ASSERT_EQ(TDialogs::Asked().size(), 1);
        const auto& asked = TDialogs::Asked()[0];
        EXPECT_EQ(asked.Kind, TDialogs::dkQuestion);
        EXPECT_EQ(asked.Caption, "Delete");
        EXPECT_EQ(asked.Text, "Delete Beta?");
        // With No as the default, a hasty Enter keeps the killboard.
        EXPECT_FALSE(asked.DefaultYes);
        auto* list = Get<QListWidget>("lvKB");
        if (yes) {
            ASSERT_EQ(settings->KBList.Count(), 1);
            EXPECT_EQ(settings->KBList.Items(0).Title, "Alpha");
            ASSERT_EQ(list->count(), 1);
            // With the last row gone, the selection moves to the one that remains, and the editors
            // must show that board and no longer the deleted one.
            EXPECT_EQ(list->currentRow(), 0);
            EXPECT_EQ(Get<QLineEdit>("edKBDescr")->text(), "Alpha");
            EXPECT_TRUE(ApplyEnabled());
            EXPECT_TRUE(OkEnabled());
        } else {
            EXPECT_EQ(settings->KBList.Count(), 2);
            EXPECT_EQ(list->count(), 2);
            EXPECT_EQ(Get<QLineEdit>("edKBDescr")->text(), "Beta");
            EXPECT_FALSE(ApplyEnabled());
        }
    }
}

TEST_F(KbConfigDialogTest, DeletingTheLastKillboardDisablesTheEditors) {
    Store({{"Only", "", "", false, true}});
    Show();
    TDialogs::SetNextAnswer(true);
    Click("btnDel");
    EXPECT_EQ(settings->KBList.Count(), 0);
    EXPECT_EQ(Get<QListWidget>("lvKB")->count(), 0);
    EXPECT_FALSE(Get<QWidget>("edKBDescr")->isEnabled());
    EXPECT_FALSE(Get<QWidget>("btnDel")->isEnabled());
    // The deletion itself is an unsaved change, so Ok has to stay enabled even though no board is
    // left to edit.
    EXPECT_TRUE(OkEnabled());
    // Typing an identity now must not reach a killboard that is gone.
    Type("edCorpDescr", "c");
    EXPECT_EQ(settings->Corporation, "c");
}

TEST_F(KbConfigDialogTest, TemplateIsChosenWithoutRegardToCaseAndStoredAsWritten) {
    Store({{"Alpha", "board KIND b", "", false, true}});
    Show();
    EXPECT_EQ(Get<QComboBox>("cbTemplate")->currentText(), "Board Kind B");
    EXPECT_EQ(settings->KBList.Items(0).TemplateName, "board KIND b");
    // Showing the board leaves the stored spelling alone. The first edit writes all the fields of
    // the board back, the template included, so a tick in another box turns "board KIND b" into
    // the name the list shows.
    Tick("cbSendLooses");
    EXPECT_EQ(settings->KBList.Items(0).TemplateName, "Board Kind B");
    EXPECT_TRUE(settings->KBList.Items(0).SendLooses);
}

TEST_F(KbConfigDialogTest, UnknownTemplateShowsNoneAndTheFirstEditClearsIt) {
    Store({{"Alpha", "Removed kind", "", false, true}});
    Show();
    EXPECT_EQ(Get<QComboBox>("cbTemplate")->currentIndex(), -1);
    // The unknown name is not added to the list as an extra choice; only the two templates on disk
    // are offered.
    EXPECT_EQ(Get<QComboBox>("cbTemplate")->count(), 2);
    Type("edKBDescr", "x");
    // Changing the title writes the whole board, and with no template selected the name written is
    // empty.
    EXPECT_EQ(settings->KBList.Items(0).TemplateName, "");
}

TEST_F(KbConfigDialogTest, EnvironmentShowsOnePairPerLineAndIsStoredWithCrLf) {
    // Stored is what the file holds, Shown what the text view makes of it, and StoredAfterEdit
    // what is written back. A doubled line break counts as one in either form, so "a=1\r\n\r\nb=2"
    // shows as two lines and is stored as "a=1\r\nb=2". A single break at the end is kept.
    const struct {
        std::string Stored;
        QString Shown;
        std::string StoredAfterEdit;
    } cases[] = {
        {"a=1\n\nb=2", "a=1\nb=2", "a=1\r\nb=2"},
        {"a=1\r\n\r\nb=2", "a=1\nb=2", "a=1\r\nb=2"},
        {"a=1\nb=2", "a=1\nb=2", "a=1\r\nb=2"},
        {"a=1\r\nb=2\r\n", "a=1\nb=2\n", "a=1\r\nb=2\r\n"},
        // One pass, left to right: three breaks leave two.
        {"a=1\n\n\nb=2", "a=1\n\nb=2", "a=1\r\n\r\nb=2"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stored);
        Store({{"Alpha", "", c.Stored, false, true}});
        Show();
        EXPECT_EQ(Get<QPlainTextEdit>("memEnvironment")->toPlainText(), c.Shown);
        EXPECT_EQ(settings->KBList.Items(0).Environment, c.Stored);
        // Any edit of the board writes its variables again, so ticking an unrelated box is enough
        // to bring the new line breaks into the store. Up to this point the stored text must be
        // untouched.
        Tick("cbKBDisabled");
        EXPECT_EQ(settings->KBList.Items(0).Environment, c.StoredAfterEdit);
    }
}

TEST_F(KbConfigDialogTest, TypedEnvironmentLinesAreJoinedByCrLf) {
    Store({{"Alpha", "", "", false, true}});
    Show();
    auto* memo = Get<QPlainTextEdit>("memEnvironment");
    QTest::keyClicks(memo, "a=1");
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClicks(memo, "b=2");
    EXPECT_EQ(settings->KBList.Items(0).Environment, "a=1\r\nb=2");
}

TEST_F(KbConfigDialogTest, HintFollowsTheLanguageNumber) {
    // The second row spells in UTF-8 the same words that a.tpl holds in windows-1251. 1031 has no
    // line in the template and must give an empty hint, not the one of another language. Kind B
    // and a board without a template have no hint at all.
    const struct {
        int Locale;
        const char* Template;
        QString Hint;
    } cases[] = {
        {1033, "Board Kind A", "Set pass and url"},
        {1049, "Board Kind A",
         QString::fromUtf8("\xD0\x97\xD0\xB0\xD0\xB4\xD0\xB0\xD0\xB9\xD1\x82"
                           "\xD0\xB5 pass")},
        {1031, "Board Kind A", ""},
        {1033, "Board Kind B", ""},
        {1033, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Locale) + " " + c.Template);
        Store({{"Alpha", c.Template, "", false, true}});
        // Set between the other two calls: Store has just replaced the language source, and Show
        // fills in the hint.
        lang->SetLocale(c.Locale);
        Show();
        EXPECT_EQ(Get<QLabel>("lblHint")->text(), c.Hint);
    }
}

TEST_F(KbConfigDialogTest, ChoosingATemplateShowsItsHint) {
    Store({{"Alpha", "Board Kind B", "", false, true}, {"Beta", "", "", false, true}});
    Show();
    auto* combo = Get<QComboBox>("cbTemplate");
    // Selecting an entry from code counts as an edit just as a click does, so the template name is
    // expected in the store at once.
    combo->setCurrentIndex(0);
    EXPECT_EQ(Get<QLabel>("lblHint")->text(), "Set pass and url");
    EXPECT_EQ(settings->KBList.Items(0).TemplateName, "Board Kind A");
    combo->setCurrentIndex(1);
    EXPECT_EQ(Get<QLabel>("lblHint")->text(), "");
    // A killboard without a template shows no hint.
    Get<QListWidget>("lvKB")->setCurrentRow(1);
    EXPECT_EQ(Get<QLabel>("lblHint")->text(), "");
}

TEST_F(KbConfigDialogTest, DisableBoxClearsEnabledAndOkSavesIt) {
    Store(kTwoBoards);
    Show();
    Get<QListWidget>("lvKB")->setCurrentRow(1);
    Tick("cbKBDisabled");
    EXPECT_FALSE(settings->KBList.Items(1).Enabled);
    EXPECT_TRUE(OkEnabled());
    Click("btnOk");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    const auto saved = Reread();
    EXPECT_FALSE(saved->KBList.Items(1).Enabled);
    // Alpha was disabled from the start, so this checks that saving leaves it so. The change under
    // test is the one to Beta.
    EXPECT_FALSE(saved->KBList.Items(0).Enabled);
    // Ok has hidden the dialog, but its controls still work on the store in memory. The second
    // tick must bring the flag back, which shows that the box sets it both ways.
    Tick("cbKBDisabled");
    EXPECT_TRUE(settings->KBList.Items(1).Enabled);
}

TEST_F(KbConfigDialogTest, PasswordIsMasked) {
    Store();
    settings->ProxyPassword = "s3cret";
    Show();
    auto* pwd = Get<QLineEdit>("edPwd");
    EXPECT_EQ(pwd->echoMode(), QLineEdit::Password);
    EXPECT_EQ(pwd->text(), "s3cret");
    // The displayed text holds mask characters, so no letter of the password may appear in it, and
    // its length equals the six characters stored.
    EXPECT_FALSE(pwd->displayText().contains('s'));
    EXPECT_FALSE(pwd->displayText().contains('3'));
    EXPECT_EQ(pwd->displayText().size(), 6);
}

TEST_F(KbConfigDialogTest, RowsShowTheirIconsAndUnreadableOnesAreForgotten) {
    const auto red = WriteIcon("red.ico", Qt::red);
    const auto broken = folder.Write("broken.ico", "not an icon at all");
    const auto png = folder.Path() / "picture.ico";
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::green);
    // This is a readable picture, but in PNG form under an .ico name. It is expected to be treated
    // like the broken file: the content has to be an icon, whatever the name says.
    ASSERT_TRUE(picture.save(QString::fromStdString(png.string()), "png"));
    Store({{"Red", "", "", false, true, red.string()},
           {"Broken", "", "", false, true, broken.string()},
           {"Png", "", "", false, true, png.string()},
           {"Missing", "", "", false, true, (folder.Path() / "none.ico").string()},
           {"Relative", "", "", false, true, "red.ico"}});
    Show();
    EXPECT_EQ(RowColour(0), QColor(Qt::red));
    // The last board names its icon without a folder and must get the same picture as the first,
    // so a relative path is looked up in the folder the store was made for.
    EXPECT_EQ(RowColour(4), QColor(Qt::red));
    for (int row : {1, 2, 3})
        EXPECT_EQ(RowColour(row).alpha(), 0) << row;
    EXPECT_EQ(settings->KBList.Items(0).ImagePath, red.string());
    EXPECT_EQ(settings->KBList.Items(1).ImagePath, "");
    EXPECT_EQ(settings->KBList.Items(2).ImagePath, "");
    // A file that is not there may come back; only an unreadable one is forgotten.
    EXPECT_EQ(settings->KBList.Items(3).ImagePath, (folder.Path() / "none.ico").string());
    EXPECT_TRUE(TDialogs::Asked().isEmpty());
    // Forgetting an unreadable path changes the store, but it is not an edit by the player, so it
    // neither opens a box nor enables Apply.
    EXPECT_FALSE(ApplyEnabled());
}

TEST_F(KbConfigDialogTest, BrowseSetsThePathAndTheRowIcon) {
    const auto blue = WriteIcon("blue.ico", Qt::blue);
    Store(kTwoBoards);
    Show();
    Get<QListWidget>("lvKB")->setCurrentRow(1);
    TDialogs::SetNextIcon(QString::fromStdString(blue.string()));
    Click("btnBrowse");
    ASSERT_EQ(TDialogs::Asked().size(), 1);
    EXPECT_EQ(TDialogs::Asked()[0].Kind, TDialogs::dkOpenIcon);
    EXPECT_EQ(TDialogs::Asked()[0].Text, "Icons (*.ico)");
    EXPECT_EQ(Get<QLineEdit>("edImagePath")->text().toStdString(), blue.string());
    EXPECT_EQ(settings->KBList.Items(1).ImagePath, blue.string());
    EXPECT_EQ(RowColour(1), QColor(Qt::blue));
    // Alpha has no icon, so a picture put on the wrong row would show here.
    EXPECT_EQ(RowColour(0).alpha(), 0);
    EXPECT_TRUE(ApplyEnabled());

    // Cancelled: nothing changes.
    TDialogs::SetNextIcon({});
    Click("btnBrowse");
    EXPECT_EQ(settings->KBList.Items(1).ImagePath, blue.string());
}

TEST_F(KbConfigDialogTest, BrowseToAnUnreadableIconReportsItAndKeepsOnlyAnExistingPath) {
    const auto red = WriteIcon("red.ico", Qt::red);
    const auto broken = folder.Write("broken.ico", "garbage");
    // The path after a failed choice depends on the one before it: a file that exists is kept, a
    // path to a missing file is cleared, and an empty one stays empty. The broken file's own path
    // must not be stored in any of the three.
    const struct {
        std::string Before;
        std::string After;
    } cases[] = {
        {red.string(), red.string()},
        {(folder.Path() / "gone.ico").string(), ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Before);
        TDialogs::ClearAsked();
        Store({{"Alpha", "", "", false, true, c.Before}});
        Show();
        // The colour is noted first because it differs by case: red for the readable icon and
        // transparent for the other two.
        const QColor before = RowColour(0);
        TDialogs::SetNextIcon(QString::fromStdString(broken.string()));
        Click("btnBrowse");
        ASSERT_EQ(TDialogs::Asked().size(), 2);
        // The first entry is the file dialog itself and the second the error it led to.
        const auto& error = TDialogs::Asked()[1];
        EXPECT_EQ(error.Kind, TDialogs::dkError);
        EXPECT_EQ(error.Caption, "Error");
        EXPECT_EQ(error.Text, "Cannot load icon");
        EXPECT_EQ(Get<QLineEdit>("edImagePath")->text().toStdString(), c.After);
        EXPECT_EQ(settings->KBList.Items(0).ImagePath, c.After);
        EXPECT_EQ(RowColour(0), before);
    }
}

// Boards of three kinds, as shipped templates are made: a form post with a password, one with a
// key and a pin the template marks as secret, and a board of links with a default address.
void WriteVariableTemplates(const TempFolder& folder) {
    // The names between percent signs are the variables. The tests expect a field only for those
    // the player has to supply: board and password here, but none for host or killmail.
    folder.Write("Templates/c.tpl",
                 "[main]\r\ndescription=Password kind\r\nhost=%board%^/post\r\n"
                 "header=POST %host%|Content-Type: application/x-www-form-urlencoded\r\n"
                 "template=killmail=%killmail%&password=%password%&submit=Process\r\n");
    // The secrets line names pin, because nothing in that name tells that it should be masked. The
    // key is expected to be masked without being listed.
    folder.Write("Templates/d.tpl",
                 "[main]\r\ndescription=Key kind\r\nsecrets=pin\r\nhost=%board%^/post.php\r\n"
                 "header=POST %host%|Content-Type: application/x-www-form-urlencoded\r\n"
                 "template=key=%key%&pin=%pin%&mail=%killmail%\r\n");
    // The default address makes board optional for this kind: the tests expect no "board=" line to
    // be put in for it, and the address to appear as the field's placeholder.
    folder.Write("Templates/e.tpl", "[main]\r\ndescription=Links kind\r\n[link]\r\n"
                                    "host=%board%^/add/%kill_id%/%kill_hash%/\r\n"
                                    "header=POST %host%\r\ntemplate=\r\n"
                                    "[defaults]\r\nboard=https://links.example\r\n");
}

int TemplateIndex(QComboBox* box, const char* description) {
    // Looking the entry up by its text keeps the tests free of the order in which templates are
    // listed. A text that is not found gives -1 and is reported here.
    const int index = box->findText(QString::fromLatin1(description));
    EXPECT_GE(index, 0) << description;
    return index;
}

// Stepping through the list with the arrow keys: names without values follow each template;
// once a value is typed they are the player's.
TEST_F(KbConfigDialogTest, VariableNamesFollowTheTemplateUntilAValueIsTyped) {
    WriteVariableTemplates(folder);
    Store({{"Alpha", "", ""}});
    Show();
    auto* box = Get<QComboBox>("cbTemplate");
    box->setFocus();
    const auto stepTo = [&](const char* description) {
        const int target = TemplateIndex(box, description);
        // One key press moves one entry, so the templates in between are selected on the way, as
        // they would be for a player. The check inside the loop leaves it when a key moves
        // nothing, which also ends the search for an entry that is not there.
        while (box->currentIndex() != target) {
            const int before = box->currentIndex();
            QTest::keyClick(box, before < target ? Qt::Key_Down : Qt::Key_Up);
            ASSERT_NE(box->currentIndex(), before);
        }
    };
    // Going from Key kind to Password kind drops the empty key and pin lines and adds password.
    // For Links kind nothing is left, and the names come back when Key kind is chosen again.
    const struct {
        const char* Template;
        const char* Stored;
    } steps[] = {
        {"Key kind", "board=\r\nkey=\r\npin="},
        {"Password kind", "board=\r\npassword="},
        {"Links kind", ""},
        {"Key kind", "board=\r\nkey=\r\npin="},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Template);
        stepTo(step.Template);
        EXPECT_EQ(settings->KBList.Items(0).Environment, step.Stored);
    }
    QTest::keyClicks(Get<QLineEdit>("edVar_board"), "http://kb");
    stepTo("Password kind");
    // With a value typed, the text is no longer replaced: the key and pin lines stay although
    // Password kind does not use them, and no password line is added.
    EXPECT_EQ(settings->KBList.Items(0).Environment, "board=http://kb\r\nkey=\r\npin=");
}

TEST_F(KbConfigDialogTest, EachVariableHasAFieldAndPasswordsAreMasked) {
    WriteVariableTemplates(folder);
    Store({{"Alpha", "Key kind", "board=http://kb\r\nkey=k%26y"},
           {"Beta", "Password kind", ""},
           {"Gamma", "Links kind", ""}});
    Show();
    const struct {
        int Row;
        // The fields are listed in the order they must appear, because the names shown are
        // compared as a sequence. Alpha's stored text has no pin line, yet the template still
        // calls for that field.
        std::vector<std::pair<const char*, QLineEdit::EchoMode>> Fields;
    } cases[] = {
        {0,
         {{"board", QLineEdit::Normal},
          {"key", QLineEdit::Password},
          {"pin", QLineEdit::Password}}},
        {1, {{"board", QLineEdit::Normal}, {"password", QLineEdit::Password}}},
        {2, {{"board", QLineEdit::Normal}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Row);
        Get<QListWidget>("lvKB")->setCurrentRow(c.Row);
        QStringList shown;
        // Fields made for another board's template may still exist in hidden form, so only visible
        // ones count. The six characters cut off are the "edVar_" prefix, which leaves the
        // variable's name.
        for (auto* edit : dialog->findChildren<QLineEdit*>())
            if (edit->objectName().startsWith("edVar_") && edit->isVisible())
                shown << edit->objectName().mid(6);
        QStringList expected;
        for (const auto& [name, echo] : c.Fields) {
            expected << name;
            auto* edit = Get<QLineEdit>(("edVar_" + std::string(name)).c_str());
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->echoMode(), echo) << name;
            // Each field is labelled with its name.
            int labels = 0;
            for (auto* label : dialog->findChildren<QLabel*>())
                labels += label->buddy() == edit && label->text() == QString(name) + ":";
            EXPECT_EQ(labels, 1) << name;
        }
        EXPECT_EQ(shown, expected);
        // The template's hint stays beside them.
        EXPECT_TRUE(Get<QLabel>("lblHint")->isVisible());
    }
    Get<QListWidget>("lvKB")->setCurrentRow(0);
    // The stored "k%26y" is decoded for the field. Showing the stored form would have the player
    // see, and perhaps encode again, something never typed.
    EXPECT_EQ(Get<QLineEdit>("edVar_key")->text(), "k&y") << "shown as the player typed it";
    // Tab goes from the template through its fields to the text view's switch.
    QWidget* current = Get<QWidget>("cbTemplate");
    current->setFocus();
    for (const char* next : {"edVar_board", "edVar_key", "edVar_pin", "cbVariablesAsText"}) {
        QTest::keyClick(current, Qt::Key_Tab);
        // Asking the dialog for its focus widget works even when the window is not the active one.
        // Each Tab is sent to the widget reached by the one before, so a wrong step fails at once
        // by name.
        current = dialog->focusWidget();
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(current->objectName().toStdString(), next);
    }
    Get<QListWidget>("lvKB")->setCurrentRow(2);
    EXPECT_EQ(Get<QLineEdit>("edVar_board")->placeholderText(), "https://links.example");
}

// "Ember&77" typed into the field reached the board as "Ember": the body is form-encoded and
// the "&" ended the field. The field's value is stored encoded, and the post carries it whole.
TEST_F(KbConfigDialogTest, AFieldsValueReachesTheBoardWhole) {
    WriteVariableTemplates(folder);
    Store({{"Alpha", "Password kind", "board=http://kb\r\npassword="}});
    Show();
    auto* password = Get<QLineEdit>("edVar_password");
    QTest::keyClicks(password, "Ember&77 ^+%");
    // In the stored form "&" becomes %26, the space "+", "^" %5E, "+" %2B and "%" %25. A real plus
    // sign is thus told apart from a space.
    EXPECT_EQ(settings->KBList.Items(0).Environment,
              "board=http://kb\r\npassword=Ember%2677+%5E%2B%25");
    // The request is built from the store in memory, so nothing needs to be applied first. The
    // board is picked by its title.
    const TRequestResult post = BuildRequest("mail", "Alpha", *settings);
    ASSERT_TRUE(post.Success) << post.Body;
    EXPECT_EQ(post.Host, "http://kb/post");
    // Read as a board reads a form: "+" is a space.
    const QUrlQuery form(QString::fromStdString(post.Body).replace('+', "%20"));
    // QUrlQuery leaves "+" alone, so it was turned into %20 before parsing; real plus signs are
    // %2B in the body and are not affected. Full decoding is asked for because otherwise some
    // escapes could stay in the result.
    EXPECT_EQ(form.queryItemValue("password", QUrl::FullyDecoded), "Ember&77 ^+%");
    EXPECT_EQ(form.queryItemValue("submit"), "Process");

    // An address is taken as it is written.
    QTest::keyClicks(Get<QLineEdit>("edVar_board"), "/kb?x=1");
    // The slash, question mark and equals sign go into the board line unencoded, since encoding
    // them would spoil the address. The password line beside it must not change.
    EXPECT_EQ(settings->KBList.Items(0).Environment,
              "board=http://kb/kb?x=1\r\npassword=Ember%2677+%5E%2B%25");
}

// The text of every line stays as the advanced view; lines no field shows, the template's own
// variables among them, are kept, and an edit of the text shows in the fields.
TEST_F(KbConfigDialogTest, TheVariablesTextStaysAsTheAdvancedView) {
    WriteVariableTemplates(folder);
    // No field shows "mine", which stands between two lines that have one. An edit through a field
    // must therefore change its own line and leave this one in its place.
    Store({{"Alpha", "Password kind", "board=http://kb\r\nmine=1\r\npassword=old"}});
    Show();
    auto* memo = Get<QPlainTextEdit>("memEnvironment");
    EXPECT_FALSE(memo->isVisible()) << "the fields come first";
    Tick("cbVariablesAsText");
    ASSERT_TRUE(memo->isVisible());
    EXPECT_TRUE(Get<QLabel>("lblTplEnv")->isVisible());

    auto* password = Get<QLineEdit>("edVar_password");
    // With the old text selected, typing replaces it; otherwise the result would be "oldnew".
    password->selectAll();
    QTest::keyClicks(password, "new");
    EXPECT_EQ(memo->toPlainText(), "board=http://kb\nmine=1\npassword=new");
    EXPECT_EQ(settings->KBList.Items(0).Environment, "board=http://kb\r\nmine=1\r\npassword=new");

    memo->moveCursor(QTextCursor::End);
    QTest::keyClicks(memo, "%21");
    // The text view takes the encoded form as it stands, so the stored value ends in %21 while the
    // field shows "new!".
    EXPECT_EQ(password->text(), "new!");
    memo->moveCursor(QTextCursor::Start);
    QTest::keyClicks(memo, "own=2");
    QTest::keyClick(memo, Qt::Key_Return);
    EXPECT_EQ(settings->KBList.Items(0).Environment,
              "own=2\r\nboard=http://kb\r\nmine=1\r\npassword=new%21");

    // A board of no template has no fields: the text is the way to its variables.
    Store({{"Alpha", "", "a=1"}});
    // The earlier Store and this Show have replaced the dialog, so the text view is looked up
    // again and the pointers taken above must not be used any more.
    Show();
    EXPECT_TRUE(Get<QPlainTextEdit>("memEnvironment")->isVisible());
}

// Escape or Cancel with unsaved edits asks first (No, the default, keeps every field); without
// edits, or after Apply, they close at once.
TEST_F(KbConfigDialogTest, EscapeAndCancelAskBeforeUnsavedChangesAreThrownAway) {
    Store(kTwoBoards);
    // The three ways to close share one check. Each function looks at the dialog when it is called
    // and not when the table is made, because every pass shows a new one.
    const struct {
        const char* Name;
        std::function<void()> Close;
    } closes[] = {
        {"Escape", [this] { QTest::keyClick(Get<QWidget>("edCorpDescr"), Qt::Key_Escape); }},
        {"Cancel", [this] { Click("btnCancel"); }},
        {"the frame's close button", [this] { dialog->close(); }},
    };
    for (const auto& close : closes) {
        SCOPED_TRACE(close.Name);
        TDialogs::ClearAsked();
        auto& d = Show();
        Type("edCorpDescr", "Corp");
        close.Close();
        // No answer has been prepared, so this first question is expected to be answered No: the
        // dialog stays and both the field and the store keep the text.
        ASSERT_EQ(TDialogs::Asked().size(), 1);
        EXPECT_EQ(TDialogs::Asked()[0].Kind, TDialogs::dkQuestion);
        EXPECT_FALSE(TDialogs::Asked()[0].DefaultYes);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(Get<QLineEdit>("edCorpDescr")->text(), "Corp");
        EXPECT_EQ(settings->Corporation, "Corp");

        TDialogs::SetNextAnswer(true);
        close.Close();
        EXPECT_FALSE(d.isVisible());
        // The store is shared by all three passes. Getting the empty value back is also what lets
        // the next pass type "Corp" and find exactly that.
        EXPECT_EQ(settings->Corporation, "");
    }

    TDialogs::ClearAsked();
    auto& d = Show();
    Click("btnCancel");
    EXPECT_FALSE(d.isVisible());
    Show();
    Type("edCorpDescr", "Corp");
    // Applying leaves nothing unsaved, so the Escape that follows must close without a question.
    // The record was cleared before both quiet closes and is checked once for the two.
    Click("btnApply");
    QTest::keyClick(Get<QWidget>("edCorpDescr"), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(TDialogs::Asked().isEmpty());
}

// A hint of another length, or other fields, must not make the dialog wider or narrower.
TEST_F(KbConfigDialogTest, TheDialogKeepsItsWidthWhenTheTemplateChanges) {
    WriteVariableTemplates(folder);
    // The hint has a word of 300 letters that cannot be wrapped at a space, so a label that asked
    // for room for it would push the dialog wider.
    folder.Write("Templates/f.tpl",
                 "[main]\r\ndescription=Long hint kind\r\n[empty_environments_hint]\r\n1033=" +
                     std::string(40, 'x') + " " + std::string(300, 'w') + "\r\n");
    Store({{"Alpha", "", ""}});
    Show();
    auto* box = Get<QComboBox>("cbTemplate");
    // The width is read after pending layout work is done. Reading it earlier could give a size
    // that changes by itself and be blamed on the template.
    QApplication::processEvents();
    const int width = dialog->width();
    for (int i = 0; i < box->count(); ++i) {
        SCOPED_TRACE(box->itemText(i).toStdString());
        box->setCurrentIndex(i);
        QApplication::processEvents();
        EXPECT_EQ(dialog->width(), width);
    }
}

// Placed over a window that is partly off the screen, the dialog still opens on it.
TEST_F(KbConfigDialogTest, TheDialogOpensOnTheScreen) {
    Store(kTwoBoards);
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    // One place lies beyond the top left corner, the other leaves just a strip visible at the
    // bottom right, so each edge of the screen is tested.
    for (const QPoint place : {QPoint(-500, -400), QPoint(room.right() - 50, room.bottom() - 50)}) {
        SCOPED_TRACE(place.x());
        dialog = std::make_unique<TvrkKbConfigDialog>(LaterOnThisThread);
        dialog->SetSettings(settings.get());
        // The dialog gets its size before it is moved and shown, so that its place can be
        // corrected for the size it will really have.
        dialog->adjustSize();
        dialog->move(place);
        dialog->show();
        const QRect frame = dialog->frameGeometry();
        EXPECT_GE(frame.left(), room.left());
        EXPECT_GE(frame.top(), room.top());
        // As much of it as the screen can hold.
        EXPECT_LE(frame.left(), std::max(room.left(), room.right() - frame.width() + 1));
        EXPECT_LE(frame.top(), std::max(room.top(), room.bottom() - frame.height() + 1));
    }
}

} // namespace
} // namespace vrk
