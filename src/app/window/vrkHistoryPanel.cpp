#include "app/window/vrkHistoryPanel.h"

#include "common/Codepage.h"
#include "common/MailText.h"
#include "common/Text.h"
#include "history/vrkHistory.h"
#include "platform/qt/vrkQtText.h"

#include <QDate>
#include <QKeyEvent>
#include <QListView>
#include <QLocale>
#include <QStyledItemDelegate>
#include <algorithm>
#include <fstream>

namespace vrk {
namespace {
constexpr std::size_t kLongestShownName = 300;
constexpr std::size_t kLongestToolTipName = 2000;
} // namespace

THistoryListModel::THistoryListModel(THistoryProvider& history, QObject* parent)
    : QAbstractListModel(parent), history_(history) {
    Sort();
    history_.SetOnShownChange([this] {
        beginResetModel();
        Sort();
        endResetModel();
    });
}

THistoryListModel::~THistoryListModel() {
    history_.SetOnShownChange({});
}

namespace {
// The number of an entry's files; entries of other names come after every numbered one.
long long FileNumber(const std::filesystem::path& mailFile) {
    const std::string stem = mailFile.stem().string();
    if (stem.empty() || stem.size() > 18 ||
        !std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return std::stoll(stem);
}

// Enough of a mail file for its victim line, whatever the file's size.
constexpr std::streamsize kVictimLineWithin = 64 * 1024;
} // namespace

void THistoryListModel::Sort() {
    const int count = history_.Count();
    std::vector<std::pair<long long, int>> keyed;
    keyed.reserve(static_cast<size_t>(count));
    for (int position = 0; position < count; ++position)
        keyed.emplace_back(FileNumber(history_.Get(position).MailFile), position);
    // Newest first; the store's own order among the unnumbered.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    order_.clear();
    order_.reserve(keyed.size());
    for (const auto& entry : keyed)
        order_.push_back(entry.second);
}

int THistoryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

const std::string& THistoryListModel::ShownName(int position) const {
    const THistoryData& entry = history_.Get(position);
    const std::string key = entry.MailFile.string() + '\n' + entry.Name;
    if (const auto known = shownNames_.find(key); known != shownNames_.end())
        return known->second;
    // The list asks only for the rows it shows; should it show thousands over a run, the
    // names are read again rather than kept.
    if (shownNames_.size() > 4096)
        shownNames_.clear();
    std::ifstream file(entry.MailFile, std::ios::binary);
    // A new entry's files may still be on their way to the disk: asked again once written.
    if (!file.is_open())
        return entry.Name;
    std::string shown = entry.Name;
    std::string bytes(static_cast<size_t>(kVictimLineWithin), '\0');
    file.read(bytes.data(), kVictimLineWithin);
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    const TKillMailData mail = parser_.Parse(MailFromFile(bytes));
    const std::string& victim = mail.Victim;
    if (!victim.empty() && mail.VictimAsWritten.size() == victim.size() &&
        entry.Name.size() > victim.size() && SameText(entry.Name.substr(0, victim.size()), victim))
        shown = mail.VictimAsWritten + entry.Name.substr(victim.size());
    return shownNames_.emplace(key, std::move(shown)).first->second;
}

QVariant THistoryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const int position = Position(index.row());
    if (position >= history_.Count())
        return {};
    // A history file may give a name of megabytes; the list shows its start.
    if (role == Qt::DisplayRole)
        return ToQ(CutForDisplay(ShownName(position), kLongestShownName));
    // The whole name, which the narrow list cuts, and where the mail lies, for a player who
    // wants to open or keep it.
    if (role == Qt::ToolTipRole)
        return ToQ(CutForDisplay(ShownName(position), kLongestToolTipName)) + '\n' +
               QString::fromStdString(history_.Get(position).MailFile.string());
    return {};
}

namespace {
// Rows no wider than the list: a long name ends in "..." where the list ends, the whole of it
// in the tip, instead of a scroll bar across the narrow panel.
class TFitWidthDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {1, QStyledItemDelegate::sizeHint(option, index).height()};
    }
};
} // namespace

THistoryPanel::THistoryPanel(THistoryProvider& history, QListView* list)
    : history_(history), list_(list), model_(history) {
    // Every row as high as the first: the list does not read every entry's mail to lay out.
    list_->setUniformItemSizes(true);
    list_->setItemDelegate(new TFitWidthDelegate(list_));
    list_->setTextElideMode(Qt::ElideRight);
    list_->setModel(&model_);
    list_->installEventFilter(&onOpen_);
}

bool THistoryPanel::TEnterKey::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && Open) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Open();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

std::optional<THistoryData> THistoryPanel::FocusedEntry() const {
    const QModelIndex focused = list_->currentIndex();
    if (!focused.isValid() || focused.row() >= model_.rowCount())
        return std::nullopt;
    return history_.Get(model_.Position(focused.row()));
}

std::vector<int> THistoryPanel::SelectedPositions() const {
    std::vector<int> positions;
    for (const QModelIndex& index : list_->selectionModel()->selectedIndexes())
        if (index.row() < model_.rowCount())
            positions.push_back(model_.Position(index.row()));
    std::sort(positions.begin(), positions.end());
    return positions;
}

void THistoryPanel::MoveSelectedToBackup(const std::filesystem::path& backupRoot) {
    // A short date with "/" would make nested folders.
    QString date = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
    date.replace('/', '-').replace('\\', '-');
    history_.MoveToBackup(SelectedPositions(), backupRoot / PathFromText(FromQ(date)));
}

} // namespace vrk
