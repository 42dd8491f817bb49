/*
 * Builds the About dialog once and refills its changing parts each time the program shows it. The
 * constructor stores the folders and the home page, then FormCreate makes every widget and lays
 * them out; showEvent leads to FormActivate, which sets the version text, the link colour and the
 * two file lists. The link is a plain label, so the dialog installs itself as its event filter and
 * turns mouse presses and releases into colour changes and the opening of the page. The widget
 * members do not own anything: Qt's parent tree, rooted in the dialog, deletes the widgets.
 */
#include "about/vrkAboutDlg.h"

#include "common/Files.h"
#include "common/Format.h"
#include "common/ProfileIni.h"
#include "common/ProgramFolder.h"
#include "platform/Shell.h"
#include "platform/qt/vrkQtText.h"

#include "vrkVersion.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vrk {
namespace {

constexpr int kPictureSize = 64;
constexpr int kNameWidth = 210;

// The list is made without a parent; MakeGroup puts it in a box, which then owns it. The object
// name lets the widget be found by name.
QTreeWidget* MakeFileList(const char* name) {
    auto* list = new QTreeWidget;
    list->setObjectName(QString::fromLatin1(name));
    list->setColumnCount(3);
    list->setHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("Version"), QStringLiteral("Author")});
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The last section stretches over what the other columns leave, so the width of 100 set below
    // is only a starting value for the authors.
    list->header()->setStretchLastSection(true);
    list->header()->setSectionsMovable(false);
    list->setColumnWidth(0, kNameWidth);
    list->setColumnWidth(2, 100);
    list->setMinimumHeight(110);
    return list;
}

// The layout is installed on the box, so adding the content makes the box its parent. The box
// itself has no parent until the caller adds it to a layout that belongs to a window.
QGroupBox* MakeGroup(const char* name, const QString& title, QWidget* content) {
    auto* box = new QGroupBox(title);
    box->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(content);
    return box;
}

QString FolderText(const std::filesystem::path& folder) {
    return QString::fromStdString(folder.string());
}

// The player must know where settings and history are before moving or removing anything.
QString FoldersText(const TProgramFolders& folders) {
    // A portable program has one folder to name; otherwise the user's folder and the shipped one
    // are shown on separate lines.
    if (folders.Portable())
        return QStringLiteral("Program folder: ") + FolderText(folders.UserFolder());
    return QStringLiteral("Your files: ") + FolderText(folders.UserFolder()) +
           QStringLiteral("\nProgram files: ") + FolderText(folders.ShippedFolder());
}

// The label's palette can only be read in place, so a copy is changed and set back. Only the text
// role changes; the other colours stay as they were.
void SetTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// Blue, and red while pressed; on a dark window a light blue and a light red, which stay
// readable there.
QColor LinkColour(const QWidget* on, bool pressed) {
    // Lightness runs from 0 to 255 and is split at the middle: a window of #303030 has 48 and
    // counts as dark, a white one has 255 and counts as light.
    const bool dark = on->palette().color(QPalette::Window).lightness() < 128;
    if (dark)
        return pressed ? QColor(0xff, 0x8a, 0x80) : QColor(0x8a, 0xb4, 0xf8);
    return pressed ? QColor(Qt::red) : QColor(Qt::blue);
}

} // namespace

// Also the constructor's default argument, where it is turned into a std::string, so the macro
// must give a string literal, an empty one if need be, and not a null pointer.
const char* const TvrkAboutDialog::HomePageAddress = VRK_HOME_PAGE;

// Both values are moved into the members before the body runs; FormCreate reads them there and not
// from the emptied parameters.
TvrkAboutDialog::TvrkAboutDialog(TProgramFolders folders, QWidget* parent, std::string homePage)
    : QDialog(parent), folders_(std::move(folders)), homePage_(std::move(homePage)) {
    FormCreate();
}

QString TvrkAboutDialog::GetFullVersionString() {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(VRK_VERSION_MAJOR)
        .arg(VRK_VERSION_MINOR)
        .arg(VRK_VERSION_RELEASE)
        .arg(VRK_VERSION_BUILD);
}

// Runs once, from the constructor. The lists stay empty and the version incomplete here, because
// FormActivate fills them at showing.
void TvrkAboutDialog::FormCreate() {
    setObjectName(QStringLiteral("vrkAboutDialog"));
    setWindowTitle(QStringLiteral("About"));

    Image1 = new QLabel;
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(kPictureSize, kPictureSize);
    QPixmap picture(QStringLiteral(":/vorkal_64.png"));
    // Without the picture in the resources the application's window icon takes its place, at the
    // same size.
    if (picture.isNull())
        picture = QApplication::windowIcon().pixmap(kPictureSize, kPictureSize);
    Image1->setPixmap(picture);

    lblDsc = new QLabel(QStringLiteral("Vorkal"));
    lblDsc->setObjectName(QStringLiteral("lblDsc"));
    QFont bold = lblDsc->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.4);
    lblDsc->setFont(bold);
    lblVersion = new QLabel(QStringLiteral("Version: "));
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblAuthor = new QLabel(QStringLiteral("Written by the Vorkal developers."));
    lblAuthor->setObjectName(QStringLiteral("lblAuthor"));
    lblURL = new QLabel(ToQ(homePage_));
    lblURL->setObjectName(QStringLiteral("lblURL"));
    // The system's own hand, as links elsewhere on the desktop show it.
    lblURL->setCursor(Qt::PointingHandCursor);
    SetTextColour(lblURL, LinkColour(this, false));
    // QLabel has no clicked signal, so its mouse events are caught in eventFilter.
    lblURL->installEventFilter(this);
    lblURL->setVisible(!homePage_.empty());
    lblFolders = new QLabel(FoldersText(folders_));
    lblFolders->setObjectName(QStringLiteral("lblFolders"));
    lblFolders->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblFolders->setWordWrap(true);
    lblTokens = new QLabel;
    lblTokens->setObjectName(QStringLiteral("lblTokens"));
    lblTokens->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblTokens->setWordWrap(true);
    lblTokens->hide();
    // QLabel guesses by default whether its text is rich text; plain text makes a path or address
    // that happens to look like markup show as written.
    for (auto* label : {lblDsc, lblVersion, lblAuthor, lblURL, lblFolders, lblTokens})
        label->setTextFormat(Qt::PlainText);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(lblDsc);
    texts->addWidget(lblVersion);
    texts->addWidget(lblAuthor);
    texts->addWidget(lblURL);
    texts->addStretch();
    auto* head = new QHBoxLayout;
    head->setSpacing(16);
    head->addWidget(Image1, 0, Qt::AlignTop);
    head->addLayout(texts, 1);

    lvTemplates = MakeFileList("lvTemplates");
    gbTemplates = MakeGroup("gbTemplates", QStringLiteral("Templates pack:"), lvTemplates);
    lvLanguages = MakeFileList("lvLanguages");
    gbLang = MakeGroup("gbLang", QStringLiteral("Languages pack:"), lvLanguages);

    Button = new QPushButton(QStringLiteral("OK"));
    Button->setObjectName(QStringLiteral("Button"));
    Button->setDefault(true);
    connect(Button, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button);

    // Installed on the dialog, this layout makes the dialog the parent of every widget in it and
    // in its nested layouts.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(12, 12, 12, 12);
    root->setSpacing(10);
    root->addLayout(head);
    root->addWidget(lblFolders);
    root->addWidget(lblTokens);
    // Both groups have the same stretch, so they share the spare height equally; in the fixed
    // dialog a longer folders or tokens text takes its room from them.
    root->addWidget(gbTemplates, 1);
    root->addWidget(gbLang, 1);
    root->addLayout(buttons);
    setFixedSize(500, 480);
}

void TvrkAboutDialog::SetTokensWhere(const QString& text) {
    lblTokens->setText(text);
    lblTokens->setVisible(!text.isEmpty());
}

// Spontaneous show events come from the window system, as when a minimised window is restored;
// they do not read the files again.
void TvrkAboutDialog::showEvent(QShowEvent* event) {
    if (!event->spontaneous())
        FormActivate();
    QDialog::showEvent(event);
}

// The link colour is chosen again here because the palette may have turned from light to dark
// since the dialog was made.
void TvrkAboutDialog::FormActivate() {
    lblVersion->setText(ToQ(Format("Version: %s", {FromQ(GetFullVersionString())})));
    SetTextColour(lblURL, LinkColour(this, false));
    FillList(lvTemplates, kTemplatesFolder, ".tpl");
    FillList(lvLanguages, kLanguageFolder, ".ini");
}

void TvrkAboutDialog::FillList(QTreeWidget* list, const char* folder, const char* extension) {
    // Without this each further showing would add the same rows again below the old ones.
    list->clear();
    for (const auto& file : ListFiles(folders_.Layers(folder), extension, nullptr)) {
        const TProfileIni ini(file);
        // Constructed with the list as parent, the row is appended to it at once and owned by it.
        auto* row = new QTreeWidgetItem(list);
        row->setText(0, ToQ(ini.ReadString("main", "description")));
        row->setText(1, ToQ(ini.ReadString("copyright", "version")));
        row->setText(2, ToQ(ini.ReadString("copyright", "author")));
    }
    // The names and versions show whole, never narrower than designed; the authors take the
    // rest.
    for (const auto& [column, designed] : {std::pair{0, kNameWidth}, std::pair{1, 0}}) {
        // Fits the column to its contents first, then widens it to the designed width if that is
        // larger: names needing 180 get 210, names needing 260 keep 260. The version column has a
        // designed width of 0, so it simply fits its contents.
        list->resizeColumnToContents(column);
        list->setColumnWidth(column, std::max(designed, list->columnWidth(column)));
    }
}

// Returning true ends the handling of left presses and releases on the link; other buttons and
// events, and those of other objects, go on to QDialog.
bool TvrkAboutDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lblURL) {
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            lblURLMouseDown();
            return true;
        }
        // Qt sends the release to the widget that took the press even when the pointer has left
        // it, so the position has to be checked before the page is opened.
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // A press dragged off the link and let go elsewhere is no click.
            if (lblURL->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
                lblURLClick();
            // Runs whether or not the release was a click, so the link never stays in its pressed
            // colour.
            lblURLMouseUp();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The link is hidden when the home page is empty, so a click gets here only with an address.
void TvrkAboutDialog::lblURLClick() {
    Shell().OpenUrl(homePage_);
}

void TvrkAboutDialog::lblURLMouseDown() {
    SetTextColour(lblURL, LinkColour(this, true));
}

void TvrkAboutDialog::lblURLMouseUp() {
    SetTextColour(lblURL, LinkColour(this, false));
}

} // namespace vrk
