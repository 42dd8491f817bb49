// What a player sees of a send: every line names its board, each status has its picture and
// says why it failed, and the send ends in one count.

#include "GuiSupport.h"

#include "common/Files.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkFusionStyle.h"
#include "platform/qt/vrkGroupBox.h"
#include "platform/qt/vrkPng.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"
#include "support/TempFolder.h"
#include "support/Tinyproxy.h"

#include <QAction>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

using namespace vrk;
using namespace vrk::test;

namespace {

class PlayerView : public ::testing::Test {
protected:
    void SetUp() override {
        fx.Start();
        W().Settings().Corporation = "Blackwater Prospectors";
    }
    TvrkMainDialog& W() { return fx.Window(); }
    TKBListView& List() { return *W().findChild<TKBListView*>("lvKBList"); }
    QString Text(TMessage message) { return ToQ(W().Settings().GetLocalisedString(message)); }
    bool Logged(const std::string& line) {
        const auto lines = fx.LogTexts();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    bool LoggedStart(const std::string& start) {
        for (const std::string& line : fx.LogTexts())
            if (line.rfind(start, 0) == 0)
                return true;
        return false;
    }

    MainWindowFixture fx;
};

// Four boards on one server, one nobody listens on, one whose settings lack the address.
TEST_F(PlayerView, SendResultsNameTheBoardAndEndInOneCount) {
    FakeKillboard site;
    site.SetMode("/ok/post", FakeKillboard::Mode::Accepted);
    site.SetMode("/dup/post", FakeKillboard::Mode::Duplicate);
    site.SetMode("/pwd/post", FakeKillboard::Mode::BadPassword);
    site.SetMode("/unk/post", FakeKillboard::Mode::Unknown);
    fx.AddBoard("Open KB", site.Url("/ok"), false);
    fx.AddBoard("Twice KB", site.Url("/dup"), false);
    fx.AddBoard("Locked KB", site.Url("/pwd"), false);
    fx.AddBoard("Odd KB", site.Url("/unk"), false);
    fx.AddBoard("Down KB", "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()), false);
    TKBData& typo = W().Settings().KBList.Add();
    typo = {"Typo KB", "", "Test board", "bord=" + site.Url("/ok") + "\r\npassword=x", false, true};
    W().FillKBList();
    fx.PasteFixture("kill.txt");
    TDialogs::SetNextAnswer(false); // leave the unknown page unopened

    ASSERT_TRUE(fx.SendAndWait());

    struct Row {
        TMessage Status;
        const char* Line; // the board's closing line
        const char* Why;  // in the status's tool tip
    };
    const Row rows[] = {
        {lsReportDone, "Open KB: killmail posted.", ""},
        {lsReportDuplicate, "Twice KB: the killboard already has this killmail.", ""},
        {lsReportInvalidPwd, "Locked KB: the killboard refused the password.", ""},
        {lsReportUnknown, "Odd KB: the killboard's answer was not recognised.", ""},
        {lsReportFailed, nullptr, "Connection refused"},
        {lsReportNotSent, "Typo KB: the template needs board=, which this board does not set",
         "board="},
    };
    std::vector<QImage> pictures;
    for (int row = 0; row < 6; ++row) {
        SCOPED_TRACE(List().Title(row).toStdString());
        EXPECT_EQ(List().Status(row), Text(rows[row].Status));
        if (rows[row].Line) {
            EXPECT_TRUE(Logged(rows[row].Line)) << rows[row].Line;
        }
        EXPECT_NE(List().StatusDetail(row).indexOf(rows[row].Why), -1)
            << List().StatusDetail(row).toStdString();
        // The tip tells why, or else the status a narrow column may cut.
        EXPECT_EQ(List().RowItem(row)->toolTip(1),
                  *rows[row].Why ? List().StatusDetail(row) : List().Status(row));
        const QIcon icon = List().RowItem(row)->icon(1);
        ASSERT_FALSE(icon.isNull());
        // Short titles leave the statuses room to show whole.
        EXPECT_LE(List().fontMetrics().horizontalAdvance(List().Status(row)) + 16,
                  List().header()->sectionSize(1));
        const QImage picture = icon.pixmap(16, 16).toImage();
        EXPECT_EQ(std::count(pictures.begin(), pictures.end(), picture), 0)
            << "each outcome has a picture of its own";
        pictures.push_back(picture);
    }
    // Each thread's lines carry the board's title, though four share a server.
    for (const char* title : {"Open KB", "Twice KB", "Locked KB", "Odd KB"})
        EXPECT_TRUE(LoggedStart(std::string(title) + ": sending to 127.0.0.1")) << title;
    EXPECT_TRUE(LoggedStart("Down KB: Could not connect to 127.0.0.1 port ")) << "why, and where";
    EXPECT_EQ(fx.LogTexts().back(),
              "Posted to 1 of 6 boards: 1 already had it, 1 refused the password, "
              "1 gave an unknown answer, 1 failed, 1 not sent.");

    // The statuses belong to that mail: the next one starts without them.
    fx.PasteFixture("loss_alliance.txt");
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(List().Status(row), "");
        EXPECT_TRUE(List().RowItem(row)->icon(1).isNull());
        EXPECT_EQ(List().StatusDetail(row), "");
    }
}

} // namespace

// The status column is drawn from texts laid out once; it must look as the style draws it,
// long statuses cut the same way, on a selected row too.
TEST(KillboardListLook, StatusCellsLookAsTheStyleDrawsThem) {
    for (const char* styleName : {"Fusion", "Windows"}) {
        SCOPED_TRACE(styleName);
        std::unique_ptr<QStyle> style(QStyleFactory::create(styleName));
        ASSERT_TRUE(style);
        TKBListView list;
        list.setStyle(style.get());
        list.resize(330, 140);
        QPixmap red(16, 16);
        red.fill(Qt::red);
        for (int row = 0; row < 5; ++row)
            list.AddRow(QString("Board %1").arg(row), QIcon(), 0);
        list.setColumnWidth(0, 100);
        list.SetStatus(0, "Done", QIcon(red));
        list.SetStatus(1, "A status far too long for the width of its cell", QIcon(red));
        list.SetStatus(2, "Waiting");
        list.SetStatus(3, "Ünïcödé статус", QIcon(red), "why");
        list.RowItem(2)->setSelected(true);
        list.show();
        const QImage drawn = list.grab().toImage();
        list.setItemDelegateForColumn(1, nullptr);
        EXPECT_EQ(drawn, list.grab().toImage());
    }
}

// A locked row hides its check box but keeps its logo and title in line with the others.
TEST(KillboardListLook, ALockedRowsTitleStaysInLine) {
    for (const char* styleName : {"Fusion", "Windows"}) {
        SCOPED_TRACE(styleName);
        std::unique_ptr<QStyle> style(QStyleFactory::create(styleName));
        TKBListView list;
        list.setStyle(style.get());
        list.resize(330, 140);
        QPixmap red(16, 16);
        red.fill(Qt::red);
        for (int row = 0; row < 2; ++row) {
            list.AddRow("Same Board", QIcon(red), 1);
            list.SetChecked(row, true);
        }
        list.SetGroupHeadings("Kills and losses", "");
        list.setColumnWidth(0, 160);
        ASSERT_TRUE(list.SetCheckBoxVisible(1, false));
        list.SetLocked(1, true);
        list.show();
        const QImage drawn = list.viewport()->grab().toImage();
        // Right of where the check box ends, both rows look alike.
        const QRect first = list.visualItemRect(list.RowItem(0));
        const QRect second = list.visualItemRect(list.RowItem(1));
        const int from = list.CheckBoxRect(0).right() + 1;
        const QRect part(from, 0, 160 - from, first.height());
        EXPECT_EQ(drawn.copy(part.translated(0, first.top())),
                  drawn.copy(part.translated(0, second.top())));
    }
}

namespace {
// The largest difference in any colour channel between two pictures of one size.
int WorstDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

// The widget that make() returns, drawn by Fusion and by the program's style.
template <class TMake> std::pair<QImage, QImage> DrawnByBoth(TMake make) {
    std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    TFusionStyle ours;
    QImage drawn[2];
    for (QStyle* style : {fusion.get(), static_cast<QStyle*>(&ours)}) {
        auto widget = make();
        widget->setStyle(style);
        for (QWidget* child : widget->template findChildren<QWidget*>())
            child->setStyle(style);
        drawn[style == &ours] = widget->grab().toImage();
    }
    return {drawn[0], drawn[1]};
}
} // namespace

// Group box frames are laid out in tiles instead of one stretched picture, scroll bars are
// drawn in bands and wide header sections from a narrow one; all must look as Fusion draws
// them, in place and in colour.
TEST(FusionLook, GroupBoxesScrollBarsAndHeadersLookAsFusionDrawsThem) {
    struct TBox {
        const char* Title;
        bool Checkable;
        QSize Size;
    };
    for (const TBox& c : {TBox{"Kill mail", false, {400, 300}}, TBox{"", false, {731, 517}},
                          TBox{"Group send", true, {97, 203}}, TBox{"", false, {13, 40}}}) {
        SCOPED_TRACE(c.Title);
        const auto [fusion, ours] = DrawnByBoth([&c] {
            auto box = std::make_unique<QGroupBox>(c.Title);
            box->setCheckable(c.Checkable);
            box->resize(c.Size);
            return box;
        });
        ASSERT_EQ(fusion.size(), ours.size());
        // Fusion's stretch filters the picture: a level of rounding, never a shifted line.
        EXPECT_LE(WorstDifference(fusion, ours), 1);
    }
    struct TBar {
        Qt::Orientation Orientation;
        int Length, Value;
    };
    for (const TBar& c :
         {TBar{Qt::Vertical, 270, 0}, TBar{Qt::Vertical, 517, 55}, TBar{Qt::Horizontal, 400, 100},
          TBar{Qt::Vertical, 96, 10}, TBar{Qt::Vertical, 60, 50}}) {
        SCOPED_TRACE(c.Length);
        const auto [fusion, ours] = DrawnByBoth([&c] {
            auto bar = std::make_unique<QScrollBar>(c.Orientation);
            bar->setRange(0, 100);
            bar->setValue(c.Value);
            bar->resize(c.Orientation == Qt::Vertical ? QSize(15, c.Length) : QSize(c.Length, 15));
            return bar;
        });
        EXPECT_EQ(fusion, ours);
    }
    // Headers with sections narrower and wider than a pooled fill, the last one stretched.
    for (int width : {120, 300, 700}) {
        SCOPED_TRACE(width);
        const auto [fusion, ours] = DrawnByBoth([width] {
            auto list = std::make_unique<QTreeWidget>();
            list->setHeaderLabels({"KB Title", "Status", "Send status"});
            list->setColumnWidth(0, 60);
            list->setColumnWidth(1, 150);
            list->resize(width, 120);
            return list;
        });
        EXPECT_EQ(fusion, ours);
    }
    // In its place in a text view, where the paint is clipped to what changed.
    const auto [fusion, ours] = DrawnByBoth([] {
        auto view = std::make_unique<QTextEdit>();
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view->setPlainText(QString("Victim: Kalle Pilot\n").repeated(80));
        view->resize(300, 280);
        return view;
    });
    EXPECT_EQ(fusion, ours);
}

// A tool bar's extension button has Fusion's own icon, in both directions, at every size.
TEST(FusionLook, ToolBarExtensionIconsAreFusions) {
    std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    TFusionStyle ours;
    for (QStyle::StandardPixmap icon :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton})
        for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            SCOPED_TRACE(testing::Message() << icon << " " << direction);
            QStyleOption option;
            option.direction = direction;
            const QIcon expected = fusion->standardIcon(icon, &option);
            const QIcon got = ours.standardIcon(icon, &option);
            ASSERT_FALSE(expected.availableSizes().isEmpty());
            EXPECT_EQ(got.availableSizes(), expected.availableSizes());
            for (QSize size : expected.availableSizes() + QList<QSize>{{12, 12}, {64, 64}})
                EXPECT_EQ(got.pixmap(size).toImage(), expected.pixmap(size).toImage());
        }
}

// A group box that measures its title once gives the least size Qt's gives, after each change
// that moves it too.
TEST(GroupBoxSize, LeastSizeFollowsEveryChangeAsQtsDoes) {
    TGroupBox ours("KillMail detail:");
    QGroupBox qts("KillMail detail:");
    for (QGroupBox* box : {static_cast<QGroupBox*>(&ours), &qts})
        (new QVBoxLayout(box))->addWidget(new QLabel("Victim: Kalle Pilot"));
    const std::function<void(QGroupBox&)> changes[] = {
        [](QGroupBox&) {},
        [](QGroupBox& box) { box.setTitle("Killmails, a title far wider than the one before:"); },
        [](QGroupBox& box) {
            QFont font = box.font();
            font.setPointSize(font.pointSize() + 6);
            box.setFont(font);
        },
        [](QGroupBox& box) { box.setCheckable(true); },
        [](QGroupBox& box) { box.setFlat(true); },
        [](QGroupBox& box) { box.layout()->addWidget(new QLabel(QString(60, 'W'))); },
        [](QGroupBox& box) { box.setTitle(""); },
    };
    for (const auto& change : changes) {
        change(ours);
        change(qts);
        EXPECT_EQ(ours.minimumSizeHint(), qts.minimumSizeHint());
    }
}

// The pictures read by libpng are the ones Qt's reader gives, the program's own and those of
// Qt's that the program reads; what is no PNG reads as nothing.
TEST(PngLook, PicturesReadAsQtReadsThem) {
    QStringList files = {":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png",
                         ":/qt-project.org/styles/commonstyle/images/toolbar-ext-h-rtl-32.png",
                         ":/qt-project.org/styles/commonstyle/images/toolbar-ext-v-5.png"};
    const QDir icons(QString(VRK_SOURCE_DIR) + "/resources/icons");
    for (const QString& name : icons.entryList({"*.png"}))
        files << icons.filePath(name);
    ASSERT_GT(files.size(), 10);
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const QImage expected = QImageReader(file).read();
        ASSERT_FALSE(expected.isNull());
        EXPECT_EQ(ReadPngImage(file), expected.convertToFormat(QImage::Format_ARGB32));
    }
    TempFolder folder;
    const std::string notPng = folder.Write("logo.png", "GIF89a, not a PNG at all").string();
    const std::string cut =
        folder.Write("cut.png", ReadWholeFile(files.back().toStdString()).value().substr(0, 60))
            .string();
    for (const QString& file : {QString::fromStdString(notPng), QString::fromStdString(cut),
                                QString("/no/such/logo.png")})
        EXPECT_TRUE(ReadPngImage(file).isNull());
}
