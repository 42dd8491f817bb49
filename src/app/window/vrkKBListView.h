#pragma once

// The killboard list of the main window: one checkable row per listed killboard, optionally
// under the two group headings. Row i is always the i-th listed killboard in stored order,
// whatever heading shows it. Every change of a row's check box or selection is put to a
// guard first, which may refuse it, the way the window's row rules need.

#include <QIcon>
#include <QTreeWidget>
#include <functional>
#include <vector>

namespace vrk {

class TKBListView : public QTreeWidget {
    Q_OBJECT
public:
    enum TChange { chState, chSelection };
    // pointerOnCheckBox: the change comes from a mouse click on the row's own check box.
    using TGuard = std::function<bool(int row, TChange change, bool pointerOnCheckBox)>;

    explicit TKBListView(QWidget* parent = nullptr);

    void SetGuard(TGuard guard) { guard_ = std::move(guard); }

    void Clear();
    // group: 0 no group, 1 trusted, 2 untrusted.
    int AddRow(const QString& title, const QIcon& logo, int group);
    void SetGroupHeadings(const QString& trusted, const QString& untrusted);
    // The title column as wide as the widest title, at most widest, so that the statuses
    // beside short titles show whole.
    void FitTitleColumn(int widest);

    int RowCount() const { return static_cast<int>(rows_.size()); }
    QString Title(int row) const;
    QString Status(int row) const;
    // The status cell: its text, the picture of its outcome and why (the cell's tool tip).
    void SetStatus(int row, const QString& status, const QIcon& icon = {},
                   const QString& detail = {});
    QString StatusDetail(int row) const;
    // The outcome the cell shows, as the caller numbered it; 0 for none.
    int StatusKind(int row) const;
    void SetStatusKind(int row, int kind);
    // A line shown in the empty list, saying how to fill it.
    void SetEmptyText(const QString& text);
    const QString& EmptyText() const { return emptyText_; }
    bool Checked(int row) const; // a hidden check box counts as unchecked
    bool CheckBoxVisible(int row) const;
    bool Locked(int row) const;
    void SetLocked(int row, bool locked);
    // Programmatic changes; they pass the guard and return whether it allowed them.
    bool SetChecked(int row, bool checked);
    bool SetCheckBoxVisible(int row, bool visible);
    // -1 when no row is selected.
    int SelectedRow() const;
    int RowOf(const QTreeWidgetItem* item) const;
    QTreeWidgetItem* RowItem(int row) const { return rows_.at(static_cast<size_t>(row)); }
    // The check box of a row in viewport coordinates.
    QRect CheckBoxRect(int row) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;

private:
    bool Allow(int row, TChange change, bool pointer) const;
    bool OnCheckBox(int row, const QPoint& pos) const;
    int RowAt(const QPoint& pos) const;

    TGuard guard_;
    std::vector<QTreeWidgetItem*> rows_;
    QTreeWidgetItem* headings_[2] = {nullptr, nullptr};
    int pressedCheckRow_ = -1;
    QString emptyText_;
};

} // namespace vrk
