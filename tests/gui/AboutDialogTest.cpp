// The About dialog under the offscreen platform: the version line, the lists of template files
// and language packs as they are on disk at each showing, and the link.

#include "GuiSupport.h"
#include "about/vrkAboutDlg.h"
#include "platform/Shell.h"
#include "support/TempFolder.h"

#include "vrkVersion.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace vrk {
namespace {

using Row = std::vector<QString>;

// Builds a TvrkAboutDialog over a temporary program folder and reads its controls back by object
// name. SetUp puts a recording shell in place of the installed one, so a click on the link lands
// in `calls` and opens nothing. The tests write template and language files below `folder`, show
// the dialog and compare the rows of its two lists. What is on disk is expected to appear at a
// showing, so after a change ShowAgain() has to come before Rows(). Tests that need a second
// folder or a given home page replace `dialog` with one built from other arguments.
class AboutDialogTest : public ::testing::Test {
protected:
    // The recorder is given the addresses of `calls` and `shellFails`, so it must be gone before
    // they are; TearDown sees to that.
    void SetUp() override {
        previousShell = SetShell(std::make_unique<test::RecordingShell>(&calls, &shellFails));
        dialog = std::make_unique<TvrkAboutDialog>(folder.Path());
    }
    // The dialog goes first, while the recorder is still the shell. SetShell then hands the
    // recorder back, and it is destroyed here, while `calls` still exists.
    void TearDown() override {
        dialog.reset();
        SetShell(std::move(previousShell));
    }

    // A control that is missing or of another type gives null. The failure is added with
    // ADD_FAILURE because the fatal ASSERT macros cannot be used in a function that returns a
    // value; the name is therefore reported before a caller uses the pointer.
    template <typename T> T* Get(const char* name) {
        auto* w = dialog->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            ADD_FAILURE() << "no control " << name;
        return w;
    }

    // Rows come in the order the list shows them, as description, version and author, so comparing
    // the whole vector checks the order as well as the texts.
    std::vector<Row> Rows(const char* list) {
        std::vector<Row> rows;
        auto* tree = Get<QTreeWidget>(list);
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            const auto* item = tree->topLevelItem(i);
            rows.push_back({item->text(0), item->text(1), item->text(2)});
        }
        return rows;
    }

    // show() on a dialog that is already visible does nothing, so it is hidden first to make this
    // a new showing.
    void ShowAgain() {
        dialog->hide();
        dialog->show();
    }

    // WindowText is the palette role the tests take the link's colour from; a colour set by a
    // style sheet would not be seen here.
    QColor LinkColour() { return Get<QLabel>("lblURL")->palette().color(QPalette::WindowText); }

    test::TempFolder folder;
    std::vector<test::RecordingShell::Call> calls;
    bool shellFails = false;
    // Owns the replaced shell for the length of a test.
    std::unique_ptr<TShell> previousShell;
    std::unique_ptr<TvrkAboutDialog> dialog;
};

// The expected text comes from the build's own version macros, so a new version needs no change
// here. Each arg() fills the lowest marker left: the major number goes to %1, the minor to %2 and
// so on.
TEST_F(AboutDialogTest, ShowsTheFullVersion) {
    dialog->show();
    const QString expected = QStringLiteral("Version: %1.%2.%3.%4")
                                 .arg(VRK_VERSION_MAJOR)
                                 .arg(VRK_VERSION_MINOR)
                                 .arg(VRK_VERSION_RELEASE)
                                 .arg(VRK_VERSION_BUILD);
    EXPECT_EQ(Get<QLabel>("lblVersion")->text(), expected);
    EXPECT_EQ(Get<QLabel>("lblDsc")->text(), "Vorkal");
}

// Nothing was written, so neither Templates nor Language exists; the dialog must still show.
TEST_F(AboutDialogTest, WithoutFoldersBothListsAreEmpty) {
    dialog->show();
    EXPECT_TRUE(Rows("lvTemplates").empty());
    EXPECT_TRUE(Rows("lvLanguages").empty());
}

TEST_F(AboutDialogTest, ListsEveryFileOnceWithTheProfileReadersRules) {
    // A template without a description is still listed here, and values are read as the
    // packs' reader reads them: quotes around a value go.
    folder.Write("Templates/a_board.tpl", "[MAIN]\r\nDescription = Board A\r\n"
                                          "[copyright]\r\nversion=\"1.2\"\r\nauthor=Ann\r\n");
    // Neither a description nor an author: the row stays, with its first and third columns empty.
    folder.Write("Templates/b_nodesc.tpl", "[main]\r\nhost=x\r\n[copyright]\r\nversion=0.1\r\n");
    // The content would pass for a template, so only the file's extension can keep it out of the
    // list.
    folder.Write("Templates/notes.txt", "[main]\r\ndescription=not a template\r\n");
    folder.Write("Language/en.ini", "[main]\r\ndescription=English\r\n");
    // "Русский" in windows-1251.
    folder.Write("Language/ru.ini", "[main]\r\ndescription=\xD0\xF3\xF1\xF1\xEA\xE8\xE9\r\n"
                                    "[copyright]\r\nversion=2.0\r\nauthor='Boris'\r\n");
    // [MAIN] and "Description = Board A" are found despite their case and the spaces around the
    // sign. Double quotes go from "1.2" and single ones from 'Boris'. A missing key or section
    // leaves its column empty, as for English.
    const std::vector<Row> templates{{"Board A", "1.2", "Ann"}, {"", "0.1", ""}};
    const std::vector<Row> languages{
        {"English", "", ""},
        {QString::fromUtf8("\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9"), "2.0",
         "Boris"}};

    dialog->show();
    EXPECT_EQ(Rows("lvTemplates"), templates);
    EXPECT_EQ(Rows("lvLanguages"), languages);

    // The second showing must replace the rows: added to the old ones, two templates would become
    // four.
    ShowAgain();
    EXPECT_EQ(Rows("lvTemplates"), templates);
    EXPECT_EQ(Rows("lvLanguages"), languages);
}

TEST_F(AboutDialogTest, FilesAddedOrRemovedShowAtTheNextShowing) {
    folder.Write("Templates/a.tpl", "[main]\r\ndescription=A\r\n");
    dialog->show();
    ASSERT_EQ(Rows("lvTemplates").size(), 1u);
    folder.Write("Templates/b.tpl", "[main]\r\ndescription=B\r\n");
    folder.Write("Language/en.ini", "[main]\r\ndescription=English\r\n");
    ShowAgain();
    EXPECT_EQ(Rows("lvTemplates"), (std::vector<Row>{{"A", "", ""}, {"B", "", ""}}));
    EXPECT_EQ(Rows("lvLanguages"), (std::vector<Row>{{"English", "", ""}}));
    // Removal is the other half: a list that only took in new files would still show A.
    std::filesystem::remove(folder.Path() / "Templates/a.tpl");
    ShowAgain();
    EXPECT_EQ(Rows("lvTemplates"), (std::vector<Row>{{"B", "", ""}}));
}

// With one folder the label has a single line; with a user's folder as well it has two, the user's
// first.
TEST_F(AboutDialogTest, TellsTheFoldersInUseAndListsTheUsersFilesOverTheShipped) {
    dialog->show();
    EXPECT_EQ(Get<QLabel>("lblFolders")->text(),
              "Program folder: " + QString::fromStdString(folder.Path().string()));

    test::TempFolder user;
    folder.Write("Templates/a.tpl", "[main]\r\ndescription=Shipped A\r\n");
    folder.Write("Templates/b.tpl", "[main]\r\ndescription=Shipped B\r\n");
    user.Write("Templates/a.tpl", "[main]\r\ndescription=Mine A\r\n");
    user.Write("Language/en.ini", "[main]\r\ndescription=Mine\r\n");
    // a.tpl is in both folders and b.tpl only in the shipped one, so three template files give two
    // rows: the user's A takes the place of the shipped A, and B is still found.
    dialog = std::make_unique<TvrkAboutDialog>(TProgramFolders(folder.Path(), user.Path()));
    dialog->show();
    const QString expected = "Your files: " + QString::fromStdString(user.Path().string()) +
                             "\nProgram files: " + QString::fromStdString(folder.Path().string());
    EXPECT_EQ(Get<QLabel>("lblFolders")->text(), expected);
    EXPECT_EQ(Rows("lvTemplates"), (std::vector<Row>{{"Mine A", "", ""}, {"Shipped B", "", ""}}));
    EXPECT_EQ(Rows("lvLanguages"), (std::vector<Row>{{"Mine", "", ""}}));
}

// Passed to the dialog explicitly, so the link tests do not depend on the home page the build was
// given.
constexpr const char* kHomePage = "https://home.example.org/vorkal";

TEST_F(AboutDialogTest, LinkTurnsRedWhilePressedAndOpensTheHomePage) {
    dialog = std::make_unique<TvrkAboutDialog>(folder.Path(), nullptr, kHomePage);
    dialog->show();
    auto* link = Get<QLabel>("lblURL");
    EXPECT_TRUE(link->isVisible());
    EXPECT_EQ(link->text(), kHomePage);
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(LinkColour(), QColor(Qt::blue));
    QTest::mousePress(link, Qt::LeftButton);
    EXPECT_EQ(LinkColour(), QColor(Qt::red));
    // The press alone only changes the colour; the shell is called on release.
    EXPECT_TRUE(calls.empty());
    QTest::mouseRelease(link, Qt::LeftButton);
    EXPECT_EQ(LinkColour(), QColor(Qt::blue));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].What, "url");
    EXPECT_EQ(calls[0].Target, kHomePage);

    // Let go outside the link: no click, but the colour comes back.
    calls.clear();
    QTest::mousePress(link, Qt::LeftButton);
    QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(link->width() + 20, -20));
    EXPECT_EQ(LinkColour(), QColor(Qt::blue));
    EXPECT_TRUE(calls.empty());
}

// A build given no home page names none: no link, and no address in any text of the dialog.
TEST_F(AboutDialogTest, ShowsTheHomePageOnlyWhenTheBuildHasOne) {
    dialog = std::make_unique<TvrkAboutDialog>(folder.Path(), nullptr, "");
    dialog->show();
    EXPECT_FALSE(Get<QLabel>("lblURL")->isVisible());
    // Hidden labels are passed over, since only what the player can see counts.
    for (const auto* label : dialog->findChildren<QLabel*>()) {
        if (label->isVisible()) {
            EXPECT_FALSE(label->text().contains("://")) << label->text().toStdString();
        }
    }

    // Without a third argument the dialog falls back on VRK_HOME_PAGE. That may be empty or not,
    // and the test holds for both: the link is visible exactly when the text has a first
    // character.
    dialog = std::make_unique<TvrkAboutDialog>(folder.Path());
    dialog->show();
    EXPECT_EQ(Get<QLabel>("lblURL")->isVisible(), *VRK_HOME_PAGE != '\0');
    EXPECT_EQ(Get<QLabel>("lblURL")->text(), VRK_HOME_PAGE);
}

TEST_F(AboutDialogTest, ColumnsFitTheirTextsAndTheLinkReadsOnADarkWindow) {
    // Sixty wide letters, so that a column left at a fixed default width would be likely to cut
    // them.
    const std::string longName(60, 'W');
    folder.Write("Templates/long.tpl", "[main]\r\ndescription=" + longName +
                                           "\r\n[copyright]\r\nversion=12.345.6789-beta\r\n");
    dialog = std::make_unique<TvrkAboutDialog>(folder.Path(), nullptr, kHomePage);
    dialog->show();
    auto* list = Get<QTreeWidget>("lvTemplates");
    const QFontMetrics metrics(list->font());
    // At least the text's width, not equal to it, as a column may add margins of its own.
    EXPECT_GE(list->columnWidth(0), metrics.horizontalAdvance(QString::fromStdString(longName)));
    EXPECT_GE(list->columnWidth(1), metrics.horizontalAdvance("12.345.6789-beta"));
    EXPECT_EQ(Get<QPushButton>("Button")->text(), "OK");

    // Blue on black cannot be read: a dark window gets light colours, pressed or not.
    QPalette dark = dialog->palette();
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
    dialog->setPalette(dark);
    ShowAgain();
    auto* link = Get<QLabel>("lblURL");
    // Lightness runs from 0 to 255, and pure blue and pure red both lie near 127, so a bound of
    // 150 rules out the two colours used on a light window.
    EXPECT_GT(LinkColour().lightness(), 150);
    QTest::mousePress(link, Qt::LeftButton);
    EXPECT_GT(LinkColour().lightness(), 150);
    EXPECT_NE(LinkColour(), QColor(Qt::red));
    QTest::mouseRelease(link, Qt::LeftButton);
}

TEST_F(AboutDialogTest, OkAndEscapeBothCloseWithOk) {
    // exec() blocks in its own event loop, so the click is queued before it and runs once that
    // loop has started.
    QTimer::singleShot(0, dialog.get(),
                       [this] { QTest::mouseClick(Get<QPushButton>("Button"), Qt::LeftButton); });
    EXPECT_EQ(dialog->exec(), QDialog::Accepted);
    // Escape would by default reject a QDialog; this one must answer Accepted, the same as its
    // button.
    QTimer::singleShot(0, dialog.get(), [this] { QTest::keyClick(dialog.get(), Qt::Key_Escape); });
    EXPECT_EQ(dialog->exec(), QDialog::Accepted);
}

} // namespace
} // namespace vrk
