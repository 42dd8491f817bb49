#pragma once

// The history panel's list: a view of the history store's shown entries that follows the
// store by itself, and the panel's commands.

#include <QAbstractListModel>
#include <filesystem>
#include <optional>
#include <vector>

class QListView;

namespace vrk {

class THistoryProvider;
struct THistoryData;

// Row i is the store's shown entry i; the model resets whenever the store's shown entries
// change, so the list never shows another entry than the one a position means.
class THistoryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    THistoryListModel(THistoryProvider& history, QObject* parent = nullptr);
    ~THistoryListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    THistoryProvider& history_;
};

class THistoryPanel {
public:
    THistoryPanel(THistoryProvider& history, QListView* list);

    // The focused entry; nothing when no item has the focus.
    std::optional<THistoryData> FocusedEntry() const;
    // The positions of the selected entries, in list order.
    std::vector<int> SelectedPositions() const;
    // Into a folder of backupRoot named by today's date in the user's short format.
    void MoveSelectedToBackup(const std::filesystem::path& backupRoot);

private:
    THistoryProvider& history_;
    QListView* list_;
    THistoryListModel model_;
};

} // namespace vrk
