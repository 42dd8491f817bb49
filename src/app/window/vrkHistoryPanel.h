#pragma once

// The history panel's list: a view of the history store's shown entries that follows the
// store by itself, and the panel's commands.

#include "parser/vrkMailParser.h"

#include <QAbstractListModel>
#include <QObject>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QListView;

namespace vrk {

class THistoryProvider;
struct THistoryData;

// The store's shown entries, newest first: by the number of their files, highest first. The
// model resets whenever the store's shown entries change, so the list never shows another
// entry than the one a row means. A name shows its victim as the mail writes it.
class THistoryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    THistoryListModel(THistoryProvider& history, QObject* parent = nullptr);
    ~THistoryListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The store's shown position of a row.
    int Position(int row) const { return order_.at(static_cast<size_t>(row)); }

private:
    void Sort();
    // The entry's name with its victim as its mail file writes it; the stored name when the
    // file does not say (a kill link, a file gone).
    const std::string& ShownName(int position) const;

    THistoryProvider& history_;
    std::vector<int> order_;
    mutable TMailParser parser_;
    // By mail file and stored name.
    mutable std::unordered_map<std::string, std::string> shownNames_;
};

class THistoryPanel {
public:
    THistoryPanel(THistoryProvider& history, QListView* list);

    // The focused entry; nothing when no item has the focus.
    std::optional<THistoryData> FocusedEntry() const;
    // Runs when Enter is pressed in the list: it opens the focused entry as a double click does.
    void SetOnOpen(std::function<void()> open) { onOpen_.Open = std::move(open); }
    // The positions of the selected entries, in list order.
    std::vector<int> SelectedPositions() const;
    // Into a folder of backupRoot named by today's date in the user's short format.
    void MoveSelectedToBackup(const std::filesystem::path& backupRoot);

private:
    struct TEnterKey : QObject {
        bool eventFilter(QObject* watched, QEvent* event) override;
        std::function<void()> Open;
    };

    THistoryProvider& history_;
    QListView* list_;
    THistoryListModel model_;
    TEnterKey onOpen_;
};

} // namespace vrk
