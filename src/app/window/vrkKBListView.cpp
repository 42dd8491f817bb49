/*
 * Shows a list of checkable rows in a two-column tree and puts check box and selection changes to
 * a guard. A row number is an index into rows_, filled in the order of the AddRow calls, so it
 * does not depend on where the tree shows the row. Mouse, key, selection and programmatic changes
 * ask Allow before they write, while lock, status and outcome are written without asking. The
 * status cell's parts live in the row item, whose data() hands them to the delegate that paints
 * the column. The title delegate keeps titles aligned when a check box is hidden.
 */
#include "app/window/vrkKBListView.h"

#include <QApplication>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStaticText>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <algorithm>

namespace vrk {
namespace {
// The lock is stored as item data in column 0. The other two roles are answered by
// TRowItem::data() for the status column only and are read-only there.
constexpr int kLockRole = Qt::UserRole + 1;
constexpr int kStatusKindRole = Qt::UserRole + 2;
constexpr int kStatusDetailRole = Qt::UserRole + 3;
constexpr int kStatusColumn = 1;

// A killboard's row. Its status cell keeps the picture, the reason and the outcome beside
// the text, so that a new status changes the cell once instead of once per part.
class TRowItem : public QTreeWidgetItem {
public:
    // Picture and reason are stored before the text, because setText() signals the view, which
    // then reads all of them through data().
    void SetStatus(const QString& text, const QIcon& icon, const QString& detail) {
        // setText() does nothing when the text is unchanged, so a new picture beside the same text
        // needs its own signal. A change of the reason alone sends none: the tool tip is read when
        // it is asked for.
        const bool iconOnly =
            text == this->text(kStatusColumn) && icon.cacheKey() != icon_.cacheKey();
        icon_ = icon;
        detail_ = detail;
        if (iconOnly)
            emitDataChanged();
        else
            setText(kStatusColumn, text);
    }
    // No signal goes out: the outcome's number is not painted, only read back through
    // StatusKind().
    void SetKind(int kind) { kind_ = kind; }

    // Answers the status column's extra roles from the fields; text, flags and the title column
    // still come from the base item.
    QVariant data(int column, int role) const override {
        if (column == kStatusColumn) {
            switch (role) {
            case Qt::DecorationRole:
                return icon_.isNull() ? QVariant() : QVariant(icon_);
            case Qt::ToolTipRole:
                // Why, when there is a reason; else the status, which a narrow column may cut.
                return detail_.isEmpty() ? QTreeWidgetItem::data(column, Qt::DisplayRole)
                                         : QVariant(detail_);
            case kStatusDetailRole:
                return detail_;
            case kStatusKindRole:
                return kind_;
            default:
                break;
            }
        }
        return QTreeWidgetItem::data(column, role);
    }

private:
    // An icon without a picture makes data() return an empty variant, so the style reserves no
    // room for it.
    QIcon icon_;
    QString detail_;
    int kind_ = 0;
};

// Every send changes the status of every row, twice or more. The style would lay out a cell's
// text again at each paint; this draws the cell as the style does, but its text from a layout
// kept for each status and width.
class TStatusDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        // The text position below is worked out for left-aligned, left-to-right cells; others are
        // left to the standard painting.
        if (cell.direction != Qt::LeftToRight ||
            cell.displayAlignment != (Qt::AlignLeft | Qt::AlignVCenter)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QWidget* widget = cell.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        // The text is taken out before the style draws the cell, otherwise it would be painted
        // twice.
        const QString text = cell.text;
        // Background, selection, focus and picture as the style draws them; the text below.
        cell.text.clear();
        cell.features &= ~QStyleOptionViewItem::HasDisplay;
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        if (text.isEmpty())
            return;

        // The gap the text keeps from the cell's edge and from the picture. It has to follow the
        // style's own spacing, or the text would sit apart from where the style puts it.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        QRect area = cell.rect;
        // With a margin of 3 and a picture 16 wide, a cell 100 wide loses 16 + 6 on the left here
        // and 3 on each side below, which leaves 72 for the text.
        if (cell.features & QStyleOptionViewItem::HasDecoration)
            area.setLeft(area.left() + cell.decorationSize.width() + 2 * margin);
        area.adjust(margin, 0, -margin, 0);
        // The reference points into the cache and holds only until the next call of LaidOut(), so
        // it is used up within this paint.
        const QStaticText& laidOut = LaidOut(text, cell, area.width());

        // A disabled cell uses the disabled colours, an enabled one in a window without focus the
        // inactive ones, so that the text matches the selection bar the style drew.
        QPalette::ColorGroup group =
            (cell.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(cell.state & QStyle::State_Active))
            group = QPalette::Inactive;
        painter->save();
        painter->setFont(cell.font);
        painter->setPen(cell.palette.color(group, (cell.state & QStyle::State_Selected)
                                                      ? QPalette::HighlightedText
                                                      : QPalette::Text));
        // Intersecting keeps the clip the view has already set; replacing it could paint outside
        // the region being refreshed.
        painter->setClipRect(area, Qt::IntersectClip);
        // Centres the text: in an area 20 high, a layout 14 high starts 3 below the top.
        const int top = area.top() + (area.height() - laidOut.size().toSize().height()) / 2;
        painter->drawStaticText(area.left(), top, laidOut);
        painter->restore();
    }

private:
    // One laid-out status, with the width and font it was made for; it is out of date as soon as
    // either differs.
    struct TLaidOut {
        int width;
        QFont font;
        QStaticText text;
    };

    // The key is the full status text, so each text keeps one layout, that of the last width and
    // font asked for. Resizing the column therefore replaces layouts instead of adding to them.
    const QStaticText& LaidOut(const QString& text, const QStyleOptionViewItem& cell,
                               int width) const {
        // The statuses are a handful of texts; should a pack make many, the cache starts
        // again rather than grow.
        if (cache_.size() > 256)
            cache_.clear();
        TLaidOut& entry = cache_[text];
        // A new entry has an empty text and is recognised by that before its width and font are
        // compared.
        if (entry.text.text().isEmpty() || entry.width != width || entry.font != cell.font) {
            entry.width = width;
            entry.font = cell.font;
            // The text is cut here, since a static text does not shorten itself; the full status
            // remains the key.
            entry.text.setText(cell.fontMetrics.elidedText(text, cell.textElideMode, width));
            entry.text.setTextFormat(Qt::PlainText);
            // Does the layout now for an unscaled painter, so that painting only has to draw it.
            entry.text.prepare(QTransform(), cell.font);
        }
        return entry.text;
    }

    // Mutable because paint() is const and fills it.
    mutable QHash<QString, TLaidOut> cache_;
};

// A locked row hides its check box; its logo and title stay where those of the other rows are,
// so that the titles of a group line up.
class TTitleDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem cell = option;
        // Moves the whole cell right by the room of the missing check box; Gap() is 0 for a row
        // that shows one.
        cell.rect.setLeft(cell.rect.left() + Gap(option, index));
        QStyledItemDelegate::paint(painter, cell, index);
    }
    // Adds the same room as paint() does, so that FitTitleColumn() does not make the column too
    // narrow for a row with a hidden box.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(Gap(option, index), 0);
    }

private:
    // The room a check box takes, for a row without one; headings have none to keep.
    static int Gap(const QStyleOptionViewItem& option, const QModelIndex& index) {
        // The check box counts as shown while its role holds a value. A heading is told from a row
        // by not being selectable, so rows must keep that flag even when locked.
        if (index.data(Qt::CheckStateRole).isValid() || !(index.flags() & Qt::ItemIsSelectable))
            return 0;
        const QWidget* widget = option.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        QStyleOptionViewItem box = option;
        // The style is asked as if the row had a check box, since it gives no indicator size for a
        // cell without one.
        box.features |= QStyleOptionViewItem::HasCheckIndicator;
        const QRect check =
            style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &box, widget);
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        // A box 13 wide with a margin of 3 gives a gap of 19.
        return check.width() + 2 * margin;
    }
};

} // namespace

// The player can not fold the groups, and with no indentation the rows under a heading start at
// the same left edge as rows without one.
TKBListView::TKBListView(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(2);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(0);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformRowHeights(true);
    setIconSize(QSize(16, 16));
    header()->setStretchLastSection(true);
    header()->setSectionsMovable(false);
    // A view does not own the delegates set on it; the parent given here deletes them.
    setItemDelegateForColumn(0, new TTitleDelegate(this));
    setItemDelegateForColumn(kStatusColumn, new TStatusDelegate(this));
}

// The pointers go first, because clear() deletes the items they point to. The headings must be
// null again so that AddRow() makes new ones.
void TKBListView::Clear() {
    rows_.clear();
    headings_[0] = headings_[1] = nullptr;
    clear();
}

// Adds an unchecked, unlocked row and returns its number. A group other than 1 or 2 puts the row
// at the top level.
int TKBListView::AddRow(const QString& title, const QIcon& logo, int group) {
    auto* item = new TRowItem;
    item->setText(0, title);
    item->setIcon(0, logo);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setData(0, Qt::CheckStateRole, Qt::Unchecked);
    item->setData(0, kLockRole, 0);
    if (group == 1 || group == 2) {
        // A reference to the heading's slot, so that a heading made here is remembered for the
        // group's next row.
        QTreeWidgetItem*& heading = headings_[group - 1];
        if (!heading) {
            heading = new QTreeWidgetItem;
            heading->setFlags(Qt::ItemIsEnabled);
            QFont bold = font();
            bold.setBold(true);
            heading->setFont(0, bold);
            // The trusted group is listed first, whichever heading was made first.
            const int at = (group == 1) ? 0 : topLevelItemCount();
            insertTopLevelItem(at, heading);
            // This works only for an item that is already in the tree, hence after the insertion.
            heading->setFirstColumnSpanned(true);
        }
        heading->addChild(item);
        heading->setExpanded(true);
    } else {
        addTopLevelItem(item);
    }
    // Rows added with groups 2, 1, 2 get the numbers 0, 1, 2, although row 1 is shown above the
    // others.
    rows_.push_back(item);
    return RowCount() - 1;
}

// Names only headings that exist, and a heading exists once its group has a row: call this after
// the rows are added.
void TKBListView::SetGroupHeadings(const QString& trusted, const QString& untrusted) {
    if (headings_[0])
        headings_[0]->setText(0, trusted);
    if (headings_[1])
        headings_[1]->setText(0, untrusted);
}

// The header's own hint is the least width asked for, and headings are not measured. With 200 as
// widest, a hint of 150 gives 158 and one of 195 gives 200 instead of 203.
void TKBListView::FitTitleColumn(int widest) {
    int width = header()->sectionSizeHint(0);
    for (const QTreeWidgetItem* row : rows_)
        width = std::max(width, sizeHintForIndex(indexFromItem(row, 0)).width());
    setColumnWidth(0, std::min(width + 8, widest));
}

QString TKBListView::Title(int row) const {
    return RowItem(row)->text(0);
}
QString TKBListView::Status(int row) const {
    return RowItem(row)->text(1);
}
void TKBListView::SetStatus(int row, const QString& status, const QIcon& icon,
                            const QString& detail) {
    // The cast holds because AddRow() is what fills rows_, and it puts in TRowItem objects.
    static_cast<TRowItem*>(RowItem(row))->SetStatus(status, icon, detail);
}

QString TKBListView::StatusDetail(int row) const {
    return RowItem(row)->data(1, kStatusDetailRole).toString();
}

int TKBListView::StatusKind(int row) const {
    return RowItem(row)->data(1, kStatusKindRole).toInt();
}

void TKBListView::SetStatusKind(int row, int kind) {
    static_cast<TRowItem*>(RowItem(row))->SetKind(kind);
}

void TKBListView::SetEmptyText(const QString& text) {
    emptyText_ = text;
    // No item changes with this text, so the repaint has to be asked for.
    viewport()->update();
}

// The hint is drawn over the finished tree, and only while there are no rows.
void TKBListView::paintEvent(QPaintEvent* event) {
    QTreeWidget::paintEvent(event);
    if (!rows_.empty() || emptyText_.isEmpty())
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect().adjusted(8, 8, -8, -8),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, emptyText_);
}

bool TKBListView::Checked(int row) const {
    const QVariant state = RowItem(row)->data(0, Qt::CheckStateRole);
    return state.isValid() && state.toInt() == Qt::Checked;
}

bool TKBListView::CheckBoxVisible(int row) const {
    return RowItem(row)->data(0, Qt::CheckStateRole).isValid();
}

bool TKBListView::Locked(int row) const {
    return RowItem(row)->data(0, kLockRole).toInt() == 1;
}
void TKBListView::SetLocked(int row, bool locked) {
    RowItem(row)->setData(0, kLockRole, locked ? 1 : 0);
}

// A row already in the wanted state returns true without asking the guard. A row whose box is
// hidden is never in that state, so setting it, even to unchecked, shows the box again.
bool TKBListView::SetChecked(int row, bool checked) {
    if (CheckBoxVisible(row) && Checked(row) == checked)
        return true;
    if (!Allow(row, chState, false))
        return false;
    auto* item = RowItem(row);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setData(0, Qt::CheckStateRole, checked ? Qt::Checked : Qt::Unchecked);
    return true;
}

// Hiding drops the check state altogether, so a box shown again starts unchecked, whatever it was
// before.
bool TKBListView::SetCheckBoxVisible(int row, bool visible) {
    if (CheckBoxVisible(row) == visible)
        return true;
    if (!Allow(row, chState, false))
        return false;
    auto* item = RowItem(row);
    if (visible) {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setData(0, Qt::CheckStateRole, Qt::Unchecked);
    } else {
        item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
        // An empty variant removes the check state; that absence is what CheckBoxVisible() tests.
        item->setData(0, Qt::CheckStateRole, QVariant());
    }
    return true;
}

int TKBListView::SelectedRow() const {
    const auto items = selectedItems();
    return items.isEmpty() ? -1 : RowOf(items.first());
}

// Gives -1 for a heading and for null, so callers can pass on the result of itemAt() or
// currentItem() untested.
int TKBListView::RowOf(const QTreeWidgetItem* item) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i] == item)
            return static_cast<int>(i);
    return -1;
}

int TKBListView::RowAt(const QPoint& pos) const {
    return RowOf(itemAt(pos));
}

// Asks the style for the same indicator rectangle it uses when drawing, so that clicks are matched
// to the box as the player sees it.
QRect TKBListView::CheckBoxRect(int row) const {
    const QModelIndex index = indexFromItem(RowItem(row), 0);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    option.checkState = Checked(row) ? Qt::Checked : Qt::Unchecked;
    return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
}

bool TKBListView::OnCheckBox(int row, const QPoint& pos) const {
    // The row is tested first: RowItem() throws for -1.
    return row >= 0 && CheckBoxVisible(row) && CheckBoxRect(row).contains(pos);
}

// Without a guard every change is allowed.
bool TKBListView::Allow(int row, TChange change, bool pointer) const {
    return !guard_ || guard_(row, change, pointer);
}

void TKBListView::mousePressEvent(QMouseEvent* event) {
    const int row = RowAt(event->position().toPoint());
    // Remembers the box the press began on; the release toggles only if it ends on the same one.
    pressedCheckRow_ = OnCheckBox(row, event->position().toPoint()) ? row : -1;
    // A refused press beside the box stops here, so the tree moves neither the selection nor the
    // current item. A press on the box goes on to the base, where selectionCommand() still asks
    // about the selection.
    if (row >= 0 && pressedCheckRow_ < 0 && !Allow(row, chSelection, false)) {
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void TKBListView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const int row = RowAt(pos);
    const bool toggles = row >= 0 && row == pressedCheckRow_ && OnCheckBox(row, pos) &&
                         event->button() == Qt::LeftButton;
    // Forgotten on every release, so that one press can not serve two toggles.
    pressedCheckRow_ = -1;
    if (toggles) {
        event->accept();
        // The only place that tells the guard the change comes from a click on the box itself.
        if (Allow(row, chState, true)) {
            RowItem(row)->setData(0, Qt::CheckStateRole,
                                  Checked(row) ? Qt::Unchecked : Qt::Checked);
        }
        // The base is not called even after a refusal: Qt's delegate toggles a check box on
        // release by itself and would undo the toggle or ignore the refusal.
        return;
    }
    QTreeWidget::mouseReleaseEvent(event);
}

void TKBListView::mouseDoubleClickEvent(QMouseEvent* event) {
    const int row = RowAt(event->position().toPoint());
    // A double click on a check box would toggle it once more.
    if (row >= 0 && OnCheckBox(row, event->position().toPoint())) {
        // The base would report a double click on the row, which a click on its box is not meant
        // as.
        event->accept();
        return;
    }
    QTreeWidget::mouseDoubleClickEvent(event);
}

// Toggles the current row, which need not be the selected one. The key is used up even when the
// guard refuses or the box is hidden; on a heading it goes to the base.
void TKBListView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) {
        const int row = RowOf(currentItem());
        if (row >= 0) {
            event->accept();
            if (CheckBoxVisible(row) && Allow(row, chState, false))
                RowItem(row)->setData(0, Qt::CheckStateRole,
                                      Checked(row) ? Qt::Unchecked : Qt::Checked);
            return;
        }
    }
    QTreeWidget::keyPressEvent(event);
}

// Qt asks here before it changes the selection for a mouse or key event. A call without an event
// is not put to the guard.
QItemSelectionModel::SelectionFlags TKBListView::selectionCommand(const QModelIndex& index,
                                                                  const QEvent* event) const {
    const int row = RowOf(itemFromIndex(index));
    if (row >= 0 && event && !Allow(row, chSelection, false))
        return QItemSelectionModel::NoUpdate;
    if (row < 0 && index.isValid())
        return QItemSelectionModel::NoUpdate; // headings are not selectable
    return QTreeWidget::selectionCommand(index, event);
}

} // namespace vrk
