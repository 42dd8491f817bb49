/*
 * Shows a batch's items as rows of a tree and reports the player's ticks back by row number. rows_
 * maps an item's index to its row, and held_ runs parallel to it with the statuses not shown yet.
 * While the pace is held, statuses and the progress line are stored and ShowHeld writes them on
 * the tick; otherwise they are written at once. Changes made here to a row's text or check run
 * under setting_, so that they are not taken for the player's.
 */
#include "app/window/vrkGroupSendList.h"

#include "app/window/vrkDisplayPace.h"
#include "app/window/vrkStatusIcons.h"
#include "batch/vrkBatch.h"
#include "batch/vrkBatchHost.h"
#include "common/ScopeExit.h"
#include "platform/qt/vrkQtText.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTreeWidget>

namespace vrk {
namespace {

enum { colPath, colKind, colSendStatus };

} // namespace

TGroupSendList::TGroupSendList(QTreeWidget* list, QLabel* progress, TDisplayPace& pace,
                               std::function<void(std::size_t row, bool checked)> checked)
    : list_(list), progress_(progress), pace_(pace) {
    // The pace offers no way to remove a shower, so this object must stay alive as long as the
    // pace can tick.
    pace_.AddShower([this] { ShowHeld(); });
    // Every row is one line high: no row's height is measured again for each status.
    list_->setUniformRowHeights(true);
    QObject::connect(list_, &QTreeWidget::itemChanged, list_,
                     [this, checked = std::move(checked)](QTreeWidgetItem* row, int column) {
                         // itemChanged also fires for changes made by the program and for the
                         // other columns; only a change in the path column made by the player goes
                         // on.
                         if (setting_ || column != colPath)
                             return;
                         const auto at = std::find(rows_.begin(), rows_.end(), row);
                         if (at != rows_.end())
                             checked(static_cast<std::size_t>(at - rows_.begin()),
                                     row->checkState(colPath) == Qt::Checked);
                     });
}

void TGroupSendList::Clear() {
    // The held indices go together with the rows: a later tick would otherwise write to items that
    // list_->clear() has deleted.
    heldRows_.clear();
    held_.clear();
    heldProgress_.reset();
    rows_.clear();
    list_->clear();
    progress_->clear();
}

void TGroupSendList::Add(std::size_t index, const TBatchItem& item) {
    const TScopeExit done([this] { setting_ = false; });
    setting_ = true;
    // The list owns the row and appends it, so rows appear in the order of the Add calls, whatever
    // their index.
    auto* row = new QTreeWidgetItem(list_);
    if (item.Link) {
        // Every link's address begins alike: the row names the kill, the tool tip has the link.
        row->setText(colPath, ToQ(item.Name));
        row->setToolTip(colPath, ToQ(item.Where));
    } else if (!item.File.empty()) {
        // The name fits the column; where the file lies is in its tool tip.
        const QFileInfo file(QString::fromStdString(item.File.string()));
        row->setText(colPath, file.fileName());
        row->setToolTip(colPath, QDir::toNativeSeparators(file.absoluteFilePath()));
    } else {
        row->setText(colPath, ToQ(item.Name));
    }
    row->setText(colKind, KillKindNames[item.Kind]);
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(colPath, item.Checked ? Qt::Checked : Qt::Unchecked);
    // Index 4 with two rows present makes both vectors five long and leaves 2 and 3 null, which is
    // why Change and SetStatus test for null.
    if (rows_.size() <= index) {
        rows_.resize(index + 1, nullptr);
        held_.resize(index + 1);
    }
    rows_[index] = row;
}

void TGroupSendList::Change(std::size_t index, const TBatchItem& item) {
    if (index >= rows_.size() || !rows_[index])
        return;
    const TScopeExit done([this] { setting_ = false; });
    setting_ = true;
    QTreeWidgetItem* row = rows_[index];
    row->setText(colKind, KillKindNames[item.Kind]);
    row->setText(colPath, ToQ(item.Name));
    row->setToolTip(colPath, ToQ(item.Where));
    row->setToolTip(colKind, ToQ(item.KindNote));
    // The check follows the item's: a failed look-up unchecks it, the feed may check it again.
    row->setCheckState(colPath, item.Checked ? Qt::Checked : Qt::Unchecked);
}

void TGroupSendList::SetStatus(std::size_t index, const TRowStatus& status) {
    if (index >= rows_.size() || !rows_[index])
        return;
    // Nothing older can overwrite this later, because releasing the pace shows all held statuses
    // first.
    if (!pace_.Held()) {
        ShowStatus(rows_[index], status);
        return;
    }
    // The index is queued only with its first held status: three statuses within one tick give one
    // entry, and only the last is painted.
    if (!held_[index])
        heldRows_.push_back(index);
    held_[index] = status;
    pace_.Changed();
}

void TGroupSendList::Progress(const std::string& line, bool now) {
    if (!pace_.Held() || now) {
        // Drops the held line, or the next tick would put older text over this one.
        heldProgress_.reset();
        progress_->setText(ToQ(line));
        return;
    }
    heldProgress_ = ToQ(line);
    pace_.Changed();
}

// Needs no setting_ guard, as the itemChanged handler ignores this column.
void TGroupSendList::ShowStatus(QTreeWidgetItem* row, const TRowStatus& status) {
    row->setText(colSendStatus, ToQ(status.Text));
    row->setIcon(colSendStatus, StatusIcon(status.Outcome));
    row->setToolTip(colSendStatus, ToQ(status.Detail));
}

void TGroupSendList::ShowHeld() {
    for (const std::size_t index : heldRows_) {
        // Each queued index has a row and a held status: SetStatus sets both up, and Clear empties
        // them together.
        ShowStatus(rows_[index], *held_[index]);
        held_[index].reset();
    }
    heldRows_.clear();
    if (heldProgress_)
        progress_->setText(*heldProgress_);
    heldProgress_.reset();
}

} // namespace vrk
