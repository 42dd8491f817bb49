#include "kbconfig/vrkKBConfig.h"

#include "common/Codepage.h"
#include "common/Format.h"
#include "common/ScopeExit.h"
#include "common/Text.h"
#include "kbconfig/vrkCharactersGroup.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "posting/vrkRequestCreator.h"
#include "settings/vrkSettings.h"
#include "ui_vrkKBConfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vrk {
namespace {

constexpr int kImageSize = 16;
// kbForm's own rows (description, image path, template); the variables' fields follow them.
constexpr int kFixedFormRows = 3;
constexpr const char* kVariableProperty = "vrkVariable";

// The value of the first line of that name (letter case ignored, as the posting reads it).
std::optional<std::string> VariableValue(std::string_view env, std::string_view name) {
    for (const auto& line : SplitLines(env)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 0 &&
            SameText(std::string_view(line).substr(0, eq), name))
            return line.substr(eq + 1);
    }
    return std::nullopt;
}

// The variables with the first line of that name given the value, or a line added for it.
std::string WithVariable(std::string_view env, std::string_view name, std::string_view value) {
    std::vector<std::string> lines = SplitLines(env);
    bool found = false;
    for (auto& line : lines) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 0 &&
            SameText(std::string_view(line).substr(0, eq), name)) {
            line = line.substr(0, eq + 1) + std::string(value);
            found = true;
            break;
        }
    }
    while (!lines.empty() && Trim(lines.back()).empty())
        lines.pop_back();
    if (!found)
        lines.push_back(std::string(name) + "=" + std::string(value));
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i)
        out += (i ? "\r\n" : "") + lines[i];
    return out;
}

// Nothing typed yet: only names, each with an empty value.
bool WithoutValues(std::string_view env) {
    for (const auto& line : SplitLines(env)) {
        if (Trim(line).empty())
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq + 1 < line.size())
            return false;
    }
    return true;
}

// The names a board of this template sets: those it must set, then those with a default.
std::vector<std::pair<std::string, std::string>> FieldNames(const TKBTemplate& tpl) {
    std::vector<std::pair<std::string, std::string>> names;
    for (std::string& name : BoardVariableNames(tpl))
        names.emplace_back(std::move(name), std::string());
    for (const auto& line : SplitLines(tpl.SectionText("defaults"))) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        const std::string name = line.substr(0, eq);
        if (std::none_of(names.begin(), names.end(),
                         [&](const auto& n) { return SameText(n.first, name); }))
            names.emplace_back(name, line.substr(eq + 1));
    }
    return names;
}

// Stored variables may come with LF or CR LF breaks, and blank lines that older versions left
// between pairs; the editor shows one pair per line.
std::string EnvironmentForDisplay(std::string_view env) {
    std::string s;
    s.reserve(env.size() + 8);
    for (size_t i = 0; i < env.size(); ++i) {
        // A CR LF pair is copied as a whole and its LF skipped. Handled one character at a time,
        // the CR would be copied and the LF widened, giving CR CR LF. A CR without an LF after it
        // passes through unchanged, and ToEditorText later makes it a line break.
        if (env[i] == '\r' && i + 1 < env.size() && env[i + 1] == '\n') {
            s += "\r\n";
            ++i;
        } else if (env[i] == '\n') {
            s += "\r\n";
        } else {
            s += env[i];
        }
    }
    // By now each LF belongs to a CR LF pair, so one pattern finds a blank line whatever breaks
    // the text came with: "a=1", LF, LF, "b=2" has become two CR LF pairs in a row and leaves here
    // with one.
    return ReplaceAll(s, "\r\n\r\n", "\r\n");
}

QString ToEditorText(std::string_view cp1251) {
    QString text = ToQ(cp1251);
    // Pairs go first. If single CRs were replaced before them, each CR LF would turn into two line
    // breaks and the editor would show a blank line after every pair.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// The editor's lines joined by CR LF. The raw text keeps non-breaking spaces, which
// toPlainText would turn into plain ones.
std::string FromEditorText(const QPlainTextEdit* edit) {
    QString text = edit->document()->toRawText();
    // Raw text marks the end of a paragraph with U+2029 and a soft break with U+2028, not with LF.
    // Both are brought to LF first, so that the last replacement can turn every kind of break into
    // CR LF.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return FromQ(text);
}

// Where the Test button looks: an address, or why there is none.
struct TTestTarget {
    // Does all the work at construction. On success Url is set and Error stays empty; otherwise
    // Url stays empty, which is what btnTestClick checks.
    TTestTarget(const TSettingProvider& settings, const std::string& title);
    std::string Url;
    std::string Error;
};

QPixmap RowImage(const QIcon& icon) {
    QPixmap image(kImageSize, kImageSize);
    // A new pixmap has undefined contents, so it is cleared before an icon with transparent parts
    // is painted over it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, image.rect());
    return image;
}

} // namespace

bool LoadIconFile(const QString& file, QIcon& icon) {
    // Only a regular file, opened without waiting: a FIFO named as the icon would hold the
    // window up for good.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0)
        return false;
    // The checks use the open descriptor, not the name, so they hold for the very file that is
    // read later. Once the open succeeds, AutoCloseHandle makes device the owner of the
    // descriptor, and the later returns need no close of their own.
    QFile device;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !device.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    QImageReader reader(&device, "ico");
    // Only real icon files: a picture of another kind with an .ico name is refused.
    reader.setAutoDetectImageFormat(false);
    QIcon loaded;
    // The count can be zero or negative when the reader can't tell it; at least one read is then
    // still tried, and that read decides whether the file is usable.
    const int count = qMax(1, reader.imageCount());
    for (int i = 0; i < count; ++i) {
        // The reader already stands at the first image, so only later ones need a jump: three
        // images mean read, jump to 1, read, jump to 2, read. A failure part way ends the loop but
        // keeps the images read so far.
        if (i > 0 && !reader.jumpToImage(i))
            break;
        QImage image;
        if (!reader.read(&image) || image.isNull())
            break;
        loaded.addPixmap(QPixmap::fromImage(image));
    }
    if (loaded.isNull())
        return false;
    // Assigned only after at least one image was loaded, so a failed load leaves the caller's icon
    // untouched.
    icon = loaded;
    return true;
}

TvrkKbConfigDialog::TvrkKbConfigDialog(TBoardProbe::TPost post, QWidget* parent)
    : QDialog(parent), FUi(std::make_unique<Ui::TvrkKbConfigDialog>()),
      FProbe(std::make_unique<TBoardProbe>(post)) {
    FormCreate();
    FCharacters = new TCharactersGroup(std::move(post), this);
    // A column of its own beside the board's: below the others the dialog would outgrow a
    // screen 768 pixels high.
    FUi->columns->addWidget(FCharacters, 5);
    FCharacters->Edited = [this] { edKBDescrChange(); };
}

void TvrkKbConfigDialog::SetAccounts(TAccounts* accounts) {
    FCharacters->SetAccounts(accounts);
}

void TvrkKbConfigDialog::EndAccountJobs() {
    FCharacters->EndJobs();
}

bool TvrkKbConfigDialog::IdentityEmpty() const {
    if (isVisible())
        return FUi->edCorpDescr->text().trimmed().isEmpty() &&
               FUi->edAlliyDescr->text().trimmed().isEmpty();
    return !Settings || (Settings->Corporation.empty() && Settings->Alliance.empty());
}

void TvrkKbConfigDialog::SetIdentity(const std::string& corporation, const std::string& alliance) {
    if (isVisible()) {
        FUi->edCorpDescr->setText(ToQ(corporation));
        FUi->edAlliyDescr->setText(ToQ(alliance));
        return;
    }
    if (!Settings)
        return;
    Settings->Corporation = corporation;
    Settings->Alliance = alliance;
    Settings->Save();
}

void TvrkKbConfigDialog::done(int result) {
    FCharacters->CancelSignIn();
    QDialog::done(result);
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
    FUi->setupUi(this);
    Ui::TvrkKbConfigDialog& ui = *FUi;
    ui.btnBrowse->setFixedWidth(
        ui.btnBrowse->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
    // Room for a shipped template's hint, so that a long hint does not resize the dialog.
    ui.lblHint->setFixedHeight(ui.lblHint->fontMetrics().lineSpacing() * 9 + 10);
    ui.gbCorpDetail->setMinimumWidth(300);
    // The whole of the usual ESI address is seen, not its tail.
    ui.edEsi->setMinimumWidth(
        ui.edEsi->fontMetrics().horizontalAdvance(QStringLiteral("https://esi.evetech.net")) + 16);
    ui.pnKB->setMinimumWidth(380);
    // A word-wrapped text would widen the dialog to its own liking, each template's hint to
    // another width: the hint takes the width the other controls make.
    ui.lblHint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    ui.lblTestResult->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ui.lblHint->setMinimumWidth(0);

    // The variables text is the advanced view beside the fields: every line, as stored.
    FVariablesAsText = new QCheckBox(ui.pnKB);
    FVariablesAsText->setObjectName(QStringLiteral("cbVariablesAsText"));
    auto* kbLayout = static_cast<QVBoxLayout*>(ui.pnKB->layout());
    kbLayout->insertWidget(kbLayout->indexOf(ui.lblTplEnv), FVariablesAsText);
    connect(FVariablesAsText, &QCheckBox::toggled, this, [this] { ShowVariablesText(); });
    // The column is as tall as the list beside it: without the text, the room left goes
    // below the Test button, not between the fields; with it, to the text.
    kbLayout->addStretch(1);
    kbLayout->setStretchFactor(ui.memEnvironment, 100);
    // One label column for both boxes on the left, so that their edits line up.
    int labelWidth = 0;
    const auto leftLabels =
        ui.gbCorpDetail->findChildren<QLabel*>() + ui.gbProxy->findChildren<QLabel*>();
    for (auto* label : leftLabels)
        labelWidth = qMax(labelWidth, label->sizeHint().width());
    for (auto* label : leftLabels)
        label->setMinimumWidth(labelWidth);
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // Texts from template files and packs are shown as they are, never as markup.
    for (auto* label : findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);

    for (auto* edit : {ui.edCorpDescr, ui.edAlliyDescr, ui.edFactionDescr, ui.edProxy, ui.edPort,
                       ui.edUser, ui.edPwd, ui.edEsi, ui.edContact, ui.edKBDescr, ui.edImagePath})
        connect(edit, &QLineEdit::textChanged, this, [this] { edKBDescrChange(); });
    connect(ui.cbTemplate, &QComboBox::currentIndexChanged, this, [this] {
        edKBDescrChange();
        FillTemplateVariables();
        if (!FUpdating)
            BuildVariableFields();
    });
    connect(ui.memEnvironment, &QPlainTextEdit::textChanged, this, [this] {
        edKBDescrChange();
        if (!FWritingVariables && !FUpdating)
            ShowVariableValues();
    });
    connect(ui.cbSendLooses, &QCheckBox::toggled, this, [this] { edKBDescrChange(); });
    connect(ui.cbKBDisabled, &QCheckBox::toggled, this, [this] { edKBDescrChange(); });

    // The row losing the selection reports first, then the row gaining it.
    connect(ui.lvKB->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                for (const auto& index : deselected.indexes())
                    lvKBChange(index.row());
                for (const auto& index : selected.indexes())
                    lvKBChange(index.row());
            });

    connect(ui.btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
    connect(ui.btnDel, &QPushButton::clicked, this, [this] { btnDelClick(); });
    connect(ui.btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
    connect(ui.btnApply, &QPushButton::clicked, this, [this] { btnApplyClick(); });
    connect(ui.btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(ui.btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(ui.btnTest, &QPushButton::clicked, this, [this] { btnTestClick(); });
}

void TvrkKbConfigDialog::showEvent(QShowEvent* event) {
    // A window coming back from being minimised must not lose its place in the list.
    if (!event->spontaneous()) {
        FormActivate();
        KeepOnScreen();
    }
    QDialog::showEvent(event);
}

void TvrkKbConfigDialog::KeepOnScreen() {
    QScreen* shown = QGuiApplication::screenAt(frameGeometry().center());
    if (!shown)
        shown = screen();
    if (!shown)
        return;
    // Placed over a window that is partly off the screen, the dialog comes back onto it; its
    // top left corner (the title and the first fields) first when it is larger than the screen.
    const QRect room = shown->availableGeometry();
    QRect frame = frameGeometry();
    if (frame.right() > room.right())
        frame.moveRight(room.right());
    if (frame.bottom() > room.bottom())
        frame.moveBottom(room.bottom());
    if (frame.left() < room.left())
        frame.moveLeft(room.left());
    if (frame.top() < room.top())
        frame.moveTop(room.top());
    if (frame.topLeft() != frameGeometry().topLeft())
        move(frame.topLeft());
}

void TvrkKbConfigDialog::FormActivate() {
    if (Settings) {
        FillDialog();
        FCharacters->SetSettings(Settings);
        FCharacters->Fill();
    }
}

std::string TvrkKbConfigDialog::LocalisedString(TMessage index) const {
    return Settings ? Settings->GetLocalisedString(index) : std::string();
}

std::string TvrkKbConfigDialog::Message(TMessage index, const std::vector<TFormatArg>& args) const {
    // A pack's text that does not fit its arguments gives way to the English one.
    try {
        return Format(LocalisedString(index), args);
    } catch (const EFormatError&) {
        return Format(MessageKeys[index].Fallback, args);
    }
}

// An empty path gives an empty result, an absolute one is used as it stands, and a relative one is
// joined to programFolder. Whether the file exists is left to the callers.
QString KBImageFile(const std::string& imagePath, const std::filesystem::path& programFolder) {
    if (imagePath.empty())
        return {};
    std::filesystem::path path = PathFromText(imagePath);
    if (path.is_relative())
        path = programFolder / path;
    return QString::fromStdString(path.string());
}

// The base folder passed for relative names is the store's UserFolder(). Without a store the
// result is empty, which callers treat as no image.
QString TvrkKbConfigDialog::ImageFile(const std::string& imagePath) const {
    return Settings ? KBImageFile(imagePath, Settings->Folders().UserFolder()) : QString();
}

void TvrkKbConfigDialog::FillDialog() {
    const auto updating = SetForScope(FUpdating, true);

    FUi->lvKB->clear();
    KBImageList.clear();
    auto& list = Settings->KBList;
    for (int i = 0; i < list.Count(); ++i) {
        TKBData& kb = list.Items(i);
        auto* row = new QListWidgetItem(FUi->lvKB);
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

    FUi->cbTemplate->clear();
    for (int i = 0; i < Settings->Templates.Count(); ++i)
        FUi->cbTemplate->addItem(ToQ(Settings->Templates.Items(i).GetValue(tvDescription)));

    FUi->edAlliyDescr->setText(ToQ(Settings->Alliance));
    FUi->edCorpDescr->setText(ToQ(Settings->Corporation));
    FUi->edFactionDescr->setText(ToQ(Settings->Faction));
    FUi->edProxy->setText(ToQ(Settings->ProxyServer));
    FUi->edPort->setText(ToQ(Settings->ProxyPort));
    FUi->edUser->setText(ToQ(Settings->ProxyUser));
    FUi->edPwd->setText(ToQ(Settings->ProxyPassword));
    FUi->edEsi->setText(ToQ(Settings->Esi));
    FUi->edContact->setText(ToQ(Settings->Contact));

    FUi->edKBDescr->clear();
    FUi->edImagePath->clear();
    FUi->memEnvironment->clear();
    FUi->lblHint->clear();
    FUi->cbTemplate->setCurrentIndex(-1);
    FUi->cbSendLooses->setChecked(true);

    FUi->btnApply->setEnabled(false);
    FUi->btnOk->setEnabled(false);
    // Newer than the caption tables: its texts are messages, which older packs have in English.
    FUi->btnTest->setText(ToQ(LocalisedString(lsBtnTest)));
    FUi->btnTest->setToolTip(ToQ(LocalisedString(lsHintTest)));
    FVariablesAsText->setText(ToQ(LocalisedString(lsVariablesAsText)));
    FVariablesAsText->setToolTip(ToQ(LocalisedString(lsHintVariablesAsText)));
    FUnsaved = false;

    SelectKillboard(-1);
    if (list.Count() == 0) {
        EnableKillboardControls(false);
    } else {
        FUi->lvKB->setCurrentRow(0);
        SelectKillboard(0);
    }
}

void TvrkKbConfigDialog::SelectKillboard(int index) {
    if (index == FCurrentIndex)
        return;
    FCurrentIndex = index;
    // A test result tells of the board it was made for.
    FProbe->Cancel();
    FUi->lblTestResult->clear();
    const bool valid = index >= 0 && index < FUi->lvKB->count() && index < Settings->KBList.Count();
    if (valid) {
        const TKBData& kb = Settings->KBList.Items(index);
        FUi->edKBDescr->setText(ToQ(kb.Title));
        FUi->edImagePath->setText(ToQ(kb.ImagePath));
        int chosen = -1;
        for (int i = 0; i < Settings->Templates.Count() && i < FUi->cbTemplate->count(); ++i) {
            if (SameText(Settings->Templates.Items(i).GetValue(tvDescription), kb.TemplateName)) {
                chosen = i;
                break;
            }
        }
        FUi->cbTemplate->setCurrentIndex(chosen);
        if (chosen >= 0)
            ShowHint();
        else
            FUi->lblHint->clear();
        FUi->memEnvironment->setPlainText(ToEditorText(EnvironmentForDisplay(kb.Environment)));
        FUi->cbSendLooses->setChecked(kb.SendLooses);
        FUi->cbKBDisabled->setChecked(!kb.Enabled);
    }
    EnableKillboardControls(valid);
    BuildVariableFields();
}

void TvrkKbConfigDialog::ShowHint() {
    const int chosen = FUi->cbTemplate->currentIndex();
    if (chosen < 0 || chosen >= Settings->Templates.Count())
        return;
    FUi->lblHint->setText(ToQ(Settings->Templates.Items(chosen).ReadValue(
        "empty_environments_hint", std::to_string(Settings->Locale()))));
}

void TvrkKbConfigDialog::EnableKillboardControls(bool on) {
    // The disable box goes with the other editors: with no killboard shown it has nothing
    // to switch.
    for (QWidget* w : std::initializer_list<QWidget*>{
             FUi->edKBDescr, FUi->edImagePath, FUi->cbTemplate, FUi->memEnvironment,
             FUi->cbSendLooses, FUi->cbKBDisabled, FUi->btnBrowse, FUi->btnDel, FUi->btnTest,
             FVariablesAsText})
        w->setEnabled(on);
}

void TvrkKbConfigDialog::StoreControls() {
    Settings->Alliance = FromQ(FUi->edAlliyDescr->text());
    Settings->Corporation = FromQ(FUi->edCorpDescr->text());
    Settings->Faction = FromQ(FUi->edFactionDescr->text());
    Settings->ProxyServer = FromQ(FUi->edProxy->text());
    Settings->ProxyPort = FromQ(FUi->edPort->text());
    Settings->ProxyUser = FromQ(FUi->edUser->text());
    Settings->ProxyPassword = FromQ(FUi->edPwd->text());
    Settings->Esi = FromQ(FUi->edEsi->text().trimmed());
    Settings->Contact = FromQ(FUi->edContact->text().trimmed());

    if (!FUi->edKBDescr->isEnabled())
        return;
    if (FCurrentIndex < 0 || FCurrentIndex >= Settings->KBList.Count() ||
        FCurrentIndex >= FUi->lvKB->count())
        return;

    FUi->lvKB->item(FCurrentIndex)->setText(FUi->edKBDescr->text());
    TKBData& kb = Settings->KBList.Items(FCurrentIndex);
    kb.Title = FromQ(FUi->edKBDescr->text());
    kb.ImagePath = FromQ(FUi->edImagePath->text());
    const int chosen = FUi->cbTemplate->currentIndex();
    // The catalogue's own spelling, which may differ in letter case from what was stored.
    kb.TemplateName = chosen >= 0 && chosen < Settings->Templates.Count()
                          ? Settings->Templates.Items(chosen).GetValue(tvDescription)
                          : std::string();
    kb.Environment = FromEditorText(FUi->memEnvironment);
    kb.SendLooses = FUi->cbSendLooses->isChecked();
    kb.Enabled = !FUi->cbKBDisabled->isChecked();
}

void TvrkKbConfigDialog::edKBDescrChange() {
    if (FUpdating || !Settings)
        return;
    FUnsaved = true;
    FUi->btnApply->setEnabled(true);
    FUi->btnOk->setEnabled(true);
    StoreControls();
    if (FUi->cbTemplate->currentIndex() >= 0)
        ShowHint();
}

const TKBTemplate* TvrkKbConfigDialog::ChosenTemplate() const {
    const int chosen = FUi->cbTemplate->currentIndex();
    if (!Settings || chosen < 0 || chosen >= Settings->Templates.Count())
        return nullptr;
    return &Settings->Templates.Items(chosen);
}

void TvrkKbConfigDialog::FillTemplateVariables() {
    const TKBTemplate* tpl = ChosenTemplate();
    // Names without values are the last template's (or nothing at all): they follow the
    // choice. Once a value is typed, the text is the player's and stays.
    if (FUpdating || !tpl || !FUi->memEnvironment->isEnabled() ||
        !WithoutValues(FromEditorText(FUi->memEnvironment)))
        return;
    QStringList lines;
    for (const std::string& name : BoardVariableNames(*tpl))
        lines << ToQ(name) + '=';
    const QString text = lines.join('\n');
    if (text == FUi->memEnvironment->toPlainText())
        return;
    // Its change handler stores the names; the player types the values, the first one here.
    FUi->memEnvironment->setPlainText(text);
    QTextCursor cursor(FUi->memEnvironment->document());
    cursor.movePosition(QTextCursor::EndOfLine);
    FUi->memEnvironment->setTextCursor(cursor);
}

void TvrkKbConfigDialog::BuildVariableFields() {
    QFormLayout* form = FUi->kbForm;
    while (form->rowCount() > kFixedFormRows)
        form->removeRow(kFixedFormRows);
    const TKBTemplate* tpl = FUi->memEnvironment->isEnabled() ? ChosenTemplate() : nullptr;
    // Tab goes from the template to its fields, then to the text view, as they stand.
    QWidget* before = FUi->cbTemplate;
    if (tpl) {
        const std::string env = FromEditorText(FUi->memEnvironment);
        for (const auto& [name, fallback] : FieldNames(*tpl)) {
            auto* edit = new QLineEdit(FUi->pnKB);
            edit->setObjectName(ToQ("edVar_" + name));
            edit->setProperty(kVariableProperty, ToQ(name));
            if (tpl->SecretVariable(name))
                edit->setEchoMode(QLineEdit::Password);
            // What the board takes when the field stays empty.
            edit->setPlaceholderText(ToQ(fallback));
            const bool encoded = FormEncodedVariable(*tpl, name);
            const std::string value = VariableValue(env, name).value_or(std::string());
            edit->setText(ToQ(encoded ? UrlDecode(value) : value));
            connect(edit, &QLineEdit::textEdited, this,
                    [this, name](const QString& text) { VariableEdited(name, text); });
            auto* label = new QLabel(ToQ(name + ":"), FUi->pnKB);
            label->setTextFormat(Qt::PlainText);
            label->setBuddy(edit);
            form->addRow(label, edit);
            setTabOrder(before, edit);
            before = edit;
            // At once, not when the layout gets round to it: the dialog may be on screen.
            label->setVisible(true);
            edit->setVisible(true);
        }
    }
    setTabOrder(before, FVariablesAsText);
    setTabOrder(FVariablesAsText, FUi->memEnvironment);
    ShowVariablesText();
}

void TvrkKbConfigDialog::ShowVariableValues() {
    const TKBTemplate* tpl = ChosenTemplate();
    if (!tpl)
        return;
    const std::string env = FromEditorText(FUi->memEnvironment);
    for (int row = kFixedFormRows; row < FUi->kbForm->rowCount(); ++row) {
        auto* item = FUi->kbForm->itemAt(row, QFormLayout::FieldRole);
        auto* edit = item ? qobject_cast<QLineEdit*>(item->widget()) : nullptr;
        if (!edit)
            continue;
        const std::string name = FromQ(edit->property(kVariableProperty).toString());
        const std::string value = VariableValue(env, name).value_or(std::string());
        const QString shown = ToQ(FormEncodedVariable(*tpl, name) ? UrlDecode(value) : value);
        if (edit->text() != shown)
            edit->setText(shown);
    }
}

void TvrkKbConfigDialog::VariableEdited(const std::string& name, const QString& value) {
    const TKBTemplate* tpl = ChosenTemplate();
    if (!tpl || FUpdating)
        return;
    // Typed as the player knows it; stored as the template's post needs it.
    std::string stored = FromQ(value);
    if (FormEncodedVariable(*tpl, name))
        stored = UrlEncode(stored);
    const std::string env = WithVariable(FromEditorText(FUi->memEnvironment), name, stored);
    const auto writing = SetForScope(FWritingVariables, true);
    FUi->memEnvironment->setPlainText(ToEditorText(env));
}

void TvrkKbConfigDialog::ShowVariablesText() {
    // Without a template there are no fields: the text is the only way to the variables.
    const bool asText = FVariablesAsText->isChecked() || FUi->kbForm->rowCount() <= kFixedFormRows;
    FUi->lblTplEnv->setVisible(asText);
    FUi->memEnvironment->setVisible(asText);
}

// The post page of a board of text mails; the site itself for a board of kill links alone,
// whose post address names a kill.
TTestTarget::TTestTarget(const TSettingProvider& settings, const std::string& title) {
    const TRequestResult post = BuildRequest({}, title, settings);
    if (post.Success) {
        Url = post.Host;
        return;
    }
    // Reached only when the ordinary request couldn't be built. A template index outside the
    // catalogue, or a template that does take text mails, goes on to report that first failure.
    const int tpl = post.TemplateIndex;
    if (tpl >= 0 && tpl < settings.Templates.Count() &&
        !settings.Templates.Items(tpl).TakesTextMails()) {
        const TRequestResult link =
            BuildLinkRequest({"1", std::string(40, '0'), {}}, title, settings);
        if (link.Success) {
            // The sample link serves only to get an address out of the template. Its path becomes
            // "/" and its query is removed, so the kill named in it plays no part in the test.
            QUrl site(ToQ(link.Host));
            site.setPath(QStringLiteral("/"));
            site.setQuery(QString());
            Url = FromQ(site.toString());
            return;
        }
        Error = link.Body;
        return;
    }
    Error = post.Body;
}

void TvrkKbConfigDialog::btnTestClick() {
    if (!Settings || FCurrentIndex < 0 || FCurrentIndex >= Settings->KBList.Count())
        return;
    // The store already holds what was typed, so the test uses the current edits even before
    // Apply.
    const TTestTarget target(*Settings, Settings->KBList.Items(FCurrentIndex).Title);
    if (target.Url.empty()) {
        FUi->lblTestResult->setText(ToQ(target.Error));
        return;
    }
    FUi->lblTestResult->setText(ToQ(Message(lsTestAsking, {target.Url})));
    THttpRequest request;
    request.Method = "GET";
    request.Url = target.Url;
    // Server "proxy" with port "8080" gives "proxy:8080"; with no server, the request's Proxy is
    // left unset.
    if (!Settings->ProxyServer.empty())
        request.Proxy = Settings->ProxyServer + ":" + Settings->ProxyPort;
    request.ProxyUser = Settings->ProxyUser;
    request.ProxyPassword = Settings->ProxyPassword;
    // Stays off until ShowTestResult runs or another killboard is selected, so a second click
    // can't start a test while one is under way.
    FUi->btnTest->setEnabled(false);
    FProbe->Start(std::move(request),
                  [this](const THttpResult& result) { ShowTestResult(result); });
}

void TvrkKbConfigDialog::ShowTestResult(const THttpResult& result) {
    // Turned on again only if a killboard is still shown.
    FUi->btnTest->setEnabled(FUi->edKBDescr->isEnabled());
    std::string text;
    // 404 reports an error status and 200 an answer. A status of 0 or below means no HTTP reply
    // came, and the text then carries the request's own error.
    if (result.Status >= 400)
        text = Message(lsTestErrorStatus, {static_cast<int>(result.Status)});
    else if (result.Status > 0)
        text = Message(lsTestAnswered, {static_cast<int>(result.Status)});
    else
        text = Message(lsTestNoAnswer, {result.Error});
    FUi->lblTestResult->setText(ToQ(text));
}

void TvrkKbConfigDialog::lvKBChange(int row) {
    if (FUpdating || !Settings)
        return;
    // Held for the whole switch, so that filling the editors neither stores anything nor marks the
    // dialog as changed.
    const auto updating = SetForScope(FUpdating, true);
    SelectKillboard(row);
}

void TvrkKbConfigDialog::btnAddClick() {
    if (!Settings)
        return;
    std::string title;
    try {
        title = Format(LocalisedString(lsNewKb), {FUi->lvKB->count() + 1});
    } catch (const std::exception& e) {
        TDialogs::Error(this, ToQ(LocalisedString(lsError)), ToQ(e.what()));
        return;
    }

    const auto updating = SetForScope(FUpdating, true);
    TKBData& kb = Settings->KBList.Add();
    kb.Title = title;
    // Most boards record losses as well as kills.
    kb.SendLooses = true;
    FUnsaved = true;
    KBImageList.append(FBlankImage);
    auto* row = new QListWidgetItem(FUi->lvKB);
    row->setText(ToQ(title));
    row->setIcon(QIcon(KBImageList.last()));
    FUi->lvKB->setCurrentRow(FUi->lvKB->count() - 1);
    SelectKillboard(FUi->lvKB->count() - 1);
    FUi->btnApply->setEnabled(true);
    FUi->btnOk->setEnabled(true);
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
    FUnsaved = true;
    FUi->btnApply->setEnabled(true);
    FUi->btnOk->setEnabled(true);
}

void TvrkKbConfigDialog::btnBrowseClick() {
    if (!Settings)
        return;
    const QString file = TDialogs::OpenFile(this, QString(), QStringLiteral("Icons (*.ico)"));
    if (file.isEmpty())
        return;
    if (!LoadIconFile(file, FIcon)) {
        TDialogs::Error(this, ToQ(LocalisedString(lsError)), ToQ(LocalisedString(lsIconError)));
        // After a failed choice the old path is kept if it still names a file, and cleared if it
        // doesn't.
        const QString current = ImageFile(FromQ(FUi->edImagePath->text()));
        if (current.isEmpty() || !QFileInfo(current).isFile())
            FUi->edImagePath->clear();
        return;
    }
    // Setting the text runs edKBDescrChange, which stores the path and enables the buttons.
    FUi->edImagePath->setText(QFileInfo(file).absoluteFilePath());
    if (FCurrentIndex >= 0 && FCurrentIndex < KBImageList.size() &&
        FCurrentIndex < FUi->lvKB->count()) {
        // Typing a path by hand doesn't redraw the row; choosing a file here does, and so does the
        // next FillDialog.
        KBImageList[FCurrentIndex] = RowImage(FIcon);
        FUi->lvKB->item(FCurrentIndex)->setIcon(QIcon(KBImageList.at(FCurrentIndex)));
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
    FUi->btnApply->setEnabled(false);
    FUnsaved = false;
    return true;
}

void TvrkKbConfigDialog::btnOkClick() {
    if (btnApplyClick())
        accept();
}

bool TvrkKbConfigDialog::MayDiscardChanges() {
    if (!FUnsaved)
        return true;
    return TDialogs::Question(this, ToQ(LocalisedString(lsConfirm)),
                              ToQ(LocalisedString(lsDiscardChanges)), false);
}

void TvrkKbConfigDialog::btnCancelClick() {
    // An Escape meant for another control must not lose every field.
    if (!MayDiscardChanges())
        return;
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
