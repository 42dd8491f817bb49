#include "kbconfig/vrkKBConfig.h"

#include "common/Codepage.h"
#include "common/Format.h"
#include "common/ScopeExit.h"
#include "common/Text.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTextDocument>
#include <QVBoxLayout>

#include <exception>

namespace vrk {
namespace {

constexpr int kImageSize = 16;

// Stored variables may come with LF or CR LF breaks, and blank lines that older versions left
// between pairs; the editor shows one pair per line.
std::string EnvironmentForDisplay(std::string_view env) {
    std::string s;
    s.reserve(env.size() + 8);
    for (size_t i = 0; i < env.size(); ++i) {
        if (env[i] == '\r' && i + 1 < env.size() && env[i + 1] == '\n') {
            s += "\r\n";
            ++i;
        } else if (env[i] == '\n') {
            s += "\r\n";
        } else {
            s += env[i];
        }
    }
    return ReplaceAll(s, "\r\n\r\n", "\r\n");
}

QString ToEditorText(std::string_view cp1251) {
    QString text = ToQ(cp1251);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// The editor's lines joined by CR LF. The raw text keeps non-breaking spaces, which
// toPlainText would turn into plain ones.
std::string FromEditorText(const QPlainTextEdit* edit) {
    QString text = edit->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return FromQ(text);
}

QPixmap RowImage(const QIcon& icon) {
    QPixmap image(kImageSize, kImageSize);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, image.rect());
    return image;
}

QLabel* LabelFor(QWidget* buddy, const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(buddy->objectName() + QStringLiteral("Label"));
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(buddy);
    return label;
}

template <typename T> T* Named(const char* name) {
    auto* w = new T;
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

} // namespace

bool LoadIconFile(const QString& file, QIcon& icon) {
    QImageReader reader(file, "ico");
    // Only real icon files: a picture of another kind with an .ico name is refused.
    reader.setAutoDetectImageFormat(false);
    QIcon loaded;
    const int count = qMax(1, reader.imageCount());
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        QImage image;
        if (!reader.read(&image) || image.isNull())
            break;
        loaded.addPixmap(QPixmap::fromImage(image));
    }
    if (loaded.isNull())
        return false;
    icon = loaded;
    return true;
}

TvrkKbConfigDialog::TvrkKbConfigDialog(QWidget* parent) : QDialog(parent) {
    FormCreate();
}

TvrkKbConfigDialog::~TvrkKbConfigDialog() {
    // The controls outlive this part of the object; what they signal while they are torn down
    // must not reach the handlers.
    for (QObject* child : findChildren<QObject*>())
        QObject::disconnect(child, nullptr, this, nullptr);
}

void TvrkKbConfigDialog::FormCreate() {
    FBlankImage = QPixmap(kImageSize, kImageSize);
    FBlankImage.fill(Qt::transparent);
    CreateControls();
}

void TvrkKbConfigDialog::CreateControls() {
    setObjectName(QStringLiteral("vrkKbConfigDialog"));
    setWindowTitle(QStringLiteral("Configuration"));

    gbCorpDetail = Named<QGroupBox>("gbCorpDetail");
    gbCorpDetail->setTitle(QStringLiteral("Corporation detail:"));
    edCorpDescr = Named<QLineEdit>("edCorpDescr");
    edAlliyDescr = Named<QLineEdit>("edAlliyDescr");
    edFactionDescr = Named<QLineEdit>("edFactionDescr");
    auto* corpForm = new QFormLayout(gbCorpDetail);
    corpForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    corpForm->addRow(LabelFor(edCorpDescr, QStringLiteral("Corporation name:")), edCorpDescr);
    corpForm->addRow(LabelFor(edAlliyDescr, QStringLiteral("Alliance name:")), edAlliyDescr);
    corpForm->addRow(LabelFor(edFactionDescr, QStringLiteral("Faction name:")), edFactionDescr);

    gbProxy = Named<QGroupBox>("gbProxy");
    gbProxy->setTitle(QStringLiteral("Proxy setting:"));
    edProxy = Named<QLineEdit>("edProxy");
    edPort = Named<QLineEdit>("edPort");
    edUser = Named<QLineEdit>("edUser");
    edPwd = Named<QLineEdit>("edPwd");
    edPwd->setEchoMode(QLineEdit::Password);
    auto* proxyForm = new QFormLayout(gbProxy);
    proxyForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    proxyForm->addRow(LabelFor(edProxy, QStringLiteral("Proxy-server:")), edProxy);
    proxyForm->addRow(LabelFor(edPort, QStringLiteral("Port:")), edPort);
    proxyForm->addRow(LabelFor(edUser, QStringLiteral("User name:")), edUser);
    proxyForm->addRow(LabelFor(edPwd, QStringLiteral("Password:")), edPwd);

    gbKBList = Named<QGroupBox>("gbKBList");
    gbKBList->setTitle(QStringLiteral("KillBoards List:"));
    lvKB = Named<QListWidget>("lvKB");
    lvKB->setSelectionMode(QAbstractItemView::SingleSelection);
    lvKB->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvKB->setIconSize(QSize(kImageSize, kImageSize));
    lvKB->setUniformItemSizes(true);
    lvKB->setMinimumHeight(150);
    btnAdd = Named<QPushButton>("btnAdd");
    btnAdd->setText(QStringLiteral("New Killboard"));
    btnDel = Named<QPushButton>("btnDel");
    btnDel->setText(QStringLiteral("Del Killboard"));
    auto* listButtons = new QHBoxLayout;
    listButtons->addWidget(btnAdd);
    listButtons->addWidget(btnDel);
    listButtons->addStretch();
    auto* listLayout = new QVBoxLayout(gbKBList);
    listLayout->addWidget(lvKB, 1);
    listLayout->addLayout(listButtons);

    pnKB = Named<QGroupBox>("pnKB");
    pnKB->setTitle(QStringLiteral("KillBoard Parameters:"));
    cbKBDisabled = Named<QCheckBox>("cbKBDisabled");
    cbKBDisabled->setText(QStringLiteral("Disable current killboard"));
    edKBDescr = Named<QLineEdit>("edKBDescr");
    lblImgPath = Named<QLabel>("lblImgPath");
    lblImgPath->setText(QStringLiteral("Image path:"));
    edImagePath = Named<QLineEdit>("edImagePath");
    lblImgPath->setBuddy(edImagePath);
    btnBrowse = Named<QPushButton>("btnBrowse");
    btnBrowse->setText(QStringLiteral("..."));
    btnBrowse->setToolTip(QStringLiteral("Browse..."));
    btnBrowse->setFixedWidth(btnBrowse->fontMetrics().horizontalAdvance(QStringLiteral("...")) +
                             24);
    auto* imageRow = new QHBoxLayout;
    imageRow->setSpacing(4);
    imageRow->addWidget(edImagePath, 1);
    imageRow->addWidget(btnBrowse);
    lblTpl = Named<QLabel>("lblTpl");
    lblTpl->setText(QStringLiteral("Template:"));
    cbTemplate = Named<QComboBox>("cbTemplate");
    cbTemplate->setEditable(false);
    cbTemplate->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbTemplate->setMinimumContentsLength(20);
    lblTpl->setBuddy(cbTemplate);
    auto* kbForm = new QFormLayout;
    kbForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    kbForm->addRow(LabelFor(edKBDescr, QStringLiteral("Description:")), edKBDescr);
    kbForm->addRow(lblImgPath, imageRow);
    kbForm->addRow(lblTpl, cbTemplate);
    lblTplEnv = Named<QLabel>("lblTplEnv");
    lblTplEnv->setText(
        QStringLiteral("Template environments: (variables %killmail% and %mail_len% - reserved)"));
    lblTplEnv->setWordWrap(true);
    memEnvironment = Named<QPlainTextEdit>("memEnvironment");
    memEnvironment->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memEnvironment->setLineWrapMode(QPlainTextEdit::NoWrap);
    memEnvironment->setTabChangesFocus(true);
    memEnvironment->setMinimumHeight(120);
    lblTplEnv->setBuddy(memEnvironment);
    lblHint = Named<QLabel>("lblHint");
    lblHint->setWordWrap(true);
    lblHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblHint->setFrameShape(QFrame::StyledPanel);
    lblHint->setMargin(4);
    // Room for a few lines of hint, so that a long hint does not resize the dialog.
    lblHint->setFixedHeight(lblHint->fontMetrics().lineSpacing() * 7 + 10);
    cbSendLooses = Named<QCheckBox>("cbSendLooses");
    cbSendLooses->setText(QStringLiteral("Send looses killmail to this killboard"));
    auto* kbLayout = new QVBoxLayout(pnKB);
    kbLayout->addWidget(cbKBDisabled);
    kbLayout->addLayout(kbForm);
    kbLayout->addSpacing(4);
    kbLayout->addWidget(lblTplEnv);
    kbLayout->addWidget(memEnvironment, 1);
    kbLayout->addWidget(lblHint);
    kbLayout->addWidget(cbSendLooses);

    btnApply = Named<QPushButton>("btnApply");
    btnApply->setText(QStringLiteral("Apply"));
    btnOk = Named<QPushButton>("btnOk");
    btnOk->setText(QStringLiteral("Ok"));
    btnOk->setDefault(true);
    btnCancel = Named<QPushButton>("btnCancel");
    btnCancel->setText(QStringLiteral("Cancel"));
    btnApply->setEnabled(false);
    btnOk->setEnabled(false);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(btnOk, QDialogButtonBox::AcceptRole);
    buttons->addButton(btnCancel, QDialogButtonBox::RejectRole);
    buttons->addButton(btnApply, QDialogButtonBox::ApplyRole);

    auto* left = new QVBoxLayout;
    left->addWidget(gbCorpDetail);
    left->addWidget(gbProxy);
    left->addWidget(gbKBList, 1);
    auto* columns = new QHBoxLayout;
    columns->setSpacing(12);
    columns->addLayout(left, 5);
    columns->addWidget(pnKB, 6);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(12, 12, 12, 12);
    root->setSpacing(12);
    root->addLayout(columns);
    root->addWidget(buttons);
    gbCorpDetail->setMinimumWidth(300);
    // One label column for both boxes on the left, so that their edits line up.
    int labelWidth = 0;
    const auto leftLabels =
        gbCorpDetail->findChildren<QLabel*>() + gbProxy->findChildren<QLabel*>();
    for (auto* label : leftLabels)
        labelWidth = qMax(labelWidth, label->sizeHint().width());
    for (auto* label : leftLabels)
        label->setMinimumWidth(labelWidth);
    pnKB->setMinimumWidth(380);
    root->setSizeConstraint(QLayout::SetFixedSize);

    // Texts from template files and packs are shown as they are, never as markup.
    for (auto* label : findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);

    for (auto* edit : {edCorpDescr, edAlliyDescr, edFactionDescr, edProxy, edPort, edUser, edPwd,
                       edKBDescr, edImagePath})
        connect(edit, &QLineEdit::textChanged, this, [this] { edKBDescrChange(); });
    connect(cbTemplate, &QComboBox::currentIndexChanged, this, [this] { edKBDescrChange(); });
    connect(memEnvironment, &QPlainTextEdit::textChanged, this, [this] { edKBDescrChange(); });
    connect(cbSendLooses, &QCheckBox::toggled, this, [this] { edKBDescrChange(); });
    connect(cbKBDisabled, &QCheckBox::toggled, this, [this] { edKBDescrChange(); });

    // The row losing the selection reports first, then the row gaining it.
    connect(lvKB->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                for (const auto& index : deselected.indexes())
                    lvKBChange(index.row());
                for (const auto& index : selected.indexes())
                    lvKBChange(index.row());
            });

    connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
    connect(btnDel, &QPushButton::clicked, this, [this] { btnDelClick(); });
    connect(btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
    connect(btnApply, &QPushButton::clicked, this, [this] { btnApplyClick(); });
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

void TvrkKbConfigDialog::showEvent(QShowEvent* event) {
    // A window coming back from being minimised must not lose its place in the list.
    if (!event->spontaneous())
        FormActivate();
    QDialog::showEvent(event);
}

void TvrkKbConfigDialog::FormActivate() {
    if (Settings)
        FillDialog();
}

std::string TvrkKbConfigDialog::LocalisedString(TMessage index) const {
    return Settings ? Settings->GetLocalisedString(index) : std::string();
}

QString KBImageFile(const std::string& imagePath, const std::filesystem::path& programFolder) {
    if (imagePath.empty())
        return {};
    std::filesystem::path path = PathFromText(imagePath);
    if (path.is_relative())
        path = programFolder / path;
    return QString::fromStdString(path.string());
}

QString TvrkKbConfigDialog::ImageFile(const std::string& imagePath) const {
    return Settings ? KBImageFile(imagePath, Settings->Folders().UserFolder()) : QString();
}

void TvrkKbConfigDialog::FillDialog() {
    const auto updating = SetForScope(FUpdating, true);

    lvKB->clear();
    KBImageList.clear();
    auto& list = Settings->KBList;
    for (int i = 0; i < list.Count(); ++i) {
        TKBData& kb = list.Items(i);
        auto* row = new QListWidgetItem(lvKB);
        QPixmap image = FBlankImage;
        const QString file = ImageFile(kb.ImagePath);
        if (!file.isEmpty() && QFileInfo(file).isFile()) {
            if (LoadIconFile(file, FIcon))
                image = RowImage(FIcon);
            else
                kb.ImagePath.clear();
        }
        KBImageList.append(image);
        row->setText(ToQ(kb.Title));
        row->setIcon(QIcon(KBImageList.at(i)));
    }

    cbTemplate->clear();
    for (int i = 0; i < Settings->Templates.Count(); ++i)
        cbTemplate->addItem(ToQ(Settings->Templates.Items(i).GetValue(tvDescription)));

    edAlliyDescr->setText(ToQ(Settings->Alliance));
    edCorpDescr->setText(ToQ(Settings->Corporation));
    edFactionDescr->setText(ToQ(Settings->Faction));
    edProxy->setText(ToQ(Settings->ProxyServer));
    edPort->setText(ToQ(Settings->ProxyPort));
    edUser->setText(ToQ(Settings->ProxyUser));
    edPwd->setText(ToQ(Settings->ProxyPassword));

    edKBDescr->clear();
    edImagePath->clear();
    memEnvironment->clear();
    lblHint->clear();
    cbTemplate->setCurrentIndex(-1);
    cbSendLooses->setChecked(true);

    btnApply->setEnabled(false);
    btnOk->setEnabled(false);

    SelectKillboard(-1);
    if (list.Count() == 0) {
        EnableKillboardControls(false);
    } else {
        lvKB->setCurrentRow(0);
        SelectKillboard(0);
    }
}

void TvrkKbConfigDialog::SelectKillboard(int index) {
    if (index == FCurrentIndex)
        return;
    FCurrentIndex = index;
    const bool valid = index >= 0 && index < lvKB->count() && index < Settings->KBList.Count();
    if (valid) {
        const TKBData& kb = Settings->KBList.Items(index);
        edKBDescr->setText(ToQ(kb.Title));
        edImagePath->setText(ToQ(kb.ImagePath));
        int chosen = -1;
        for (int i = 0; i < Settings->Templates.Count() && i < cbTemplate->count(); ++i) {
            if (SameText(Settings->Templates.Items(i).GetValue(tvDescription), kb.TemplateName)) {
                chosen = i;
                break;
            }
        }
        cbTemplate->setCurrentIndex(chosen);
        if (chosen >= 0)
            ShowHint();
        else
            lblHint->clear();
        memEnvironment->setPlainText(ToEditorText(EnvironmentForDisplay(kb.Environment)));
        cbSendLooses->setChecked(kb.SendLooses);
        cbKBDisabled->setChecked(!kb.Enabled);
    }
    EnableKillboardControls(valid);
}

void TvrkKbConfigDialog::ShowHint() {
    const int chosen = cbTemplate->currentIndex();
    if (chosen < 0 || chosen >= Settings->Templates.Count())
        return;
    lblHint->setText(ToQ(Settings->Templates.Items(chosen).ReadValue(
        "empty_environments_hint", std::to_string(Settings->Locale()))));
}

void TvrkKbConfigDialog::EnableKillboardControls(bool on) {
    // The disable box goes with the other editors: with no killboard shown it has nothing
    // to switch.
    for (QWidget* w :
         std::initializer_list<QWidget*>{edKBDescr, edImagePath, cbTemplate, memEnvironment,
                                         cbSendLooses, cbKBDisabled, btnBrowse, btnDel})
        w->setEnabled(on);
}

void TvrkKbConfigDialog::StoreControls() {
    Settings->Alliance = FromQ(edAlliyDescr->text());
    Settings->Corporation = FromQ(edCorpDescr->text());
    Settings->Faction = FromQ(edFactionDescr->text());
    Settings->ProxyServer = FromQ(edProxy->text());
    Settings->ProxyPort = FromQ(edPort->text());
    Settings->ProxyUser = FromQ(edUser->text());
    Settings->ProxyPassword = FromQ(edPwd->text());

    if (!edKBDescr->isEnabled())
        return;
    if (FCurrentIndex < 0 || FCurrentIndex >= Settings->KBList.Count() ||
        FCurrentIndex >= lvKB->count())
        return;

    lvKB->item(FCurrentIndex)->setText(edKBDescr->text());
    TKBData& kb = Settings->KBList.Items(FCurrentIndex);
    kb.Title = FromQ(edKBDescr->text());
    kb.ImagePath = FromQ(edImagePath->text());
    const int chosen = cbTemplate->currentIndex();
    // The catalogue's own spelling, which may differ in letter case from what was stored.
    kb.TemplateName = chosen >= 0 && chosen < Settings->Templates.Count()
                          ? Settings->Templates.Items(chosen).GetValue(tvDescription)
                          : std::string();
    kb.Environment = FromEditorText(memEnvironment);
    kb.SendLooses = cbSendLooses->isChecked();
    kb.Enabled = !cbKBDisabled->isChecked();
}

void TvrkKbConfigDialog::edKBDescrChange() {
    if (FUpdating || !Settings)
        return;
    btnApply->setEnabled(true);
    btnOk->setEnabled(true);
    StoreControls();
    if (cbTemplate->currentIndex() >= 0)
        ShowHint();
}

void TvrkKbConfigDialog::lvKBChange(int row) {
    if (FUpdating || !Settings)
        return;
    const auto updating = SetForScope(FUpdating, true);
    SelectKillboard(row);
}

void TvrkKbConfigDialog::btnAddClick() {
    if (!Settings)
        return;
    std::string title;
    try {
        title = Format(LocalisedString(lsNewKb), {lvKB->count() + 1});
    } catch (const std::exception& e) {
        TDialogs::Error(this, ToQ(LocalisedString(lsError)), ToQ(e.what()));
        return;
    }

    const auto updating = SetForScope(FUpdating, true);
    Settings->KBList.Add().Title = title;
    KBImageList.append(FBlankImage);
    auto* row = new QListWidgetItem(lvKB);
    row->setText(ToQ(title));
    row->setIcon(QIcon(KBImageList.last()));
    lvKB->setCurrentRow(lvKB->count() - 1);
    SelectKillboard(lvKB->count() - 1);
    btnApply->setEnabled(true);
    btnOk->setEnabled(true);
}

void TvrkKbConfigDialog::btnDelClick() {
    if (!Settings || FCurrentIndex < 0 || FCurrentIndex >= Settings->KBList.Count())
        return;
    std::string text;
    try {
        text = Format(LocalisedString(lsDelConfirm), {Settings->KBList.Items(FCurrentIndex).Title});
    } catch (const std::exception& e) {
        TDialogs::Error(this, ToQ(LocalisedString(lsError)), ToQ(e.what()));
        return;
    }
    if (!TDialogs::Question(this, ToQ(LocalisedString(lsDel)), ToQ(text), false))
        return;
    Settings->KBList.Delete(FCurrentIndex);
    FillDialog();
    btnApply->setEnabled(true);
    btnOk->setEnabled(true);
}

void TvrkKbConfigDialog::btnBrowseClick() {
    if (!Settings)
        return;
    const QString file = TDialogs::OpenFile(this, QString(), QStringLiteral("Icons (*.ico)"));
    if (file.isEmpty())
        return;
    if (!LoadIconFile(file, FIcon)) {
        TDialogs::Error(this, ToQ(LocalisedString(lsError)), ToQ(LocalisedString(lsIconError)));
        const QString current = ImageFile(FromQ(edImagePath->text()));
        if (current.isEmpty() || !QFileInfo(current).isFile())
            edImagePath->clear();
        return;
    }
    edImagePath->setText(QFileInfo(file).absoluteFilePath());
    if (FCurrentIndex >= 0 && FCurrentIndex < KBImageList.size() && FCurrentIndex < lvKB->count()) {
        KBImageList[FCurrentIndex] = RowImage(FIcon);
        lvKB->item(FCurrentIndex)->setIcon(QIcon(KBImageList.at(FCurrentIndex)));
    }
}

bool TvrkKbConfigDialog::btnApplyClick() {
    if (!Settings)
        return false;
    try {
        Settings->Save();
    } catch (const std::exception& e) {
        // The edits stay in the store and in the dialog, so the user can try again.
        TDialogs::Error(this, ToQ(LocalisedString(lsError)), ToQ(e.what()));
        return false;
    }
    btnApply->setEnabled(false);
    return true;
}

void TvrkKbConfigDialog::btnOkClick() {
    if (btnApplyClick())
        accept();
}

void TvrkKbConfigDialog::btnCancelClick() {
    if (Settings) {
        try {
            Settings->Load();
        } catch (const std::exception& e) {
            TDialogs::Error(this, ToQ(LocalisedString(lsError)), ToQ(e.what()));
        }
    }
    QDialog::reject();
}

void TvrkKbConfigDialog::reject() {
    btnCancelClick();
}

} // namespace vrk
