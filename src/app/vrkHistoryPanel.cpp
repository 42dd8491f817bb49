/*
 * Shows the mail history in a list view and moves chosen entries to a backup folder. The model
 * keeps no copy: it asks the history for each name and path as the view needs them, and a row
 * number is the entry's position there. The history must therefore outlive the panel.
 */
#include "app/vrkHistoryPanel.h"

#include "common/Codepage.h"
#include "common/Text.h"
#include "history/vrkHistory.h"
#include "platform/qt/vrkQtText.h"

#include <QDate>
#include <QListView>
#include <QLocale>
#include <algorithm>

namespace vrk {
namespace {
constexpr std::size_t kLongestShownName = 300;
} // namespace

THistoryListModel::THistoryListModel(THistoryProvider& history, QObject* parent)
    : QAbstractListModel(parent), history_(history) {
    // A full reset makes the view read every row again; it also drops the selection and the
    // focused row.
    history_.SetOnShownChange([this] {
        beginResetModel();
        endResetModel();
    });
}

THistoryListModel::~THistoryListModel() {
    // The callback holds this model's address, so it is taken back before the model goes.
    history_.SetOnShownChange({});
}

int THistoryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : history_.Count();
}

QVariant THistoryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= history_.Count())
        return {};
    // A history file may give a name of megabytes; the list shows its start.
    if (role == Qt::DisplayRole)
        return ToQ(CutForDisplay(history_.Get(index.row()).Name, kLongestShownName));
    // Where the mail lies, for a player who wants to open or keep it.
    if (role == Qt::ToolTipRole)
        return QString::fromStdString(history_.Get(index.row()).MailFile.string());
    return {};
}

THistoryPanel::THistoryPanel(THistoryProvider& history, QListView* list)
    : history_(history), list_(list), model_(history) {
    list_->setModel(&model_);
}

std::optional<THistoryData> THistoryPanel::FocusedEntry() const {
    const QModelIndex focused = list_->currentIndex();
    if (!focused.isValid())
        return std::nullopt;
    // Returns the entry by value, so it stays usable when the list changes.
    return history_.Get(focused.row());
}

std::vector<int> THistoryPanel::SelectedPositions() const {
    std::vector<int> positions;
    for (const QModelIndex& index : list_->selectionModel()->selectedIndexes())
        positions.push_back(index.row());
    // Qt gives the selected rows in no set order; the history gets them ascending.
    std::sort(positions.begin(), positions.end());
    return positions;
}

void THistoryPanel::MoveSelectedToBackup(const std::filesystem::path& backupRoot) {
    // A short date with "/" would make nested folders.
    QString date = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
    // For example, 25/12/2024 becomes the single folder 25-12-2024.
    date.replace('/', '-').replace('\\', '-');
    history_.MoveToBackup(SelectedPositions(), backupRoot / PathFromText(FromQ(date)));
}

} // namespace vrk
