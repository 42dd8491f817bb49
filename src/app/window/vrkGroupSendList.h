#pragma once

// The group-send list of the main window: a row per item of the batch (TBatch decides what is
// in it and what becomes of it), the line under it that tells where the batch is, and the
// mode in which the list covers the kill mail view. While the pace is held, statuses and the
// progress line change on its tick.

#include "batch/vrkSendOutcome.h"

#include <QString>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace vrk {

class TDisplayPace;
struct TBatchItem;

class TGroupSendList {
public:
    // list: lvGroupSend; progress: the line under it. checked: the player checked or unchecked
    // a row.
    TGroupSendList(QTreeWidget* list, QLabel* progress, TDisplayPace& pace,
                   std::function<void(std::size_t row, bool checked)> checked);

    // Group-send mode: the list is shown and Send runs the batch.
    bool Mode() const { return mode_; }
    void SetMode(bool on) { mode_ = on; }

    void Clear();
    void Add(std::size_t index, const TBatchItem& item);
    void Change(std::size_t index, const TBatchItem& item);
    void SetStatus(std::size_t index, const TRowStatus& status);
    // now: at once whatever the pace, for a pause the batch may wait on.
    void Progress(const std::string& line, bool now);

private:
    static void ShowStatus(QTreeWidgetItem* row, const TRowStatus& status);
    // What the pace held back: the rows' statuses and the progress line.
    void ShowHeld();

    QTreeWidget* list_;
    QLabel* progress_;
    TDisplayPace& pace_;
    std::vector<QTreeWidgetItem*> rows_;
    std::vector<std::optional<TRowStatus>> held_; // by row: not in the list yet
    std::vector<std::size_t> heldRows_;
    std::optional<QString> heldProgress_;
    bool mode_ = false;
    // The batch itself sets a row's check: no news for it.
    bool setting_ = false;
};

} // namespace vrk
